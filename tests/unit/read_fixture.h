// What the read tests of today's BBS kinds share on the fake platform: the
// files of a run, the rule table, lines as a telnet port delivers them, a
// list slot, and a BBS that answers one read command.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command_peer.h"
#include "config/config.h"
#include "config/rules.h"
#include "list/fetch_list.h"
#include "list/state.h"

namespace read_fixture {

inline char mail_dir_name[] = "Mail";
inline char temp_name[] = "MSG.TMP";
inline char mbx_name[] = "BOX.MBX";
inline char control_name[] = "BOXGET.CTL";
inline char pending_name[] = "BOXGET.PND";

// The paths of a run and a list store of 30 lines.
inline void use_files() {
    static std::unique_ptr<list_slot[]> store;
    mail_dir = mail_dir_name;
    temp_file = temp_name;
    mbx_file = mbx_name;
    control_file = control_name;
    pending_file = pending_name;
    list_count = 30;
    store.reset(new list_slot[30]());
    new_list = store.get();
}

inline void set_rules(const std::vector<rule_entry>& rows) {
    static std::vector<rule_entry> rules;
    rules = rows;
    rule_table = rules.data();
    rule_count = static_cast<int16_t>(rules.size());
}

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
