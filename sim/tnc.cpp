/*
 * Plays the TNC one byte at a time, writing its replies to s.out with the time at which each is
 * due. tnc_byte picks command_byte or converse_byte by s.tnc.command_mode; both collect a line in
 * the same typed buffer and act on it at a carriage return, through command or far_line. A
 * successful connect takes the link from Down through Connecting to Up and switches to converse
 * mode, and tnc_link_down resets all of that. Delays are not waited for: they are added to the
 * time passed on, and s.hold_until is set to the end.
 */
#include "tnc.h"

#include <algorithm>
#include <vector>

#include "bbs.h"
#include "store.h"
#include "words.h"

namespace sim {

namespace {

constexpr size_t kMaxTyped = 256;  // a TNC's command buffer; more is dropped

void prompt(LineState& s, uint64_t at) {
    out_new_line(s.out, at);
    out_text(s.out, at, "cmd:");
}

// Answer lines to a command, then the prompt.
void answer(LineState& s, uint64_t at, const std::vector<std::string>& lines) {
    out_new_line(s.out, at);
    for (const std::string& line : lines) out_line(s.out, at, line);
    out_text(s.out, at, "cmd:");
}

// A notice that arrives by itself ("*** CONNECTED to ..."), on a line of its own.
void notice(LineState& s, uint64_t at, const std::string& text) {
    out_new_line(s.out, at);
    out_line(s.out, at, text);
}

std::string link_state(const TncState& tnc) {
    switch (tnc.link) {
    case LinkState::Down: return "Link state is: DISCONNECTED";
    case LinkState::Connecting: return "Link state is: CONNECT in progress";
    case LinkState::Up: return "Link state is: CONNECTED to " + tnc.peer;
    }
    return "";
}

void on_off(LineState& s, uint64_t at, const char* name, bool& value, const std::vector<std::string>& words) {
    if (words.size() < 2) {
        answer(s, at, {std::string(name) + " " + (value ? "ON" : "OFF")});
        return;
    }
    // The reply names the old value, so it is saved before the change: MONITOR ON while off
    // answers "MONITOR was OFF".
    bool was = value;
    if (words[1] == "ON" || words[1] == "YES") {
        value = true;
    } else if (words[1] == "OFF" || words[1] == "NO") {
        value = false;
    } else {
        answer(s, at, {"?bad parameter"});
        return;
    }
    answer(s, at, {std::string(name) + " was " + (was ? "ON" : "OFF")});
}

void mycall(LineState& s, uint64_t at, const std::vector<std::string>& words) {
    if (words.size() < 2) {
        answer(s, at, {"MYCALL " + s.cfg.user_call});
        return;
    }
    std::string was = s.cfg.user_call;
    s.cfg.user_call = words[1];
    answer(s, at, {"MYCALL was " + was});
}

// "C CALL [V|VIA DIGI[,DIGI...] ...]": the call and the " VIA ..." part.
std::string connect_target(const std::vector<std::string>& words, std::string* via) {
    std::string digis;
    for (size_t i = 2; i < words.size(); ++i) {
        // Only the third word can be the V; without it the words from there on are taken as
        // digipeaters all the same.
        if (i == 2 && (words[i] == "V" || words[i] == "VIA")) continue;
        // A comma is added only where neither side has one, so "D1 D2", "D1, D2" and "D1 ,D2" all
        // become "D1,D2". split_words yields no empty word, which front() relies on.
        if (!digis.empty() && digis.back() != ',' && words[i].front() != ',') digis += ',';
        digis += words[i];
    }
    *via = digis.empty() ? "" : " VIA " + digis;
    return words[1];
}

void link_failed(LineState& s, uint64_t at, const std::string& text) {
    notice(s, at, text);
    notice(s, at, "*** DISCONNECTED");
    // A failed connect never left command mode and never set s.far, so only the link state has to
    // be put back here.
    s.tnc.link = LinkState::Down;
    out_text(s.out, at, "cmd:");
}

void connect(LineState& s, uint64_t at, const std::vector<std::string>& words) {
    TncState& tnc = s.tnc;
    if (tnc.link != LinkState::Down) {
        answer(s, at, {link_state(tnc)});
        return;
    }
    std::string via;
    std::string target = connect_target(words, &via);
    tnc.link = LinkState::Connecting;
    // peer carries the VIA part for the notices and the link state; the comparisons below use the
    // bare target.
    tnc.peer = target + via;
    uint64_t done = at + s.cfg.connect_delay_ms;
    if (s.cfg.connect_request) notice(s, at + s.cfg.connect_delay_ms / 2, "*** connect request: N0XYZ");
    // The link stays Connecting with no answer; a D command can still end it through disconnect.
    if (s.cfg.fault == Fault::ConnectHangs) return;
    s.hold_until = done;

    bool to_node = !s.cfg.node_call.empty() && same_call(target, s.cfg.node_call);
    bool to_bbs = same_call(target, s.cfg.bbs_call);
    Fault fault = s.cfg.fault;
    // The order matters: an unknown call runs out of retries whatever the fault. Busy also strikes
    // a connect to the node, while BusyFrom and FailureWith spare it and strike only a direct call
    // to the BBS.
    if ((!to_node && !to_bbs) || fault == Fault::RetryExceeded) {
        link_failed(s, done, "*** retry count exceeded");
    } else if (fault == Fault::Busy) {
        link_failed(s, done, "*** " + target + " busy");
    } else if (fault == Fault::BusyFrom && !to_node) {
        link_failed(s, done, "Busy from " + target);
    } else if (fault == Fault::FailureWith && !to_node) {
        link_failed(s, done, "} Failure with " + target);
    } else {
        notice(s, done, "*** CONNECTED to " + tnc.peer);
        tnc.link = LinkState::Up;
        tnc.command_mode = false;
        s.far = to_node ? Far::Node : Far::Bbs;
        if (!to_node) bbs_greet(s, done);
    }
}

void disconnect(LineState& s, uint64_t at) {
    TncState& tnc = s.tnc;
    if (tnc.link == LinkState::Down) {
        answer(s, at, {link_state(tnc)});
        return;
    }
    uint64_t done = at + s.cfg.disconnect_delay_ms;
    bool connect_pending = tnc.link == LinkState::Connecting;
    // Both disconnect faults apply to an established link only; a pending connect is always
    // cancelled, with its notice.
    if (s.cfg.fault == Fault::DisconnectHangs && !connect_pending) return;
    s.hold_until = done;
    bool silent = s.cfg.fault == Fault::DisconnectUnconfirmed && !connect_pending;
    tnc_link_down(s, done, !silent);
}

void command(LineState& s, const std::string& line, uint64_t at) {
    std::vector<std::string> words = split_words(line);
    if (words.empty()) {
        prompt(s, at);
        return;
    }
    const std::string& verb = words[0];
    // The minimum lengths settle the short forms: C, CO and CON mean CONNECT because CONOK and
    // CONVERSE need four letters, and M means MONITOR because MYCALL needs two.
    if (abbreviates(verb, "CONOK", 4)) {
        on_off(s, at, "CONOK", s.tnc.conok, words);
    } else if (abbreviates(verb, "CONNECT", 1)) {
        if (words.size() == 1)
            answer(s, at, {link_state(s.tnc)});
        else
            connect(s, at, words);
    } else if (abbreviates(verb, "CONVERSE", 4) || verb == "K") {
        s.tnc.command_mode = false;
        out_new_line(s.out, at);
    } else if (abbreviates(verb, "DISCONNECT", 1)) {
        disconnect(s, at);
    } else if (abbreviates(verb, "MYCALL", 2)) {
        mycall(s, at, words);
    } else if (abbreviates(verb, "MONITOR", 1)) {
        on_off(s, at, "MONITOR", s.tnc.monitor, words);
    } else if (abbreviates(verb, "ECHO", 1)) {
        on_off(s, at, "ECHO", s.tnc.echo, words);
    } else {
        answer(s, at, {"?EH"});
    }
}

void command_byte(LineState& s, uint8_t byte, uint64_t at) {
    TncState& tnc = s.tnc;
    if (tnc.echo) out_text(s.out, at, std::string(1, static_cast<char>(byte)));
    if (byte == '\r') {
        std::string line;
        line.swap(tnc.typed);
        command(s, line, at);
    } else if (byte == 0x08 || byte == 0x7f) {
        if (!tnc.typed.empty()) tnc.typed.pop_back();
    } else if (byte != '\n' && tnc.typed.size() < kMaxTyped) {
        tnc.typed += static_cast<char>(byte);
    }
}

void converse_byte(LineState& s, uint8_t byte, uint64_t at) {
    TncState& tnc = s.tnc;
    if (byte == '\r') {
        std::string line;
        line.swap(tnc.typed);
        // K enters converse mode whatever the link state, so a line typed without a link is
        // dropped here.
        if (tnc.link == LinkState::Up) far_line(s, line, at);
    } else if (byte != '\n' && tnc.typed.size() < kMaxTyped) {
        tnc.typed += static_cast<char>(byte);
    }
}

}  // namespace

void tnc_byte(LineState& s, uint8_t byte, uint64_t at) {
    // Checked before the mode, so Ctrl-C works in both and discards a half-typed line. The link is
    // left as it is, and K goes back to it.
    if (byte == 0x03) {
        s.tnc.command_mode = true;
        s.tnc.typed.clear();
        prompt(s, at);
        return;
    }
    if (s.tnc.command_mode)
        command_byte(s, byte, at);
    else
        converse_byte(s, byte, at);
}

void tnc_link_down(LineState& s, uint64_t at, bool with_notice) {
    TncState& tnc = s.tnc;
    tnc.link = LinkState::Down;
    s.far = Far::Nobody;
    s.bbs = BbsState{};
    // The hold may only move later; a longer one already set is kept.
    s.hold_until = std::max(s.hold_until, at);
    if (with_notice) {
        notice(s, at, "*** DISCONNECTED");
        out_text(s.out, at, "cmd:");
    }
    // This happens without the notice too: the next bytes are then read as commands although the
    // program was told nothing.
    tnc.command_mode = true;
    tnc.typed.clear();
}

}  // namespace sim
