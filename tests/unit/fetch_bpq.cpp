// BPQMail on the fake platform, with the lines a real LinBPQ 6.0.25 sent
// (tests/peers/linbpq): its list, which has no header and whose lines pass
// 80 columns; the wrap of its numbers seen in the greeting; rules and the
// own-mail status test at its columns; its read answers ("From:" ...
// "Title:" header, the blank lines and "[End of Message" after the text,
// its refusals) against the exact bytes of the MBX record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command_peer.h"
#include "fake_platform.h"
#include "fetch/download.h"
#include "fetch/select.h"
#include "config/cmdline.h"
#include "config/config.h"
#include "config/rules.h"
#include "link/greeting.h"
#include "list/fetch_list.h"
#include "list/state.h"
#include "list/stored.h"
#include "program_fixture.h"
#include "read_fixture.h"
#include "serial/receiver.h"
#include "shown.h"

namespace {

using namespace read_fixture;

const char kPrompt[] = "de N0BPQ>";
// List lines as LinBPQ sent them (t01, t13), each with its line end.
const std::string k70006 = "70006  20-Dec PN      22 N0TST  @N0BPQ  N0TST  Note to self\n";
const std::string k70005 = "70005  20-Dec BN      34 ALL    @WW     N0TST  Test bulletin for all\n";
const std::string k70004 = "70004  20-Dec PN      25 N0XYZ          N0TST  Personal to another call\n";
const std::string k70003 = "70003  20-Dec PN    1710 N0TST  @N0BPQ  N0ABC  Long personal message\n";
const std::string k70002 =
    "70002  20-Dec BN      27 ALL    @WW     N0ABC  This bulletin subject is deliberately longer than sixty cha\n";
const std::string k70001 = "70001  20-Dec PN      51 N0TST  @N0BPQ  N0ABC  Second personal with explicit @BBS\n";
const std::string k70000 = "70000  20-Dec PN      64 N0TST  @N0BPQ  N0ABC  Hello from N0ABC\n";
const std::string k70000Read = "70000  20-Dec PY      64 N0TST  @N0BPQ  N0ABC  Hello from N0ABC\n";
const std::string k100000 =
    "100000 20-Dec BN      27 ALL    @WW     N0ABC  This bulletin subject is deliberately longer than sixty cha\n";
const std::string k100001 = "100001 20-Dec PN    1710 N0TST  @N0BPQ  N0ABC  Long personal message\n";

std::string chomp(const std::string& line) { return line.substr(0, line.size() - 1); }

void setup(uint16_t options = OPT_X) {
    reset_program();
    cmdline.option_flags = options;
    connected_to(BBS_BPQ, kPrompt, "C N0BPQ\n");
    std::strcpy(settings.read_cmd, "R");
    use_files();
    lists.control_record.control_fresh = 1;
    set_rules({{'E', "N0TST", "*", "*"}, {'R', "ALL", "*", "*"}});
}

// ---- the list

struct list_case {
    const char* name;
    uint32_t last_before;  // 0: no usable record
    int latest;            // the greeting's "Latest Message is"; -1: none (expert mode)
    std::vector<std::string> answer;
    const char* command;
    result_code code;
    uint32_t last_after;
    bool wrap_said;
};

TEST(FetchBpq, ListCommandAndTheWrapOfTheNumbers) {
    const std::vector<std::string> ll5 = {chomp(k70006), chomp(k70005), chomp(k70004), chomp(k70003), chomp(k70002)};
    const std::vector<std::string> wrapped = {"2      20-Dec BN      46 ALL    @WW     N0ABC  Bulletin after the wrap",
                                              "1      20-Dec PN      46 N0TST  @N0BPQ  N0ABC  First mail",
                                              chomp(k70006), chomp(k70005)};
    // clang-format off
    const std::vector<list_case> cases = {
        {"first run", 0, 70006, ll5, "LL 30", RC_OK, 70006, false},
        {"next run", 70002, 70006, {chomp(k70006), chomp(k70005), chomp(k70004), chomp(k70003)}, "L 70003 70032",
         RC_OK, 70006, false},
        {"nothing new: just the prompt", 70006, 70006, {}, "L 70007 70036", RC_NO_NEW, 70006, false},
        {"numbers wrapped: afresh from the newest", 70006, 2, wrapped, "LL 30", RC_OK, 2, true},
        {"wrapped, the newest listed first", 70006, 2, {wrapped[0], wrapped[1]}, "LL 30", RC_OK, 2, true},
        {"wrapped, nothing listed: the number stays", 70006, 0, {}, "LL 30", RC_NO_NEW, 70006, true},
        {"expert mode: no greeting line to tell", 70006, -1, {}, "L 70007 70036", RC_NO_NEW, 70006, false},
        {"one below is a wrap too", 70006, 70005, {}, "LL 30", RC_NO_NEW, 70006, true},
        // A greeting whose number is wrong (7000 for 70004): the list shows
        // only numbers above it, so there was no wrap.
        {"greeting below every number listed: the list wins", 70000, 7000,
         {chomp(k70004), chomp(k70003), chomp(k70002), chomp(k70001)}, "LL 30", RC_OK, 70004, false},
        {"the same, oldest listed first", 70000, 7000, {chomp(k70001), chomp(k70002)}, "LL 30", RC_OK, 70002, false},
    };
    // clang-format on
    for (const list_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup();
        if (c.last_before != 0) {
            lists.control_record.control_fresh = 0;
            set_last_number(c.last_before);
        }
        session.latest_seen = c.latest >= 0;
        session.latest_number = c.latest >= 0 ? static_cast<uint32_t>(c.latest) : 0;
        std::string answer = as_received(c.answer) + kPrompt + "\r";
        peer::answer_commands([answer](const std::string&) { return answer; });
        EXPECT_EQ(fetch_list(), c.code);
        ASSERT_FALSE(peer::commands().empty());
        EXPECT_EQ(peer::commands()[0].text, c.command);
        EXPECT_EQ(last_number(), c.last_after);
        bool said = fake::console().find(shown(TXT_NUMBERS_WRAPPED)) != std::string::npos;
        EXPECT_EQ(said, c.wrap_said);
        if (c.code == RC_OK) {
            EXPECT_EQ(+lists.control_record.list_layout, LIST_LAYOUT_BPQ);
        }
    }
}

// Lines past 80 columns (a subject of more than 33 characters) come in
// pieces and are kept whole; the oldest line listed ends up first.
TEST(FetchBpq, LongListLinesAreKeptWhole) {
    setup();
    std::string answer = as_received({chomp(k70002), chomp(k70001), chomp(k70000)}) + kPrompt + "\r";
    peer::answer_commands([answer](const std::string&) { return answer; });
    ASSERT_EQ(fetch_list(), RC_OK);
    ASSERT_EQ(+lists.control_record.new_count, 3);
    EXPECT_EQ(std::string(lists.new_list[0]), k70000);
    EXPECT_EQ(std::string(lists.new_list[1]), k70001);
    EXPECT_EQ(std::string(lists.new_list[2]), k70002);
    EXPECT_EQ(select_line(lists.new_list[2], 'R').number, 70002u);

    // A line longer than a slot keeps its front and its line end.
    setup();
    std::string longest = "70009  20-Dec BN       6 ALL    @WW     N0ABC  " + std::string(120, 'x');
    answer = as_received({longest}) + kPrompt + "\r";
    peer::answer_commands([answer](const std::string&) { return answer; });
    ASSERT_EQ(fetch_list(), RC_OK);
    EXPECT_EQ(std::string(lists.new_list[0]), longest.substr(0, LIST_SLOT - 2) + "\n");
}

// The layout goes to the control file with the lines left over, and the
// next run reads those lines by the same columns.
TEST(FetchBpq, LayoutSurvivesTheStateFiles) {
    setup();
    std::strcpy(lists.control_record.bbs_call, "N0BPQ\n");
    lists.control_record.control_fresh = 0;
    lists.control_record.list_layout = LIST_LAYOUT_BPQ;
    std::memcpy(lists.new_list[0], k70001.c_str(), k70001.size() + 1);
    lists.control_record.new_count = 1;
    ASSERT_EQ(save_state(), RC_OK);
    std::string record = fake::fs_get(control_name).value();
    ASSERT_EQ(record.size(), 128u);
    EXPECT_EQ(record[25], LIST_LAYOUT_BPQ);

    setup();
    session.bbs_type = BBS_MBL;  // the kind before the SID: the record's layout decides
    fake::fs_put(control_name, record);
    fake::fs_put(pending_name, chomp(k70001) + "\r\n");
    ASSERT_EQ(load_state(), RC_OK);
    ASSERT_EQ(+lists.control_record.pending_count, 1);
    EXPECT_EQ(select_line(lists.pending_list[0], 'E').number, 70001u);
}

// ---- selection by BPQ's columns

struct select_case {
    const char* name;
    rule_entry row;
    std::string line;
    char wanted;
    uint32_t number;
    uint16_t own;
};

TEST(FetchBpq, CaptureLinesAgainstRules) {
    const std::string long_to = "70010  20-Dec BN      10 EUROPE1@EU     N0ABC  Seven letters\n";
    const std::string long_from = "70011  20-Dec BN      10 ALL    @WW     N0ABCDE Long sender\n";
    const std::vector<select_case> cases = {
        {"own mail", {'E', "N0TST", "*", "*"}, k70006, 'E', 70006, 1},
        {"own mail, six digits", {'E', "N0TST", "*", "*"}, k100001, 'E', 100001, 1},
        {"another call's mail", {'E', "N0TST", "*", "*"}, k70004, 'E', 0, 0},
        {"To ALL", {'R', "ALL", "*", "*"}, k70005, 'R', 70005, 0},
        {"To ALL, six digits", {'R', "ALL", "*", "*"}, k100000, 'R', 100000, 0},
        {"route", {'R', "*", "*", "WW"}, k70002, 'R', 70002, 0},
        {"route of the own BBS", {'R', "*", "*", "N0BPQ"}, k70001, 'R', 70001, 0},
        {"other route", {'R', "*", "*", "EU"}, k70005, 'R', 0, 0},
        {"no route", {'R', "*", "*", "WW"}, k70004, 'R', 0, 0},
        {"no route, any", {'R', "*", "*", "*"}, k70004, 'R', 70004, 0},
        {"From", {'R', "*", "N0ABC", "*"}, k70003, 'R', 70003, 0},
        {"From is not To", {'R', "*", "N0XYZ", "*"}, k70004, 'R', 0, 0},
        {"From after a route-less To", {'R', "*", "N0TST", "*"}, k70004, 'R', 70004, 0},
        {"a To that runs into the '@'", {'R', "EUROP*", "*", "EU"}, long_to, 'R', 70010, 0},
        {"the From after it", {'R', "*", "N0ABC", "*"}, long_to, 'R', 70010, 0},
        {"a From of seven letters", {'R', "*", "N0ABC*", "*"}, long_from, 'R', 70011, 0},
    };
    for (const select_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup();
        set_rules({c.row});
        line_selection found = select_line(c.line.c_str(), c.wanted);
        EXPECT_EQ(found.number, c.number);
        EXPECT_EQ(found.own_mail, c.own != 0);
    }
}

// The BBS answers "R n" with `reply` and its prompt.
void bbs_answers(const std::vector<std::string>& reply) { read_fixture::bbs_answers("R ", reply, kPrompt); }

// Own mail that the list shows as read ('Y' in "PY" at column 15) and that
// was stored is not read again; unread own mail is.
TEST(FetchBpq, OwnMailStatusAtItsColumn) {
    setup(0);
    ASSERT_EQ(stored_add("N0BPQ", 70000, nullptr, 0, nullptr), RC_OK);
    bbs_answers({"x"});
    slot_text read(k70000Read);
    EXPECT_EQ(download_message(read.text, 'E'), RC_NOT_SELECTED);
    EXPECT_TRUE(peer::commands().empty());
    slot_text unread(k70001);
    EXPECT_EQ(download_message(unread.text, 'E'), RC_OK);
    ASSERT_EQ(peer::commands().size(), 1u);
    EXPECT_EQ(peer::commands()[0].text, "R 70001");
    EXPECT_EQ(totals.own_mail_count, 2);
}

// ---- read answers to records

std::vector<std::string> bpq_head(const std::string& from, const std::string& to, const std::string& ts,
                                  const std::string& bid, const std::string& title) {
    return {"From: " + from,   "To: " + to, "Type/Status: " + ts, "Date/Time: 20-Dec 12:11Z", "Bid: " + bid,
            "Title: " + title, ""};
}

std::string r_line(uint32_t number) {
    return "R:010305/0907i " + std::to_string(number) + "@ N0BPQ [BOXGET V1.45 DUMMY]\r\n";
}

struct read_case {
    const char* name;
    std::string line;
    std::vector<std::string> reply;
    std::string header;        // the record is the header, the text and "/ex"
    std::string text;          // its bytes are what the message counts
    int32_t counted_more = 0;  // each piece of a line cut at 80 columns counts one byte more
};

TEST(FetchBpq, ReadAnswersToRecords) {
    const std::vector<std::string> head70000 = bpq_head("N0ABC", "N0TST", "PN", "70000_N0BPQ", "Hello from N0ABC");
    const std::string end70000 = "[End of Message #70000 from N0ABC]";
    const std::string s70000 = "S N0TST @ N0BPQ < N0ABC $70000_N0BPQ\r\nHello from N0ABC\r\n" + r_line(70000);
    const std::string cut_subject = "This bulletin subject is deliberately longer than sixty cha";
    const std::string long_body_line = "A body line longer than eighty columns: " + std::string(60, '=');
    // clang-format off
    const std::vector<read_case> cases = {
        {"t01's R 70000", k70000,
         head70000 + std::vector<std::string>{"Hi Tester,", "this is a personal message from N0ABC.", "73 de Abel", "",
                                              "", end70000},
         s70000, "Hi Tester,\r\nthis is a personal message from N0ABC.\r\n73 de Abel\r\n"},
        {"t01's R 70002: the route from the list line, the whole stored subject", k70002,
         bpq_head("N0ABC", "ALL", "BN", "70002_N0BPQ", cut_subject) +
             std::vector<std::string>{"Bulletin body from N0ABC.", "", "", "[End of Message #70002 from N0ABC]"},
         "S ALL @ WW < N0ABC $70002_N0BPQ\r\n" + cut_subject + "\r\n" + r_line(70002), "Bulletin body from N0ABC.\r\n"},
        {"t01's R 70004: no route", k70004,
         bpq_head("N0TST", "N0XYZ", "PN", "70004_N0BPQ", "Personal to another call") +
             std::vector<std::string>{"Tester writes to N0XYZ.", "", "", "[End of Message #70004 from N0TST]"},
         "S N0XYZ < N0TST $70004_N0BPQ\r\nPersonal to another call\r\n" + r_line(70004),
         "Tester writes to N0XYZ.\r\n"},
        {"t13's R 100000", k100000,
         bpq_head("N0ABC", "ALL", "BN", "100000_N0BPQ", cut_subject) +
             std::vector<std::string>{"Bulletin body from N0ABC.", "", "", "[End of Message #100000 from N0ABC]"},
         "S ALL @ WW < N0ABC $100000_N0BPQ\r\n" + cut_subject + "\r\n" + r_line(100000),
         "Bulletin body from N0ABC.\r\n"},
        {"one blank line before the end", k70000, head70000 + std::vector<std::string>{"73", "", end70000}, s70000,
         "73\r\n"},
        {"blank lines inside the text are kept", k70000,
         head70000 + std::vector<std::string>{"a", "", "", "b", "", "", end70000}, s70000, "a\r\n\r\n\r\nb\r\n"},
        {"a text that opens with a blank line keeps it", k70000,
         head70000 + std::vector<std::string>{"", "text", "", "", end70000}, s70000, "\r\ntext\r\n"},
        {"the end of another message is text", k70000,
         head70000 + std::vector<std::string>{"[End of Message #7000 from N0ABC]", "", "", end70000}, s70000,
         "[End of Message #7000 from N0ABC]\r\n"},
        {"a line past 80 columns is stored whole", k70000,
         head70000 + std::vector<std::string>{long_body_line, "", "", end70000}, s70000, long_body_line + "\r\n", 1},
        {"empty title", k70000,
         bpq_head("N0ABC", "N0TST", "PN", "70000_N0BPQ", "") + std::vector<std::string>{"x", "", "", end70000},
         "S N0TST @ N0BPQ < N0ABC $70000_N0BPQ\r\n\r\n" + r_line(70000), "x\r\n"},
        // Refusals (t01, t13): the record gets its header from the list line.
        {"not found", k70001, {"Message 70001 not found"},
         "S N0TST @ N0BPQ < N0ABC\r\nSecond personal with explicit @BBS\r\n" + r_line(70001),
         "Message 70001 not found\r\n"},
        {"not for you (killed since it was listed)", k70004, {"Message 70004 not for you"},
         "S N0XYZ < N0TST\r\nPersonal to another call\r\n" + r_line(70004), "Message 70004 not for you\r\n"},
        {"number too high", k100001, {"Message Number too high"},
         "S N0TST @ N0BPQ < N0ABC\r\nLong personal message\r\n" + r_line(100001), "Message Number too high\r\n"},
    };
    // clang-format on
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup();
        set_rules({{'R', "*", "*", "*"}});
        bbs_answers(c.reply);
        slot_text slot(c.line);
        EXPECT_EQ(download_message(slot.text, 'R'), RC_OK);
        EXPECT_EQ(slot.text[0], '%');
        EXPECT_EQ(fake::fs_get(mbx_name).value_or(""), c.header + c.text + "/ex\r\n");
        EXPECT_EQ(totals.total_bytes, static_cast<int32_t>(c.text.size()) + c.counted_more);
    }
}

// Without the MBX file a message file holds the answer as the BBS sent it.
TEST(FetchBpq, OwnFileKeepsTheAnswerAsSent) {
    setup(0);
    const std::vector<std::string> reply =
        bpq_head("N0ABC", "N0TST", "PN", "70000_N0BPQ", "Hello from N0ABC") +
        std::vector<std::string>{"Hi Tester,", "", "", "[End of Message #70000 from N0ABC]"};
    bbs_answers(reply);
    slot_text slot(k70000);
    ASSERT_EQ(download_message(slot.text, 'E'), RC_OK);
    std::string expected;
    for (const std::string& line : reply) expected += line + "\r\n";
    EXPECT_EQ(fake::fs_get("Mail/70000"), expected);
}

}  // namespace
