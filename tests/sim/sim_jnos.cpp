// The JNOS model against sessions recorded from a real JNOS 2.0o.2 on its
// telnet port (tests/peers/jnos/*.repr.txt): the same input gives the same
// bytes back after each input, with its traps (a bare CR, "--more--", an
// empty line, the renumbering after KM); message entry with its one-key
// question; and the faults of the scenario.
#include <gtest/gtest.h>

#include "drive.h"
#include "recording.h"

using sim::Fault;
using namespace recorded;

namespace {

sim::Config jnos() {
    bool found = false;
    sim::Config cfg = sim::preset("jnos", &found);
    EXPECT_TRUE(found);
    return cfg;
}

sim::Message* by_id(sim::Config& cfg, uint32_t id) {
    for (sim::Message& m : cfg.messages)
        if (m.number == id) return &m;
    return nullptr;
}

// The first system after t01 (Message-Ids 1, 3, 4 and 5 killed) and after
// t02 as well (7 killed), with "New mail in:" told.
sim::Config after_t01() {
    sim::Config cfg = jnos();
    std::erase_if(cfg.messages,
                  [](const sim::Message& m) { return m.number == 1 || (m.number >= 3 && m.number <= 5); });
    cfg.jnos.announced = 8;
    return cfg;
}

sim::Config after_t02() {
    sim::Config cfg = after_t01();
    std::erase_if(cfg.messages, [](const sim::Message& m) { return m.number == 7; });
    return cfg;
}

// The second system, seeded a few minutes earlier; `read` messages of
// n0tst already read; "New mail in:" told but at the first login.
sim::Config second_system(int read = 0, bool first_login = false) {
    sim::Config cfg = jnos();
    by_id(cfg, 1)->date = "261220165722";
    by_id(cfg, 3)->date = "261220165722";
    by_id(cfg, 4)->date = "261220165723";
    const uint32_t order[] = {1, 3, 4, 7, 5};
    for (int i = 0; i < read; ++i) by_id(cfg, order[i])->status = 'Y';
    if (!first_login) cfg.jnos.announced = 8;
    return cfg;
}

struct Recorded {
    const char* name;
    sim::Config (*config)();
    bool whole;  // compared as one stream: the real one answered a line only with the next write
};

TEST(SimJnos, AnswersAsTheRecordedMailbox) {
    const Recorded cases[] = {
        {"t01_user_session", jnos, false},
        {"t02_after_km_renumbered", after_t01, false},
        {"t03_bulletin_area", after_t02, false},
        {"t04_bad_login", after_t02, false},
        {"t14_dont_echo", after_t02, false},
        {"t05_expert_and_errors", [] { return second_system(0, true); }, false},
        {"t06_cr_only", [] { return second_system(); }, false},
        {"t07_empty_line_and_pipelining", [] { return second_system(); }, false},
        {"t08_unregistered_user",
         [] {
             sim::Config cfg = second_system(2);
             cfg.user_call = "N0NEW";
             cfg.password = "newpass";
             cfg.user_name = "";
             cfg.jnos.announced = 0;
             return cfg;
         },
         false},
        {"t09_client_telnet_options", [] { return second_system(2); }, true},
        {"t10b_reconnect_at_once", [] { return second_system(2); }, false},
        {"t11_more_prompt_traps", [] { return second_system(2); }, false},
        {"t12_paging_off", [] { return second_system(3); }, false},
        {"t13_line_ends", [] { return second_system(4); }, true},
    };
    for (const Recorded& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> events = recording("jnos", c.name);
        std::vector<Exchange> real = exchanges_of(events);
        std::vector<Exchange> model = play(c.config(), events);
        ASSERT_EQ(model.size(), real.size());
        std::string real_all, model_all;
        for (size_t i = 0; i < real.size(); ++i) {
            real_all += real[i].bytes();
            model_all += model[i].bytes();
            if (c.whole) continue;
            SCOPED_TRACE("after " + shown(real[i].input));
            EXPECT_EQ(shown(model[i].bytes()), shown(real[i].bytes()));
        }
        EXPECT_EQ(shown(model_all), shown(real_all));
    }
}

// Logs n0tst in and returns the greeting.
std::string log_in(Drive& d) {
    d.send("n0tst\r\n", 100);
    return d.send("testpass\r\n", 200);
}

std::string answer_to(Drive& d, const std::string& command) {
    d.now += 1000;
    return d.send(command + "\r\n");
}

const char kPrompt1[] = "Area: n0tst Current msg# ";

TEST(SimJnos, KilledMessagesGoAtTheEndAndTheNextRunCountsAfresh) {
    sim::Config cfg = jnos();
    cfg.jnos.more_lines = 0;
    {
        Drive d(cfg);
        log_in(d);
        answer_to(d, "R 1");
        answer_to(d, "R 2");
        EXPECT_NE(answer_to(d, "KM").find("2 messages killed!\r\n"), std::string::npos);
        std::string marked = answer_to(d, "L 1 5");
        EXPECT_NE(marked.find(">DY   2 n0tst"), std::string::npos) << marked;  // still there, marked
        answer_to(d, "B");
        EXPECT_EQ(d.line.killed(), (std::vector<uint32_t>{1, 3}));
        cfg.messages = d.line.messages();
        cfg.jnos = d.line.jnos_counters();
    }
    Drive d(cfg);
    EXPECT_NE(log_in(d).find("You have 3 messages  -  3 new.\r\nArea: n0tst Current msg# 1."), std::string::npos);
    std::string list = answer_to(d, "L");
    EXPECT_NE(list.find("> N   1 n0tst         n0abc    Dec 20 2023 Long personal message"), std::string::npos);
    EXPECT_NE(answer_to(d, "R 1").find("Subject: Long personal message\r\n"), std::string::npos);
}

TEST(SimJnos, EmptyLineReadsTheNextMessageAndTheKeyAtMoreIsOneByte) {
    Drive d(jnos());
    log_in(d);
    std::string first = answer_to(d, "R 3");
    EXPECT_EQ(first.substr(first.size() - 14), "--more--\xff\xfb\x01\xff\xfb\x03");
    std::string rest = d.send("x\r\n", d.now + 1000);  // "x" goes on, the line end is an empty command
    EXPECT_NE(rest.find("Line 30 of a thirty"), std::string::npos);
    EXPECT_NE(rest.find("Message #4 \r\n"), std::string::npos);
    EXPECT_EQ(d.line.read_numbers(), (std::vector<uint32_t>{4, 7}));
}

TEST(SimJnos, MessageGoneRenumbersTheAreaBetweenListAndRead) {
    sim::Config cfg = jnos();
    cfg.jnos.more_lines = 0;
    cfg.fault = Fault::MessageGone;
    cfg.fault_message = 4;  // "Long personal message", number 3 in the list
    Drive d(cfg);
    log_in(d);
    EXPECT_NE(answer_to(d, "L").find("  N   3 n0tst         n0abc    Dec 20 2023 Long"), std::string::npos);
    EXPECT_NE(answer_to(d, "R 3").find("Subject: Note to self\r\n"), std::string::npos);
    EXPECT_NE(answer_to(d, "R 5").find("Invalid Message number 5\r\n"), std::string::npos);
}

TEST(SimJnos, LinkLostInTheMiddleOfAMessage) {
    sim::Config cfg = jnos();
    cfg.jnos.more_lines = 0;
    cfg.fault = Fault::LinkLostInMessage;
    cfg.fault_message = 4;
    Drive d(cfg);
    log_in(d);
    answer_to(d, "R 1");
    std::string cut = answer_to(d, "R 3");
    EXPECT_NE(cut.find("Line 05 of"), std::string::npos);
    EXPECT_EQ(cut.find(kPrompt1), std::string::npos);
    EXPECT_TRUE(d.line.closed());
    EXPECT_EQ(answer_to(d, "L"), "");
}

TEST(SimJnos, LinkLostInTheListOrAStalledMessage) {
    struct Case {
        Fault fault;
        const char* command;
        const char* shown;      // the last line that comes
        const char* not_shown;  // the next one, which does not
        bool closed;
    };
    const Case cases[] = {
        {Fault::LinkLostInList, "L", "  N   3 n0tst", "  N   4 n0tst", true},
        {Fault::MessageStalls, "R 3", "Subject: Long personal message", "Line 30 of", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sim::fault_name(c.fault));
        sim::Config cfg = jnos();
        cfg.jnos.more_lines = 0;
        cfg.fault = c.fault;
        cfg.fault_message = 4;
        Drive d(cfg);
        log_in(d);
        std::string cut = answer_to(d, c.command);
        EXPECT_NE(cut.find(c.shown), std::string::npos);
        EXPECT_EQ(cut.find(c.not_shown), std::string::npos);
        EXPECT_EQ(cut.find(kPrompt1), std::string::npos);
        EXPECT_EQ(d.line.closed(), c.closed);
        EXPECT_EQ(answer_to(d, "L"), "");
    }
}

// Message entry: the prompts, the one-key question after "/EX", and what
// each key leaves behind.
const char kMenuLine[] = "?,A,B,C,CONV,D,E,F,H,I,IH,IP,J,K,L,M,N,NR,O,P,PI,R,S,T,U,V,W,X,Z >\r\n";
const char kQuestion[] = "Send(N=no)?\xff\xfb\x01\xff\xfb\x03";
const char kErase[] = "\b\b\b\b\b\b\b\b\b\b\b           \b\b\b\b\b\b\b\b\b\b\b\xff\xfc\x01\xff\xfc\x03";

std::string prompt_at(const std::string& area, int current) {
    return "Area: " + area + " Current msg# " + std::to_string(current) + ".\r\n" + kMenuLine;
}

// Up to the question; returns it.
std::string enter(Drive& d, const std::string& command, const std::string& title,
                  const std::vector<std::string>& text) {
    EXPECT_EQ(answer_to(d, command), "Subject:\r\n");
    EXPECT_EQ(answer_to(d, title), "Enter message.  End with /EX or ^Z in first column (^A aborts):\r\n");
    for (const std::string& line : text) EXPECT_EQ(answer_to(d, line), "");
    return answer_to(d, "/EX");
}

const sim::Message* last_sent(const Drive& d, std::vector<sim::Message>* keep) {
    *keep = d.line.messages();
    return d.line.sent_numbers().empty() ? nullptr : &keep->back();
}

sim::Config quiet_jnos() {
    sim::Config cfg = jnos();
    cfg.jnos.more_lines = 0;
    cfg.send_date = "2612201830";
    return cfg;
}

TEST(SimJnos, MessageEntryAsksOneKeyAndTheRestOfTheLineIsTheNextCommand) {
    Drive d(quiet_jnos());
    log_in(d);
    EXPECT_EQ(enter(d, "SP N0TST $X1BIDN0TST", "Note sent to myself", {"First line.", "From here on."}), kQuestion);
    // The key and the rest of the line: "XM" runs after the message is queued.
    EXPECT_EQ(d.send("YXM\r\n", d.now + 1000), std::string(kErase) + "Msg queued\r\n" + prompt_at("n0tst", 1) +
                                                   "-more- after 0 lines\r\n" + prompt_at("n0tst", 1));
    std::vector<sim::Message> keep;
    const sim::Message* own = last_sent(d, &keep);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->from, "N0TST");
    EXPECT_EQ(own->bid, "X1BIDN0TST");
    // In the own area, last; the text as stored, "From " quoted.
    EXPECT_NE(answer_to(d, "LM").find("  N   6 n0tst         n0tst    Dec 20  "), std::string::npos);
    std::string shown = answer_to(d, "V 6");
    EXPECT_NE(shown.find("Message-Id: <9@n0jns>\r\nFrom: n0tst@n0jns\r\nTo: n0tst\r\nSubject: Note sent to myself\r\n"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("\r\n\r\nFirst line.\r\n>From here on.\r\n\r\nArea: n0tst"), std::string::npos) << shown;

    // A bulletin lands in its public area, one to another call where the user cannot see it.
    EXPECT_EQ(enter(d, "SB ALL @ WW", "For everybody", {"Bulletin text."}), kQuestion);
    EXPECT_NE(d.send("YXM\r\n", d.now + 1000).find("Msg queued\r\n"), std::string::npos);
    EXPECT_EQ(enter(d, "SP N0XYZ", "Private to N0XYZ", {"Only for N0XYZ."}), kQuestion);
    EXPECT_NE(d.send("YXM\r\n", d.now + 1000).find("Msg queued\r\n"), std::string::npos);
    EXPECT_EQ(d.line.sent_numbers(), (std::vector<uint32_t>{9, 10, 11}));
    EXPECT_EQ(answer_to(d, "A ALL"), "all: 3 messages  -  3 new.\r\n" + prompt_at("all", 1));
    EXPECT_NE(answer_to(d, "L").find("  N   3 all@ww        n0tst    Dec 20  "), std::string::npos);
    EXPECT_NE(answer_to(d, "R 3").find("Subject: For everybody\r\n\r\nBulletin text.\r\n"), std::string::npos);
    answer_to(d, "A N0TST");
    EXPECT_EQ(answer_to(d, "LM").find("Private to N0XYZ"), std::string::npos);
}

// The traps of the question: a key with a line end is a key and an empty
// command (which reads the next message); N drops the message.
TEST(SimJnos, KeyWithLineEndReadsTheNextMessageAndNDropsIt) {
    Drive d(quiet_jnos());
    log_in(d);
    enter(d, "SP N0TST", "Keyed with a line end", {"Text."});
    std::string answer = d.send("Y\r\n", d.now + 1000);
    EXPECT_NE(answer.find("Msg queued\r\n" + prompt_at("n0tst", 1) + "Message #1 \r\n"), std::string::npos) << answer;
    EXPECT_EQ(d.line.read_numbers(), (std::vector<uint32_t>{1}));

    enter(d, "SP N0TST", "Not to be sent", {"Text."});
    EXPECT_EQ(d.send("N", d.now + 1000), std::string(kErase) + prompt_at("n0tst", 1));
    EXPECT_EQ(d.line.sent_numbers().size(), 1u);
    EXPECT_EQ(answer_to(d, "LM").find("Not to be sent"), std::string::npos);
}

TEST(SimJnos, LinkLostInOrAfterTheText) {
    struct Case {
        Fault fault;
        bool stored;
    };
    for (Case c : {Case{Fault::LinkLostInText, false}, Case{Fault::LinkLostAfterText, true}}) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        sim::Config cfg = quiet_jnos();
        cfg.fault = c.fault;
        Drive d(cfg);
        log_in(d);
        answer_to(d, "SP N0TST");
        answer_to(d, "A title");
        answer_to(d, "First line.");
        if (!c.stored) {
            EXPECT_TRUE(d.line.closed());
            EXPECT_TRUE(d.line.sent_numbers().empty());
            continue;
        }
        EXPECT_EQ(answer_to(d, "/EX"), kQuestion);
        EXPECT_EQ(d.send("YXM\r\n", d.now + 1000), "");  // stored, and no word of it
        EXPECT_TRUE(d.line.closed());
        EXPECT_EQ(d.line.sent_numbers(), (std::vector<uint32_t>{9}));
    }
}

