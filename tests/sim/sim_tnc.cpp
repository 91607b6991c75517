// The TNC model driven by raw bytes: command mode, connect, converse,
// disconnect, the node, and every connect and disconnect fault.
#include <gtest/gtest.h>

#include "drive.h"

using sim::Fault;

namespace {

// Each test fills in a Config, drives the TNC model through a Drive and compares the text that
// comes back, in some tests also the virtual time at which it came. fbb() gives the common
// starting configuration; a test changes single fields such as fault, node_call or a delay before
// it constructs the Drive. The usual way to check the link is a Ctrl-C to get the command prompt
// and then a C command, whose reply names the link state. Adding to d.now between sends lets
// virtual time pass, so an hour's wait costs no real time.
sim::Config fbb() { return config_of(sim::Kind::FBB); }

TEST(SimTnc, CommandModeAnswersLikeATnc2) {
    Drive d(fbb());
    EXPECT_EQ(d.send("\x03"), "cmd:");
    EXPECT_EQ(d.send("C\r"), "\rLink state is: DISCONNECTED\rcmd:");
    EXPECT_EQ(d.send("M OFF\rCONOK OFF\r"), "\rMONITOR was ON\rcmd:\rCONOK was ON\rcmd:");
    // The reply names the old value, so "was OFF" here proves that the shortened M OFF above took
    // effect.
    EXPECT_EQ(d.send("MON OFF\r"), "\rMONITOR was OFF\rcmd:");
    EXPECT_EQ(d.send("XYZZY\r"), "\r?EH\rcmd:");
    EXPECT_EQ(d.send("\r"), "\rcmd:");
}

TEST(SimTnc, EchoesCommandModeInputWhenAsked) {
    sim::Config cfg = fbb();
    cfg.tnc_echo = true;
    Drive d(cfg);
    d.send("\x03");
    // Only the leading C differs from the reply without echo; the state line and prompt stay the
    // same.
    EXPECT_EQ(d.send("C\r"), "C\rLink state is: DISCONNECTED\rcmd:");
}

TEST(SimTnc, ConnectsAfterTheDelayAndTheBbsGreets) {
    sim::Config cfg = fbb();
    cfg.connect_delay_ms = 2500;
    Drive d(cfg);
    d.send("\x03", 1000);
    std::string got = d.send("C N0BBS\r", 1000);
    EXPECT_EQ(got.find('\n'), std::string::npos) << "lines end in CR only";
    std::vector<std::string> lines = cr_lines(got);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "");  // the end of the "cmd:" line
    EXPECT_EQ(lines[1], "*** CONNECTED to N0BBS");
    EXPECT_EQ(lines[2], "[FBB-7.0.11-AB1FHMRX$]");
    EXPECT_EQ(lines.back(), "(11) N0BBS BBS>");
    // The command goes out at 1000 ms, and the connect delay of 2500 ms brings the notice to 3500.
    EXPECT_EQ(d.time_of("*** CONNECTED"), 3500u);
    // The last output has the same time, so the greeting adds no delay of its own in this
    // configuration.
    EXPECT_EQ(d.all.back().first, 3500u);
}

TEST(SimTnc, StatusWhileUpThenConverseAgainAndByeEndsTheLink) {
    Drive d(fbb());
    d.connect();
    EXPECT_EQ(d.send("\x03"), "cmd:");
    EXPECT_TRUE(has_line(d.send("C\r"), "Link state is: CONNECTED to N0BBS"));
    // Leaves command mode, so that the B that follows reaches the BBS and not the TNC.
    d.send("K\r");
    std::string got = d.send("B\r");
    EXPECT_TRUE(has_line(got, "Bye N0CALL, 73."));
    EXPECT_TRUE(has_line(got, "*** DISCONNECTED"));
    EXPECT_GT(d.time_of("*** DISCONNECTED"), d.time_of("Bye"));
    d.now += 5000;
    d.send("\x03");
    EXPECT_TRUE(has_line(d.send("C\r"), "Link state is: DISCONNECTED"));
}

