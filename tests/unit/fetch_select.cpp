// The selection matcher: list lines of each BBS kind against rule rows, in
// the two wanted modes; the number scan, the word ends, the line end, the
// 'U' veto and the own-mail flag.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fetch/select.h"
#include "fetch_list_line.h"
#include "config/rules.h"
#include "link/greeting.h"

namespace {

// Feeds single list lines to select_line and checks the message number, the skipped flag and the
// own-mail flag it returns. Each case gives a BBS kind, which decides the columns where To, From
// and @BBS are read, a set of rule rows, a line and the wanted mode. run_select puts rows and kind
// into the program-wide rules and session, which select_line reads besides its arguments, and
// takes the rows out again afterwards.
struct row {
    // 'E' and 'R' select in the pass of the same letter, 'U' vetoes in both, and another letter
    // such as 'X' selects nothing.
    char mode;
    // A '*' at the end stands for any rest: "DL*" takes DL1ABC, "DB*" does not. Without it the
    // word has to end where the pattern does, so "DL1ABC" refuses DL1ABCD.
    const char* to;
    // Word ends are stricter here than in To: '-' ends To in "DL1ABC-3", but does not end From in
    // "DL2XY-1".
    const char* from;
    const char* at;
};

rule_entry make_entry(const row& r) {
    rule_entry e{};
    e.mode = r.mode;
    std::strncpy(e.to, r.to, 6);
    std::strncpy(e.from, r.from, 6);
    std::strncpy(e.at, r.at, 6);
    return e;
}

// To, From, @BBS at the columns of each kind, followed by some more text.
std::string mbx_line(const std::string& head, const std::string& to, const std::string& from, const std::string& at) {
    return list_line(head, {{15, to}, {22, from}, {30, at}, {37, "03/05 Subject"}});
}
// @BBS comes before From here, in the columns and in the parameters, unlike in mbx_line; arguments
// in the wrong order would still compile.
std::string fbb_line(const std::string& head, const std::string& to, const std::string& at, const std::string& from) {
    return list_line(head, {{15, to}, {22, at}, {29, from}, {36, " 05/03 Subject"}});
}

struct select_case {
    const char* name;
    uint8_t kind;
    std::vector<row> rows;
    std::string line;
    char wanted;
    // 0 when no message is to be read. The full 32 bits count: 65536 must not come out as 0, while
    // 42949672950, which would wrap to 4294967286, has to give 0.
    uint32_t number;
    // 1 for a line already marked '%' and for one that a 'U' row vetoes, but not for one that no
    // row selects.
    uint16_t skip;
    // 1 if an 'E' row without a star in To matches in all three fields, even in an R pass or when
    // a later 'U' row vetoes.
    uint16_t own;
};

line_selection run_select(const select_case& c) {
    std::vector<rule_entry> table;
    for (const row& r : c.rows) table.push_back(make_entry(r));
    // The rows live in the local table, so the global pointer holds only until this function
    // returns and is cleared before that.
    rules.rule_table = table.data();
    rules.rule_count = static_cast<int16_t>(table.size());
    session.bbs_type = c.kind;
    line_selection found = select_line(c.line.c_str(), c.wanted);
    rules.rule_table = nullptr;
    rules.rule_count = 0;
    return found;
}

// A star right after the number selects the message without the rows, so not even a 'U' row stops
// it. Otherwise a row must match in each of its fields. A line that ends inside a field some row
// looks at yields 0, even if an earlier row has matched.
TEST(FetchSelect, LinesAgainstRules) {
    const row e_any{'E', "*", "*", "*"};
    const row r_any{'R', "*", "*", "*"};
    // The full call in To makes this the own-mail row: in an R pass it selects nothing, yet
    // own_mail is still set.
    const row e_me{'E', "DL1ABC", "*", "*"};
    // The "processed line" case overwrites the first digit with '%', so the columns stay where
    // they are.
    const std::string plain = mbx_line("1234  PN  512", "DL1ABC", "DL2XYZ", "DB0XYZ");
    // Two bytes above 0x7F, which are negative where char is signed; after DL1ABC they have to end
    // the To word as a blank does.
    const std::string high = "\x82\xa0";
    // clang-format off
    const std::vector<select_case> cases = {
        {"processed line", BBS_MBX, {e_any}, "%" + plain.substr(1), 'E', 0, 1, 0},
        {"leading blanks", BBS_MBX, {e_any}, mbx_line("   1234 PN", "DL1ABC", "DL2XYZ", "DB0XYZ"), 'E', 1234, 0, 0},
        {"star after the number, U row, E pass", BBS_MBX, {{'U', "*", "*", "*"}},
         mbx_line("1234*PN", "A", "B", "C"), 'E', 1234, 0, 0},
        {"star after the number, no rows, R pass", BBS_MBX, {}, mbx_line("1234*", "A", "B", "C"), 'R', 1234, 0, 0},
        {"star first", BBS_MBX, {e_any}, mbx_line("*1234", "A", "B", "C"), 'E', 0, 0, 0},
        {"letter right after the number", BBS_MBX, {e_any}, mbx_line("12A4 PN", "A", "B", "C"), 'E', 12, 0, 0},
        {"number 0", BBS_MBX, {e_any}, mbx_line("0 PN", "A", "B", "C"), 'E', 0, 0, 0},
        {"65535", BBS_MBX, {e_any}, mbx_line("65535 PN", "A", "B", "C"), 'E', 65535, 0, 0},
        {"65536 does not wrap", BBS_MBX, {e_any}, mbx_line("65536 PN", "A", "B", "C"), 'E', 65536, 0, 0},
        {"70001", BBS_FBB, {e_any}, fbb_line("70001 B", "A", "B", "C"), 'E', 70001, 0, 0},
        {"99999 with a star", BBS_MBX, {}, mbx_line("99999*", "A", "B", "C"), 'R', 99999, 0, 0},
        {"leading zeros", BBS_MBX, {e_any}, mbx_line("0070001 PN", "A", "B", "C"), 'E', 70001, 0, 0},
        {"highest number", BBS_MBX, {e_any}, mbx_line("4294967295", "A", "B", "C"), 'E', 4294967295u, 0, 0},
        {"highest number after zeros", BBS_MBX, {e_any}, mbx_line("004294967295", "A", "B", "C"), 'E', 4294967295u, 0, 0},
        {"one past the highest names no message", BBS_MBX, {e_any}, mbx_line("4294967296", "A", "B", "C"), 'E', 0, 0, 0},
        {"one past the highest with a star", BBS_MBX, {}, mbx_line("4294967296*", "A", "B", "C"), 'E', 0, 0, 0},
        {"eleven digits", BBS_MBX, {e_any}, mbx_line("42949672950", "A", "B", "C"), 'E', 0, 0, 0},
        {"line ends before a column", BBS_MBX, {e_any}, "1234 hand made\n", 'E', 0, 0, 0},
        {"line ends inside a later row's field", BBS_MBX, {e_any, {'E', "*", "*", "DB0"}},
         list_line("77 PN", {{15, "DL1ABC"}, {22, "DL2XYZ"}, {30, "DB0"}}, true), 'E', 0, 0, 0},
        {"To word ends at a blank", BBS_MBX, {e_me}, plain, 'E', 1234, 0, 1},
        {"To word ends at '@'", BBS_MBX, {e_me}, list_line("5 PN", {{15, "DL1ABC@DB0XYZ"}, {22, "DL2XYZ "}, {30, "X"}}), 'E', 5, 0, 1},
        {"To word ends at '-'", BBS_MBX, {e_me}, mbx_line("5", "DL1ABC-3", "DL2XYZ", "X"), 'E', 5, 0, 1},
        {"To word ends at a high byte", BBS_MBX, {e_me}, mbx_line("5", "DL1ABC" + high, "DL2XYZ", "X"), 'E', 5, 0, 1},
        {"To with a seventh letter", BBS_MBX, {e_me}, mbx_line("5", "DL1ABCD", "DL2XYZ", "X"), 'E', 0, 0, 0},
        {"To with a digit after", BBS_MBX, {e_me}, mbx_line("5", "DL1ABC1", "DL2XYZ", "X"), 'E', 0, 0, 0},
        {"From word ends at a blank", BBS_MBX, {{'R', "*", "DL2XYZ", "*"}}, plain, 'R', 1234, 0, 0},
        {"From word not ended by '-'", BBS_MBX, {{'R', "*", "DL2XY", "*"}}, mbx_line("5", "A", "DL2XY-1", "X"), 'R', 0, 0, 0},
        {"From at the line feed (FBB) does not end", BBS_FBB, {{'R', "*", "DL2XYZ", "*"}},
         list_line("5 B", {{15, "ALL"}, {22, "WW"}, {29, "DL2XYZ"}}), 'R', 0, 0, 0},
        {"prefix star", BBS_MBX, {{'R', "DL*", "*", "*"}}, plain, 'R', 1234, 0, 0},
        {"prefix star, other call", BBS_MBX, {{'R', "DB*", "*", "*"}}, plain, 'R', 0, 0, 0},
        {"two matching rows", BBS_MBX, {r_any, {'R', "DL1ABC", "*", "*"}}, plain, 'R', 1234, 0, 0},
        {"E row in an R pass", BBS_MBX, {e_me}, plain, 'R', 0, 0, 1},
        {"R row in an E pass", BBS_MBX, {r_any}, plain, 'E', 0, 0, 0},
        {"U row after the E row", BBS_MBX, {e_me, {'U', "*", "DL2XYZ", "*"}}, plain, 'E', 0, 1, 1},
        {"U row before the R row", BBS_MBX, {{'U', "*", "*", "DB0XYZ"}, r_any}, plain, 'R', 0, 1, 0},
        {"U row that does not match", BBS_MBX, {{'U', "*", "*", "DB0AAA"}, r_any}, plain, 'R', 1234, 0, 0},
        {"row of another mode letter", BBS_MBX, {{'X', "*", "*", "*"}}, plain, 'E', 0, 0, 0},
        {"E row with a star in To is no own mail", BBS_MBX, {{'E', "DL1AB*", "*", "*"}}, plain, 'E', 1234, 0, 0},
        {"own mail needs all three fields", BBS_MBX, {{'E', "DL1ABC", "XX*", "*"}, r_any}, plain, 'R', 1234, 0, 0},
        // The same line read by the column tables of MBX and FBB.
        {"MBX columns", BBS_MBX, {{'R', "*", "DL2XYZ", "DB0XYZ"}}, plain, 'R', 1234, 0, 0},
        {"FBB columns, same line", BBS_FBB, {{'R', "*", "DL2XYZ", "DB0XYZ"}}, plain, 'R', 0, 0, 0},
        {"FBB columns", BBS_FBB, {{'R', "*", "DL2XYZ", "DB0XYZ"}}, fbb_line("1234 B", "ALL", "DB0XYZ", "DL2XYZ"), 'R', 1234, 0, 0},
        {"MBL columns", BBS_MBL, {{'R', "ALL", "DL2XYZ", "WW"}}, list_line("9 B", {{16, "ALL"}, {23, "WW"}, {30, "DL2XYZ "}}), 'R', 9, 0, 0},
        {"RLI columns", BBS_RLI, {{'R', "ALL", "DL2XYZ", "WW"}}, list_line("9 B", {{16, "ALL"}, {23, "DL2XYZ"}, {30, "WW "}}), 'R', 9, 0, 0},
        {"MSYS columns", BBS_MSYS, {{'R', "ALL", "DL2XYZ", "WW"}}, list_line("9 B", {{15, "ALL"}, {22, "DL2XYZ"}, {29, "WW "}}), 'R', 9, 0, 0},
    };
    // clang-format on
    for (const select_case& c : cases) {
        SCOPED_TRACE(c.name);
        line_selection found = run_select(c);
        EXPECT_EQ(found.number, c.number);
        EXPECT_EQ(found.skipped, c.skip != 0);
        EXPECT_EQ(found.own_mail, c.own != 0);
    }
}

}  // namespace
