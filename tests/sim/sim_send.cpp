// Message entry on the five BBS models driven by raw bytes: the dialogue of
// each kind from the command to its answer, the message stored as sent, a
// BID it holds refused (or taken again), the FBB's question for a call it
// cannot route, the end of the text, and the send faults.  BPQ's dialogue
// is checked against its recordings in sim_bpq.cpp.
#include <gtest/gtest.h>

#include "drive.h"

using sim::Fault;
using sim::Kind;

namespace {

struct KindDialogue {
    Kind kind;
    const char* title_prompt;
    const char* text_prompt;
    const char* accepted;  // for "SP N0XYZ $BID7" with the text "first" and "second"
    const char* duplicate;
};

const KindDialogue kDialogues[] = {
    {Kind::MBL, "Subject:", "Enter message--end with /EX or ^Z:", "Msg queued", "*** Duplicate BID"},
    {Kind::MBX, "Subject:", "Enter text, end with /EX or ^Z:", "Msg queued", "BID already on file."},
    {Kind::RLI, "Subject:", "Enter message, end with ^Z or /EX:", "Msg queued", "Duplicate BID - message rejected."},
    {Kind::MSYS, "Subject:", "Enter text. End with ^Z or /EX:", "Msg queued", "Duplicate BID."},
    {Kind::FBB, "Enter the title for this message to N0XYZ : ",
     "Enter the text for this message, end with Ctrl-Z or /EX on a blank line) : ", "Mid: BID7  Size: 13 bytes",
     "Message for N0XYZ has been cancelled (message has no title)."},
};

sim::Config with_fault(Kind kind, Fault fault, uint32_t which = 0) {
    sim::Config cfg = config_of(kind);
    cfg.fault = fault;
    cfg.fault_message = which;
    return cfg;
}

const sim::Message* stored(const Drive& d, uint32_t number, std::vector<sim::Message>* keep) {
    *keep = d.line.messages();
    for (const sim::Message& m : *keep)
        if (m.number == number) return &m;
    return nullptr;
}

// Sends "SP N0XYZ $BID7" with a title and two text lines; returns every answer.
std::string send_one(Drive& d, const std::string& command = "SP N0XYZ $BID7") {
    std::string all = d.send(command + "\r");
    all += d.send("Sked tonight\r");
    all += d.send("first\r");
    all += d.send("second\r");
    all += d.send("/EX\r");
    return all;
}

TEST(SimSend, EachKindsDialogueStoresTheMessage) {
    for (const KindDialogue& k : kDialogues) {
        SCOPED_TRACE(sim::kind_name(k.kind));
        Drive d(config_of(k.kind));
        d.connect();
        std::vector<std::string> lines = cr_lines(d.send("SP N0XYZ $BID7\r"));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), k.title_prompt);
        EXPECT_EQ(cr_lines(d.send("Sked tonight\r")), std::vector<std::string>{k.text_prompt});
        EXPECT_EQ(d.send("first\r"), "");  // text lines have no answer
        EXPECT_EQ(d.send("second\r"), "");
        lines = cr_lines(d.send("/EX\r"));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], k.accepted);
        EXPECT_EQ(lines[1].back(), '>');  // the prompt

        ASSERT_EQ(d.line.sent_numbers(), std::vector<uint32_t>{1213});
        std::vector<sim::Message> keep;
        const sim::Message* m = stored(d, 1213, &keep);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->type, 'P');
        EXPECT_EQ(m->to, "N0XYZ");
        EXPECT_EQ(m->from, "N0CALL");
        EXPECT_EQ(m->subject, "Sked tonight");
        EXPECT_EQ(m->bid, "BID7");
        EXPECT_EQ(m->body, (std::vector<std::string>{"first", "second"}));
    }
}

TEST(SimSend, AKnownBidIsRefusedAtOnceOrTakenAgain) {
    for (const KindDialogue& k : kDialogues) {
        SCOPED_TRACE(sim::kind_name(k.kind));
        Drive d(config_of(k.kind));
        d.connect();
        send_one(d);
        std::vector<std::string> lines = cr_lines(d.send("SP N0XYZ $bid7\r"));
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], k.duplicate);
        EXPECT_EQ(lines.back().back(), '>');  // no title asked
        EXPECT_EQ(d.line.sent_numbers().size(), 1u);

        Drive twice(with_fault(k.kind, Fault::DuplicatesAccepted));
        twice.connect();
        send_one(twice);
        send_one(twice);
        EXPECT_EQ(twice.line.sent_numbers(), (std::vector<uint32_t>{1213, 1214}));
    }
}

