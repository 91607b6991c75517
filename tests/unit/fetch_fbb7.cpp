// FBB 7 on the fake platform, with the lines the real FBB 7.0.11 sends: its
// list header sets the column layout, which the state files carry to the
// next run; rules and the own-mail status test read its columns; its read
// answers ("From        :" header, the note before the text, the trailer
// after it, an error reply) against the exact bytes of the MBX record.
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

namespace {

using namespace read_fixture;

// The prompt has no line end of its own. A test that feeds raw bytes to the receiver has to add
// the "\r" itself.
const char kPrompt[] = "(1) TE1ST BBS (H for help) >";
// The "@Route" heading marks the FBB 7 columns. The older header in the layout cases has "@ BBS"
// instead and gives the classic layout.
const char kHeader[] = "Msg#   TSLD  Size To    @Route  From   Date/Time Subject  [LC-choice: *]";
// In these lines, counting from 0, the type starts at column 7, To at 18, the "@" of the route at
// 24, From at 32 and the date at 39. Tests rely on these offsets, so keep the padding when editing
// a line. Each ends in "\n", the form the list slots hold in memory.
const std::string k101 = "101    PN     127 DL1ABC        DK2XYZ 1220/0535 Meeting on Saturday\n";
const std::string k102 = "102    PNL    870 DL1ABC        OE3ABC 1220/0535 Long message with 30 lines\n";
// The same message as k102, but with status 'Y' at column 8 in place of 'N'. The later time plays
// no part in the expected results.
const std::string k102Read = "102    PYL    870 DL1ABC        OE3ABC 1220/0609 Long message with 30 lines\n";
const std::string k103 = "103    PN      50 DK2XYZ        TE1ST  1220/0535 Private for someone else\n";
const std::string k104 = "104    B$      88 ALL   @WW     DK2XYZ 1220/0535 Test bulletin to all\n";
const std::string k105 = "105    B$L     15 LINUX @EU     OE3ABC 1220/0535 Linux kernel news\n";
const std::string k106 = "106    B$L     44 FBB   @DEU    DK2XYZ 1220/0609 A very long subject line that \n";

// Puts the program into a connected FBB session with files and rules ready. Tests change single
// settings only after this call, since it starts with a reset. With OPT_X a read message goes to
// the MBX file; setup(0) is for the tests that work without it.
void setup(uint16_t options = OPT_X) {
    reset_program();
    cmdline.option_flags = options;
    connected_to(BBS_FBB, "(#) TE1ST BBS (H for help) >", "C TE1ST\n");
    // Reads go out as "V n", which is the prefix the bbs_answers() helper below waits for.
    std::strcpy(settings.read_cmd, "V");
    use_files();
    lists.control_record.control_fresh = 1;
    // The fields are action, To, From and route. LINUX selects k105 and ALL selects k104. A later
    // set_rules() call replaces these rows, which the cases expecting no match depend on.
    set_rules({{'E', "DL1ABC", "*", "*"}, {'R', "LINUX", "*", "*"}, {'R', "ALL", "*", "*"}});
}

// ---- the list and its layout

struct layout_case {
    const char* name;
    uint8_t kind;
    std::vector<std::string> answer;  // the lines before the prompt
    uint8_t layout_before;
    uint8_t layout_after;
    result_code code;
};

// Each case starts from a known layout and checks what fetch_list() leaves behind. The check after
// the loop looks at the lines of the last case, so that case must keep k105 as its first list
// line. It also shows that the header itself is not stored as a message.
TEST(FetchFbb7, ListHeaderSetsTheLayout) {
    // The "\n" is cut off because as_received() supplies the line ends for the whole answer.
    const std::string b105 = k105.substr(0, k105.size() - 1), b104 = k104.substr(0, k104.size() - 1);
    // clang-format off
    const std::vector<layout_case> cases = {
        {"FBB 7 list", BBS_FBB, {"", kHeader, b105, b104, "", "You have 3 new (unread) message(s).", ""},
         LIST_LAYOUT_CLASSIC, LIST_LAYOUT_FBB7, RC_OK},
        {"older FBB header", BBS_FBB, {"Msg# TSLD   Size To     @ BBS  From   Date/Time  Subject", "301 B 1 ALL"},
         LIST_LAYOUT_FBB7, LIST_LAYOUT_CLASSIC, RC_OK},
        {"lines without a header", BBS_FBB, {"301 B 1 ALL"}, LIST_LAYOUT_FBB7, LIST_LAYOUT_CLASSIC, RC_OK},
        {"nothing listed: the pending lines keep theirs", BBS_FBB,
         {"There are no such messages (message choice: *).", "", "You have 3 new (unread) message(s).", ""},
         LIST_LAYOUT_FBB7, LIST_LAYOUT_FBB7, RC_NO_NEW},
        {"\"@Route\" on another kind", BBS_MBL, {std::string(" ") + kHeader, b105}, LIST_LAYOUT_FBB7,
         LIST_LAYOUT_CLASSIC, RC_OK},
    };
    // clang-format on
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup();
        session.bbs_type = c.kind;
        // Where the layout has to change, the start value is the opposite of the expected one, so
        // a fetch_list() that never writes the field fails. The case with nothing listed starts
        // and ends with the same value, because the lines still pending were listed under it.
        lists.control_record.list_layout = c.layout_before;
        std::string answer = as_received(c.answer) + kPrompt + "\r";
        // Only commands that begin with "LL" get the list; others get an empty answer. The string
        // is captured by copy, as the local one ends with this pass of the loop.
        peer::answer_commands([answer](const std::string& text) { return text.rfind("LL", 0) == 0 ? answer : ""; });
        EXPECT_EQ(fetch_list(), c.code);
        EXPECT_EQ(lists.control_record.list_layout, c.layout_after);
    }
    // The lines are stored as the BBS sent them, whatever the layout.
    EXPECT_EQ(std::string(lists.new_list[0]), k105);
}

