// The JNOS mailbox on the fake platform, with the lines a real JNOS 2.0o.2
// sent (tests/peers/jnos): its list (two summary lines, a blank line, the
// header, the lines oldest first, calls in lower case), rules at its
// columns, and its read answers ("V": "Message #N ", the stored headers up
// to a blank line, the text, a blank line of its own, then the two-line
// prompt; a text line may look like either prompt line) against the exact
// bytes of the MBX record and the record of what was stored, keyed by the
// Message-Id.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "command_peer.h"
#include "fake_platform.h"
#include "fetch/download.h"
#include "fetch/select.h"
#include "config/cmdline.h"
#include "config/config.h"
#include "config/rules.h"
#include "kinds/jnos.h"
#include "link/greeting.h"
#include "list/fetch_list.h"
#include "list/state.h"
#include "list/stored.h"
#include "program_fixture.h"
#include "read_fixture.h"
#include "serial/prompt.h"
#include "serial/receiver.h"

namespace {

using namespace read_fixture;

const char kPattern[] = "?,*>";
const char kMenu[] = "?,A,B,C,CONV,D,E,F,H,I,IH,IP,J,K,L,M,N,NR,O,P,PI,R,S,T,U,V,W,X,Z >";

std::string prompt(int current) { return "Area: n0tst Current msg# " + std::to_string(current) + ".\r" + kMenu; }
// Expert mode's (t05).
std::string one_line_prompt(int current) { return "Area: n0tst (#" + std::to_string(current) + ") >"; }

// List lines as JNOS sent them (t01, t03; tests/peers/jnos/list_columns.txt).
const std::string k1 = "> N   1 n0tst         n0abc    Dec 20  399 Hello from N0ABC                   ";
const std::string k2 = "  N   2 n0tst         n0abc    Dec 20  404 Second personal with explicit @BBS ";
const std::string k4 = "  N   4 n0tst         n0tst    Dec 20  356 Note to self                       ";
const std::string k5 = "  N   5 n0tst         n0abc    Dec 20  480 Tricky body lines                  ";
const std::string kAll1 = "> N   1 all           n0tst    Dec 20  374 Test bulletin for all              ";
const std::string kAll2 = "  N   2 all@ww        n0abc    Dec 20  423 This bulletin subject is deliberate";
const std::string kKilled = ">DY   3 n0tst         n0abc    Dec 20 2023 Long personal message              ";

// The list line as stored: calls in upper case, with its line end.
std::string stored(const std::string& line) {
    std::string out = line;
    for (size_t i = 8; i < 31; ++i) out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
    return out + "\n";
}

void setup(uint16_t options = OPT_X) {
    reset_program();
    cmdline.option_flags = options;
    connected_to(BBS_JNOS, kPattern, "C N0JNS\n");
    std::strcpy(settings.read_cmd, "V");
    use_files();
    lists.control_record.control_fresh = 1;
    set_rules({{'E', "N0TST", "*", "*"}, {'R', "ALL", "*", "*"}});
}

TEST(KindJnos, LinesOfItsAnswers) {
    EXPECT_EQ(jnos_list_number(k1.c_str()), 1u);
    EXPECT_EQ(jnos_list_number(kKilled.c_str()), 3u);
    EXPECT_EQ(jnos_list_number("  N 1000 n0tst         n0abc    Dec 20  399 A four-digit number"), 1000u);
    for (const char* not_a_line : {"5 messages  -  5 new", "Mail area: n0tst", "St.  #  TO            FROM",
                                   "None to list.", "No messages", "Area: n0tst Current msg# 1.", "  X   1 n0tst"})
        EXPECT_EQ(jnos_list_number(not_a_line), 0u) << not_a_line;

    EXPECT_TRUE(jnos_is_prompt_head("Area: n0tst Current msg# 1.\n"));
    EXPECT_TRUE(jnos_is_prompt_head("Area: all Current msg# 12."));
    EXPECT_FALSE(jnos_is_prompt_head("Area: n0tst (#1) >\n"));  // expert mode: one line
    EXPECT_FALSE(jnos_is_prompt_head("Area: n0tst Current msg# .\n"));
    EXPECT_FALSE(jnos_is_prompt_head("Area: n0tst Current msg# 9. and more\n"));

    char id[64];
    ASSERT_TRUE(jnos_message_id("Message-Id: <3@n0jns>\n", id, sizeof id));
    EXPECT_STREQ(id, "<3@n0jns>");
    EXPECT_FALSE(jnos_message_id("Message-Id:\n", id, sizeof id));
    EXPECT_FALSE(jnos_message_id("Message-Id: <a-very-long-id@n0jns>\n", id, 8));
    EXPECT_FALSE(jnos_message_id("X-Message-Id: <3@n0jns>\n", id, sizeof id));

    // the fields by their blanks: a four-digit number or size pushes the columns right
    struct fields_case {
        const char* line;
        uint32_t number;
        const char* to;
        const char* from;
        const char* subject;
    };
    const fields_case cases[] = {
        {"  N   2 all@ww        n0tst    Dec 20  423 This bulletin subject is deliberate", 2, "all@ww", "n0tst",
         "This bulletin subject is deliberate"},
        {"> Y 1000 n0tst         n0tst    Dec  5 12345 Note to self                       ", 1000, "n0tst", "n0tst",
         "Note to self"},
        {" DY   3 n0tst         n0abc    Dec 20 2023 ", 3, "n0tst", "n0abc", ""},
    };
    for (const fields_case& c : cases) {
        jnos_listed l;
        ASSERT_TRUE(jnos_listed_fields(c.line, &l)) << c.line;
        EXPECT_EQ(l.number, c.number);
        EXPECT_EQ(l.to, c.to);
        EXPECT_EQ(l.from, c.from);
        EXPECT_EQ(l.subject, c.subject);
    }
    jnos_listed l;
    EXPECT_FALSE(jnos_listed_fields("St.  #  TO            FROM     DATE   SIZE SUBJECT", &l));
    EXPECT_FALSE(jnos_listed_fields("  N   1 n0tst", &l));
}

// The prompt's forms line by line: the two-line form's first line and its
// menu line (which fixed line 1 matches), expert mode's one line with the
// current message it names; lines near them are neither.
struct form_line_case {
    std::string line;
    bool head, menu, one_line;
    uint32_t current;
};

TEST(KindJnos, PromptForms) {
    // clang-format off
    const form_line_case cases[] = {
        {"Area: n0tst Current msg# 1.\n", true, false, false, 0},
        {std::string(kMenu) + "\n", false, true, false, 0},
        {"Area: n0tst (#1) >\n", false, false, true, 1},  // t05
        {"Area: all (#12) >\n", false, false, true, 12},
        {"Area: n0new (#0) >\n", false, false, true, 0},  // an empty area
        {"Area: n0tst (#1) >\r\n", false, false, true, 1},
        {"Area: n0tst (#1) >", false, false, true, 1},  // its line end not yet come
        {"Area: n0tst (#123456789) >\n", false, false, true, 123456789},
        {"Area: n0tst (#1234567890) >\n", false, false, false, 0},
        {"Area: n0tst (#) >\n", false, false, false, 0},
        {"Area: n0tst (#1a) >\n", false, false, false, 0},
        {"Area: n0tst (#1)>\n", false, false, false, 0},
        {"Area: n0tst (#1) > \n", false, false, false, 0},
        {"Area: n0tst (#1) >>\n", false, false, false, 0},
        {"Area:  (#1) >\n", false, false, false, 0},
        {"area: n0tst (#1) >\n", false, false, false, 0},
        {"Area: n0tst Current msg# 1. (#1) >\n", false, false, false, 0},
        {" Area: n0tst (#1) >\n", false, false, false, 0},
        {"Message #1 \n", false, false, false, 0},
    };
    // clang-format on
    for (const form_line_case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(jnos_is_prompt_head(c.line.c_str()), c.head);
        EXPECT_EQ(prompt_text_matches(kPattern, c.line.c_str()) == 1, c.menu);
        EXPECT_EQ(jnos_kind.one_line_prompt(c.line.c_str()), c.one_line);
        uint32_t current = 77;
        EXPECT_EQ(jnos_one_line_prompt(c.line.c_str(), &current), c.one_line);
        if (c.one_line) {
            EXPECT_EQ(current, c.current);
        }
    }
}

// Until the greeting's prompt has come either form is the prompt; then
// only the one it had, so that in a session of the one form a line like
// the other is text.
TEST(KindJnos, TheGreetingsPromptFixesTheSessionsForm) {
    const std::string menu = std::string(kMenu) + "\n", one = "Area: n0tst (#1) >\n",
                      head = "Area: n0tst Current msg# 1.\n";
    struct session_case {
        const char* name;
        const std::string* greeting_prompt;  // nullptr: not come yet
        bool menu_is_prompt, one_line_is_prompt;
    };
    const session_case cases[] = {
        {"before the greeting's prompt", nullptr, true, true},
        {"the greeting ended in the two lines", &menu, true, false},
        {"the greeting ended in the one line", &one, false, true},
    };
    for (const session_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup();
        expect_prompt_forms(jnos_kind.one_line_prompt);
        if (c.greeting_prompt != nullptr) note_prompt_form(c.greeting_prompt->c_str());
        EXPECT_EQ(is_prompt_text(menu.c_str()), c.menu_is_prompt);
        EXPECT_EQ(is_prompt_text(one.c_str()), c.one_line_is_prompt);
        EXPECT_FALSE(is_prompt_text(head.c_str()));
        EXPECT_EQ(prompt_is_one_line(), c.greeting_prompt == &one);
    }
}

// "LM" (all of the user's own area, never a range: the numbers hold for one
// session), the lines kept oldest first with the calls in upper case, the
// lines the last run left dropped.
TEST(FetchJnos, ListOfTheOwnArea) {
    setup();
    lists.control_record.control_fresh = 0;
    lists.control_record.pending_count = 3;  // numbers of another session
    set_last_number(70);
    std::string answer = as_received({"Mail area: n0tst", "5 messages  -  5 new", "",
                                      "St.  #  TO            FROM     DATE   SIZE SUBJECT", k1, k2, k4, k5}) +
                         prompt(1) + "\r";
    peer::answer_commands([answer](const std::string&) { return answer; });
    ASSERT_EQ(fetch_list(), RC_OK);
    ASSERT_FALSE(peer::commands().empty());
    EXPECT_EQ(peer::commands()[0].text, "LM");
    EXPECT_EQ(+lists.control_record.pending_count, 0);
    ASSERT_EQ(+lists.control_record.new_count, 4);
    EXPECT_EQ(std::string(lists.new_list[0]), stored(k1));
    EXPECT_EQ(std::string(lists.new_list[3]), stored(k5));
    EXPECT_EQ(+lists.control_record.list_layout, LIST_LAYOUT_JNOS);

    for (const char* empty : {"No messages", "None to list."}) {
        setup();
        std::string nothing = as_received({empty}) + prompt(0) + "\r";
        peer::answer_commands([nothing](const std::string&) { return nothing; });
        EXPECT_EQ(fetch_list("L"), RC_NO_NEW) << empty;
        EXPECT_EQ(peer::commands()[0].text, "L");
    }
}

struct select_case {
    const char* name;
    rule_entry row;
    std::string line;
    char wanted;
    uint32_t number;
    bool own;
};

// No type and no @BBS column: the @BBS is what follows '@' in the To
// column; calls match in either case.
TEST(FetchJnos, CaptureLinesAgainstRules) {
    const std::vector<select_case> cases = {
        {"own mail", {'E', "N0TST", "*", "*"}, k1, 'E', 1, true},
        {"own mail, upper-cased list line", {'E', "N0TST", "*", "*"}, stored(k2), 'E', 2, true},
        {"a killed line still names its number", {'E', "N0TST", "*", "*"}, kKilled, 'E', 3, true},
        {"To ALL", {'R', "ALL", "*", "*"}, kAll1, 'R', 1, false},
        {"To ALL @ WW", {'R', "ALL", "*", "*"}, kAll2, 'R', 2, false},
        {"route", {'R', "*", "*", "WW"}, kAll2, 'R', 2, false},
        {"no route", {'R', "*", "*", "WW"}, kAll1, 'R', 0, false},
        {"no route, any", {'R', "*", "*", "*"}, kAll1, 'R', 1, false},
        {"From", {'R', "*", "N0ABC", "*"}, kAll2, 'R', 2, false},
        {"From is not To", {'R', "*", "N0TST", "*"}, k2, 'R', 0, false},
        {"a summary line is no list line", {'R', "*", "*", "*"}, "5 messages  -  5 new\n", 'R', 0, false},
    };
    for (const select_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup();
        set_rules({c.row});
        line_selection found = select_line(c.line.c_str(), c.wanted);
        EXPECT_EQ(found.number, c.number);
        EXPECT_EQ(found.own_mail, c.own);
    }
}

// "V n" as JNOS answers it (t01 V 2), the text lines given.
std::vector<std::string> v_answer(int number, const std::string& id, const std::string& to, const std::string& subject,
                                  const std::vector<std::string>& text) {
    std::vector<std::string> lines = {"Message #" + std::to_string(number) + " ",
                                      "From n0abc@n0jns Sun Dec 20 17:03:01 2026",
                                      "Received: from n0jns by n0jns (JNOS2.0o.2) with SMTP",
                                      "\tid AA24 ; Sun, 20 Dec 2026 17:03:01 UTC",
                                      "Date: Sun, 20 Dec 2026 17:02:54 UTC",
                                      "Message-Id: <" + id + "@n0jns>",
                                      "From: n0abc@n0jns",
                                      "To: " + to,
                                      "Subject: " + subject,
                                      "X-BBS-Msg-Type: P",
                                      "X-JNOS-User-Port: Telnet   (n0abc @ 10.0.2.2)  ->     Sending message",
                                      ""};
    lines = lines + text;
    lines.push_back("");  // the blank line of JNOS's own
    return lines;
}

std::string r_line(uint32_t number) {
    return "R:010305/0907i " + std::to_string(number) + "@ N0JNS [BOXGET V1.45 DUMMY]\r\n";
}

void bbs_answers(const std::vector<std::string>& reply, int current) {
    read_fixture::bbs_answers("V ", reply, prompt(current));
}

struct read_case {
    const char* name;
    std::string line;
    std::vector<std::string> reply;
    std::string header;  // the record is the header, the text and "/ex"
    std::string text;
    const char* key;  // what the record of what was stored holds for it
};

TEST(FetchJnos, ReadAnswersToRecords) {
    const std::string s2 = "S N0TST < N0ABC\r\nSecond personal with explicit @BBS\r\n" + r_line(2);
    const std::string long_subject = "This bulletin subject is deliberately longer than sixty characters to test";
    // clang-format off
    const std::vector<read_case> cases = {
        {"t01's V 2", k2,
         v_answer(2, "3", "n0tst", "Second personal with explicit @BBS",
                  {"Second message body.", "", "Line after an empty line."}),
         s2, "Second message body.\r\n\r\nLine after an empty line.\r\n", "<3@n0jns>"},
        {"t01's text lines that look like the prompt and like the end", k5,
         v_answer(5, "5", "n0tst", "Tricky body lines",
                  {">From the desk of Abel: this line starts with From.", "Area: n0tst Current msg# 9.", ">",
                   "[End of Message]", "/ex is only a terminator in column 1: /EX"}),
         "S N0TST < N0ABC\r\nTricky body lines\r\n" + r_line(5),
         ">From the desk of Abel: this line starts with From.\r\nArea: n0tst Current msg# 9.\r\n>\r\n"
         "[End of Message]\r\n /ex is only a terminator in column 1: /EX\r\n", "<5@n0jns>"},
        {"both prompt lines and blank lines inside the text", k2,
         v_answer(2, "3", "n0tst", "Second personal with explicit @BBS",
                  {"a", "", "Area: n0tst Current msg# 2.", kMenu, "", "", "Area: n0tst Current msg# 2.", "b"}),
         s2, std::string("a\r\n\r\nArea: n0tst Current msg# 2.\r\n") + kMenu +
                 "\r\n\r\n\r\nArea: n0tst Current msg# 2.\r\nb\r\n", "<3@n0jns>"},
        {"a text that ends in a line like the prompt's first", k2,
         v_answer(2, "3", "n0tst", "Second personal with explicit @BBS", {"x", "Area: n0tst Current msg# 2."}),
         s2, "x\r\nArea: n0tst Current msg# 2.\r\n", "<3@n0jns>"},
        {"t03's bulletin: the route, the whole subject of 75 characters", kAll2,
         v_answer(2, "6", "all@ww", long_subject, {"Bulletin body from N0ABC."}),
         "S ALL @ WW < N0ABC\r\n" + long_subject + "\r\n" + r_line(2), "Bulletin body from N0ABC.\r\n", "<6@n0jns>"},
        {"no text", k2, v_answer(2, "3", "n0tst", "Second personal with explicit @BBS", {}),
         "S N0TST < N0ABC\r\nSecond personal with explicit @BBS\r\n" + r_line(2), "", "<3@n0jns>"},
    };
    // clang-format on
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup();
        set_rules({{'R', "*", "*", "*"}});
        bbs_answers(c.reply, 2);
        slot_text slot(stored(c.line));
        EXPECT_EQ(download_message(slot.text, 'R'), RC_OK);
        EXPECT_EQ(slot.text[0], '%');
        ASSERT_EQ(peer::commands().size(), 1u);
        EXPECT_EQ(peer::commands()[0].text, "V " + std::to_string(jnos_list_number(c.line.c_str())));
        EXPECT_EQ(fake::fs_get(mbx_name).value_or(""), c.header + c.text + "/ex\r\n");
        if (c.key != nullptr) {
            EXPECT_TRUE(stored_holds_key(c.key));
        }
        EXPECT_FALSE(stored_holds_number("N0JNS", jnos_list_number(c.line.c_str()))) << "numbers hold for one session";
    }
}

