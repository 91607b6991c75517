// What the read tests of today's BBS kinds share on the fake platform,
// besides the program fixture (the files of a run, the rule table): lines
// as a telnet port delivers them, a list slot, and a BBS that answers one
// read command.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command_peer.h"
#include "program_fixture.h"

namespace read_fixture {

using namespace fixture;

// Lines as the telnet line delivers them: each ends in one carriage return.
inline std::string as_received(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r";
    return text;
}

inline std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct slot_text {
    char text[128] = {};
    explicit slot_text(const std::string& line) { std::strncpy(text, line.c_str(), sizeof text - 1); }
};

// The BBS answers a command that starts with `command` with `reply` and
// its prompt, and nothing else.
inline void bbs_answers(const std::string& command, const std::vector<std::string>& reply, const std::string& prompt) {
    std::string text = as_received(reply) + prompt + "\r";
    peer::answer_commands([text, command](const std::string& sent) { return sent.rfind(command, 0) == 0 ? text : ""; });
}

}  // namespace read_fixture