TEST(SimJnos, ScenarioSettings) {
    std::string error;
    sim::Config cfg = sim::load_scenario(
        "kind JNOS\nbbs N0JNS\nuser N0TST\nmore-lines 0\nannounced 9\n"
        "message 12 P N n0tst - N0ABC 2612051200 Short\n|One line.\n"
        "message 14 B N all ww N0ABC 2612051201 Bulletin\n|For all.\n",
        &error);
    ASSERT_EQ(error, "");
    Drive d(cfg);
    EXPECT_NE(log_in(d).find("You have 1 message  -  1 new.\r\nNew mail in: all  \r\n"), std::string::npos);
    std::string list = answer_to(d, "L");
    EXPECT_NE(list.find("> N   1 n0tst         n0abc    Dec  5  "), std::string::npos);
    EXPECT_NE(answer_to(d, "V 1").find("Message-Id: <12@n0jns>\r\n"), std::string::npos);
    answer_to(d, "A ALL");
    EXPECT_NE(answer_to(d, "R 1").find("To: all@ww\r\nSubject: Bulletin\r\n\r\nFor all.\r\n\r\nArea: all"),
              std::string::npos);
}

// Expert mode is the account's, as the paging setting is: a scenario can
// start with it; every answer then ends in the one-line prompt naming the
// current message, and "X" turns it off for this and the next session.
TEST(SimJnos, ExpertModeIsKeptForTheAccount) {
    std::string error;
    sim::Config cfg = sim::load_scenario(
        "kind JNOS\nbbs N0JNS\nuser N0TST\nexpert yes\nmore-lines 0\n"
        "message 12 P N n0tst - N0ABC 2612051200 Short\n|One line.\n"
        "message 13 P N n0tst - N0ABC 2612051201 Second\n|Two.\n"
        "message 14 B N all ww N0ABC 2612051202 Bulletin\n|For all.\n",
        &error);
    ASSERT_EQ(error, "");
    EXPECT_TRUE(cfg.jnos.expert);
    {
        Drive d(cfg);
        std::string greeting = log_in(d);
        EXPECT_TRUE(greeting.ends_with("  \r\nArea: n0tst (#1) >\r\n")) << greeting;
        EXPECT_EQ(greeting.find("?,A,B"), std::string::npos);
        std::string read = answer_to(d, "V 2");
        EXPECT_TRUE(read.ends_with("\r\nTwo.\r\n\r\nArea: n0tst (#2) >\r\n")) << read;
        EXPECT_EQ(answer_to(d, "XM 0"), "Area: n0tst (#2) >\r\n");
        EXPECT_EQ(answer_to(d, "A ALL"), "all: 1 message  -  1 new.\r\nArea: all (#1) >\r\n");
        EXPECT_EQ(answer_to(d, "X"), prompt_at("all", 1));
        answer_to(d, "B");
        cfg.jnos = d.line.jnos_counters();
    }
    EXPECT_FALSE(cfg.jnos.expert);
    Drive d(cfg);
    std::string greeting = log_in(d);
    EXPECT_TRUE(greeting.ends_with(prompt_at("n0tst", 1))) << greeting;
}

}  // namespace