// Whether download_message left the line open: not marked, and not read
// again in this run.
bool left_open(slot_text& slot) {
    bool open = slot.text[0] != '%';
    return open && download_message(slot.text, 'R') == RC_NOT_DELIVERED;
}

// A number past the end of the area (t01 R 99: a message killed since the
// list, the area renumbered): counted as not found, no record made from a
// list line that may name a message read under another number, and the
// line left open (its message may have moved down: a public area's next
// list from its mark finds it); as the area moved, KM could kill a message
// read in an earlier run and never stored that now stands under another
// number: no KM in this run.
TEST(FetchJnos, NumberGoneSinceTheList) {
    setup();
    bbs_answers({"Invalid Message number 4"}, 2);
    slot_text slot(stored(k4));
    EXPECT_EQ(download_message(slot.text, 'E'), RC_OK);
    EXPECT_TRUE(left_open(slot));
    EXPECT_EQ(fake::fs_get(mbx_name).value_or(""), "");
    EXPECT_EQ(totals.not_found_count, 1);
    EXPECT_EQ(totals.own_mail_failed, 1) << "no KM";
}

// A message killed since the list before the one read moves the next ones
// up: "V 4" answers for what the list showed as 5.  That message is stored
// (it is known by its Message-Id), but the list line's own was not read:
// the line stays open and no KM goes out in this run.  A read that is its
// list line's message holds none back, whatever the case of the calls and
// however long the subject.
TEST(FetchJnos, ReadOfAnotherMessageThanListedHoldsKmBack) {
    setup();
    bbs_answers(v_answer(4, "5", "n0tst", "Tricky body lines", {"Moved up."}), 2);
    slot_text moved(stored(k4));
    ASSERT_EQ(download_message(moved.text, 'E'), RC_OK);
    EXPECT_TRUE(stored_holds_key("<5@n0jns>"));
    EXPECT_EQ(totals.own_mail_failed, 1) << "no KM";
    EXPECT_TRUE(left_open(moved)) << "its own message was not read";

    setup();
    bbs_answers(v_answer(5, "5", "n0tst", "Tricky body lines", {"In place."}), 2);
    slot_text in_place(stored(k5));
    ASSERT_EQ(download_message(in_place.text, 'E'), RC_OK);
    EXPECT_EQ(in_place.text[0], '%');
    EXPECT_EQ(totals.own_mail_count, 1);
    EXPECT_EQ(totals.own_mail_failed, 0);

    EXPECT_TRUE(jnos_read_is_listed(kAll2, "n0abc@n0jns",
                                    "This bulletin subject is deliberately longer than the list shows it"));
    EXPECT_TRUE(jnos_read_is_listed(stored(k2), "N0ABC@N0JNS", "Second personal with explicit @BBS"));
    EXPECT_FALSE(jnos_read_is_listed(k2, "n0tst@n0jns", "Second personal with explicit @BBS"));
    EXPECT_FALSE(jnos_read_is_listed(k2, "n0abc@n0jns", "Second personal"));
    EXPECT_TRUE(jnos_read_is_listed("Mail area: n0tst", "n0abc@n0jns", "Anything")) << "no list line";
}

