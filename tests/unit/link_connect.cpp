// Connecting directly or by script, up to the prompt after the SID.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "command_peer.h"
#include "fake_platform.h"
#include "config/cmdline.h"
#include "config/config.h"
#include "link/connect.h"
#include "link/greeting.h"
#include "platform/platform.h"
#include "program_fixture.h"
#include "script_lines.h"
#include "serial/prompt.h"
#include "serial/receiver.h"

namespace {

// Drives connect_bbs and run_script against a scripted line and a fake clock, and checks the
// result code, the text sent, the BBS kind and the time-outs. start_run resets the program, so a
// test calls it before it schedules the peer's lines. The connection is made by the connect line,
// by a direct line with OPT_S or by a script; connect_bbs then reads the greeting up to the
// prompt. These three lines serve as SID, text and prompt.
const std::vector<std::string> greeting = {"[FBB-7.00-AB1FHMRX$]", "Hello", "JA1XYZ BBS>"};

void start_run() {
    reset_program();
    receiver.timer_start = plat_time_seconds();
    std::strcpy(settings.connect_line, "C JA1XYZ-1\n");
    std::strcpy(settings.prompt_pattern, "*>");
    // Differs from the "V" that the FBB greeting puts here, so that the change shows.
    std::strcpy(settings.read_cmd, "YES");
}

// A BBS behind a TNC: each command that the test names gets its lines.
void answer(std::vector<std::pair<std::string, std::vector<std::string>>> replies) {
    peer::answer_commands([replies](const std::string& text) -> std::string {
        for (const auto& [command, lines] : replies) {
            if (command != text) continue;
            std::string joined;
            for (const std::string& line : lines) joined += line + "\r";
            return joined;
        }
        // A command without an entry gets silence, which is how the unanswered steps are made.
        return "";
    });
}

// A JNOS has its paging turned off after the greeting ("XM 0"), whose
// answer is the prompt again: in the account's form, either.
TEST(ConnectBbs, JnosPagingTurnedOffInEitherPromptForm) {
    const std::string menu = "?,A,B,C,CONV,D,E,F,H,I,IH,IP,J,K,L,M,N,NR,O,P,PI,R,S,T,U,V,W,X,Z >";
    const struct {
        const char* name;
        std::vector<std::string> prompt;
        prompt_form form;
    } cases[] = {
        {"two lines", {"Area: n0tst Current msg# 1.", menu}, PROMPT_FORM_FIXED_LINE},
        {"expert mode", {"Area: n0tst (#1) >"}, PROMPT_FORM_ONE_LINE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_run();
        std::strcpy(settings.connect_line, "C N0JNS\n");
        // The pattern fits the menu line, which starts with "?," and ends in ">", but not "Area:
        // n0tst (#1) >"; that form has to be recognised all the same.
        std::strcpy(settings.prompt_pattern, "?,*>");
        std::vector<std::string> greeting_lines = {"*** CONNECTED to N0JNS", "[JNOS-2.0o.2-B1FHIM$]",
                                                   "You have 0 messages."};
        greeting_lines.insert(greeting_lines.end(), c.prompt.begin(), c.prompt.end());
        std::vector<std::string> prompt = c.prompt;
        peer::answer_commands([greeting_lines, prompt](const std::string& text) -> std::string {
            if (text == "C N0JNS") peer::lines_from(fake::now_ms() + 500, greeting_lines, 100);
            if (text == "XM 0") peer::lines_from(fake::now_ms() + 100, prompt, 100);
            return "";
        });
        EXPECT_EQ(connect_bbs(), RC_OK);
        EXPECT_EQ(fake::serial_sent(), "C N0JNS\rXM 0\r");
        EXPECT_EQ(prompts.session_form, c.form);
        EXPECT_LT(fake::now_ms(), 60000u) << "no time-out";
    }
}

TEST(ConnectBbs, DirectConnectThroughTheTnc) {
    start_run();
    peer::answer_commands([](const std::string& text) -> std::string {
        if (text != "C JA1XYZ-1") return "";
        peer::lines_from(fake::now_ms() + 500, {"*** CONNECTED to JA1XYZ-1", greeting[0], greeting[1], greeting[2]});
        return "";
    });
    fake::advance_ms(7000);  // the restart of the phase timer shows
    EXPECT_EQ(connect_bbs(), RC_OK);
    EXPECT_EQ(fake::serial_sent(), "C JA1XYZ-1\r");
    EXPECT_EQ(session.connected, 1);
    EXPECT_EQ(receiver.rx_timeout, 600);
    EXPECT_EQ(session.bbs_type, BBS_FBB);
    EXPECT_STREQ(settings.read_cmd, "V");
    // start_run set the timer before the clock moved 7 seconds, so epoch + 7 shows that
    // connect_bbs restarted it.
    EXPECT_EQ(receiver.timer_start, fake::epoch() + 7);
}

// With OPT_S no "C" command goes out: the program sends "*** CONNECTED TO " and the connect line
// without its leading "C ". It counts as connected without any report from the other side.
TEST(ConnectBbs, DirectLineAnnouncesTheConnectionItself) {
    start_run();
    cmdline.option_flags |= OPT_S;
    std::strcpy(settings.connect_line, "C JA1XYZ-1 V JA1ABC\n");
    peer::lines_from(1000, {"busy hours are 19-21", "[MBL-5.12-H$]", "JA1XYZ>"});
    EXPECT_EQ(connect_bbs(), RC_OK);  // busy is no failure once connected
    EXPECT_EQ(fake::serial_sent(), "*** CONNECTED TO JA1XYZ-1 V JA1ABC\r");
    EXPECT_EQ(receiver.rx_timeout, 600);
    EXPECT_EQ(session.bbs_type, BBS_MBL);
}

TEST(ConnectBbs, LongestConnectLineGoesOutWhole) {
    for (bool direct : {false, true}) {
        start_run();
        if (direct) cmdline.option_flags |= OPT_S;
        // 2 + 124 make 126 characters. The direct form swaps the "C " for 17 characters, so 141 go
        // out before the carriage return, 15 more than the connect line has.
        std::string line = "C " + std::string(124, 'A');
        std::snprintf(settings.connect_line, sizeof settings.connect_line, "%s\n", line.c_str());
        receiver.timer_start = plat_time_seconds() - 700;  // the greeting is not awaited
        connect_bbs();
        std::string expected = direct ? "*** CONNECTED TO " + line.substr(2) + "\r" : line + "\r";
        EXPECT_EQ(fake::serial_sent(), expected);
    }
}

TEST(ConnectBbs, BusyBeforeTheConnection) {
    start_run();
    answer({{"C JA1XYZ-1", {"*** JA1XYZ-1 busy"}}});
    EXPECT_EQ(connect_bbs(), RC_BUSY);
}

TEST(ConnectBbs, BusyAfterTheConnectionIsJustText) {
    start_run();
    answer({{"C JA1XYZ-1", {"*** CONNECTED to JA1XYZ-1"}}});
    // Two seconds in, after the reply that reports the connection; before that report the word
    // busy would end the attempt.
    peer::lines_from(2000, {"sorry, busy week", greeting[0], greeting[2]});
    EXPECT_EQ(connect_bbs(), RC_OK);
}

// The SID has to come before the prompt. The result code is the one the Escape key gives too, so
// the console text tells the two apart.
TEST(ConnectBbs, PromptBeforeSid) {
    start_run();
    answer({{"C JA1XYZ-1", {"*** CONNECTED to JA1XYZ-1"}}});
    peer::lines_from(2000, {"JA1XYZ>", greeting[0]});
    EXPECT_EQ(connect_bbs(), RC_ESCAPE);
    EXPECT_NE(fake::console().find("\n---SID Error\n"), std::string::npos);
}

TEST(ConnectBbs, SilentBbsTimesOut) {
    start_run();
    answer({{"C JA1XYZ-1", {"*** CONNECTED to JA1XYZ-1"}}});
    EXPECT_EQ(connect_bbs(), RC_TIMEOUT);
    // Had the 180 seconds of the unconnected phase stayed in force, the wait would have ended long
    // before.
    EXPECT_GE(fake::now_ms(), 600000u);  // 600 once connected
    EXPECT_LE(fake::now_ms(), 602000u);
}

// The first letter picks the step, in either case: C sends a command and waits for the connection,
// R waits for a line, S only sends. The x line and the empty one send nothing. The script replaces
// the connect line, which does not go out, and "Node JA1DIGI busy" does no harm because the first
// hop is already connected.
TEST(RunScript, StepsInBothCasesThenTheGreeting) {
    start_run();
    set_script({"CC JA1DIGI", "cc ja1xyz-1", "RWelcome to the node", "sPASS secret", "xignored", "", "SBBS"});
    answer({{"C JA1DIGI", {"trying", "*** CONNECTED to JA1DIGI"}},
            {"c ja1xyz-1", {"Node JA1DIGI busy", "CONNECTED to JA1XYZ-1", "Welcome to the node"}},
            {"BBS", {greeting[0], greeting[1]}}});
    // The prompt comes long after the SID, so connect_bbs has to go on reading once the script is
    // done.
    fake::serial_at(30000, greeting[2] + "\r");
    EXPECT_EQ(connect_bbs(), RC_OK);
    EXPECT_EQ(fake::serial_sent(), "C JA1DIGI\rc ja1xyz-1\rPASS secret\rBBS\r");
    EXPECT_EQ(session.connected, 1);
    EXPECT_EQ(receiver.rx_timeout, 600);
    EXPECT_EQ(session.bbs_type, BBS_FBB);
}

struct script_case {
    const char* name;
    std::vector<std::string> script;
    std::vector<std::pair<std::string, std::vector<std::string>>> replies;
    result_code expected;
};

// An R step compares strictly: case, a trailing blank and a leading line feed count, and as
// received lines are cut at 80 columns, 90 letters cannot match. In a C step a retry message wins
// over CONNECTED in the same line, and "DISCONNECTED" must not pass for the "CONNECTED" it
// contains. An unanswered C step gives RC_TIMEOUT, an unanswered R step RC_SCRIPT.
TEST(RunScript, FailuresEndTheScript) {
    // clang-format off
    const script_case cases[] = {
        {"case differs", {"CC JA1XYZ", "Rwelcome"}, {{"C JA1XYZ", {"CONNECTED to JA1XYZ", "Welcome"}}}, RC_SCRIPT},
        {"trailing blank", {"CC JA1XYZ", "RWelcome "}, {{"C JA1XYZ", {"CONNECTED to JA1XYZ", "Welcome"}}}, RC_SCRIPT},
        {"line feed left before the line", {"CC JA1XYZ", "RWelcome"},
         {{"C JA1XYZ", {"CONNECTED to JA1XYZ", "\nWelcome"}}}, RC_SCRIPT},
        {"line cut at 80 columns", {"CC JA1XYZ", "R" + std::string(90, 'w')},
         {{"C JA1XYZ", {"CONNECTED to JA1XYZ", std::string(90, 'w')}}}, RC_SCRIPT},
        {"retries beat the connection", {"CC JA1XYZ"}, {{"C JA1XYZ", {"*** retry count exceeded, CONNECTED to"}}},
         RC_RETRY},
        {"failure with", {"CC JA1XYZ"}, {{"C JA1XYZ", {"} Failure with JA1XYZ"}}}, RC_RETRY},
        {"busy before connecting", {"CC JA1XYZ"}, {{"C JA1XYZ", {"JA1XYZ busy"}}}, RC_BUSY},
        {"link lost in a later step", {"CC JA1DIGI", "CC JA1XYZ"},
         {{"C JA1DIGI", {"*** CONNECTED to JA1DIGI"}}, {"C JA1XYZ", {"busy", "*** DISCONNECTED"}}}, RC_DISCONNECTED},
        {"connect step never answered", {"CC JA1XYZ"}, {}, RC_TIMEOUT},
        {"connect step answered with a cut line only", {"CC JA1XYZ"}, {{"C JA1XYZ", {std::string(100, '.') + "\x01"}}},
         RC_TIMEOUT},
        {"receive step never answered", {"SHELLO", "RWelcome"}, {}, RC_SCRIPT},
    };
    // clang-format on
    for (const script_case& c : cases) {
        start_run();
        set_script(c.script);
        answer(c.replies);
        EXPECT_EQ(run_script(), c.expected) << c.name;
    }
}

// The first R step takes the Welcome that answers HELLO. Nothing answers AGAIN, so the second must
// time out instead of matching that line again; AGAIN in the output shows that the first one
// passed.
TEST(RunScript, ReceiveStepAfterATimeOutDoesNotMatchAnOlderLine) {
    start_run();
    set_script({"SHELLO", "RWelcome", "SAGAIN", "RWelcome"});
    answer({{"HELLO", {"Welcome"}}});
    EXPECT_EQ(run_script(), RC_SCRIPT);
    EXPECT_EQ(fake::serial_sent(), "HELLO\rAGAIN\r");
}

TEST(RunScript, ConnectStepTimeOutCountsFromThePhaseStart) {
    start_run();
    // The phase began before this, so 80 of its 180 seconds are left: the step ends near 181, not
    // 280, and the "trying ..." line does not prolong it.
    fake::advance_ms(100000);
    set_script({"CC JA1XYZ"});
    answer({{"C JA1XYZ", {"trying ..."}}});
    EXPECT_EQ(run_script(), RC_TIMEOUT);
    EXPECT_GE(fake::now_ms(), 181000u);
    EXPECT_LE(fake::now_ms(), 182000u);
}

TEST(RunScript, EscapeInAnyWait) {
    for (const char* step : {"CC JA1XYZ", "RWelcome"}) {
        start_run();
        set_script({step});
        // No reply is set up, so the key, well before the time-out, is what ends the wait in
        // either kind of step.
        fake::key_at(5000, 27);
        EXPECT_EQ(run_script(), RC_ESCAPE) << step;
    }
}

// connect_bbs passes on the script's result and does not fall back on the "C JA1XYZ-1" from
// start_run, so only the script's own command may appear in the output.
TEST(RunScript, ScriptFailureSendsNoConnectLine) {
    start_run();
    set_script({"CC JA1XYZ"});
    answer({{"C JA1XYZ", {"*** retry count exceeded"}}});
    EXPECT_EQ(connect_bbs(), RC_RETRY);
    EXPECT_EQ(fake::serial_sent(), "C JA1XYZ\r");
}

}  // namespace
