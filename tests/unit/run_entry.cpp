// The program entry: order of the start-up steps, the texts around them and
// the exit statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "run/entry.h"
#include "program_fixture.h"

namespace {

const std::string start_banner = "\n[* Auto Mail Down Program     Aug  1.1992  Ver 1.45 *]\n";
const std::string end_banner = "\n\n[* Auto Mail Down Program end. V__{^_^}__Have_a_nice_day! *]\n";
const std::string usage_start = "\nUsage: Boxget <-h> [COM#]";
// The literal is split because a hex escape takes in every hex digit after it: written together,
// \x83 and the letter C would be read as one escape too large for a char.
const std::string config_missing_text =
    "Config \x83t\x83@\x83"
    "C\x83\x8b\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1.";

// The exit status, whether given to plat_exit or returned.
int run_program(std::vector<const char*> args) {
    // argv[0] holds the program name, so a test passes only the real arguments. The casts take
    // away const from string literals, which must not be written to.
    std::vector<char*> argv{const_cast<char*>("boxget")};
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    try {
        return program_main(static_cast<int>(argv.size()), argv.data());
    } catch (const fake::exit_called& e) {
        return e.status;
    }
}

TEST(RunEntry, CommandLineComesBeforeTheDriverCheck) {
    // The console text builds up in the fake, so each run in a test starts from a reset; otherwise
    // the check for text at position 0 would see the earlier run.
    reset_program();
    fake::set_present(false);
    // Status 2 with the driver absent proves the order: the driver check would have ended with
    // status 1, as in the next test.
    EXPECT_EQ(run_program({"-Q"}), 2);
    EXPECT_EQ(fake::console().rfind(start_banner + usage_start, 0), 0u);
    EXPECT_EQ(fake::console().find("Not install"), std::string::npos);

    reset_program();
    fake::set_present(false);
    // Here -h stands before -Q and gives status 3, where -Q alone gave 2.
    EXPECT_EQ(run_program({"COM2", "-h", "-Q"}), 3);
    EXPECT_EQ(fake::console().rfind(start_banner + usage_start, 0), 0u);
    EXPECT_EQ(fake::console().find(end_banner), std::string::npos);
}

TEST(RunEntry, MissingDriverEndsBeforeTheConfiguration) {
    reset_program();
    fake::fs_put("BOXGET.CNF", "not a configuration\r\n");
    fake::set_present(false);
    EXPECT_EQ(run_program({"COM3"}), 1);
    EXPECT_EQ(fake::console(), start_banner + "Not install COM-Driver. \n");
    // Ports count from 0, so COM3 is port 2.
    EXPECT_EQ(fake::last_port(), 2);
    // No file call at all shows that BOXGET.CNF, though present, was not even looked at.
    EXPECT_EQ(fake::file_calls(), 0);
    EXPECT_FALSE(fake::break_ignored());
}

TEST(RunEntry, RefusedConfigurationShowsItsTextThenTheEndBanner) {
    reset_program();
    // Without -C the name is BOXGET.CNF, which the reset file system does not hold.
    EXPECT_EQ(run_program({}), 4);
    EXPECT_EQ(fake::console(), start_banner + "\n" + config_missing_text + end_banner);
    EXPECT_TRUE(fake::break_ignored());

    // beside the text, the path and the reason
    EXPECT_EQ(fake::errors(),
              "boxget: BOXGET.CNF: the configuration file cannot be opened: No such file or directory\n");

    const std::string no_marker =
        "C JA1BBS\r\n>\r\n1\r\n0\r\n0\r\nm\r\nc\r\np\r\nl\r\nx\r\nt\r\nu\r\na\r\nYES\r\n/\r\nR * * *\r\n";
    reset_program();
    fake::fs_put("my.cnf", no_marker);
    EXPECT_EQ(run_program({"-Cmy.cnf"}), 4);
    EXPECT_EQ(fake::console(), start_banner + "\n" +
                                   "config\x83t\x83@\x83"
                                   "C\x83\x8b\x93\xe0\x82\xc9\x95K\x97v\x82\xc8\x8d\x80\x96\xda\x82"
                                   "\xcc\x8bL\x8d\xda\x82\xe0\x82\xea\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb7\x81"
                                   "D" +
                                   end_banner);
    EXPECT_EQ(fake::errors(),
              "boxget: my.cnf: line 16: the rule marker (a line beginning with \"*\") must follow fixed line 14\n");
    // A refused file must be closed too, not only one that was read to its end.
    EXPECT_EQ(fake::open_files(), 0);

    // The line on standard error stays one line whatever the file is called.
    reset_program();
    // The line feed and the escape byte in the name each come out as a question mark in the
    // message.
    fake::fs_put("two\nlines\x1b.cnf", no_marker);
    EXPECT_EQ(run_program({"-Ctwo\nlines\x1b.cnf"}), 4);
    EXPECT_EQ(
        fake::errors(),
        "boxget: two?lines?.cnf: line 16: the rule marker (a line beginning with \"*\") must follow fixed line 14\n");
}

// A TNC that never answers: the run driver reports its failure, and the
// program still ends with the end banner, with status 5.
TEST(RunEntry, FailedRunEndsWithStatusFive) {
    reset_program();
    fake::fs_put(
        "BOXGET.CNF",
        "C JA1BBS\r\n>\r\n5\r\n0\r\n0\r\nm\r\nc\r\np\r\nl\r\nx\r\nt\r\nu\r\na\r\nYES\r\n/\r\n*\r\nR * * *\r\n");
    EXPECT_EQ(run_program({"-Dn"}), 5);
    const std::string& out = fake::console();
    // This must stop the test: with a shorter console text the unsigned subtraction below would
    // wrap and substr would throw.
    ASSERT_GE(out.size(), end_banner.size());
    EXPECT_EQ(out.substr(out.size() - end_banner.size()), end_banner);
}

}  // namespace
