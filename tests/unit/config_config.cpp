// The configuration file: layout, skipped lines, line ends, settings and the
// start-up codes of the loader.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "fake_platform.h"
#include "config/cmdline.h"
#include "config/config.h"
#include "config/rules.h"
#include "program_fixture.h"

namespace {

// Fixed lines 1 to 14 of a valid file.
const std::vector<std::string> fixed_lines = {"JA1BBS>",     "20",          "50",          "64",       "mail",
                                              "ctl.dat",     "pending.lst", "msglist.txt", "mail.mbx", "temp.tmp",
                                              "unmatch.lst", "capture.log", "YES",         "/"};

std::vector<std::string> lines_of(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// connect line, fixed lines with line `index` (1-based) replaced, marker, one row
std::vector<std::string> with_fixed(int index, const std::string& value) {
    // A copy, since other cases build on the same constant list. The single rule row added below
    // is enough for a load, so a refusal can only come from the replaced line.
    std::vector<std::string> fixed = fixed_lines;
    // `index` must be 1 to 14, as nothing checks it here. with_fixed(4, "0") replaces entry 3, the
    // "64" of the size limit.
    fixed[static_cast<size_t>(index - 1)] = value;
    return lines_of({{"C JA1BBS"}, fixed, {"*", "R * * *"}});
}

// The last line gets `line_end` too, and an empty list gives an empty text. A test that needs a
// last line without an end has to append it to the result itself.
std::string join(const std::vector<std::string>& lines, const std::string& line_end) {
    std::string text;
    for (const std::string& l : lines) text += l + line_end;
    return text;
}

// Each load starts from a reset, so settings and error text of the case before cannot satisfy or
// spoil the checks of this one. The outcome stays in the globals for the caller to compare.
result_code load(const std::string& file_bytes) {
    reset_program();
    // Has to follow the reset, which leaves option D on; with it the loader prints the rule table
    // to the console. The cast brings the result of ~, at least an int, back to 16 bits.
    cmdline.option_flags &= static_cast<uint16_t>(~OPT_D);
    fake::fs_put("BOXGET.CNF", file_bytes);
    result_code code = load_config();
    // EXPECT and not ASSERT, because a failed ASSERT returns without a value and so compiles only
    // in functions returning void.
    EXPECT_EQ(fake::open_files(), 0) << "the file is closed on every way out";
    return code;
}

std::string script_texts() {
    std::string texts;
    // The brackets make the step boundaries visible and show the line feed each step keeps. A null
    // list gives "", which is what a file without script lines must leave.
    for (script_node* n = settings.script; n != nullptr; n = n->next) texts += std::string("[") + n->text + "]";
    return texts;
}

// A std::string cannot be built from a null pointer, so a path left unset shows up as a failed
// comparison instead of a crash.
std::string text_or_null(const char* text) { return text ? text : "(null)"; }

// Turns each setting into text so that one table can hold expected values of different types. The
// size limit is stored in bytes, so the file's "64" comes back as "65536".
std::string setting(const std::string& name) {
    if (name == "script") return script_texts();
    if (name == "connect") return settings.connect_line;
    if (name == "prompt") return settings.prompt_pattern;
    if (name == "list") return std::to_string(settings.list_count);
    if (name == "read") return std::to_string(settings.read_limit);
    if (name == "size") return std::to_string(settings.size_limit);
    if (name == "mail_dir") return text_or_null(settings.mail_dir);
    if (name == "control") return text_or_null(settings.control_file);
    if (name == "capture") return text_or_null(settings.capture_file);
    if (name == "read_cmd") return settings.read_cmd;
    if (name == "rline") return settings.rline_bbs;
    if (name == "rules") return std::to_string(rules.rule_count);
    // Matches no expected value, so a misspelt name in the table fails the test.
    return "unknown setting " + name;
}

// The lines carry no line end, because each case is loaded once with CR LF and once with LF and
// must come out the same. Only the settings a case lists are compared.
struct config_case {
    const char* name;
    std::vector<std::string> lines;
    // 0 is a loaded file, 2 a file that ends early or has a bad line, 4 missing or malformed rule
    // rows, 7 another line where the marker belongs. A file that ends before the marker gives 2,
    // not 7.
    result_code code;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string where = "";  // what standard error says after "boxget: BOXGET.CNF: " when refused
};

const char kNoPatterns[] = "a rule row needs a mode letter and three patterns (To, From, @BBS)";
// The line end counts: 253 characters and CR LF make exactly 255, so 253 is the longest line that
// passes with both line ends.
const char kTooLong[] = "longer than 255 bytes with its line end";
// Zero is refused here, while both limits below take it.
const char kListRange[] = "line 3: the list count (fixed line 2) is not a number from 1 to 32767";
// "-1" is refused, but "-0" and text without digits such as "none" are read as 0. Leading blanks,
// a plus sign and trailing text are passed over, so "  +12 messages" is 12.
const char kReadRange[] = "line 4: the read limit (fixed line 3) is not a number from 0 to 65535";
// The setting holds bytes: 2097151 * 1024 = 2147482624 fits a signed 32-bit number, whose maximum
// is 2147483647, while 2097152 * 1024 = 2147483648 does not. 4194304 KB is 2^32 bytes, which 32
// bits would hold as 0.
const char kSizeRange[] = "line 5: the size limit (fixed line 4) is not a number of kilobytes from 0 to 2097151";

// With "/home/" in front the path has 206 characters, past the 80 and 126 at which prompt and
// connect line are cut, yet within the 255 bytes of a line.
const std::string long_path(200, 'p');

const std::vector<config_case>& config_cases() {
    // clang-format off
    static const std::vector<config_case> cases = {
        {"only comments and blank lines", {"; a comment", "", ";", "\x1A"}, 2, {},
         "the file ends after line 4, before the connect line"},
        {"empty file", {}, 2, {}, "the file is empty, so the connect line is missing"},
        {"no script",
         lines_of({{"C JA1BBS"}, fixed_lines, {"*", "R * * *"}}),
         0,
         {{"script", ""}, {"connect", "C JA1BBS\n"}, {"prompt", "JA1BBS>"}, {"list", "20"}, {"read", "50"},
          {"size", "65536"}, {"mail_dir", "mail"}, {"control", "ctl.dat"}, {"capture", "capture.log"},
          {"read_cmd", "YES"}, {"rline", ""}, {"rules", "1"}}},
        {"one-step CC script and R/S steps in any case",
         lines_of({{"; script", "cC JA1DIGI", "r*** CONNECTED to JA1DIGI", "s C JA1BBS", "c ja1bbs v ja1digi"},
                   fixed_lines, {"*", "R * * *"}}),
         0,
         {{"script", "[cC JA1DIGI\n][r*** CONNECTED to JA1DIGI\n][s C JA1BBS\n]"},
          {"connect", "C JA1BBS V JA1DIGI\n"}}},
        {"lower-case connect line and paths",
         lines_of({{"c ja1bbs"}, {"bbs>"}, {"20", "0", "0"},
                   {"Mail/Inbox", "ctl.dat", "p", "m", "x", "t", "u", "cap.log"}, {"yes", "ja2bbs ja3bbs"},
                   {"*", "R * * *"}}),
         0,
         {{"connect", "C JA1BBS\n"}, {"prompt", "bbs>"}, {"mail_dir", "Mail/Inbox"}, {"capture", "cap.log"},
          {"read_cmd", "YES"}, {"rline", "JA2BBS JA3BBS"}}},
        {"the line after the connect line is the prompt, whatever it starts with",
         lines_of({{"C JA1BBS", "CC>"}, {fixed_lines.begin() + 1, fixed_lines.end()}, {"*", "R * * *"}}),
         0,
         {{"prompt", "CC>"}, {"script", ""}, {"list", "20"}}},
        {"a line before the connect line that is no script line",
         lines_of({{"; comments and empty lines count", ""}, {"X"}, {"C JA1BBS"}, fixed_lines}), 2, {},
         "line 3: neither a script line (R, S, CC) nor the connect line (C and the BBS call)"},
        {"file ends before the connect line", {"CC JA1DIGI", "S hello"}, 2, {},
         "the file ends after line 2, before the connect line"},
        {"file ends within the fixed lines", lines_of({{"C JA1BBS"}, {fixed_lines.begin(), fixed_lines.end() - 1}}), 2,
         {}, "the file ends after line 14, before fixed line 14 (further R: lines)"},
        {"file ends after the prompt", {"C JA1BBS", "JA1BBS>", "; the rest is missing"}, 2, {},
         "the file ends after line 3, before fixed line 2 (list count)"},
        {"file ends right after fixed line 14", lines_of({{"C JA1BBS"}, fixed_lines}), 2, {},
         "the file ends after line 15, before the rule marker (a line beginning with \"*\")"},
        {"marker missing", lines_of({{"C JA1BBS"}, fixed_lines, {"R * * *"}}), 7, {},
         "line 16: the rule marker (a line beginning with \"*\") must follow fixed line 14"},
        {"marker with text, comments between rule rows",
         lines_of({{"C JA1BBS"}, fixed_lines, {"*** rules", "; own mail", "E JA1XYZ * *", "", "; others",
                                               "\x1A", "R * * JA1BBS"}}),
         0,
         {{"rules", "2"}}},
        {"marker with no rule rows", lines_of({{"C JA1BBS"}, fixed_lines, {"*", "; nothing"}}), 4, {},
         "line 16: no rule row follows the rule marker"},
        {"a rule row without its patterns", lines_of({{"C JA1BBS"}, fixed_lines, {"*", "R * * *", "R * *"}}), 4, {},
         std::string("line 18: ") + kNoPatterns},
        {"a rule row with a mode letter only", lines_of({{"C JA1BBS"}, fixed_lines, {"*", "E"}}), 4, {},
         std::string("line 17: ") + kNoPatterns},
        {"a pattern over 6 characters", lines_of({{"C JA1BBS"}, fixed_lines, {"*", "R * JA1ABCD *"}}), 4, {},
         "line 17: the From pattern is longer than 6 characters"},
        {"an @BBS pattern over 6 characters", lines_of({{"C JA1BBS"}, fixed_lines, {"*", "RALL * JA1BBS.JPN"}}), 4,
         {}, "line 17: the @BBS pattern is longer than 6 characters"},
        {"rline_bbs beginning with /", with_fixed(14, "/JA2BBS"), 0, {{"rline", ""}}},
        {"size 0", with_fixed(4, "0"), 0, {{"size", "0"}}},
        {"size 100", with_fixed(4, "100"), 0, {{"size", "102400"}}},
        // A number beyond what its setting holds is refused, not wrapped into
        // another limit (or into none).
        {"size 2097151 KB, the most a 32-bit byte count holds", with_fixed(4, "2097151"), 0,
         {{"size", "2147482624"}}},
        {"size 2097152 KB", with_fixed(4, "2097152"), 2, {}, kSizeRange},
        {"size 3000000 KB", with_fixed(4, "3000000"), 2, {}, kSizeRange},
        {"size 4194304 KB (would wrap to no limit)", with_fixed(4, "4194304"), 2, {}, kSizeRange},
        {"size of 30 digits", with_fixed(4, std::string(30, '9')), 2, {}, kSizeRange},
        {"size negative", with_fixed(4, "-1"), 2, {}, kSizeRange},
        {"read limit 65535", with_fixed(3, "65535"), 0, {{"read", "65535"}}},
        {"read limit 65536 (would wrap to no limit)", with_fixed(3, "65536"), 2, {}, kReadRange},
        {"read limit negative", with_fixed(3, "-1"), 2, {}, kReadRange},
        {"read limit -0", with_fixed(3, "-0"), 0, {{"read", "0"}}},
        {"list count 32767", with_fixed(2, "32767"), 0, {{"list", "32767"}}},
        {"list count 32768", with_fixed(2, "32768"), 2, {}, kListRange},
        {"list count 65537 (would wrap to 1)", with_fixed(2, "65537"), 2, {}, kListRange},
        {"list count 4294967297 (would wrap to 1 in 32 bits)", with_fixed(2, "4294967297"), 2, {}, kListRange},
        {"numbers: blanks, sign, trailing text", with_fixed(3, "  +12 messages"), 0, {{"read", "12"}}},
        {"number without digits", with_fixed(3, "none"), 0, {{"read", "0"}}},
        {"list count 0", with_fixed(2, "0"), 2, {}, kListRange},
        {"list count negative", with_fixed(2, "-5"), 2, {}, kListRange},
        {"list count 1", with_fixed(2, "1"), 0, {{"list", "1"}}},
        {"read command upper-cased, cut at 5", with_fixed(13, "yesplease"), 0, {{"read_cmd", "YESPL"}}},
        // The call is found at the third character everywhere (state files,
        // R: lines, the record of what was stored).
        {"connect line with a run of blanks before the call",
         lines_of({{"C  \t TE1ST-1  V DIGI"}, fixed_lines, {"*", "R * * *"}}), 0,
         {{"connect", "C TE1ST-1  V DIGI\n"}}},
        {"connect line without a call", lines_of({{"C   "}, fixed_lines, {"*", "R * * *"}}), 2, {},
         "line 1: the connect line names no BBS call after the C"},
        {"connect line of the letter alone", lines_of({{"c"}, fixed_lines, {"*", "R * * *"}}), 2, {},
         "line 1: the connect line names no BBS call after the C"},
        {"connect line cut at 126", lines_of({{"C " + std::string(200, 'b')}, fixed_lines, {"*", "R * * *"}}), 0,
         {{"connect", "C " + std::string(124, 'B') + "\n"}}},
        {"prompt cut at 80, case kept", with_fixed(1, std::string(90, 'p')), 0, {{"prompt", std::string(80, 'p')}}},
        {"mail_dir stored whole", with_fixed(5, "/home/" + long_path), 0, {{"mail_dir", "/home/" + long_path}}},
        {"the longest line that fits", with_fixed(6, std::string(253, 'c')), 0, {{"control", std::string(253, 'c')}}},
        {"a line over 255 bytes", with_fixed(6, std::string(300, 'c')), 2, {}, std::string("line 7: ") + kTooLong},
        {"a comment over 255 bytes", lines_of({{";" + std::string(300, 'x'), "C JA1BBS"}, fixed_lines, {"*", "R * * *"}}),
         2, {}, std::string("line 1: ") + kTooLong},
        {"an over-long rule row", lines_of({{"C JA1BBS"}, fixed_lines, {"*", "R * * " + std::string(300, 'x')}}), 2,
         {}, std::string("line 17: ") + kTooLong},
    };
    // clang-format on
    return cases;
}

TEST(FrameConfig, FilesGiveCodesAndSettingsWithEitherLineEnd) {
    for (const config_case& c : config_cases()) {
        for (const char* line_end : {"\r\n", "\n"}) {
            // The second character is the line feed in "\r\n" and the terminating zero in "\n", so
            // it tells the two apart.
            SCOPED_TRACE(std::string(c.name) + (line_end[1] ? " (CR LF)" : " (LF)"));
            // a line that has to fit with CR LF fits with LF as well
            ASSERT_EQ(load(join(c.lines, line_end)), c.code);
            for (const auto& [name, value] : c.settings) EXPECT_EQ(setting(name), value) << name;
            // Compares the whole error text, so a successful load must print nothing and a refused
            // one exactly this line.
            EXPECT_EQ(fake::errors(), c.code == 0 ? "" : "boxget: BOXGET.CNF: " + c.where + "\n");
        }
    }
}

// Only the line end that is there is removed, and the last line may have none.
TEST(FrameConfig, LineEndsRemovedExactly) {
    // The marker gets its line feed here, so the row appended below is the last line of the file.
    // N0BBS has five characters, which leaves room in a six-character pattern for a kept CR; after
    // JA1BBS the CR would be a seventh and the row would be refused.
    const std::string body = join(lines_of({{"C N0BBS"}, fixed_lines, {"*"}}), "\n");
    const std::pair<std::string, const char*> last_rows[] = {
        {"R * * N0BBS", "N0BBS"},      // no line end at all
        {"R * * N0BBS\r", "N0BBS\r"},  // a CR without LF is no line end
        {"R * * N0BBS\r\n", "N0BBS"},
    };
    for (const auto& [last_row, at] : last_rows) {
        SCOPED_TRACE(last_row);
        ASSERT_EQ(load(body + last_row), 0);
        EXPECT_STREQ(settings.connect_line, "C N0BBS\n");
        EXPECT_STREQ(rules.rule_table[0].at, at);
    }
    // a last line of exactly 255 bytes without a line end is whole
    ASSERT_EQ(load(body + "R * * *" + std::string(248, ' ')), 0);
    // "R * * *" has 7 characters and 248 blanks make 255. The blanks end the last pattern and are
    // not stored with it.
    EXPECT_STREQ(rules.rule_table[0].at, "*");
}

TEST(FrameConfig, MissingOrEmptyPathIsCodeOneWithTheReason) {
    reset_program();
    EXPECT_EQ(load_config(), 1);
    EXPECT_EQ(fake::errors(),
              "boxget: BOXGET.CNF: the configuration file cannot be opened: No such file or directory\n");
    // Drops the first message, since the comparison below is with the whole error text.
    reset_program();
    cmdline.config_path = "";
    EXPECT_EQ(load_config(), 1);
    EXPECT_EQ(fake::errors(), "boxget: the configuration file's path is empty (-C with nothing joined to it)\n");
}

TEST(FrameConfig, ReadFaultIsNotTakenForTheEndOfTheRuleRows) {
    const std::string file = join(lines_of({{"C JA1BBS"}, fixed_lines, {"*", "R * * *", "E JA1XYZ * *"}}), "\r\n");
    reset_program();
    fake::fs_put("BOXGET.CNF", file);
    // Taking this fault for the end of the file would give code 0 and a table with one rule of
    // two, the other lost without a word.
    fake::fail_call(18, fake::op::read_line);  // the second rule row while counting
    EXPECT_EQ(load_config(), 2);
    EXPECT_EQ(fake::open_files(), 0);
    EXPECT_EQ(fake::errors(), "boxget: BOXGET.CNF: line 18: cannot be read\n");
}

}  // namespace

namespace {

// "~/" at the start of a path is the home directory, as users write it;
// a "~" anywhere else, or one not followed by "/", is a plain character.
TEST(FrameConfig, PathsBeginningWithTildeSlashAreInTheHomeDirectory) {
    // Entries 4 and 5 are the mail directory and the control file, entry 11 is the capture file.
    std::vector<std::string> fixed = fixed_lines;
    fixed[4] = "~/packet/mail";
    fixed[5] = "~/packet/boxget.ctl";
    fixed[11] = "~user/capture.log";
    const std::string file = join(lines_of({{"C JA1BBS"}, fixed, {"*", "R * * *"}}), "\r\n");

    reset_program();
    cmdline.option_flags &= static_cast<uint16_t>(~OPT_D);
    fake::set_environment("HOME", "/home/ham");
    // Stored under the expanded name only, so the load succeeds only if "~/my.cnf" itself is
    // expanded before the file is opened.
    fake::fs_put("/home/ham/my.cnf", file);
    cmdline.config_path = "~/my.cnf";
    ASSERT_EQ(load_config(), 0) << fake::errors();
    EXPECT_STREQ(cmdline.config_path, "/home/ham/my.cnf");
    EXPECT_STREQ(settings.mail_dir, "/home/ham/packet/mail");
    EXPECT_STREQ(settings.control_file, "/home/ham/packet/boxget.ctl");
    EXPECT_STREQ(settings.capture_file, "~user/capture.log");
    EXPECT_STREQ(settings.pending_file, "pending.lst");

    // Without HOME the file is refused at that line, not read as "~".
    reset_program();
    // The reset has also taken away HOME and the path to my.cnf, so the same bytes now go in under
    // the default name.
    cmdline.option_flags &= static_cast<uint16_t>(~OPT_D);
    fake::fs_put("BOXGET.CNF", file);
    EXPECT_EQ(load_config(), 2);
    EXPECT_EQ(fake::errors(), "boxget: BOXGET.CNF: line 6: the path begins with ~/, but HOME is not set\n");
}

}  // namespace