// The layout goes to the control file with the lines left over, and the
// next run reads those lines by the same columns.
TEST(FetchFbb7, LayoutSurvivesTheStateFiles) {
    setup();
    std::strcpy(lists.control_record.bbs_call, "TE1ST\n");
    lists.control_record.control_fresh = 0;
    lists.control_record.list_layout = LIST_LAYOUT_FBB7;
    // The copied size includes the terminating zero, so the slot holds a complete C string.
    std::memcpy(lists.new_list[0], k105.c_str(), k105.size() + 1);
    lists.control_record.new_count = 1;
    ASSERT_EQ(save_state(), RC_OK);
    std::string record = fake::fs_get(control_name).value();
    // The record is 128 bytes: 25 before the layout byte, the layout at offset 25, then 102 zero
    // bytes (25 + 1 + 102 = 128). A field added after the layout would break the check on the zero
    // tail.
    ASSERT_EQ(record.size(), 128u);
    EXPECT_EQ(record[25], LIST_LAYOUT_FBB7);
    EXPECT_EQ(record.substr(26), std::string(102, '\0'));

    // This stands for the next run. The record was copied into a string beforehand, so that the
    // layout can reach load_state() only through the control file.
    setup();
    fake::fs_put(control_name, record);
    // The pending file ends its lines with CR LF, while the slots in memory use "\n" alone.
    fake::fs_put(pending_name, k105.substr(0, k105.size() - 1) + "\r\n");
    ASSERT_EQ(load_state(), RC_OK);
    // The unary plus passes a promoted copy of the field to the macro, not the field itself.
    ASSERT_EQ(+lists.control_record.pending_count, 1);
    // The LINUX rule from setup() matches only if To is read at column 18, so the number 105
    // proves that the layout byte was restored.
    EXPECT_EQ(select_line(lists.pending_list[0], 'R').number, 105);

    setup();  // a record of an older version: zero there, the columns of the bbs_type
    record[25] = 0;
    fake::fs_put(control_name, record);
    fake::fs_put(pending_name, k105.substr(0, k105.size() - 1) + "\r\n");
    ASSERT_EQ(load_state(), RC_OK);
    // Same line and same rule as above; only the byte at offset 25 differs. Number 0 means that no
    // rule selected the line.
    EXPECT_EQ(select_line(lists.pending_list[0], 'R').number, 0);
}

// ---- selection by FBB 7's columns