TEST(SimSend, FbbAsksBeforeTakingACallItCannotRoute) {
    Drive d(config_of(Kind::FBB));
    d.connect();
    EXPECT_EQ(cr_lines(d.send("SP N0ZZZ $Q1\r")),
              (std::vector<std::string>{"WP has no routing to N0ZZZ. Press ENTER to abort and re-address.",
                                        "Enter the title for this message to N0ZZZ : "}));
    std::vector<std::string> lines = cr_lines(d.send("\r"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Message for N0ZZZ has been cancelled (message has no title).");
    EXPECT_TRUE(d.line.sent_numbers().empty());

    // A title answers the question as well: the message is taken.
    std::vector<std::string> taken = cr_lines(send_one(d, "SP N0ZZZ $Q2"));
    ASSERT_EQ(taken.size(), 5u);
    EXPECT_EQ(taken[3], "Mid: Q2  Size: 13 bytes");
    // Known calls and other BBSes get a note, bulletins to a route too.
    EXPECT_EQ(cr_lines(d.send("SP N0XYZ\r"))[0], "Routing (from WP) to N0BBS.");
    d.send("\r");
    EXPECT_EQ(cr_lines(d.send("SB ALL @ WW\r"))[0], "We have no forwarding route for WW. SYSOP will be advised.");
    std::string answers = d.send("Title\r");
    answers += d.send("x\r");
    answers += d.send("/ex\r");
    std::vector<std::string> bulletin = cr_lines(answers);
    ASSERT_EQ(bulletin.size(), 3u);
    EXPECT_EQ(bulletin[1], "Bid: 1214_N0BBS  Size: 2 bytes");
}

// FBB and BPQ end the text at a line that begins with "/ex"; the old kinds
// only at "/EX" alone.  Ctrl-Z anywhere ends it on every kind.
TEST(SimSend, WhereTheTextEnds) {
    struct Case {
        Kind kind;
        const char* line;
        bool ends;
    };
    const Case cases[] = {
        {Kind::FBB, "/ex more", true},  {Kind::FBB, "/Ex", true},     {Kind::FBB, " /ex", false},
        {Kind::MBL, "/ex more", false}, {Kind::MBL, "/ex", true},     {Kind::RLI, "text\x1a", true},
        {Kind::BPQ, "/EX more", true},  {Kind::MSYS, "/exit", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(sim::kind_name(c.kind)) + " " + c.line);
        sim::Config cfg = config_of(c.kind);
        if (c.kind == Kind::BPQ) {
            bool found;
            cfg = sim::preset("bpq", &found);
            cfg.bbs_default = true;
        }
        Drive d(cfg);
        if (c.kind == Kind::BPQ) {
            d.send("n0tst\r", 500);
            d.send("testpass\r", 1000);
            d.now = 5000;
        } else {
            d.connect();
        }
        d.send("SP N0XYZ $E1\r", d.now + 1000);  // one line per write, as BPQ needs
        d.send("Title\r", d.now + 1000);
        d.send(std::string(c.line) + "\r", d.now + 1000);
        EXPECT_EQ(d.line.sent_numbers().size(), c.ends ? 1u : 0u);
    }
}

TEST(SimSend, Faults) {
    const std::pair<Kind, const char*> kinds[] = {{Kind::FBB, "*** Error : The address for N0ABC is incorrect."},
                                                  {Kind::MBX, "No route to N0XYZ, message not accepted."}};
    for (const auto& [kind, refusal] : kinds) {
        SCOPED_TRACE(sim::kind_name(kind));
        // The second send command is refused, the first and third are taken.
        Drive refused(with_fault(kind, Fault::SendRefused, 2));
        refused.connect();
        send_one(refused, "SP N0XYZ $R1");
        std::vector<std::string> lines = cr_lines(refused.send("SP N0XYZ @ N0ABC $R2\r"));
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], refusal);
        send_one(refused, "SP N0XYZ $R3");
        EXPECT_EQ(refused.line.sent_numbers().size(), 2u);

        // The link goes in the text: nothing is stored.
        Drive in_text(with_fault(kind, Fault::LinkLostInText));
        in_text.connect();
        std::string all = send_one(in_text);
        EXPECT_NE(all.find("*** DISCONNECTED"), std::string::npos);
        EXPECT_TRUE(in_text.line.sent_numbers().empty());

        // The link goes after the text: stored, but never said.
        Drive after(with_fault(kind, Fault::LinkLostAfterText));
        after.connect();
        all = send_one(after);
        EXPECT_NE(all.find("*** DISCONNECTED"), std::string::npos);
        EXPECT_EQ(all.find("Msg queued"), std::string::npos);
        EXPECT_EQ(all.find("Mid:"), std::string::npos);
        EXPECT_EQ(after.line.sent_numbers().size(), 1u);
    }
}

TEST(SimSend, EmptyTitleOrNoAddressIsRefused) {
    Drive d(config_of(Kind::MBL));
    d.connect();
    EXPECT_EQ(cr_lines(d.send("SP\r"))[0], "Invalid command.");
    d.send("SB ALL\r");
    EXPECT_EQ(cr_lines(d.send("   \r"))[0], "Msg cancelled.");
    EXPECT_TRUE(d.line.sent_numbers().empty());
}

TEST(SimSend, ScenarioNamesTheSendFaultsAndDate) {
    std::string error;
    sim::Config cfg = sim::load_scenario("kind FBB\nfault link-lost-after-text 2\nsend-date 2701020304\n", &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(cfg.fault, Fault::LinkLostAfterText);
    EXPECT_EQ(cfg.fault_message, 2u);
    EXPECT_EQ(cfg.send_date, "2701020304");
    for (const char* name : {"send-refused", "link-lost-in-text", "duplicates-accepted"}) {
        sim::Fault f;
        EXPECT_TRUE(sim::fault_from_name(name, &f)) << name;
    }
}

}  // namespace
