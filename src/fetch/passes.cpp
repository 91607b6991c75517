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
#include "kinds/kind.h"
#include "link/area.h"
#include "link/greeting.h"
#include "list/areas.h"
#include "list/fetch_list.h"
#include "list/state.h"
#include "serial/driver.h"
#include "serial/prompt.h"
#include "serial/receiver.h"
#include "platform/platform.h"

namespace {

struct pass {
    list_slot* lines;
    uint16_t count;
    char mode;
    uint8_t skip_bit;  // bit of pass_skip that skips this pass, 0: never skipped
    uint8_t done_bit;  // bit of pass_flags set when the pass is over
};

// Whether the passes go on after a line, or end with a code.
struct pass_step {
    enum flow_t : uint8_t { GO_ON, END } flow;
    result_code code;  // what the passes end with, when END
};
constexpr pass_step go_on = {pass_step::GO_ON, RC_OK};
constexpr pass_step end_with(result_code code) { return {pass_step::END, code}; }

// Between messages: the read limit ends the passes with RC_OK, the size
// limit with RC_SIZE_LIMIT.
pass_step after_message_read(uint16_t* reads) {
    if (settings.read_limit != 0 && ++*reads >= settings.read_limit) return end_with(RC_OK);
    if (settings.size_limit != 0 && totals.total_bytes >= settings.size_limit) return end_with(RC_SIZE_LIMIT);
    return go_on;
}

pass_step after_line(result_code code, char* slot, char mode, uint16_t* reads) {
    switch (code) {
    case RC_OK: return after_message_read(reads);
    case RC_NOT_DELIVERED:  // unmarked: offered again next run
    case RC_READ_REFUSED: return go_on;
    case RC_NOT_SELECTED:
        if (mode == 'R') slot[0] = '%';  // passed over for good
        return go_on;
    default: return end_with(code);
    }
}

// One pass over a list store: GO_ON when it ran to its end.
pass_step run_pass(const pass& p, uint16_t* reads) {
    for (uint16_t i = 0; i < p.count; ++i) {
        char* slot = p.lines[i];
        pass_step step = after_line(download_message(slot, p.mode), slot, p.mode, reads);
        if (step.flow == pass_step::END) return step;
    }
    return go_on;
}

// "KM" kills the user's mail that has been read; it is sent only when
// every own-mail message read in this run is stored.
result_code delete_own_mail() {
    if (totals.own_mail_count == 0 || totals.own_mail_failed != 0 || (cmdline.option_flags & OPT_M)) return RC_OK;
    set_awaiting("the answer to KM");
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

// The number and identity of a list line, marked '%' or not.
area_mark mark_of_line(const char* slot, bool done) {
    list_slot line;
    std::memcpy(line, slot, sizeof line);
    line[sizeof line - 1] = '\0';
    line[0] = ' ';  // where the mark of a line dealt with stands
    area_mark mark;
    char identity[AREA_IDENTITY_MAX + 1];
    const kind_traits& kind = this_kind();
    if (kind.list_identity == nullptr || kind.list_number == nullptr) return {};
    mark.number = kind.list_number(line);
    if (mark.number == 0 || !kind.list_identity(line, identity, sizeof identity)) return {};
    mark.identity = identity;
    mark.done = done;
    mark.known = true;
    return mark;
}

// Where the area stands after its lines so far: at the first line not
// dealt with, or after the last one; with no line listed, at the anchor's
// line where the list showed it now.
void keep_area_mark(const std::string& name, const list_anchor& anchor) {
    const uint16_t count = lists.control_record.new_count;
    area_mark mark;
    uint16_t open = 0;
    while (open < count && lists.new_list[open][0] == '%') ++open;
    if (open < count)
        mark = mark_of_line(lists.new_list[open], false);
    else if (count > 0)
        mark = mark_of_line(lists.new_list[count - 1], true);
    else if (anchor.found_at != 0)
        mark = {true, anchor.found_at, anchor.done, anchor.identity};
    if (mark.known) set_area_mark(name, mark);
}

void say_area_renumbered(const std::string& name, const area_mark& mark) {
    std::string line = "boxget: area " + name + ": the message listed as number " + std::to_string(mark.number) +
                       " by an earlier run is gone; every message of the area is offered again (the record of what "
                       "was stored passes over those stored before)";
    plat_error(line.c_str());
}

// A public area is listed from where the last run stood: "L N" from its
// mark's line, and where that line is no longer at its number (the sysop
// killed or expired messages before it) "L 1", the whole area, in which it
// is looked for.  An area never collected from gets plain "L", the unread
// ones.  JNOS marks a bulletin read as it sends it, so a list of the unread
// ones would pass over one whose read was cut.
result_code list_public_area(const std::string& name, list_anchor* anchor) {
    const area_mark mark = area_mark_of(name);
    if (!mark.known) return fetch_list("L");
    *anchor = {mark.number, mark.identity, mark.done, 0};
    const std::string from_mark = "L " + std::to_string(mark.number);
    result_code code = fetch_list(from_mark.c_str(), anchor);
    if (anchor->found_at == mark.number || (code != RC_OK && code != RC_NO_NEW)) return code;
    if (mark.number != 1) code = fetch_list("L 1", anchor);
    if (anchor->found_at != 0) return code;
    // The whole area is listed and the mark's line is not in it.
    if (code == RC_OK) say_area_renumbered(name, mark);
    if (code == RC_NO_NEW) forget_area_mark(name);  // an empty area: its new ones come unread
    return code;
}

// Each public area the rules name: entered, listed from its mark and the
// passes run over its lines ("KM" is the user's own area's alone).  The
// mark is kept as soon as the list came and again after the passes, how
// ever they ended.
result_code collect_public_areas(uint16_t* reads) {
    for (const std::string& name : areas_of_rules()) {
        bool entered = false;
        result_code code = enter_area(name, &entered);
        if (code != RC_OK) return code;
        if (!entered) continue;
        list_anchor anchor;
        code = list_public_area(name, &anchor);
        if (code == RC_OK || code == RC_NO_NEW) keep_area_mark(name, anchor);
        if (code == RC_NO_NEW) continue;
        if (code != RC_OK) return code;
        const uint16_t fresh = lists.control_record.new_count;
        pass_step step = go_on;
        for (char mode : {'E', 'R'}) {
            step = run_pass({lists.new_list, fresh, mode, 0, 0}, reads);
            if (step.flow == pass_step::END) break;
        }
        keep_area_mark(name, anchor);
        if (step.flow == pass_step::END) return step.code;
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
        {lists.pending_list, pending, 'E', SKIP_E_PASSES, PASS1_DONE},
        {lists.new_list, fresh, 'E', 0, PASS2_DONE},
        {lists.pending_list, pending, 'R', SKIP_R_PASSES, PASS3_DONE},
        {lists.new_list, fresh, 'R', 0, PASS4_DONE},
    };
    for (const pass& p : passes) {
        if (!(lists.control_record.pass_skip & p.skip_bit)) {
            pass_step step = run_pass(p, &reads);
            if (step.flow == pass_step::END) return step.code;
        }
        lists.control_record.pass_flags |= p.done_bit;
    }
    result_code code = delete_own_mail();
    if (code != RC_OK || !this_kind().public_areas) return code;
    return collect_public_areas(&reads);
}