// A forwarded message has a "Received:" line for every hop: its Message-Id
// comes late in the header and is found all the same; a "Message-Id:" in
// the text is not taken for it.
TEST(FetchJnos, MessageIdAfterManyHops) {
    setup();
    std::vector<std::string> reply = v_answer(2, "77", "n0tst", "Relayed", {"Message-Id: <1@elsewhere>"});
    std::vector<std::string> hops;
    for (int i = 0; i < 15; ++i) hops.push_back("Received: from hop" + std::to_string(i) + " by n0jns with SMTP");
    reply.insert(reply.begin() + 2, hops.begin(), hops.end());
    bbs_answers(reply, 2);
    slot_text slot(stored(k2));
    ASSERT_EQ(download_message(slot.text, 'E'), RC_OK);
    EXPECT_TRUE(stored_holds_key("<77@n0jns>"));
    EXPECT_FALSE(stored_holds_key("<1@elsewhere>"));

    setup();
    reply = {"Message #2 ", "From: n0abc@n0jns", "To: n0tst", "Subject: No id", "", "Message-Id: <5@n0jns>", ""};
    bbs_answers(reply, 2);
    slot_text quoted(stored(k2));
    ASSERT_EQ(download_message(quoted.text, 'E'), RC_OK);
    EXPECT_FALSE(stored_holds_key("<5@n0jns>")) << "a text line is no header";
}

