// Link control against the simulator's TNC, node and BBS models, in virtual
// time: what goes on the line from the TNC initialisation to the
// disconnection, with the faults of real links.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "config/cmdline.h"
#include "config/config.h"
#include "link/connect.h"
#include "link/disconnect.h"
#include "link/greeting.h"
#include "link/probe.h"
#include "link/tnc_init.h"
#include "platform/platform.h"
#include "program_fixture.h"
#include "script_lines.h"
#include "serial/receiver.h"
#include "sim.h"
#include "sim_link.h"

namespace {

// The expected opening of init_tnc(), shared by the tests below. Ctrl-C can be written \x03 here
// because M is no hex digit; before a C the tests use the octal \003, since \x03C would be read as
// the one character 0x3C.
const std::string init_bytes = "\x03M OFF\rCONOK OFF\rC\r";

// Gives each simulated run the same start. The read command begins as "YES" so that a test can see
// connect_bbs() replace it with the one for the BBS kind, and break is ignored beforehand so that
// a test can check it is still so after disconnect_link().
void start_run(const char* connect = "C N0BBS\n") {
    reset_program();
    std::strcpy(settings.connect_line, connect);
    std::strcpy(settings.prompt_pattern, "*>");
    std::strcpy(settings.read_cmd, "YES");
    receiver.timer_start = plat_time_seconds();
    plat_break_ignore();
}

sim::Config tnc_with(sim::Fault fault = sim::Fault::None, sim::Kind kind = sim::Kind::FBB) {
    sim::Config config;
    config.kind = kind;
    config.fault = fault;
    return config;
}

TEST(LinkWithTnc, InitConnectAndNormalDisconnect) {
    start_run();
    sim::Line line(tnc_with());
    attach_sim(line);
    ASSERT_EQ(init_tnc(), RC_OK);
    // The timer starts afresh for the connect phase, so the time spent on the initialisation does
    // not count against it.
    receiver.timer_start = plat_time_seconds();
    ASSERT_EQ(connect_bbs(), RC_OK);
    EXPECT_EQ(session.bbs_type, BBS_FBB);
    EXPECT_STREQ(settings.read_cmd, "V");
    EXPECT_EQ(session.connected, 1);
    disconnect_link(DISC_NORMAL);
    // the BBS takes "B" as goodbye and drops the link, so the probe ends it
    EXPECT_EQ(line.received(), init_bytes + "C N0BBS\rB\r\003C\r");
    EXPECT_TRUE(fake::break_ignored());
}

TEST(LinkWithTnc, OldLinkFoundAtStartIsAbortedFirst) {
    start_run();
    sim::Line line(tnc_with());
    attach_sim(line);
    ASSERT_EQ(connect_bbs(), RC_OK);  // a run that ended without taking it down
    // Taken before start_run(), which sets the fake clock back. Advancing by the whole old time
    // plus a minute keeps time from running backwards for the Line, which outlives the reset.
    uint64_t later = fake::now_ms() + 60000;
    start_run();
    fake::advance_ms(later);  // the next run, on the simulator's clock
    receiver.timer_start = plat_time_seconds();
    attach_sim(line);
    EXPECT_EQ(init_tnc(), RC_OK);
    // received() covers both runs, as the same Line is attached twice. The closing C of the
    // initialisation finds the old link, and that is what brings on the Ctrl-C, C and D after it.
    EXPECT_EQ(line.received(), "C N0BBS\r" + init_bytes + "\003C\rD\r");
    receiver.timer_start = plat_time_seconds();
    EXPECT_EQ(connect_bbs(), RC_OK);
}

TEST(LinkWithTnc, SilentTncEndsTheInitialisationWithATimeOut) {
    start_run();
    sim::Line line(tnc_with(sim::Fault::TncSilent));
    attach_sim(line);
    EXPECT_EQ(init_tnc(), RC_TIMEOUT);
    EXPECT_EQ(line.received(), init_bytes);
    // An absolute clock value will do here, because start_run() put the clock back to its start.
    EXPECT_LE(fake::now_ms(), 185000u);
}

struct kind_case {
    sim::Kind kind;
    uint8_t type;
    const char* read_after;
};

TEST(LinkWithTnc, EachBbsKindIsRecognisedFromItsSid) {
    const kind_case cases[] = {
        {sim::Kind::MBL, BBS_MBL, "V"}, {sim::Kind::MBX, BBS_MBX, "RH"},   {sim::Kind::RLI, BBS_RLI, "RH"},
        {sim::Kind::FBB, BBS_FBB, "V"}, {sim::Kind::MSYS, BBS_MSYS, "RH"},
    };
    for (const kind_case& c : cases) {
        // A fresh start for each kind is needed: connect_bbs() has overwritten read_cmd, and a
        // value left from the case before could hide a missing change.
        start_run();
        sim::Line line(tnc_with(sim::Fault::None, c.kind));
        attach_sim(line);
        EXPECT_EQ(connect_bbs(), RC_OK) << sim::kind_name(c.kind);
        EXPECT_EQ(session.bbs_type, c.type) << sim::kind_name(c.kind);
        EXPECT_STREQ(settings.read_cmd, c.read_after) << sim::kind_name(c.kind);
    }
}

struct fault_case {
    sim::Fault fault;
    result_code expected;
};

// In each case the connect command is all that goes out: connect_bbs() reports the failure and
// leaves taking the link down to disconnect_link(), as the next test shows for a connect that
// hangs.
TEST(LinkWithTnc, ConnectFailuresOfTheTnc) {
    const fault_case cases[] = {
        {sim::Fault::Busy, RC_BUSY},
        {sim::Fault::BusyFrom, RC_BUSY},
        {sim::Fault::RetryExceeded, RC_RETRY},
        {sim::Fault::FailureWith, RC_RETRY},
        {sim::Fault::ConnectHangs, RC_TIMEOUT},
        {sim::Fault::BbsSilent, RC_TIMEOUT},
    };
    for (const fault_case& c : cases) {
        start_run();
        sim::Line line(tnc_with(c.fault));
        attach_sim(line);
        EXPECT_EQ(connect_bbs(), c.expected) << sim::fault_name(c.fault);
        EXPECT_EQ(line.received(), "C N0BBS\r") << sim::fault_name(c.fault);
    }
}

TEST(LinkWithTnc, ConnectInProgressIsAbortedAfterTheTimeOut) {
    start_run();
    sim::Line line(tnc_with(sim::Fault::ConnectHangs));
    attach_sim(line);
    ASSERT_EQ(connect_bbs(), RC_TIMEOUT);
    disconnect_link(DISC_ABORT);
    EXPECT_EQ(line.received(), "C N0BBS\r\003C\rD\r");
    EXPECT_TRUE(fake::break_ignored());
}

struct greeting_case {
    const char* name;
    // A pointer to the one bool of sim::Config that the case switches on, so a new greeting needs
    // a table row and no new code.
    bool sim::Config::*awkward;
    result_code expected;
};

TEST(LinkWithTnc, AwkwardGreetings) {
    const greeting_case cases[] = {
        {"connect request before the notice", &sim::Config::connect_request, RC_OK},
        {"no SID", &sim::Config::no_sid, RC_ESCAPE},
        {"lower-case SID", &sim::Config::lower_case_sid, RC_ESCAPE},
    };
    for (const greeting_case& c : cases) {
        start_run();
        sim::Config config = tnc_with();
        config.*c.awkward = true;
        sim::Line line(config);
        attach_sim(line);
        EXPECT_EQ(connect_bbs(), c.expected) << c.name;
        bool sid_error = fake::console().find("\n---SID Error\n") != std::string::npos;
        // Checks both ways: the message must appear when the SID is missing or unusable, and must
        // not appear after a good greeting. RC_ESCAPE alone would not tell the cause.
        EXPECT_EQ(sid_error, c.expected == RC_ESCAPE) << c.name;
    }
}

TEST(LinkWithTnc, UnconfirmedDisconnectIsSettledByTheSecondD) {
    start_run();
    sim::Line line(tnc_with(sim::Fault::DisconnectUnconfirmed));
    attach_sim(line);
    ASSERT_EQ(connect_bbs(), RC_OK);
    uint64_t start = fake::now_ms();
    disconnect_link(DISC_ABORT);
    EXPECT_EQ(line.received(), "C N0BBS\r\003C\rD\rD\r");
    // Measured from the disconnect, not from the start of the run. The tight bound shows that the
    // second D settles the matter without the long wait allowed in the next test.
    EXPECT_LT(fake::now_ms() - start, 15000u);
}

TEST(LinkWithTnc, DisconnectThatNeverCompletesIsGivenUp) {
    start_run();
    sim::Line line(tnc_with(sim::Fault::DisconnectHangs));
    attach_sim(line);
    ASSERT_EQ(connect_bbs(), RC_OK);
    uint64_t start = fake::now_ms();
    disconnect_link(DISC_ABORT);
    // After Ctrl-C and a first C come two D commands, then five more C queries, before the program
    // gives up.
    EXPECT_EQ(line.received(), "C N0BBS\r\003C\rD\rD\rC\rC\rC\rC\rC\r");
    EXPECT_LE(fake::now_ms() - start, 185000u);
    EXPECT_NE(fake::console().find("\n---"), std::string::npos);
    EXPECT_TRUE(fake::break_ignored());
}

TEST(LinkWithNode, ScriptConnectsThroughTheNode) {
    start_run();
    sim::Config config = tnc_with(sim::Fault::None, sim::Kind::MBX);
    config.node_call = "N0NODE";
    sim::Line line(config);
    attach_sim(line);
    // The script takes the place of the connect line set by start_run(). The first letter of a
    // script line is its command and the rest goes out with a carriage return: "CC N0NODE" sends
    // "C N0NODE\r", then "SC N0BBS" sends "C N0BBS\r".
    set_script({"CC N0NODE", "SC N0BBS"});
    EXPECT_EQ(connect_bbs(), RC_OK);
    EXPECT_EQ(line.received(), "C N0NODE\rC N0BBS\r");
    EXPECT_EQ(session.bbs_type, BBS_MBX);
    EXPECT_EQ(receiver.rx_timeout, 600);
}

// The same fault gives RC_RETRY when the TNC reports it, so the caller need not know which of the
// two failed. The lower-case script shows that command letters are taken in either case.
TEST(LinkWithNode, FailureReportedByTheNode) {
    start_run();
    sim::Config config = tnc_with(sim::Fault::FailureWith);
    config.node_call = "N0NODE";
    sim::Line line(config);
    attach_sim(line);
    set_script({"cc n0node", "sc n0bbs"});
    EXPECT_EQ(connect_bbs(), RC_RETRY);
}

TEST(DirectLine, NoticeGreetingAndGoodbye) {
    for (int16_t mode : {DISC_NORMAL, DISC_ABORT}) {
        start_run();
        // OPT_S in the program and config.direct in the simulator belong together: with no TNC
        // between them, the program itself sends the "*** CONNECTED TO" notice, and on an abort
        // "*** DISCONNECTED" in place of the "B" command.
        cmdline.option_flags |= OPT_S;
        sim::Config config = tnc_with(sim::Fault::None, sim::Kind::MBL);
        config.direct = true;
        sim::Line line(config);
        attach_sim(line);
        ASSERT_EQ(connect_bbs(), RC_OK);
        EXPECT_EQ(session.bbs_type, BBS_MBL);
        disconnect_link(mode);
        std::string goodbye = mode == DISC_NORMAL ? "B\r" : "*** DISCONNECTED\r";
        EXPECT_EQ(line.received(), "*** CONNECTED TO N0BBS\r" + goodbye);
        EXPECT_TRUE(line.closed());
    }
}

TEST(DirectLine, BusyBbsIsNoFailureOnceConnected) {
    start_run();
    cmdline.option_flags |= OPT_S;
    sim::Config config = tnc_with(sim::Fault::Busy);
    config.direct = true;
    sim::Line line(config);
    attach_sim(line);
    EXPECT_EQ(connect_bbs(), RC_TIMEOUT);  // the busy text is just a line, and nothing else comes
    // A lower bound, unlike the other time checks: the run must wait out the full 600 seconds,
    // which proves that the busy text did not end it early as it does through a TNC.
    EXPECT_GE(fake::now_ms(), 600000u);
}

}  // namespace
