// The BPQ model against sessions recorded from a real LinBPQ 6.0.25 on its
// telnet port (tests/peers/linbpq/*.repr.txt): the same program input gives
// the same bytes back, in the same chunks where the BBS's 236-byte sends
// split its answers; and the faults of the scenario.
#include <gtest/gtest.h>

#include "drive.h"
#include "recording.h"

using sim::Fault;
using sim::Kind;

using namespace recorded;

namespace {

sim::Config bpq() {
    bool found = false;
    sim::Config cfg = sim::preset("bpq", &found);
    EXPECT_TRUE(found);
    return cfg;
}

// The state a later recording began in: t01 read 70000 and 70002, killed
// 70000 and 70006, and listed up to 70006.
sim::Config bpq_after_t01() {
    sim::Config cfg = bpq();
    for (sim::Message& m : cfg.messages)
        if (m.number == 70000 || m.number == 70006) m.status = 'K';
    cfg.bpq.last_listed = 70006;
    return cfg;
}

// t13 was recorded with the same messages numbered 99998 to 100004.
sim::Config bpq_six_digits() {
    sim::Config cfg = bpq();
    for (sim::Message& m : cfg.messages) {
        m.number += 99998 - 70000;
        m.date = "2612201214";
    }
    return cfg;
}

// t16 began with two messages N0TST had sent N0ABC before.
sim::Config bpq_before_t16() {
    sim::Config cfg = bpq();
    cfg.login = "n0tsb";
    cfg.bbs_default = true;
    const char* titles[] = {"Title one", "Title dup"};
    for (uint32_t i = 0; i < 2; ++i) {
        sim::Message m;
        m.number = 70007 + i;
        m.to = "N0ABC";
        m.at = "N0BPQ";
        m.from = "N0TST";
        m.date = "2612201211";
        m.subject = titles[i];
        m.body = {"12345678"};
        cfg.messages.push_back(m);
    }
    return cfg;
}

// t09b: the second user, N0ABC, after messages up to 70013.
sim::Config bpq_before_t09b() {
    sim::Config cfg = bpq();
    cfg.user_call = "N0ABC";
    cfg.login = "n0abc";
    cfg.password = "abcpass";
    cfg.user_name = "Abel";
    cfg.bpq.latest = 70013;
    return cfg;
}

struct Recorded {
    const char* name;
    sim::Config (*config)();
    bool same_chunks;  // the recording's chunks, not only its bytes
};

TEST(SimBpq, AnswersAsTheRecordedBbs) {
    const Recorded cases[] = {
        {"t01_user_session", bpq, true},
        {"t13_six_digit_numbers", bpq_six_digits, true},
        {"t05_auto_bbs_user",
         [] {
             sim::Config cfg = bpq_after_t01();
             cfg.login = "n0tsb";
             cfg.bbs_default = true;
             return cfg;
         },
         false},
        {"t06_bad_login", bpq_after_t01, false},
        {"t09b_send_stepwise_and_errors", bpq_before_t09b, true},
        {"t16_send_with_bid_twice", bpq_before_t16, false},
        {"t07_user_and_password_one_write", bpq_after_t01, false},
    };
    for (const Recorded& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> events = recording("linbpq", c.name);
        std::vector<Exchange> real = exchanges_of(events);
        std::vector<Exchange> model = play(c.config(), events);
        ASSERT_EQ(model.size(), real.size());
        for (size_t i = 0; i < real.size(); ++i) {
            // A recording that stops at its last input has no answer to compare.
            if (i + 1 == real.size() && events.back().from_client) break;
            SCOPED_TRACE("after " + shown(real[i].input));
            EXPECT_EQ(shown(model[i].bytes()), shown(real[i].bytes()));
            if (c.same_chunks && real[i].chunks.size() > 1) {
                std::vector<std::string> want, got;
                for (const std::string& chunk : real[i].chunks) want.push_back(shown(chunk));
                for (const std::string& chunk : model[i].chunks) got.push_back(shown(chunk));
                EXPECT_EQ(got, want);
            }
        }
    }
}

// Logs in, enters the BBS and returns the greeting.
std::string enter_bbs(Drive& d) {
    d.send("n0tst\r", 500);
    d.send("testpass\r", 1000);
    d.now = 2000;
    return d.send("BBS\r", 2000);
}

std::string answer_to(Drive& d, const std::string& command) {
    d.now += 5000;
    return d.send(command + "\r");
}

TEST(SimBpq, NumbersWrap) {
    sim::Config cfg = bpq();
    cfg.fault = Fault::NumbersWrap;
    cfg.bpq.last_listed = 70006;
    Drive d(cfg);
    EXPECT_NE(enter_bbs(d).find("Latest Message is 3, Last listed is 70006\r\n"), std::string::npos);
    // A range after the last number listed finds nothing, for ever.
    EXPECT_EQ(answer_to(d, "L 70007 70056"), "de N0BPQ>\r\n");
    std::string newest = answer_to(d, "LL 4");
    EXPECT_EQ(newest.substr(0, 7), "2      ");  // 3 is private to another call
    EXPECT_NE(newest.find("\r\n1      20-Dec PN      46 N0TST  @N0BPQ  N0ABC  First mail after the wrap\r\n"),
              std::string::npos);
    EXPECT_NE(newest.find("\r\n70006  20-Dec PN"), std::string::npos);
    EXPECT_EQ(d.line.bpq_counters().latest, 3u);
}

TEST(SimBpq, MessageGoneBetweenListAndRead) {
    sim::Config cfg = bpq();
    cfg.fault = Fault::MessageGone;
    cfg.fault_message = 70003;
    Drive d(cfg);
    enter_bbs(d);
    EXPECT_NE(answer_to(d, "LL 7").find("70003  20-Dec PN    1710"), std::string::npos);
    EXPECT_EQ(answer_to(d, "R 70003"), "Message 70003 not for you\r\nde N0BPQ>\r\n");
    EXPECT_EQ(answer_to(d, "LL 7").find("70003 "), std::string::npos);
    EXPECT_TRUE(d.line.read_numbers().empty());
}

// The link lost in a list or a message ends the connection there; a
// stalled message leaves it open with nothing more said.
TEST(SimBpq, LinkLostOrStalledInTheListOrInAMessage) {
    struct Case {
        Fault fault;
        const char* command;
        const char* shown;      // the last line that comes
        const char* not_shown;  // the next one, which does not
        bool closed;
    };
    const Case cases[] = {
        {Fault::LinkLostInList, "LL 7", "70003  20-Dec PN    1710", "70002  20-Dec", true},
        {Fault::LinkLostInMessage, "R 70003", "Title: Long personal message", "[End of Message #70003", true},
        {Fault::MessageStalls, "R 70003", "Title: Long personal message", "[End of Message #70003", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sim::fault_name(c.fault));
        sim::Config cfg = bpq();
        cfg.fault = c.fault;
        cfg.fault_message = 70003;
        Drive d(cfg);
        enter_bbs(d);
        std::string cut = answer_to(d, c.command);
        EXPECT_NE(cut.find(c.shown), std::string::npos);
        EXPECT_EQ(cut.find(c.not_shown), std::string::npos);
        EXPECT_EQ(cut.find("de N0BPQ>"), std::string::npos);
        EXPECT_EQ(d.line.closed(), c.closed);
        EXPECT_EQ(answer_to(d, "LL 1"), "");
    }
}

TEST(SimBpq, LongSubjectCutToWhatTheBbsKeeps) {
    Drive d(bpq());
    enter_bbs(d);
    std::string read = answer_to(d, "R 70002");
    EXPECT_NE(read.find("\r\nTitle: This bulletin subject is deliberately longer than sixty cha\r\n\r\n"),
              std::string::npos);
}

TEST(SimBpq, CountersCarryOverToTheNextRun) {
    Drive d(bpq());
    enter_bbs(d);
    answer_to(d, "L");
    answer_to(d, "R 70001");
    answer_to(d, "KM");
    EXPECT_EQ(d.line.bpq_counters().last_listed, 70006u);
    EXPECT_EQ(d.line.killed(), (std::vector<uint32_t>{70001}));
    std::string bye = answer_to(d, "B");
    EXPECT_EQ(bye, "*** Disconnected from Stream 1\r\n");
    EXPECT_TRUE(d.line.closed());
}

// The scenario format's BPQ settings: another login, the BBS as the telnet
// default, the counters of the greeting.
TEST(SimBpq, ScenarioSettings) {
    std::string error;
    sim::Config cfg = sim::load_scenario(
        "kind BPQ\nbbs N0BPQ\nuser N0TST\nlogin n0tsb\npassword secret\nname Hans\nbbs-default yes\n"
        "node-alias BPQND\nlatest 70010\nlast-listed 70006\nreply-delay 400\n"
        "message 70006 P N N0TST N0BPQ N0TST 2612201211 Note to self\n|Call N0ABC tomorrow.\n",
        &error);
    ASSERT_EQ(error, "");
    Drive d(cfg);
    EXPECT_EQ(d.send("n0tst\r", 500), "user:");
    d.send("n0tsb\r", 1000);
    EXPECT_EQ(d.send("wrong\r", 1500), "\r\npassword:");
    d.now = 3000;
    EXPECT_EQ(d.send("secret\r", 3000),
              "\r\nConnected to N0BPQ's Telnet Server\r\n\r\nBPQND:N0BPQ} Connected to BBS\r\n"
              "[BPQ-6.0.25.23-B2FWIHJM$]\r\nHello Hans. Latest Message is 70010, Last listed is 70006\r\n"
              "de N0BPQ>\r\n");
    EXPECT_EQ(d.send("L\r", 5000), "No New Messages\r\nde N0BPQ>\r\n");
    EXPECT_EQ(d.time_of("No New"), 5400u);
}

}  // namespace
