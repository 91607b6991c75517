// Taking the link down, against a scripted TNC: the bytes it receives, when,
// and the break key on every way out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "command_peer.h"
#include "fake_platform.h"
#include "config/cmdline.h"
#include "link/disconnect.h"
#include "platform/platform.h"
#include "program_fixture.h"
#include "serial/receiver.h"

namespace {

const std::string link_up = "Link state is: CONNECTED to JA1XYZ\r";
const std::string no_link = "Link state is: DISCONNECTED\r";

void start_run() {
    reset_program();
    receiver.timer_start = plat_time_seconds();
    plat_break_ignore();  // as the program entry leaves it
}

// A TNC with the link up that answers "D" with `on_disconnect` and the
// probes after "D" with `later_state`.
void tnc_with_link(std::string on_disconnect, std::string later_state = link_up) {
    auto told = std::make_shared<bool>(false);
    peer::answer_commands([=](const std::string& text) -> std::string {
        if (text == "D") {
            *told = true;
            return on_disconnect;
        }
        if (text == "C") return *told ? later_state : link_up;
        return "";
    });
}

uint64_t first_at(const std::string& text) { return peer::times_of(text).at(0); }

struct mode_case {
    int16_t mode;
    std::string state;  // answer to the first probe
    std::string sent;
};

TEST(DisconnectLink, BytesSentByModeAndFirstProbe) {
    const mode_case cases[] = {
        {DISC_ABORT, link_up, "\003C\rD\r"},
        {DISC_NORMAL, link_up, "B\r\003C\rD\r"},
        {DISC_ABORT, no_link, "\003C\r"},
        {DISC_NORMAL, no_link, "B\r\003C\r"},
    };
    for (const mode_case& c : cases) {
        start_run();
        peer::answer_commands([&](const std::string& text) -> std::string {
            if (text == "C") return c.state;
            return text == "D" ? "*** DISCONNECTED\r" : "";
        });
        disconnect_link(c.mode);
        EXPECT_EQ(fake::serial_sent(), c.sent) << c.mode;
        EXPECT_TRUE(fake::break_ignored()) << c.mode;
        EXPECT_EQ(fake::break_default_calls(), 1) << c.mode;
        if (c.mode == DISC_NORMAL) {
            EXPECT_GE(first_at("\x03") - first_at("B"), 4000u);
        } else {
            EXPECT_EQ(first_at("\x03"), 0u);
        }
    }
}

TEST(DisconnectLink, ConfirmationLineEndsTheWait) {
    for (const char* confirmation : {"*** DISCONNECTED\r", "JA1XYZ DISCONNECT by peer\r"}) {
        start_run();
        tnc_with_link(confirmation);
        disconnect_link(DISC_ABORT);
        EXPECT_EQ(fake::serial_sent(), "\003C\rD\r") << confirmation;
        EXPECT_LT(fake::now_ms() - first_at("D"), 3000u) << confirmation;
        EXPECT_TRUE(fake::break_ignored());
    }
}

TEST(DisconnectLink, NoConfirmationSecondDThenProbeEvery31Seconds) {
    start_run();
    // "DISCONNECTING" confirms nothing; the link goes only at the third probe
    auto probes = std::make_shared<int>(0);
    peer::answer_commands([probes](const std::string& text) -> std::string {
        if (text == "D") return "DISCONNECTING\r";
        if (text != "C") return "";
        return ++*probes < 3 ? link_up : no_link;
    });
    disconnect_link(DISC_ABORT);
    EXPECT_EQ(fake::serial_sent(), "\003C\rD\rD\rC\rC\r");
    auto d_at = peer::times_of("D");
    auto c_at = peer::times_of("C");
    ASSERT_EQ(d_at.size(), 2u);
    ASSERT_EQ(c_at.size(), 3u);
    EXPECT_GE(d_at[1] - d_at[0], 9000u);
    EXPECT_LE(d_at[1] - d_at[0], 11000u);
    // counted from a second after the first "D", then from the end of each probe
    EXPECT_GE(c_at[1] - d_at[0], 31000u);
    EXPECT_LE(c_at[1] - d_at[0], 33000u);
    EXPECT_GE(c_at[2] - c_at[1], 31000u);
    EXPECT_LE(c_at[2] - c_at[1], 34000u);
    EXPECT_TRUE(fake::break_ignored());
}

TEST(DisconnectLink, GivesUpAfterThreeMinutesWithAConsoleLine) {
    start_run();
    tnc_with_link("");
    disconnect_link(DISC_NORMAL);
    uint64_t waited = fake::now_ms() - first_at("D");
    EXPECT_GE(waited, 180000u);
    EXPECT_LE(waited, 182000u);
    EXPECT_EQ(peer::times_of("D").size(), 2u);
    EXPECT_EQ(peer::times_of("C").size(), 6u);  // the first and one about every 32 s
    EXPECT_NE(fake::console().find("\n---\x83\x66\x83\x42\x83\x58\x83\x52\x83\x6c\x83\x4e\x83\x67"), std::string::npos);
    EXPECT_TRUE(fake::break_ignored());
}

TEST(DisconnectLink, ProbeThatGivesUpCountsAsNoLink) {
    start_run();
    peer::answer_commands([](const std::string&) -> std::string { return ""; });
    disconnect_link(DISC_ABORT);
    EXPECT_EQ(fake::serial_sent(), "\003C\r");
    EXPECT_LE(fake::now_ms(), 183000u);
    EXPECT_TRUE(fake::break_ignored());
}

TEST(DisconnectLink, DirectLineSendsOneTextAndWaitsThreeSeconds) {
    for (int16_t mode : {DISC_NORMAL, DISC_ABORT}) {
        start_run();
        cmdline.option_flags |= OPT_S;
        fake::serial_at(500, "73\r");
        disconnect_link(mode);
        EXPECT_EQ(fake::serial_sent(), mode == DISC_NORMAL ? "B\r" : "*** DISCONNECTED\r");
        EXPECT_GE(fake::now_ms(), 3000u);
        EXPECT_LT(fake::now_ms(), 3500u);
        EXPECT_EQ(fake::serial_unread(), 0u);  // drained to the console
        EXPECT_TRUE(fake::break_ignored());
        EXPECT_EQ(fake::break_default_calls(), 1);
    }
}

// A BBS that keeps sending after "B" (500 bytes a second) does not keep
// the disconnection from ending.
TEST(DisconnectLink, EndsWhenTheBbsKeepsSendingAfterGoodbye) {
    start_run();
    peer::answer_commands([](const std::string& text) -> std::string {
        if (text == "B") fake::serial_endless("more of a bulletin that never ends\r", 2000);
        if (text == "C") return link_up;
        return text == "D" ? "*** DISCONNECTED\r" : "";
    });
    disconnect_link(DISC_NORMAL);
    EXPECT_LE(fake::now_ms(), 60u * 1000);
    EXPECT_EQ(fake::serial_sent(), "B\r\003C\rD\r");
    EXPECT_TRUE(fake::break_ignored());
}

}  // namespace

