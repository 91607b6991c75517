// The scenario text format, the presets, and the transcript of a run.
#include <gtest/gtest.h>

#include "drive.h"

namespace {

// The text mixes what a hand-written file may hold: a comment, a blank line, a lower-case call,
// one line ended with CR LF and "\x" escapes. The doubled backslashes are for C++; the loader
// itself sees "\x3e". Message 302 has "-" for its AT field and neither subject nor body.
const char* const kScenario =
    "# an MBX behind a node, slow and awkward\n"
    "kind MBX\n"
    "bbs w1bbs\n"
    "user N0ABC\n"
    "node N0NOD\n"
    "prompt W1BBS \\x3e\n"
    "sid [MBX-1.0-H$]\n"
    "fault link-lost-in-message 301\n"
    "connect-delay 1500\n"
    "disconnect-delay 20\n"
    "rate 1200\r\n"
    "line-delay 5\n"
    "page-lines 0\n"
    "echo yes\n"
    "direct no\n"
    "awkward long-line no-sid\n"
    "\n"
    "message 301 P N N0ABC W1BBS K1XYZ 0103051207 Hello there, Bob\n"
    "bid 301_W1BBS\n"
    "|first line\n"
    "|\n"
    "|Shift-JIS \\x93\\xfa and a backslash \\\\\n"
    "message 302 B $ ALL - W1AW 05-Mar\n";

TEST(SimScenario, ReadsEverySetting) {
    // Starts non-empty, so the check below proves that a successful load clears the string.
    std::string error = "unset";
    sim::Config cfg = sim::load_scenario(kScenario, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(cfg.kind, sim::Kind::MBX);
    // Written "w1bbs" in the scenario: the loader puts the call in upper case.
    EXPECT_EQ(cfg.bbs_call, "W1BBS");
    EXPECT_EQ(cfg.user_call, "N0ABC");
    EXPECT_EQ(cfg.node_call, "N0NOD");
    EXPECT_EQ(cfg.prompt, "W1BBS >");
    EXPECT_EQ(cfg.sid, "[MBX-1.0-H$]");
    EXPECT_EQ(cfg.fault, sim::Fault::LinkLostInMessage);
    EXPECT_EQ(cfg.fault_message, 301);
    EXPECT_EQ(cfg.connect_delay_ms, 1500u);
    EXPECT_EQ(cfg.disconnect_delay_ms, 20u);
    // This line ended in CR LF; a CR left on the value would make it "1200\r", not a plain number.
    EXPECT_EQ(cfg.chars_per_second, 1200u);
    EXPECT_EQ(cfg.line_delay_ms, 5u);
    EXPECT_EQ(cfg.page_lines, 0);
    EXPECT_TRUE(cfg.tnc_echo);
    EXPECT_FALSE(cfg.direct);
    EXPECT_TRUE(cfg.long_line && cfg.no_sid);
    // The awkward contents that the line did not name stay off.
    EXPECT_FALSE(cfg.sjis_at_80 || cfg.lower_case_sid);
    ASSERT_EQ(cfg.messages.size(), 2u);
    const sim::Message& m = cfg.messages[0];
    EXPECT_EQ(m.number, 301);
    EXPECT_EQ(m.type, 'P');
    EXPECT_EQ(m.status, 'N');
    EXPECT_EQ(m.to, "N0ABC");
    EXPECT_EQ(m.at, "W1BBS");
    EXPECT_EQ(m.from, "K1XYZ");
    EXPECT_EQ(m.date, "0103051207");
    EXPECT_EQ(m.subject, "Hello there, Bob");
    EXPECT_EQ(m.bid, "301_W1BBS");
    // The "|" is taken off each body line, so a bare "|" is an empty line. The escapes are single
    // raw bytes here, 0x93 and 0xFA, and the double backslash is one.
    EXPECT_EQ(m.body, (std::vector<std::string>{"first line", "", "Shift-JIS \x93\xfa and a backslash \\"}));
    EXPECT_EQ(cfg.messages[1].at, "");
    EXPECT_EQ(cfg.messages[1].subject, "");
    EXPECT_TRUE(cfg.messages[1].body.empty());
}

// Each text has one bad line, and the message must give its number, counted from 1, with the
// offending word. 4294967296 is one more than 32 bits can hold, so it must be reported and not
// wrap to 0.
TEST(SimScenario, ReportsTheFaultyLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"kind FBB\nkind VAX\n", "line 2: unknown kind \"VAX\""},
        {"colour blue\n", "line 1: unknown setting \"colour\""},
        {"|a body\n", "line 1: body line before any message"},
        {"message 4294967296 P N A - B 0103051207\n", "line 1: 4294967296 is too large (at most 4294967295)"},
        {"renumber 0\n", "line 1: renumber needs a first number above 0"},
        {"message 7 PN N A - B 0103051207\n", "line 1: type and status are one letter each"},
        {"message 7 P N A - B\n", "line 1: message needs: NUMBER TYPE STATUS TO AT FROM DATE [SUBJECT]"},
        {"fault gremlins\n", "line 1: unknown fault \"gremlins\""},
        {"rate fast\n", "line 1: \"fast\" is not a number"},
        {"direct maybe\n", "line 1: \"maybe\" is not yes or no"},
        {"awkward long-line wobbly\n", "line 1: unknown awkward content \"wobbly\""},
        {"prompt bad \\q\n", "line 1: bad escape in \"bad \\q\" (use \\xNN or \\\\)"},
        {"bid 1_X\n", "line 1: bid before any message"},
        {"user\n", "line 1: user needs a call"},
    };
    for (const auto& [text, expected] : cases) {
        std::string error;
        sim::Config cfg = sim::load_scenario(text, &error);
        EXPECT_EQ(error, expected) << text;
        // A rejected message line must not leave a half-filled message behind.
        EXPECT_TRUE(cfg.messages.empty());
    }
}

