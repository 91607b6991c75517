// The BPQ model against sessions recorded from a real LinBPQ 6.0.25 on its
// telnet port (tests/peers/linbpq/*.repr.txt): the same program input gives
// the same bytes back, in the same chunks where the BBS's 236-byte sends
// split its answers; and the faults of the scenario.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "drive.h"

using sim::Fault;
using sim::Kind;

namespace {

// One line of a recording: seconds from the connect, "TX" (the client) or
// "RX" (the BBS), and the bytes.
struct Event {
    double seconds;
    bool from_client;
    std::string bytes;
};

// A Python bytes literal, b'...' or b"...", as the recordings write them.
std::string bytes_literal(const std::string& text) {
    std::string out;
    char quote = text[1];
    for (size_t i = 2; i < text.size() && text[i] != quote; ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        char e = text[++i];
        if (e == 'r')
            out += '\r';
        else if (e == 'n')
            out += '\n';
        else if (e == 't')
            out += '\t';
        else if (e == 'x') {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += e;  // \\ \' \"
    }
    return out;
}

std::vector<Event> recording(const std::string& name) {
    std::ifstream in(std::string(BOXGET_SOURCE_DIR) + "/tests/peers/linbpq/" + name + ".repr.txt");
    EXPECT_TRUE(in) << name;
    std::vector<Event> events;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Event e;
        std::string direction;
        if (!(fields >> e.seconds >> direction) || (direction != "TX" && direction != "RX")) continue;
        e.from_client = direction == "TX";
        e.bytes = bytes_literal(line.substr(line.find(direction) + 3));
        events.push_back(e);
    }
    return events;
}

// The answer to each input: the chunks the BBS sent before the next input.
struct Exchange {
    std::string input;
    std::vector<std::string> chunks;
    std::string bytes() const {
        std::string all;
        for (const std::string& c : chunks) all += c;
        return all;
    }
};

std::vector<Exchange> exchanges_of(const std::vector<Event>& events) {
    std::vector<Exchange> out(1);  // the first answers come before any input
    for (const Event& e : events) {
        if (e.from_client)
            out.push_back({e.bytes, {}});
        else
            out.back().chunks.push_back(e.bytes);
    }
    return out;
}

// Plays the recorded input into the model, each at its recorded time, and
// gathers its answers in chunks: bytes that arrive in the same millisecond.
std::vector<Exchange> play(sim::Config cfg, const std::vector<Event>& events) {
    sim::Line line(std::move(cfg));
    std::vector<Exchange> out(1);
    uint64_t last_at = UINT64_MAX;
    auto collect = [&]() {
        for (const auto& [at, byte] : line.take_output()) {
            if (at != last_at || out.back().chunks.empty()) out.back().chunks.emplace_back();
            out.back().chunks.back() += static_cast<char>(byte);
            last_at = at;
        }
    };
    collect();
    for (const Event& e : events) {
        if (!e.from_client) continue;
        out.push_back({e.bytes, {}});
        last_at = UINT64_MAX;
        for (unsigned char c : e.bytes) line.feed(c, static_cast<uint64_t>(e.seconds * 1000));
        collect();
    }
    return out;
}

std::string shown(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c >= 0x7f)
            out += "\\x" + std::to_string(c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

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
        {"t07_user_and_password_one_write", bpq_after_t01, false},
    };
    for (const Recorded& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> events = recording(c.name);
        std::vector<Exchange> real = exchanges_of(events);
        std::vector<Exchange> model = play(c.config(), events);
        ASSERT_EQ(model.size(), real.size());
        for (size_t i = 0; i < real.size(); ++i) {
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
