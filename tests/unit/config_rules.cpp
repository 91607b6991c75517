// The download rule table: rule rows, the display of option D, and the
// sample configuration.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "config/cmdline.h"
#include "config/config.h"
#include "config/rules.h"
#include "program_fixture.h"

namespace {

const char config_head[] =
    "C JA1BBS\r\nJA1BBS>\r\n20\r\n0\r\n0\r\nmail\r\nctl\r\npnd\r\nlst\r\nmbx\r\ntmp\r\nunm\r\ncap\r\nYES\r\n/\r\n*\r\n";

// A reset leaves option D on, so `show` true just keeps it; clearing it before the reset would
// have no effect.
result_code load_rows(const std::string& rows, bool show) {
    reset_program();
    if (!show) cmdline.option_flags &= static_cast<uint16_t>(~OPT_D);
    fake::fs_put("BOXGET.CNF", config_head + rows);
    return load_config();
}

// The bars show where each pattern ends, so a tab kept inside one can be told from a split.
std::string stored_row(const rule_entry& row) {
    return std::string(1, row.mode) + "|" + row.to + "|" + row.from + "|" + row.at;
}

TEST(FrameRules, RowsAreSplitAtBlanksAndUpperCased) {
    struct row_case {
        const char* row;
        result_code code;
        // Null for a refused row, whose table entry is not looked at.
        const char* stored;  // mode|to|from|at
    };
    // "R ALL\t* JA1BBS" gives only the two patterns "ALL\t*" and "JA1BBS", so the third is missing
    // and the code is 4; adding "WW" makes three. A trailing star counts as a character: "JA1ABC*"
    // is 7 long and does not fit.
    const row_case cases[] = {
        {"E", 4, nullptr},
        {"E   ", 4, nullptr},
        {"E JA1ABC", 4, nullptr},
        {"E JA1ABC JA2ABC", 4, nullptr},
        {"R * * *", 0, "R|*|*|*"},
        {"r ja1abc * ja1bbs", 0, "R|JA1ABC|*|JA1BBS"},
        {"u ja*  *   *", 0, "U|JA*|*|*"},
        {"RALL * *", 0, "R|ALL|*|*"},  // the first pattern may follow the mode at once
        {"R    ALL     *      JA1BBS   ", 0, "R|ALL|*|JA1BBS"},
        {"R ALL\t* JA1BBS", 4, nullptr},  // a tab belongs to its token
        {"R ALL\t* JA1BBS WW", 0, "R|ALL\t*|JA1BBS|WW"},
        {"E JA1ABC * * fourth words ignored", 0, "E|JA1ABC|*|*"},
        {"E JA1ABCD * *", 4, nullptr},  // 7 characters do not fit the field
        {"E JA1ABC* * *", 4, nullptr},
        {"R * JA1ABCD *", 4, nullptr},
        {"R * * JA1BBSX", 4, nullptr},
        {"Q A B C", 0, "Q|A|B|C"},  // the mode is not checked
    };
    for (const row_case& c : cases) {
        for (const char* line_end : {"\r\n", "\n", ""}) {
            SCOPED_TRACE(std::string("row '") + c.row + "'");
            ASSERT_EQ(load_rows(std::string(c.row) + line_end, false), c.code);
            // Holds for refused rows too, so a count above zero does not mean that the table was
            // accepted.
            ASSERT_EQ(rules.rule_count, 1);
            if (c.stored) {
                EXPECT_EQ(stored_row(rules.rule_table[0]), c.stored);
            }
        }
    }
}

TEST(FrameRules, AllRowsInFileOrderAndABadOneStopsTheLoad) {
    ASSERT_EQ(load_rows("E JA1ABC * *\r\n; comment\r\nR * * JA1BBS\r\nU * JA9XYZ *\r\n", false), 0);
    ASSERT_EQ(rules.rule_count, 3);
    EXPECT_EQ(stored_row(rules.rule_table[0]), "E|JA1ABC|*|*");
    EXPECT_EQ(stored_row(rules.rule_table[1]), "R|*|*|JA1BBS");
    EXPECT_EQ(stored_row(rules.rule_table[2]), "U|*|JA9XYZ|*");

    // `show` is true so that a table printed before the bad second row is found would be caught.
    ASSERT_EQ(load_rows("E JA1ABC * *\r\nR *\r\nU * JA9XYZ *\r\n", true), 4);
    EXPECT_EQ(fake::console(), "") << "nothing is shown for a refused table";
}

// The literals are split where a letter such as E or D follows an escape, because a hex escape
// takes in every hex digit after it. Patterns are padded to 6 characters, so even the last "*" is
// followed by five blanks.
const char two_row_display[] =
    "\n**********************************"
    "\n* \x83_\x83"
    "E\x83\x93\x83\x8d\x81[\x83h\x83p\x83\x89\x83\x81\x81[\x83^\x8f\xee\x95\xf1\x95\x5c\x8e\xa6 *"
    "\n**********************************"
    "\n| Mode \x82\xcc\x88\xd3\x96\xa1\x82\xcd\x88\xc8\x89\xba\x82\xcc\x92\xca\x82\xe8"
    "\n| E - \x97"
    "D\x90\xe6\x82\xb5\x82\xc4\x93\xc7\x82\xde."
    "\n| R - \x82\xb1\x82\xcc\x8ds\x82\xc9\x93K\x8d\x87\x82\xb7\x82\xe9\x82\xcc\x82\xf0\x93\xc7\x82\xde."
    "\n| U - "
    "\x82\xb1\x82\xcc\x8ds\x82\xc9\x93K\x8d\x87\x82\xb7\x82\xe9\x82\xcc\x82\xcd\x93\xc7\x82\xdc\x82\xc8\x82\xa2."
    "\n\n   Mode     To      From    @bbs"
    "\n    E       JA1ABC  *       *     "
    "\n    R       *       *       JA1BBS"
    "\n\n";

TEST(FrameRules, DisplayWithOptionDOnlyByteForByte) {
    const char rows[] = "e ja1abc * *\r\nR * * JA1BBS\r\n";
    ASSERT_EQ(load_rows(rows, true), 0);
    EXPECT_EQ(fake::console(), two_row_display);
    ASSERT_EQ(load_rows(rows, false), 0);
    EXPECT_EQ(fake::console(), "");
}

TEST(FrameRules, SampleConfigurationLoadsAndShowsItsTable) {
    // Binary mode hands the loader the line ends just as they are in the sample.
    std::ifstream sample(BOXGET_SOURCE_DIR "/examples/BOXGET.CNF", std::ios::binary);
    ASSERT_TRUE(sample.good());
    std::stringstream bytes;
    bytes << sample.rdbuf();

    // Option D stays on, because the rules are checked through the table on the console.
    reset_program();
    fake::fs_put("BOXGET.CNF", bytes.str());
    ASSERT_EQ(load_config(), 0);
    EXPECT_EQ(settings.script, nullptr);
    EXPECT_STREQ(settings.connect_line, "C N0BBS\n");
    EXPECT_GE(settings.list_count, 1);
    const std::string& shown = fake::console();
    const std::string table_head = "\n\n   Mode     To      From    @bbs";
    // Has to stop the test on failure: npos plus the length of the head wraps round to a small
    // position, and the rows would be cut from the wrong place.
    ASSERT_NE(shown.find(table_head), std::string::npos);
    std::string rows = shown.substr(shown.find(table_head) + table_head.size());
    EXPECT_EQ(rows,
              "\n    E       N0CALL  *       *     "
              "\n    R       ALL     *       JA*   "
              "\n    R       ARRL    *       *     "
              "\n    U       *       N0SPAM  *     "
              "\n\n");
}

}  // namespace
