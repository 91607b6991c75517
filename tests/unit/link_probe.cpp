// The link probe and the TNC initialisation, against a scripted TNC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_peer.h"
#include "fake_platform.h"
#include "link/probe.h"
#include "link/tnc_init.h"
#include "platform/platform.h"
#include "program_fixture.h"
#include "serial/receiver.h"

namespace {

// A fresh run whose phase timer starts now, as the run driver leaves it.
void start_run() {
    reset_program();
    receiver.timer_start = plat_time_seconds();
}

// A TNC that answers the n-th "C" (counting from 0) with answers[n], or with
// nothing once they are used up.
void tnc_answers(std::vector<std::string> answers) {
    auto next = std::make_shared<size_t>(0);
    peer::answer_commands([answers, next](const std::string& text) -> std::string {
        if (text != "C" || *next >= answers.size()) return "";
        return answers[(*next)++];
    });
}

size_t count_of(const std::string& haystack, const std::string& needle) {
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
    return count;
}

struct probe_case {
    const char* name;
    std::vector<std::string> answers;  // to the first, second, ... "C"
    int expected;
    size_t queries;  // "C" sent in all
};

TEST(ProbeLink, DecisionsOrderAndRepeatedQuery) {
    const std::string cmd = "cmd:\r";
    const probe_case cases[] = {
        {"disconnected", {"Link state is: DISCONNECTED\r"}, PROBE_NO_LINK, 1},
        {"connected", {"Link state is: CONNECTED to JA1XYZ\r"}, PROBE_LINK_UP, 1},
        {"connect in progress", {"Link state is: CONNECT in progress\r"}, PROBE_LINK_UP, 1},
        {"disconnect in progress beats connect",
         {"Link state is: DISCONNECT in progress, CONNECT in progress\r"},
         PROBE_NO_LINK,
         1},
        {"capitals decide nothing", {"CONNECTED TO JA1XYZ\r" + cmd + cmd + cmd, "DISCONNECTED\r"}, PROBE_NO_LINK, 2},
        {"three lines do not repeat", {cmd + cmd + cmd + "CONNECTED to JA1XYZ\r"}, PROBE_LINK_UP, 1},
        {"every fourth line repeats",
         {cmd + cmd + cmd + cmd + cmd + cmd + cmd + cmd, "CONNECTED to X\r"},
         PROBE_LINK_UP,
         3},
        {"cut lines count", {std::string(250, 'x') + "\r", "DISCONNECTED\r"}, PROBE_NO_LINK, 2},
    };
    for (const probe_case& c : cases) {
        start_run();
        tnc_answers(c.answers);
        EXPECT_EQ(probe_link(), c.expected) << c.name;
        EXPECT_EQ(count_of(fake::serial_sent(), "C\r"), c.queries) << c.name;
        EXPECT_EQ(fake::serial_sent().find_first_not_of("C\r"), std::string::npos) << c.name;
    }
}

TEST(ProbeLink, EarlierTextIsDrainedNotTakenAsTheAnswer) {
    start_run();
    fake::serial_now("*** DISCONNECTED\rcmd:");
    tnc_answers({"Link state is: CONNECTED to JA1XYZ\rcmd:"});
    EXPECT_EQ(probe_link(), PROBE_LINK_UP);
    EXPECT_EQ(fake::console().substr(0, 21), "*** DISCONNECTED\ncmd:");
    // the text after the deciding line is shown too
    EXPECT_EQ(fake::serial_unread(), 0u);
    const std::string tail = "CONNECTED to JA1XYZ\ncmd:";
    EXPECT_EQ(fake::console().substr(fake::console().size() - tail.size()), tail);
}

TEST(ProbeLink, EscapeDoesNotEndTheProbe) {
    start_run();
    tnc_answers({});
    fake::key_at(3000, 27);
    fake::serial_at(2000, "cmd:");
    fake::serial_at(8000, "\rLink state is: DISCONNECTED\r");
    EXPECT_EQ(probe_link(), PROBE_NO_LINK);
    EXPECT_GE(fake::now_ms(), 8000u);
}

struct bound_case {
    int32_t timeout;
    bool chatter;  // the TNC keeps sending lines that decide nothing
};

TEST(ProbeLink, GivesUpAfterRxTimeoutFromItsOwnStart) {
    for (const bound_case& c : {bound_case{180, false}, bound_case{600, false}, bound_case{180, true}}) {
        start_run();
        receiver.rx_timeout = c.timeout;
        fake::advance_ms(50000);
        receiver.timer_start = plat_time_seconds() - 40;  // the phase began earlier
        tnc_answers({});
        if (c.chatter)
            for (int s = 1; s < 400; ++s) fake::serial_at(50000 + s * 1000, "cmd:\r");
        uint64_t start = fake::now_ms();
        EXPECT_EQ(probe_link(), PROBE_GAVE_UP);
        uint64_t took = fake::now_ms() - start;
        EXPECT_GE(took, static_cast<uint64_t>(c.timeout) * 1000);
        EXPECT_LE(took, static_cast<uint64_t>(c.timeout + 2) * 1000);
        if (!c.chatter) {
            EXPECT_EQ(fake::serial_sent(), "C\r");
        }
    }
}

TEST(InitTnc, CommandModeSettingsThenProbe) {
    start_run();
    tnc_answers({"Link state is: DISCONNECTED\r"});
    EXPECT_EQ(init_tnc(), RC_OK);
    EXPECT_EQ(fake::serial_sent(), "\x03M OFF\rCONOK OFF\rC\r");
    ASSERT_EQ(peer::commands().size(), 4u);
    EXPECT_GE(peer::commands()[1].at_ms, 1000u);  // a second after Ctrl-C
    EXPECT_GE(peer::commands()[3].at_ms, 2000u);
}

// A serial TNC gets its whole seconds; the driver's own TNC (telnet:,
// agw:) has answered each command by the time it was sent, and the
// set-up goes on at once.  With the fixed waits it is waited for as a
// serial TNC.
TEST(InitTnc, WaitsEndWithTheAnswerOfTheDriversOwnTnc) {
    const struct {
        const char* name;
        plat_line_waits waits;
        uint64_t least_ms, most_ms;
    } cases[] = {
        {"serial TNC", {2000, false, false}, 3000, 3500},
        {"driver's own TNC", {300, true, false}, 0, 100},
        {"driver's own TNC, fixed waits", {2000, false, true}, 3000, 3500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_run();
        fake::set_line_waits(c.waits);
        peer::answer_commands(
            [](const std::string& text) -> std::string {
                return text == "C" ? "Link state is: DISCONNECTED\rcmd:\r" : "cmd:\r";
            },
            0);
        EXPECT_EQ(init_tnc(), RC_OK);
        EXPECT_EQ(fake::serial_sent(), "\x03M OFF\rCONOK OFF\rC\r");
        EXPECT_GE(fake::now_ms(), c.least_ms);
        EXPECT_LE(fake::now_ms(), c.most_ms);
    }
}

TEST(InitTnc, OldLinkIsAbortedWithASecondProbe) {
    start_run();
    peer::answer_commands([](const std::string& text) -> std::string {
        if (text == "C") return "Link state is: CONNECTED to JA1XYZ\r";
        if (text == "D") return "*** DISCONNECTED\r";
        return "";
    });
    EXPECT_EQ(init_tnc(), RC_OK);
    EXPECT_EQ(fake::serial_sent(),
              "\x03M OFF\rCONOK OFF\rC\r\x03"
              "C\rD\r");
    EXPECT_TRUE(fake::break_ignored());
}

TEST(InitTnc, SilentTncIsATimeOutAndNothingFollows) {
    start_run();
    tnc_answers({});
    EXPECT_EQ(init_tnc(), RC_TIMEOUT);
    EXPECT_EQ(fake::serial_sent(), "\x03M OFF\rCONOK OFF\rC\r");
    EXPECT_EQ(fake::break_default_calls(), 0);
}

// A TNC or BBS that never stops sending (500 bytes a second and more) must
// not hold the program in a drain: every drain
// ends after its bound, the probe and the TNC set-up end in their time-out.
struct stream_case {
    const char* name;
    std::string pattern;
    uint64_t interval_us;
};

const stream_case streams[] = {
    {"text lines, 500 bytes a second", "some monitored traffic\r", 2000},
    {"bare carriage returns, 1000 a second", "\r", 1000},
    {"text without line ends, a megabyte a second", "x", 1},
};

TEST(DrainToConsole, EndsAfterItsBoundUnderAnEndlessStream) {
    for (const stream_case& c : streams) {
        SCOPED_TRACE(c.name);
        start_run();
        fake::serial_endless(c.pattern, c.interval_us);
        uint64_t start = fake::now_ms();
        drain_to_console();
        uint64_t took = fake::now_ms() - start;
        EXPECT_GE(took, 4000u);
        EXPECT_LE(took, 6000u);
        EXPECT_GT(fake::console().size(), 1000u);
    }
}

TEST(ProbeLink, AnswerFollowedByAnEndlessStreamStillEnds) {
    for (const stream_case& c : streams) {
        SCOPED_TRACE(c.name);
        start_run();
        peer::answer_commands([c](const std::string& text) -> std::string {
            if (text == "C") fake::serial_endless(c.pattern, c.interval_us);
            return text == "C" ? "Link state is: DISCONNECTED\r" : "";
        });
        uint64_t start = fake::now_ms();
        EXPECT_EQ(probe_link(), PROBE_NO_LINK);
        EXPECT_LE(fake::now_ms() - start, 10000u);
    }
}

TEST(InitTnc, EndlessStreamFromTheStartIsATimeOut) {
    for (const stream_case& c : streams) {
        if (c.interval_us < 1000) continue;  // three minutes of it: too many bytes for a unit test
        SCOPED_TRACE(c.name);
        start_run();
        receiver.rx_timeout = 180;
        fake::serial_endless(c.pattern, c.interval_us);
        uint64_t start = fake::now_ms();
        EXPECT_EQ(init_tnc(), RC_TIMEOUT);
        EXPECT_LE(fake::now_ms() - start, 200u * 1000);
    }
}

}  // namespace