struct select_case {
    const char* name;
    uint8_t kind;
    uint8_t layout;
    // The only rule in force for the case, so a match cannot come from one of the rows in setup().
    rule_entry row;
    std::string line;
    char wanted;
    // The message number from the line if the rule selects it, otherwise 0.
    uint16_t number;
    uint16_t own;
};

// Several rows come in pairs that differ in one thing, such as the layout, the route or the BBS
// kind. The failing half shows that the match depends on that one thing. k102 has blanks where a
// route would stand, so a rule for route WW must not match it.
TEST(FetchFbb7, CaptureLinesAgainstRules) {
    const uint8_t fbb7 = LIST_LAYOUT_FBB7, classic = LIST_LAYOUT_CLASSIC;
    const std::vector<select_case> cases = {
        {"own mail", BBS_FBB, fbb7, {'E', "DL1ABC", "*", "*"}, k101, 'E', 101, 1},
        {"own mail, classic columns", BBS_FBB, classic, {'E', "DL1ABC", "*", "*"}, k101, 'E', 0, 0},
        {"To LINUX", BBS_FBB, fbb7, {'R', "LINUX", "*", "*"}, k105, 'R', 105, 0},
        {"To FBB", BBS_FBB, fbb7, {'R', "FBB", "*", "*"}, k106, 'R', 106, 0},
        {"To ALL is not LINUX", BBS_FBB, fbb7, {'R', "LINUX", "*", "*"}, k104, 'R', 0, 0},
        {"route", BBS_FBB, fbb7, {'R', "*", "*", "EU"}, k105, 'R', 105, 0},
        {"other route", BBS_FBB, fbb7, {'R', "*", "*", "WW"}, k105, 'R', 0, 0},
        {"no route", BBS_FBB, fbb7, {'R', "*", "*", "WW"}, k102, 'R', 0, 0},
        {"From", BBS_FBB, fbb7, {'R', "*", "OE3ABC", "*"}, k102, 'R', 102, 0},
        {"From of five letters", BBS_FBB, fbb7, {'R', "*", "TE1ST", "*"}, k103, 'R', 103, 0},
        {"From, classic columns", BBS_FBB, classic, {'R', "*", "OE3ABC", "*"}, k102, 'R', 0, 0},
        {"the layout counts on an FBB only", BBS_MBX, fbb7, {'R', "LINUX", "*", "*"}, k105, 'R', 0, 0},
    };
    for (const select_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup();
        session.bbs_type = c.kind;
        // Has to follow setup(), and it matters only for BBS_FBB: the last row sets the FBB 7
        // layout on another kind and expects no selection.
        lists.control_record.list_layout = c.layout;
        set_rules({c.row});
        line_selection found = select_line(c.line.c_str(), c.wanted);
        EXPECT_EQ(found.number, c.number);
        EXPECT_EQ(found.own_mail, c.own != 0);
    }
}

// The BBS answers "V n" with `reply` and its prompt.
void bbs_answers(const std::vector<std::string>& reply) { read_fixture::bbs_answers("V ", reply, kPrompt); }

// Own mail that FBB 7 lists as read ('Y' in "PYL" at column 7) and that
// was stored is not read again; unread own mail is.
TEST(FetchFbb7, OwnMailStatusAtItsColumn) {
    setup(0);
    lists.control_record.list_layout = LIST_LAYOUT_FBB7;
    // Message 102 is known as stored before either download, so the status letter is the only
    // difference between the two calls below.
    ASSERT_EQ(stored_add("TE1ST", 102, nullptr, 0, nullptr), RC_OK);
    bbs_answers({"x"});
    // download_message() writes into the line it is given, so it gets a slot of its own and not
    // the shared constant.
    slot_text read(k102Read);
    EXPECT_EQ(download_message(read.text, 'E'), RC_NOT_SELECTED);
    // The refusal is decided from the list line alone; no read command goes out to the BBS.
    EXPECT_TRUE(peer::commands().empty());
    slot_text unread(k102);
    EXPECT_EQ(download_message(unread.text, 'E'), RC_OK);
    // The line that was skipped is marked as done too, just like one that was read.
    EXPECT_EQ(read.text[0], '%');
    EXPECT_EQ(totals.own_mail_count, 2);  // the stored one counts: KM may kill it
}