// The same message under another number in a later session is known by its
// Message-Id and not stored again; another message under the number of one
// stored before is stored.
TEST(FetchJnos, MessageIdOutlivesTheNumbers) {
    setup();
    const std::vector<std::string> second = v_answer(2, "3", "n0tst", "Second personal with explicit @BBS", {"Body."});
    bbs_answers(second, 2);
    slot_text first_session(stored(k2));
    ASSERT_EQ(download_message(first_session.text, 'E'), RC_OK);
    std::string mbx = fake::fs_get(mbx_name).value_or("");

    bbs_answers(v_answer(1, "3", "n0tst", "Second personal with explicit @BBS", {"Body."}), 1);
    slot_text renumbered(stored("> N   1" + k2.substr(7)));
    EXPECT_EQ(download_message(renumbered.text, 'E'), RC_OK);
    EXPECT_EQ(fake::fs_get(mbx_name).value_or(""), mbx) << "stored once";
    EXPECT_EQ(totals.own_mail_count, 2) << "counts as stored, for KM";

    bbs_answers(v_answer(2, "9", "n0tst", "Another one", {"New."}), 2);
    slot_text reused(stored(k2.substr(0, 43) + "Another one"));
    EXPECT_EQ(download_message(reused.text, 'E'), RC_OK);
    EXPECT_NE(fake::fs_get(mbx_name).value_or("").find("Another one\r\n"), std::string::npos);
}

