// The download passes over hand-made list stores, against a scripted BBS:
// the order of the reads, pass_skip, the limits, the pass bits and the '%'
// marks they leave.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "command_peer.h"
#include "fake_platform.h"
#include "fetch/download.h"
#include "fetch/passes.h"
#include "fetch_list_line.h"
#include "config/cmdline.h"
#include "config/config.h"
#include "config/rules.h"
#include "link/greeting.h"
#include "list/fetch_list.h"
#include "list/state.h"
#include "program_fixture.h"

namespace {

// Runs download_passes over small unprocessed and new lists and checks which messages it reads and
// what it leaves behind. Each case fills the two stores and the limits, and the scripted peer
// answers each read command with a text and the prompt. The expected reads show four passes: E
// over the unprocessed list, E over the new one, then R over both in the same order. Rules,
// settings and lists are program-wide state, so reset_program comes first in each round.
char kMailDir[] = "Mail";
char kTemp[] = "MSG.TMP";
rule_entry kRules[] = {
    {'E', "DL1ABC", "*", "*"},
    {'R', "ALL", "*", "*"},
    {'R', "*", "W1AW", "*"},
};

// MBX list lines: own mail (E only), a bulletin (R), one that both an E and
// an R row select, and one that no row selects.
std::string line_of(int number, const char* to, const char* from) {
    return list_line(std::to_string(number), {{6, "PN"}, {15, to}, {22, from}, {30, "DB0XYZ"}, {37, "0305 S"}});
}
std::string own(int n) { return line_of(n, "DL1ABC", "DL2XYZ"); }
std::string bulletin(int n) { return line_of(n, "ALL", "DL2XYZ"); }
std::string both(int n) { return line_of(n, "DL1ABC", "W1AW"); }
std::string nobody(int n) { return line_of(n, "NOBODY", "DL2XYZ"); }

std::vector<list_slot> store_of(const std::vector<std::string>& lines) {
    // The slots start zeroed and strncpy stops one short of LIST_SLOT, so each ends in a NUL. The
    // extra slot gives data() something to point at even for an empty list.
    std::vector<list_slot> slots(lines.size() + 1);
    for (size_t i = 0; i < lines.size(); ++i) std::strncpy(slots[i], lines[i].c_str(), LIST_SLOT - 1);
    return slots;
}

std::string marks(const std::vector<list_slot>& slots, size_t count) {
    std::string m;
    for (size_t i = 0; i < count; ++i) m += slots[i][0] == '%' ? '%' : '-';
    return m;
}

struct passes_case {
    const char* name;
    std::vector<std::string> pending, fresh;
    // Bit 0x01 leaves out pass 1 and 0x02 pass 3; a pass left out still gets its bit in
    // pass_flags.
    uint8_t skip;
    // 0 means no limit, here and in size_limit.
    uint16_t read_limit;
    int32_t size_limit;
    int stall_on;  // the message the BBS leaves hanging (Escape is pressed), 0: none
    result_code code;
    std::vector<std::string> reads;
    // Finished passes: 0x01, 0x02, 0x10 and 0x20 for passes 1 to 4. With read limit 3 over five
    // bulletins pass 4 breaks off, which leaves 0x01 + 0x02 + 0x10 = 0x13.
    uint8_t flags;
    std::string pending_marks, fresh_marks;
};

// An E pass leaves a line it does not select unmarked, since an R pass may still want it; an R
// pass marks the unselected lines it goes by. So message 3 to NOBODY ends as '%' though it was not
// read. A message that both kinds of row select is read once, as its mark from pass 2 stops pass
// 4.
TEST(FetchPasses, OrderLimitsAndMarks) {
    // clang-format off
    const std::vector<passes_case> cases = {
        {"E before R, unprocessed before new", {bulletin(1), own(2)}, {nobody(3), own(4), bulletin(5)}, 0, 0, 0, 0,
         RC_OK, {"R 2", "R 4", "R 1", "R 5"}, 0x33, "%%", "%%%"},
        {"empty unprocessed list", {}, {bulletin(1), nobody(2)}, 0, 0, 0, 0, RC_OK, {"R 1"}, 0x33, "", "%%"},
        {"pass 1 skipped", {own(1), both(2)}, {}, 0x01, 0, 0, 0, RC_OK, {"R 2"}, 0x33, "%%", ""},
        {"pass 3 skipped", {bulletin(1)}, {bulletin(2)}, 0x02, 0, 0, 0, RC_OK, {"R 2"}, 0x33, "-", "%"},
        {"E and R row: read once", {}, {both(1), both(2)}, 0, 0, 0, 0, RC_OK, {"R 1", "R 2"}, 0x33, "", "%%"},
        {"read limit 3 of five", {}, {bulletin(1), bulletin(2), bulletin(3), bulletin(4), bulletin(5)}, 0, 3, 0, 0,
         RC_OK, {"R 1", "R 2", "R 3"}, 0x13, "", "%%%--"},
        {"read limit reached in an E pass", {}, {own(1), bulletin(2)}, 0, 1, 0, 0, RC_OK, {"R 1"}, 0x01, "", "%-"},
        {"size limit reached by the second", {}, {bulletin(1), bulletin(2), bulletin(3)}, 0, 0, 10, 0,
         RC_SIZE_LIMIT, {"R 1", "R 2"}, 0x13, "", "%%-"},
        {"Escape in pass 2", {bulletin(1)}, {own(2), own(3), bulletin(4)}, 0, 0, 0, 3, RC_ESCAPE,
         {"R 2", "R 3"}, 0x01, "-", "%--"},
    };
    // clang-format on
    for (const passes_case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_program();
        cmdline.option_flags = OPT_M;  // files per message; the "KM" step has scenario tests of its own
        std::strcpy(settings.read_cmd, "R");
        std::strcpy(settings.prompt_pattern, "DB0XYZ>");
        settings.mail_dir = kMailDir;
        settings.temp_file = kTemp;
        rules.rule_table = kRules;
        rules.rule_count = 3;
        session.bbs_type = BBS_MBX;
        session.connected = 1;
        settings.read_limit = c.read_limit;
        settings.size_limit = c.size_limit;
        std::vector<list_slot> pending = store_of(c.pending), fresh = store_of(c.fresh);
        lists.pending_list = pending.data();
        lists.new_list = fresh.data();
        lists.control_record.pending_count = static_cast<uint16_t>(c.pending.size());
        lists.control_record.new_count = static_cast<uint16_t>(c.fresh.size());
        lists.control_record.pass_skip = c.skip;
        // Without a stall this is "R 0", which no case expects, so each read gets the full answer.
        const std::string stall = "R " + std::to_string(c.stall_on);
        // The half answer has no prompt, so that read hangs until Escape at 100 seconds, and its
        // message stays unmarked.
        peer::answer_commands([stall](const std::string& command) {
            return command == stall ? std::string("half a\r") : std::string("text\rDB0XYZ>\r");
        });
        if (c.stall_on) fake::key_at(100 * 1000, 27);  // within the 180-second time-out

        EXPECT_EQ(download_passes(), c.code);
        std::vector<std::string> reads;
        for (const peer::command& command : peer::commands()) reads.push_back(command.text);
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(lists.control_record.pass_flags, c.flags);
        EXPECT_EQ(marks(pending, c.pending.size()), c.pending_marks);
        EXPECT_EQ(marks(fresh, c.fresh.size()), c.fresh_marks);
    }
}

}  // namespace