// ---- read answers to records

const std::string kR101 = "R:010305/0907i 101@ TE1ST [BOXGET V1.45 DUMMY]\r\n";

// Builds the ten lines before the text: seven header fields, a blank line, the read note and
// another blank line. The case without a note takes the first eight, up to and including the first
// blank line, so a change to the order or count here affects it.
std::vector<std::string> fbb7_head(const std::string& from, const std::string& to, const std::string& bid,
                                   const std::string& number, const std::string& subject) {
    return {"From        : " + from,
            "To          : " + to,
            "Type/Status : PN",
            "Date/Time   : 20-Dec-26 05:35",
            "BID (MID)   : " + bid,
            "Message #   : " + number,
            "Subject     : " + subject,
            "",
            "(This message has been read 1   times so far in this BBS).",
            ""};
}

struct read_case {
    const char* name;
    std::string line;
    std::vector<std::string> reply;
    std::string header;  // the record is the header, the text and "/ex"
    std::string text;    // its bytes are what the message counts
};

// The expected text leaves out the header, the note, one blank line before the trailer, the
// trailer and whatever follows it. With "73", three blank lines and the trailer, two blank lines
// stay: "73\r\n\r\n\r\n". Number 1011 begins with 101, so the trailer test must compare the whole
// number. An error reply has no header fields, so the addresses and subject come from the list
// line and no "$" part is written.
TEST(FetchFbb7, ReadAnswersToRecords) {
    const std::string trailer101 = "         --- End of message#: 101 from DK2XYZ to DL1ABC ---";
    // The lines FBB sends between the trailer and the prompt. None of them may reach the record.
    const std::vector<std::string> after = {"", "", "You have 2 new (unread) message(s).", ""};
    const std::vector<std::string> head101 = fbb7_head("DK2XYZ", "DL1ABC", "4711_DK2XYZ", "101", "Meeting on Saturday");
    // The start of the record as built from the answer's header: addresses and BID, the subject,
    // then the program's own R: line.
    const std::string s101 = "S DL1ABC < DK2XYZ $4711_DK2XYZ\r\nMeeting on Saturday\r\n" + kR101;
    // An R: line that arrives inside the message belongs to the text: it is kept and its bytes are
    // counted.
    const std::string r_line = "R:261219/1200Z @:DK2XYZ.#BLN.DEU.EU #:4711 [Berlin] $:4711_DK2XYZ";
    const std::vector<read_case> cases = {
        {"the capture's V 101", k101,
         head101 +
             std::vector<std::string>{r_line, "", "Hi Hans,", "see you on Saturday at the club station.", "",
                                      "73 Klaus", "", trailer101} +
             after,
         s101, r_line + "\r\n\r\nHi Hans,\r\nsee you on Saturday at the club station.\r\n\r\n73 Klaus\r\n"},
        {"route, padded To, last unread: one blank before the prompt", k104,
         fbb7_head("DK2XYZ", "ALL@WW      ", "TST0001", "104", "Test bulletin to all") +
             std::vector<std::string>{"This is a test bulletin.", "",
                                      "         --- End of message#: 104 from DK2XYZ to ALL ---", ""},
         "S ALL @ WW < DK2XYZ $TST0001\r\nTest bulletin to all\r\nR:010305/0907i 104@ TE1ST [BOXGET V1.45 DUMMY]\r\n",
         "This is a test bulletin.\r\n"},
        {"text ending in blank lines keeps them", k101,
         head101 + std::vector<std::string>{"73", "", "", "", trailer101} + after, s101, "73\r\n\r\n\r\n"},
        {"a trailer of another message is text", k101,
         head101 + std::vector<std::string>{"", "   --- End of message#: 1011 from X to Y ---", "", trailer101}, s101,
         "\r\n   --- End of message#: 1011 from X to Y ---\r\n"},
        {"no note: the text starts after the blank lines", k101,
         std::vector<std::string>(head101.begin(), head101.begin() + 8) + std::vector<std::string>{"text", trailer101},
         s101, "text\r\n"},
        {"empty BID and subject", k101,
         fbb7_head("DK2XYZ", "DL1ABC", "", "101", "") + std::vector<std::string>{"text", "", trailer101},
         "S DL1ABC < DK2XYZ\r\n\r\n" + kR101, "text\r\n"},
        // Numbers past 16 bits: the trailer is still known by the message's number.
        {"message 70001", "70001  PN     127 DL1ABC        DK2XYZ 1220/0535 Meeting on Saturday\n",
         fbb7_head("DK2XYZ", "DL1ABC", "4711_DK2XYZ", "70001", "Meeting on Saturday") +
             std::vector<std::string>{"text", "", "         --- End of message#: 70001 from DK2XYZ to DL1ABC ---"} +
             after,
         "S DL1ABC < DK2XYZ $4711_DK2XYZ\r\nMeeting on Saturday\r\nR:010305/0907i 70001@ TE1ST [BOXGET V1.45 "
         "DUMMY]\r\n",
         "text\r\n"},
        {"message 4294967295", "4294967295 PN     127 DL1ABC        DK2XYZ 1220/0535 Meeting\n",
         fbb7_head("DK2XYZ", "DL1ABC", "4711_DK2XYZ", "4294967295", "Meeting") +
             std::vector<std::string>{"text", "", "  --- End of message#: 4294967295 from DK2XYZ to DL1ABC ---"} +
             after,
         "S DL1ABC < DK2XYZ $4711_DK2XYZ\r\nMeeting\r\nR:010305/0907i 4294967295@ TE1ST [BOXGET V1.45 DUMMY]\r\n",
         "text\r\n"},
        {"error reply: header from the list line",
         k103,
         {"*** Error : Message #103 does not exist.", "", "You have 3 new (unread) message(s).", ""},
         "S DK2XYZ < TE1ST\r\nPrivate for someone else\r\nR:010305/0907i 103@ TE1ST [BOXGET V1.45 DUMMY]\r\n",
         "*** Error : Message #103 does not exist.\r\n"},
        {"error reply, line with a route",
         k105,
         {"*** Error : Message #105 does not exist.", ""},
         "S LINUX @ EU < OE3ABC\r\nLinux kernel news\r\nR:010305/0907i 105@ TE1ST [BOXGET V1.45 DUMMY]\r\n",
         "*** Error : Message #105 does not exist.\r\n"},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup();
        lists.control_record.list_layout = LIST_LAYOUT_FBB7;
        // Selects every line whatever its columns hold. Message 4294967295 needs this, as its ten
        // digits push the later fields four columns to the right.
        set_rules({{'R', "*", "*", "*"}});
        bbs_answers(c.reply);
        slot_text slot(c.line);
        EXPECT_EQ(download_message(slot.text, 'R'), RC_OK);
        EXPECT_EQ(slot.text[0], '%');
        // A missing file becomes an empty string, so the comparison fails with a readable message
        // and nothing is thrown.
        EXPECT_EQ(fake::fs_get(mbx_name).value_or(""), c.header + c.text + "/ex\r\n");
        // Only the text counts, not the header or "/ex": the text "text\r\n" adds 6 bytes.
        EXPECT_EQ(totals.total_bytes, static_cast<int32_t>(c.text.size()));
    }
}

// Without the MBX file a message file holds the answer as the BBS sent it.
TEST(FetchFbb7, OwnFileKeepsTheAnswerAsSent) {
    setup(0);
    lists.control_record.list_layout = LIST_LAYOUT_FBB7;
    const std::vector<std::string> reply =
        fbb7_head("DK2XYZ", "DL1ABC", "4711_DK2XYZ", "101", "Hi") +
        std::vector<std::string>{"text", "", "         --- End of message#: 101 from DK2XYZ to DL1ABC ---", ""};
    bbs_answers(reply);
    slot_text slot(k101);
    ASSERT_EQ(download_message(slot.text, 'E'), RC_OK);
    std::string expected;
    // Header, note, trailer and the last blank line are all expected, each with CR LF. The prompt
    // is not part of the file.
    for (const std::string& line : reply) expected += line + "\r\n";
    EXPECT_EQ(fake::fs_get("Mail/101"), expected);
}

}  // namespace
