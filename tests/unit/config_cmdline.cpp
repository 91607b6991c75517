// The command line: options, port, configuration path, refusals, help.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "config/cmdline.h"
#include "program_fixture.h"

namespace {

// Tests count this line in the console text to tell how many times the usage was printed.
const char usage_first_line[] = "\nUsage: Boxget <-h> [COM#] [-Cconfig] [-M] [-N] [-A] [-U]";
// Piece 13: full-width brackets, an ideographic space and a half-width 0xB0.
const char usage_piece_13[] =
    "\n                  "
    "\x81i\x82\xbd\x82\xbe\x82\xb5\x81@\xb0N \x82\xaa\x8ew\x92\xe8\x82\xb3\x82\xea\x82\xea\x82\xce\x83t\x83@\x83"
    "C\x83\x8b\x82\xcd\x8d\xec\x90\xac\x82\xb3\x82\xea\x82\xc8\x82\xa2\x81j";
// Compared with the tail of the output, so anything printed after the usage text makes that test
// fail.
const char usage_end[] = "\n                { }\x82\xcd\x93\xfc\x97\xcd\x82\xb5\x82\xc8\x82\xa2. y or n \n";

// A result of 0 means accepted and 1 refused. The port counts from zero, so COM2 is expected as 1
// and COM9 as 8.
struct parse_case {
    std::vector<const char*> args;
    int result;
    uint16_t flags;
    int port;
    const char* path;
};

// Puts a program name in front, so the first entry of args is argument 1 in the error texts. The
// array has no closing null pointer, so the parser must stop by the count. The const_casts expose
// string literals, which the parser must not write to.
int parse(std::vector<const char*> args) {
    std::vector<char*> argv{const_cast<char*>("boxget")};
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count_of(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// Flags start at 0x13 and each row gives the value after all its arguments. For example, -Dn
// clears 0x01 and leaves 0x12, -Mxyz adds 0x08 for 0x1B, and -n, -a and -u together add 0xC4 for
// 0xD7. When an option is repeated the last one wins, as with -dN then -dyes, which ends at 0x13
// again.
TEST(FrameCommandLine, ArgumentsGiveFlagsPortAndPath) {
    const parse_case cases[] = {
        {{}, 0, 0x13, 0, "BOXGET.CNF"},
        {{"com2"}, 0, 0x13, 1, "BOXGET.CNF"},
        {{"COM9"}, 0, 0x13, 8, "BOXGET.CNF"},
        {{"Com3xyz"}, 0, 0x13, 2, "BOXGET.CNF"},
        {{"COM"}, 1, 0x13, 0, "BOXGET.CNF"},
        {{"COM0"}, 1, 0x13, 0, "BOXGET.CNF"},
        {{"COMX"}, 1, 0x13, 0, "BOXGET.CNF"},
        {{"CON1"}, 1, 0x13, 0, "BOXGET.CNF"},
        {{"-Dn"}, 0, 0x12, 0, "BOXGET.CNF"},
        {{"-dN", "-dyes"}, 0, 0x13, 0, "BOXGET.CNF"},
        {{"-D"}, 0, 0x13, 0, "BOXGET.CNF"},
        {{"-Dq"}, 0, 0x13, 0, "BOXGET.CNF"},
        {{"-Ln"}, 0, 0x11, 0, "BOXGET.CNF"},
        {{"-Xn", "-Xy"}, 0, 0x13, 0, "BOXGET.CNF"},
        {{"-xno"}, 0, 0x03, 0, "BOXGET.CNF"},
        {{"-Mxyz"}, 0, 0x1B, 0, "BOXGET.CNF"},
        {{"-n", "-a", "-u"}, 0, 0xD7, 0, "BOXGET.CNF"},
        {{"-s"}, 0, 0x33, 0, "BOXGET.CNF"},
        {{"-S"}, 0, 0x33, 0, "BOXGET.CNF"},
        {{"-Cmy.cnf"}, 0, 0x13, 0, "my.cnf"},
        {{"-ca.cnf", "-c/Home/B.CNF"}, 0, 0x13, 0, "/Home/B.CNF"},
        {{"-C"}, 0, 0x13, 0, ""},
        {{"-B"}, 1, 0x13, 0, "BOXGET.CNF"},
        {{"-Y"}, 1, 0x13, 0, "BOXGET.CNF"},
        {{"-"}, 1, 0x13, 0, "BOXGET.CNF"},
        {{"-1"}, 1, 0x13, 0, "BOXGET.CNF"},
        {{""}, 1, 0x13, 0, "BOXGET.CNF"},
        {{"BOXGET.CNF"}, 1, 0x13, 0, "BOXGET.CNF"},
        // stops at the refused argument: earlier ones took effect, later not
        {{"-M", "COM2", "-Q", "COM3", "-N"}, 1, 0x1B, 1, "BOXGET.CNF"},
    };
    for (const parse_case& c : cases) {
        // Parsing changes cmdline in place, so without a reset the flags, port and path of one row
        // would carry into the next, and the console count would grow.
        reset_program();
        std::string label = "args:";
        for (const char* a : c.args) label += std::string(" '") + a + "'";
        SCOPED_TRACE(label);
        EXPECT_EQ(parse(c.args), c.result);
        EXPECT_EQ(cmdline.option_flags, c.flags);
        EXPECT_EQ(cmdline.com_port, c.port);
        EXPECT_STREQ(cmdline.config_path, c.path);
        // the usage text once for a refusal, nothing otherwise
        EXPECT_EQ(count_of(fake::console(), usage_first_line), c.result == 1 ? 1u : 0u);
        // Stricter than the count above: an accepted command line may not print any text at all,
        // not just no usage.
        if (c.result == 0) {
            EXPECT_EQ(fake::console(), "");
        }
    }
}

// Beside the usage text, standard error names the argument and why.
TEST(FrameCommandLine, RefusedArgumentIsNamedOnStandardError) {
    // Longer than the 63 characters that the message quotes, so the expected line holds the first
    // 63 and then "...".
    const std::string long_arg(70, 'x');
    const std::string not_option = " refused: neither an option (\"-\" and a letter) nor a port (COM1 to COM9)";
    // The rows also fix that arguments are numbered from 1, and that a control byte is shown as
    // "?", as with the escape byte after -Q.
    const struct {
        std::vector<const char*> args;
        std::string line;
    } cases[] = {
        {{"-Z"}, "argument 1 \"-Z\" refused: no such option (boxget -h lists them)"},
        {{"-M", "-"}, "argument 2 \"-\" refused: no option letter after the \"-\""},
        {{"COM0"}, "argument 1 \"COM0\" refused: the port is COM1 to COM9"},
        {{"com"}, "argument 1 \"com\" refused: the port is COM1 to COM9"},
        {{""}, "argument 1 \"\" refused: an empty argument"},
        {{"CON1"}, "argument 1 \"CON1\"" + not_option},
        {{"-C", "BOXGET.CNF"},
         "argument 2 \"BOXGET.CNF\" refused: neither an option nor a port; the path of -C is joined to it, "
         "without a blank (-CPATH)"},
        {{"-Q\x1b[2J"}, "argument 1 \"-Q?[2J\" refused: no such option (boxget -h lists them)"},
        {{long_arg.c_str()}, "argument 1 \"" + long_arg.substr(0, 63) + "...\"" + not_option},
    };
    for (const auto& c : cases) {
        reset_program();
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parse(c.args), 1);
        // The whole error text is compared, so a refusal must write exactly one line.
        EXPECT_EQ(fake::errors(), "boxget: " + c.line + "\n");
    }
    // The opposite case: accepted arguments leave standard error empty.
    reset_program();
    EXPECT_EQ(parse({"-M", "COM2", "-Cmy.cnf"}), 0);
    EXPECT_EQ(fake::errors(), "");
}

// Help leaves through plat_exit, which the fake turns into an exception, while a refusal returns
// normally. In the second row -M makes the flags 0x1B and -Dn makes them 0x1A before -H ends the
// parse, so the invalid -B is never refused. In the third row -B is refused first and -h is not
// reached.
TEST(FrameCommandLine, HelpPrintsUsageAndEndsWithStatusThree) {
    struct help_case {
        std::vector<const char*> args;
        int status;  // -1: returns 1 instead
        uint16_t flags;
    };
    const help_case cases[] = {
        {{"-h"}, 3, 0x13},
        {{"-M", "-Dn", "-H", "-B"}, 3, 0x1A},  // arguments after it are not looked at
        {{"-B", "-h"}, -1, 0x13},
    };
    for (const help_case& c : cases) {
        reset_program();
        // Stays -1 when no exit is thrown, which is what the refused row expects.
        int status = -1;
        try {
            // The comparison is only reached when parse returns, so it checks the refused row; the
            // help rows jump to the catch.
            EXPECT_EQ(parse(c.args), 1);
        } catch (const fake::exit_called& e) {
            status = e.status;
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(cmdline.option_flags, c.flags);
        EXPECT_EQ(count_of(fake::console(), usage_first_line), 1u);
    }
}

// Checks the start, one middle piece and the end byte for byte, so re-encoding the usage text
// would fail here.
TEST(FrameCommandLine, UsageTextInCodePage932) {
    reset_program();
    show_usage();
    const std::string& out = fake::console();
    // rfind with position 0 can only match at the very start, so this is a starts-with test.
    EXPECT_EQ(out.rfind(std::string(usage_first_line) + "\n                   [-D{y/n}] [-L{y/n}] [-X{y/n}]\n" +
                            "\n       H       - This Help message.",
                        0),
              0u);
    EXPECT_NE(out.find(usage_piece_13), std::string::npos);
    // Must stop the test on failure: with shorter output the subtraction below would wrap around
    // and substr would throw.
    ASSERT_GE(out.size(), sizeof usage_end - 1);
    EXPECT_EQ(out.substr(out.size() - (sizeof usage_end - 1)), usage_end);
}

}  // namespace
