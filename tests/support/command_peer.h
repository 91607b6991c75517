// A scripted peer for the link tests on the fake platform.  It cuts what the
// program sends into commands (a carriage return ends one, a Ctrl-C is one of
// its own) and answers each with the text a test's function returns for it,
// a short virtual time later.  It also keeps the virtual time of each
// command, so tests can check when things went out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_platform.h"

namespace peer {

struct command {
    std::string text;  // without its carriage return
    uint64_t at_ms;
};

using reply_fn = std::function<std::string(const std::string& text)>;

// The commands received so far; filled until the next answer_commands().
inline std::vector<command>& commands() {
    static std::vector<command> received;
    return received;
}

inline void answer_commands(reply_fn reply, uint64_t delay_ms = 200) {
    commands().clear();
    auto partial = std::make_shared<std::string>();
    fake::set_responder([reply = std::move(reply), partial, delay_ms](uint8_t byte, uint64_t now_ms) {
        if (byte != '\r' && byte != 0x03) {
            partial->push_back(static_cast<char>(byte));
            return;
        }
        std::string text = byte == 0x03 ? std::string("\x03") : *partial;
        partial->clear();
        commands().push_back({text, now_ms});
        std::string answer = reply(text);
        if (!answer.empty()) fake::serial_at(now_ms + delay_ms, answer);
    });
}

// The virtual times at which a command went out.
inline std::vector<uint64_t> times_of(const std::string& text) {
    std::vector<uint64_t> times;
    for (const command& c : commands())
        if (c.text == text) times.push_back(c.at_ms);
    return times;
}

// Lines (each given without its carriage return) arriving one every
// gap_ms from start_ms on, so that a prompt among them can settle.
inline void lines_from(uint64_t start_ms, const std::vector<std::string>& lines, uint64_t gap_ms = 3000) {
    for (size_t i = 0; i < lines.size(); ++i) fake::serial_at(start_ms + i * gap_ms, lines[i] + "\r");
}

}  // namespace peer