TEST(SimTnc, ConnectViaDigipeaters) {
    Drive d(fbb());
    EXPECT_TRUE(has_line(d.connect("N0BBS V N0DIG,N1DIG"), "*** CONNECTED to N0BBS VIA N0DIG,N1DIG"));
    d.send("\x03");
    EXPECT_TRUE(has_line(d.send("C\r"), "Link state is: CONNECTED to N0BBS VIA N0DIG,N1DIG"));
}

TEST(SimTnc, DisconnectCommand) {
    Drive d(fbb());
    d.connect();
    d.send("\x03");
    std::string got = d.send("D\r");
    EXPECT_TRUE(has_line(got, "*** DISCONNECTED"));
    // The notice is stamped 500 ms after d.now, which is why the clock is moved on by 1000 ms
    // before the state is asked for.
    EXPECT_EQ(d.time_of("*** DISCONNECTED"), d.now + 500);
    d.now += 1000;
    EXPECT_TRUE(has_line(d.send("C\r"), "Link state is: DISCONNECTED"));
}

TEST(SimTnc, BytesTypedInConverseReachTheBbsOnlyAtTheirCarriageReturn) {
    Drive d(fbb());
    d.connect();
    // Silence here shows that the half-typed command is held; the rest of it, " 2" and the
    // carriage return, then brings the message list.
    EXPECT_EQ(d.send("LL"), "");
    EXPECT_NE(d.send(" 2\r").find("Msg# "), std::string::npos);
}

// One way for a call to fail: the fault to set, the station to call, and the line expected just
// ahead of "*** DISCONNECTED".
struct ConnectFault {
    Fault fault;
    const char* call;
    const char* first_line;
};

TEST(SimTnc, ConnectFailuresEndInDisconnected) {
    const ConnectFault cases[] = {
        {Fault::Busy, "N0BBS", "*** N0BBS busy"},
        {Fault::BusyFrom, "N0BBS", "Busy from N0BBS"},
        {Fault::RetryExceeded, "N0BBS", "*** retry count exceeded"},
        {Fault::FailureWith, "N0BBS", "} Failure with N0BBS"},
        {Fault::None, "W9ZZZ", "*** retry count exceeded"},  // nobody there
    };
    for (const ConnectFault& c : cases) {
        sim::Config cfg = fbb();
        cfg.fault = c.fault;
        Drive d(cfg);
        std::vector<std::string> lines = cr_lines(d.connect(c.call));
        // ASSERT and not EXPECT, because the indexes below would run past a shorter vector. The
        // prompt has no carriage return but still counts as the last of the four pieces.
        ASSERT_EQ(lines.size(), 4u) << c.first_line;
        EXPECT_EQ(lines[1], c.first_line);
        EXPECT_EQ(lines[2], "*** DISCONNECTED");
        EXPECT_EQ(lines[3], "cmd:");
        EXPECT_TRUE(has_line(d.send("C\r"), "Link state is: DISCONNECTED")) << c.first_line;
    }
}

TEST(SimTnc, ConnectThatNeverCompletes) {
    sim::Config cfg = fbb();
    cfg.fault = Fault::ConnectHangs;
    Drive d(cfg);
    EXPECT_EQ(d.connect(), "");
    d.now += 3600 * 1000;
    EXPECT_TRUE(has_line(d.send("C\r"), "Link state is: CONNECT in progress"));
    // A D command breaks off the pending attempt, which an hour of waiting did not end.
    EXPECT_TRUE(has_line(d.send("D\r"), "*** DISCONNECTED"));
    d.now += 1000;
    EXPECT_TRUE(has_line(d.send("C\r"), "Link state is: DISCONNECTED"));
}

TEST(SimTnc, SwitchedOffTncSaysNothing) {
    sim::Config cfg = fbb();
    cfg.fault = Fault::TncSilent;
    Drive d(cfg);
    EXPECT_EQ(d.connect(), "");
    // Octal \003 is needed here: in "\x03C" the C would be read as another hex digit.
    EXPECT_EQ(d.send("\003C\rM OFF\r"), "");
    // The bytes did reach the line, so the silence is the TNC's; the first Ctrl-C and call come
    // from connect().
    EXPECT_EQ(d.line.received(), "\003C N0BBS\r\003C\rM OFF\r");
}