TEST(SimScenario, Presets) {
    bool found = false;
    sim::Config demo = sim::preset("demo", &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(demo.kind, sim::Kind::FBB);
    EXPECT_EQ(demo.messages.size(), 12u);
    int to_user = 0, bulletins = 0;
    for (const sim::Message& m : demo.messages) {
        // Each comparison adds 1 or 0. The call must match exactly, so the preset has to spell the
        // addressee just as its own user call.
        to_user += m.type == 'P' && m.to == demo.user_call;
        bulletins += m.type == 'B';
    }
    EXPECT_GE(to_user, 3);
    EXPECT_GE(bulletins, 5);
    EXPECT_EQ(sim::preset("msys", &found).kind, sim::Kind::MSYS);
    EXPECT_TRUE(found);
    // found is still true from the call before, so an unknown name has to set it to false.
    sim::preset("nonesuch", &found);
    EXPECT_FALSE(found);
}

TEST(SimScenario, FillersFollowTheHighestMessage) {
    std::string error;
    // "fillers 2 2" asks for two messages of two body lines each. They are numbered on from 65534,
    // so the second needs more than 16 bits.
    sim::Config cfg = sim::load_scenario("message 65534 B $ ALL - W1AW 0103051207 last\nfillers 2 2\n", &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(cfg.messages.size(), 3u);
    EXPECT_EQ(cfg.messages[1].number, 65535u);
    EXPECT_EQ(cfg.messages[2].number, 65536u) << "past 16 bits";
    EXPECT_EQ(cfg.messages[2].body.size(), 2u);
    EXPECT_EQ(cfg.messages[2].type, 'B');

    // Of the five fillers only 4294967294 and 4294967295 still fit. The rest are dropped without
    // an error, where wrapping round would give low numbers.
    cfg = sim::load_scenario("message 4294967293 B $ ALL - W1AW 0103051207 last\nfillers 5 2\n", &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(cfg.messages.size(), 3u) << "numbers stop at 4294967295";
    EXPECT_EQ(cfg.messages[2].number, 4294967295u);
}

// "renumber" numbers what is there anew, in number order; the fault keeps
// its message, fillers after it go on from the new numbers.
TEST(SimScenario, RenumberStartsTheCounterElsewhere) {
    std::string error;
    // The order of the lines matters: renumber acts on the messages and the fault read so far.
    // Message 3 becomes 70001 and 9 becomes 70002, the fault on 9 moves to 70002, and the filler
    // that follows gets 70003.
    sim::Config cfg = sim::load_scenario(
        "message 9 B $ ALL - W1AW 0103051207 nine\n"
        "message 3 B $ ALL - W1AW 0103051207 three\n"
        "bid 3_OWN\n"
        "fault message-stalls 9\n"
        "renumber 70001\n"
        "fillers 1\n",
        &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(cfg.messages.size(), 3u);
    EXPECT_EQ(cfg.messages[0].number, 70001u);
    EXPECT_EQ(cfg.messages[0].subject, "three");
    // A BID is text of its own and does not change with the number, even where it contains the old
    // one.
    EXPECT_EQ(cfg.messages[0].bid, "3_OWN");
    EXPECT_EQ(cfg.messages[1].number, 70002u);
    EXPECT_EQ(cfg.fault_message, 70002u);
    EXPECT_EQ(cfg.messages[2].number, 70003u);

    bool found;
    sim::Config top = sim::preset("mbx", &found);  // twelve messages
    // From 4294967290 to 4294967295 there are six numbers for the twelve messages.
    sim::renumber(top, 4294967290u);
    EXPECT_EQ(top.messages.size(), 6u) << "what passes 4294967295 is not kept";
    EXPECT_EQ(top.messages.back().number, 4294967295u);
}

TEST(SimScenario, NamesRoundTrip) {
    for (sim::Fault f : {sim::Fault::None, sim::Fault::BusyFrom, sim::Fault::DisconnectHangs}) {
        sim::Fault back;
        // ASSERT and not EXPECT, since back has no value to compare if the lookup fails.
        ASSERT_TRUE(sim::fault_from_name(sim::fault_name(f), &back));
        EXPECT_EQ(back, f);
    }
    sim::Kind kind;
    // The kind is found from its name in lower case too.
    EXPECT_TRUE(sim::kind_from_name("rli", &kind));
    EXPECT_EQ(kind, sim::Kind::RLI);
}

TEST(SimTranscript, BothDirectionsInTimeOrderWithEscapes) {
    sim::Config cfg = config_of(sim::Kind::FBB);
    // The connect command goes out at 10 ms, so the link comes up at 1010; the next command waits
    // until 2000 to be sent over it.
    cfg.connect_delay_ms = 1000;
    Drive d(cfg);
    d.send("\x03", 5);
    d.send("C N0BBS\r", 10);
    d.send("V 12345\r", 2000);
    std::string t = d.line.transcript();
    // rfind with position 0 can match only at the start, so the transcript must begin with these
    // lines. "<" marks what was sent to the model, ">" what it answered, each after its time in
    // ms.
    EXPECT_EQ(t.rfind("         5 < \\x03\n"
                      "         5 > cmd:\n"
                      "        10 < C N0BBS\\r\n"
                      "      1010 > \\r\n",
                      0),
              0u)
        << t;
    EXPECT_NE(t.find("      1010 > *** CONNECTED to N0BBS\\r\n"), std::string::npos);
    EXPECT_NE(t.find("      2000 < V 12345\\r\n"), std::string::npos);
    // received() has only the input, as raw bytes without times. The octal "\003" is needed
    // because "\x03C" would be read as the one byte 0x3C.
    EXPECT_EQ(d.line.received(), "\003C N0BBS\rV 12345\r");
}

}  // namespace