// The session's prompt as the greeting showed it.
void session_with_prompt(const std::string& greeting_prompt) {
    expect_prompt_forms(jnos_kind.one_line_prompt);
    note_prompt_form((greeting_prompt + "\n").c_str());
}

// The answer to "V n" and the prompt, a line every 3 s: each line falls
// silent long enough to settle, so only where a line stands tells the
// prompt from the text.
void bbs_answers_slowly(const std::vector<std::string>& lines) {
    peer::answer_commands([lines](const std::string& sent) {
        if (sent.rfind("V ", 0) == 0) peer::lines_from(fake::now_ms() + 200, lines);
        return std::string();
    });
}

struct whole_text_case {
    const char* name;
    bool expert;  // the session's prompt is expert mode's one line, else the two lines
    bool slowly;  // every line settles
    std::vector<std::string> text;
};

// Expert mode: the answer ends in one line, "Area: n0tst (#2) >", right
// after JNOS's blank line; a text line like it, or like either line of the
// two-line form, is stored, and so is the last line of the text.  A line
// like the prompt that does fall silent is still text unless it stands
// where the prompt does (after a blank line, naming this message); in a
// session of the two-line form the one line is never the prompt.
TEST(FetchJnos, TextLinesLikeThePromptAreStoredInEitherForm) {
    const std::string one = one_line_prompt(2), other = one_line_prompt(9);
    const std::string head = "Area: n0tst Current msg# 2.";
    // clang-format off
    const std::vector<whole_text_case> cases = {
        {"t01's V 2 in expert mode", true, false, {"Second message body.", "", "Line after an empty line."}},
        {"the prompt of this very message opens the text, right after the header's blank line", true, false,
         {one, "more"}},
        {"the prompt of this message after a blank line inside the text", true, false, {"a", "", one, "b"}},
        {"the text ends in a line like the prompt", true, false, {"x", one}},
        {"the text ends in a blank line and a line like another prompt", true, false, {"x", "", other}},
        {"the text ends in a line like the two-line form's first", true, false, {"x", head}},
        {"both lines of the two-line form and blank lines", true, false, {"a", "", head, kMenu, "", "", head, "b"}},
        {"no text", true, false, {}},
        {"slow: a line like the prompt, not after a blank line", true, true, {"x", one, "y"}},
        {"slow: after a blank line, naming another message", true, true, {"x", "", other, "y"}},
        {"slow: ending in a line like another message's prompt", true, true, {"x", "", other}},
        {"slow: both lines of the two-line form", true, true, {head, kMenu, "", head}},
        {"slow, two-line session: the one line after a blank line", false, true, {"x", "", one, "y"}},
        {"slow, two-line session: ending in it", false, true, {"x", "", one}},
    };
    // clang-format on
    const std::string header = "S N0TST < N0ABC\r\nSecond personal with explicit @BBS\r\n" + r_line(2);
    for (const whole_text_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup();
        session_with_prompt(c.expert ? one_line_prompt(1) : kMenu);
        std::vector<std::string> reply = v_answer(2, "3", "n0tst", "Second personal with explicit @BBS", c.text);
        if (c.slowly) {
            std::vector<std::string> prompt_lines = {one};
            if (!c.expert) prompt_lines = {head, kMenu};
            bbs_answers_slowly(reply + prompt_lines);
        } else {
            read_fixture::bbs_answers("V ", reply, c.expert ? one : prompt(2));
        }
        slot_text slot(stored(k2));
        EXPECT_EQ(download_message(slot.text, 'E'), RC_OK);
        ASSERT_EQ(peer::commands().size(), 1u);
        std::string text;
        for (const std::string& line : c.text) text += line + "\r\n";
        EXPECT_EQ(fake::fs_get(mbx_name).value_or(""), header + text + "/ex\r\n");
        EXPECT_TRUE(stored_holds_key("<3@n0jns>"));
    }
}

// In expert mode an answer that is no message ends at the prompt as it
// comes, whatever message it names (the current one has not moved).
TEST(FetchJnos, NumberGoneSinceTheListInExpertMode) {
    setup();
    session_with_prompt(one_line_prompt(1));
    read_fixture::bbs_answers("V ", {"Invalid Message number 4"}, one_line_prompt(2));
    slot_text slot(stored(k4));
    EXPECT_EQ(download_message(slot.text, 'E'), RC_OK);
    EXPECT_TRUE(left_open(slot));
    EXPECT_EQ(fake::fs_get(mbx_name).value_or(""), "");
    EXPECT_EQ(totals.not_found_count, 1);
    EXPECT_EQ(peer::commands().size(), 1u);
}

}  // namespace