TEST(SimTnc, DisconnectWithoutConfirmation) {
    sim::Config cfg = fbb();
    cfg.fault = Fault::DisconnectUnconfirmed;
    Drive d(cfg);
    d.connect();
    d.send("\x03");
    EXPECT_EQ(d.send("D\r"), "");
    // No notice is sent, yet after 31 seconds the state has changed to disconnected.
    d.now += 31000;
    EXPECT_TRUE(has_line(d.send("C\r"), "Link state is: DISCONNECTED"));
}

TEST(SimTnc, DisconnectThatNeverHappens) {
    sim::Config cfg = fbb();
    cfg.fault = Fault::DisconnectHangs;
    Drive d(cfg);
    d.connect();
    d.send("\x03");
    EXPECT_EQ(d.send("D\r"), "");
    d.now += 3600 * 1000;
    // Unlike the unconfirmed disconnect, the link is still up an hour after the command.
    EXPECT_TRUE(has_line(d.send("C\r"), "Link state is: CONNECTED to N0BBS"));
}

TEST(SimTnc, ConnectRequestNoticeComesBeforeTheConnection) {
    sim::Config cfg = fbb();
    cfg.connect_request = true;
    Drive d(cfg);
    std::vector<std::string> lines = cr_lines(d.connect());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "*** connect request: N0XYZ");
    EXPECT_EQ(lines[2], "*** CONNECTED to N0BBS");
}

TEST(SimTnc, NodeConnectsOnToTheBbs) {
    sim::Config cfg = fbb();
    cfg.node_call = "N0NOD";
    Drive d(cfg);
    // The notice is the last line, so the node sends no greeting of its own.
    EXPECT_EQ(cr_lines(d.connect("N0NOD")).back(), "*** CONNECTED to N0NOD");
    // This C is sent in converse mode and answered by the node, hence a reply without the TNC's
    // leading carriage return.
    std::vector<std::string> lines = cr_lines(d.send("C N0BBS\r"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "N0NOD} Connected to N0BBS");
    EXPECT_EQ(lines[1], "[FBB-7.0.11-AB1FHMRX$]");
    d.now += 60000;
    EXPECT_TRUE(has_line(d.send("B\r"), "*** DISCONNECTED"));
}

TEST(SimTnc, NodeReportsBusyAndFailure) {
    const std::pair<Fault, const char*> cases[] = {
        {Fault::BusyFrom, "N0NOD} Busy from N0BBS"},
        {Fault::FailureWith, "N0NOD} Failure with N0BBS"},
    };
    for (const auto& [fault, text] : cases) {
        sim::Config cfg = fbb();
        cfg.node_call = "N0NOD";
        cfg.fault = fault;
        Drive d(cfg);
        d.connect("N0NOD");
        // The whole reply is compared, so a failed onward call must not add a disconnect notice.
        EXPECT_EQ(d.send("C N0BBS\r"), std::string(text) + "\r");
    }
}

TEST(SimTnc, SpeedAndLineDelaySpaceTheOutput) {
    sim::Config cfg = fbb();
    cfg.chars_per_second = 100;  // 10 ms a character
    cfg.line_delay_ms = 200;
    Drive d(cfg);
    d.send("\x03", 1000);
    // A character is stamped at its end: four of them at 10 ms each after 1000 ms give 1040. The
    // prompt has no carriage return, so no line delay is added.
    EXPECT_EQ(d.all.back().first, 1040u);  // "cmd:"
    d.send("C\r", 2000);
    // "\r" (2010) + 200, then "Link state is: DISCONNECTED\r" (28 characters)
    EXPECT_EQ(d.time_of("Link"), 2220u);
    // its 27 characters and CR, 200 ms, then "cmd:"
    EXPECT_EQ(d.all.back().first, 2220u + 27 * 10 + 200 + 40);
}

}  // namespace
