/*
 * Drives one simulated line from the program's bytes to the session that answers them. The
 * constructor sets up the shared LineState, feed records each byte and hands it to a handler
 * chosen by kind and configuration, and the answers wait in the output until take_output fetches
 * them. The far_ functions work the other way, letting a node or BBS session receive lines and end
 * the link. The remaining methods report what the run has recorded.
 */
#include <algorithm>

#include "bbs.h"
#include "bpq.h"
#include "jnos.h"
#include "line_state.h"
#include "node.h"
#include "sim.h"
#include "tnc.h"

namespace sim {

void far_line(LineState& s, const std::string& line, uint64_t at) {
    if (s.far == Far::Node) node_line(s, line, at);
    if (s.far == Far::Bbs) bbs_line(s, line, at);
}

// A direct line closes at once; otherwise the TNC learns of the lost link after the configured
// delay, unlike in far_drop.
void far_hangup(LineState& s, uint64_t at) {
    if (s.cfg.direct)
        s.closed = true;
    else
        tnc_link_down(s, at + s.cfg.disconnect_delay_ms, true);
}

void far_drop(LineState& s, uint64_t at) {
    if (s.cfg.direct)
        s.closed = true;
    else
        tnc_link_down(s, at, true);
}

Line::Line(Config config) : state_(std::make_unique<LineState>()) {
    LineState& s = *state_;
    s.cfg = std::move(config);
    s.out.chars_per_second = s.cfg.chars_per_second;
    s.out.line_delay_ms = s.cfg.line_delay_ms;
    s.tnc.echo = s.cfg.tnc_echo;
    // The configuration and output speed are set by now, so the session opens with them in place.
    if (s.cfg.kind == Kind::BPQ) bpq_open(s);
    if (s.cfg.kind == Kind::JNOS) jnos_open(s);
}

// Defined here because unique_ptr needs the complete LineState to delete it.
Line::~Line() = default;

void Line::feed(uint8_t byte, uint64_t now_ms) {
    LineState& s = *state_;
    // Recorded before the closed test, so bytes sent after the link has ended still show up.
    s.received += static_cast<char>(byte);
    out_received(s.out, byte, now_ms);
    if (s.closed) return;
    // A byte fed at 1000 while hold_until is 1500 is handled as if it came at 1500.
    uint64_t at = std::max(now_ms, s.hold_until);
    // The kind is tested before cfg.direct, so BPQ and JNOS ignore that setting. With a silent TNC
    // the byte is recorded but gets no answer.
    if (s.cfg.kind == Kind::BPQ)
        bpq_byte(s, byte, at);
    else if (s.cfg.kind == Kind::JNOS)
        jnos_byte(s, byte, at);
    else if (s.cfg.direct)
        bbs_direct_byte(s, byte, at);
    else if (s.cfg.fault != Fault::TncSilent)
        tnc_byte(s, byte, at);
}

std::vector<std::pair<uint64_t, uint8_t>> Line::take_output() { return out_take(state_->out); }
const std::string& Line::received() const { return state_->received; }
std::string Line::transcript() const { return out_transcript(state_->out); }
bool Line::closed() const { return state_->closed; }
const Config& Line::config() const { return state_->cfg; }
bool Line::over_telnet() const { return state_->cfg.kind == Kind::BPQ || state_->cfg.kind == Kind::JNOS; }
// A JNOS's kills take effect when the area closes, and the connection's end
// closes it as "B" does.
std::vector<uint32_t> Line::killed() const {
    // A copy, so adding the pending JNOS kills leaves the recorded list unchanged.
    std::vector<uint32_t> all = state_->killed;
    if (state_->cfg.kind == Kind::JNOS) all.insert(all.end(), state_->jnos.deleted.begin(), state_->jnos.deleted.end());
    return all;
}
std::vector<uint32_t> Line::read_numbers() const { return state_->read; }
std::vector<uint32_t> Line::sent_numbers() const { return state_->sent; }
// Counts on from the total of earlier runs given in the configuration.
uint32_t Line::send_commands() const { return state_->cfg.sends_before + state_->send.commands; }
std::vector<Message> Line::messages() const {
    return state_->cfg.kind == Kind::JNOS ? jnos_alive(*state_) : state_->cfg.messages;
}
BpqCounters Line::bpq_counters() const { return state_->cfg.bpq; }
JnosCounters Line::jnos_counters() const { return state_->cfg.jnos; }

}  // namespace sim