// The driver's own TNC (telnet:, agw:) answers at once: the waits end with
// its answers.  After "B" the wait ends when it reports the link down, and
// lasts 4 s from the last text the BBS sent (a goodbye that takes seconds
// on the air), so "D" never crosses the BBS's own disconnect.
struct goodbye_case {
    const char* name;
    std::vector<std::pair<uint64_t, std::string>> after_b;  // ms after "B", text
    uint64_t ctrl_c_at;                                     // ms after "B"
};

TEST(DisconnectLink, DriversOwnTncEndsTheWaitsWithItsAnswers) {
    const goodbye_case cases[] = {
        {"the BBS closes at once", {{100, "Bye.\r*** DISCONNECTED\rcmd:\r"}}, 100},
        {"a goodbye that takes seconds on the air",
         {{2800, "Bye N0CALL, 73.\r"}, {6100, "*** DISCONNECTED\rcmd:\r"}},
         6100},
        {"a BBS that stays silent", {}, 4000},
        {"a BBS that goes on talking", {{3000, "a\r"}, {6000, "b\r"}, {9000, "c\r"}}, 13000},
    };
    for (const goodbye_case& c : cases) {
        SCOPED_TRACE(c.name);
        start_run();
        fake::set_line_waits({300, true, false});
        bool down = false;
        peer::answer_commands(
            [&](const std::string& text) -> std::string {
                if (text == "B") {
                    for (const auto& [at, said] : c.after_b) {
                        fake::serial_at(fake::now_ms() + at, said);
                        down = down || said.find("DISCONNECTED") != std::string::npos;
                    }
                    return "";
                }
                if (text == "C") return down ? no_link + "cmd:\r" : link_up + "cmd:\r";
                if (text == "D") return "cmd:\r*** DISCONNECTED\rcmd:\r";
                return "cmd:\r";
            },
            0);
        disconnect_link(DISC_NORMAL);
        EXPECT_EQ(first_at("\x03") - first_at("B"), c.ctrl_c_at);
        EXPECT_EQ(fake::serial_sent(), down ? "B\r\003C\r" : "B\r\003C\rD\r");
        EXPECT_LT(fake::now_ms() - first_at("\x03"), 100u) << "the probe and D took no whole seconds";
    }
}
