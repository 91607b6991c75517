#include "fetch/passes.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "fetch/download.h"
#include "fetch/select.h"
#include "config/cmdline.h"
#include "config/config.h"
#include "config/rules.h"
#include "link/greeting.h"
#include "list/fetch_list.h"
#include "list/state.h"
#include "serial/driver.h"
#include "serial/prompt.h"
#include "serial/receiver.h"

namespace {

struct pass {
    list_slot* lines;
    uint16_t count;
    char mode;
    uint8_t skip_bit;  // bit of pass_skip that skips this pass, 0: never skipped
    uint8_t done_bit;  // bit of pass_flags set when the pass is over
};

// Between messages: the read limit ends the passes with 0, the size limit
// with 30.  RC_NOT_SELECTED stands for "go on".
result_code after_message_read(uint16_t* reads) {
    if (settings.read_limit != 0 && ++*reads >= settings.read_limit) return RC_OK;
    if (settings.size_limit != 0 && totals.total_bytes >= settings.size_limit) return RC_SIZE_LIMIT;
    return RC_NOT_SELECTED;
}

// One pass over a list store.  RC_NOT_SELECTED when it ran to its end, else
// the code that ends all passes.
result_code run_pass(const pass& p, uint16_t* reads) {
    for (uint16_t i = 0; i < p.count; ++i) {
        char* slot = p.lines[i];
        result_code code = download_message(slot, p.mode);
        if (code == RC_OK)
            code = after_message_read(reads);
        else if (code == RC_NOT_DELIVERED)
            code = RC_NOT_SELECTED;  // unmarked: offered again next run
        else if (code == RC_NOT_SELECTED && p.mode == 'R')
            slot[0] = '%';  // passed over for good
        if (code != RC_NOT_SELECTED) return code;
    }
    return RC_NOT_SELECTED;
}

// "KM" kills the user's mail that has been read; it is sent only when
// every own-mail message read in this run is stored.
result_code delete_own_mail() {
    if (totals.own_mail_count == 0 || totals.own_mail_failed != 0 || (cmdline.option_flags & OPT_M)) return RC_OK;
    send_text("KM\n", 1);
    return wait_greeting();
}

// The public areas the rules name: the To of each 'R' row that names one
// area (no '*'), in lower case as the BBS writes area names, each once.
std::vector<std::string> areas_of_rules() {
    std::vector<std::string> areas;
    for (int i = 0; i < rules.rule_count; ++i) {
        const rule_entry& row = rules.rule_table[i];
        if (row.mode != 'R' || row.to[0] == '\0' || std::strchr(row.to, '*') != nullptr) continue;
        std::string name = row.to;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (std::find(areas.begin(), areas.end(), name) == areas.end()) areas.push_back(name);
    }
    return areas;
}

// "A NAME" and the answer up to the prompt; *entered when the prompt's
// first line names the area ("Area: all Current msg# 1."), so that an area
// the BBS does not have is never taken for the one the user was in.
result_code enter_area(const std::string& name, bool* entered) {
    *entered = false;
    std::string command = "A " + name + "\n";
    send_text(command.c_str(), 1);
    const std::string head = "Area: " + name + " ";
    for (;;) {
        int16_t got = receive_whole_line();
        if (got != RC_LINE) return static_cast<result_code>(got);
        result_code failure = classify_failure();
        if (failure != RC_OK) return failure;
        if (std::strncmp(rx_text(), head.c_str(), head.size()) == 0) *entered = true;
        if (match_prompt() == 1) return RC_OK;
    }
}

// Each public area the rules name: entered, its unread messages listed and
// the passes run over them ("KM" is the user's own area's alone).
result_code collect_public_areas(uint16_t* reads) {
    for (const std::string& name : areas_of_rules()) {
        bool entered = false;
        result_code code = enter_area(name, &entered);
        if (code != RC_OK) return code;
        if (!entered) continue;
        code = fetch_list("L");
        if (code == RC_NO_NEW) continue;
        if (code != RC_OK) return code;
        const uint16_t fresh = lists.control_record.new_count;
        for (char mode : {'E', 'R'}) {
            code = run_pass({lists.new_list, fresh, mode, 0, 0}, reads);
            if (code != RC_NOT_SELECTED) return code;
        }
    }
    return RC_OK;
}

}  // namespace

result_code download_passes() {
    totals.own_mail_count = 0;
    totals.own_mail_failed = 0;
    clear_undelivered();
    uint16_t reads = 0;
    const uint16_t pending = lists.control_record.pending_count;
    const uint16_t fresh = lists.control_record.new_count;
    const pass passes[] = {
        {lists.pending_list, pending, 'E', 0x01, PASS1_DONE},
        {lists.new_list, fresh, 'E', 0, PASS2_DONE},
        {lists.pending_list, pending, 'R', 0x02, PASS3_DONE},
        {lists.new_list, fresh, 'R', 0, PASS4_DONE},
    };
    for (const pass& p : passes) {
        if (!(lists.control_record.pass_skip & p.skip_bit)) {
            result_code code = run_pass(p, &reads);
            if (code != RC_NOT_SELECTED) return code;
        }
        lists.control_record.pass_flags |= p.done_bit;
    }
    result_code code = delete_own_mail();
    if (code != RC_OK || !this_kind().public_areas) return code;
    return collect_public_areas(&reads);
}
