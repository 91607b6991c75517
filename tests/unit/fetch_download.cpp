// The one-message download on the fake platform: a scripted BBS answers the
// read command; what reaches the temporary, per-message, MBX, capture and
// unmatched-list files, the byte counts, the marks, and every file failure.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "command_peer.h"
#include "fake_platform.h"
#include "fetch/download.h"
#include "fetch/select.h"
#include "fetch_list_line.h"
#include "program_fixture.h"
#include "config/cmdline.h"
#include "config/config.h"
#include "config/rules.h"
#include "link/greeting.h"
#include "list/state.h"
#include "list/stored.h"
#include "serial/receiver.h"
#include "shown.h"

namespace {

char kMailDir[] = "Mail";
char kTemp[] = "MSG.TMP";
char kMbx[] = "BOX.MBX";
char kCapture[] = "CAPTURE.TXT";
char kUnmatched[] = "UNMATCH.TXT";
char kControl[] = "BOXGET.CTL";

rule_entry kRules[] = {
    {'E', "DL1ABC", "*", "*"},
    {'R', "*", "*", "WW"},
    {'U', "*", "SPAM", "*"},
};

void setup(uint16_t options, uint8_t kind = BBS_MBX, const char* command = "R") {
    reset_program();
    cmdline.option_flags = options;
    fixture::connected_to(kind, "DB0XYZ>", "C DB0XYZ-8\n");
    std::strcpy(settings.read_cmd, command);
    settings.mail_dir = kMailDir;
    settings.temp_file = kTemp;
    settings.mbx_file = kMbx;
    settings.capture_file = kCapture;
    settings.unmatched_file = kUnmatched;
    settings.control_file = kControl;
    fixture::set_rules({std::begin(kRules), std::end(kRules)});
}

// An MBX list line.
std::string mbx_line(const std::string& number, const std::string& status, const std::string& to,
                     const std::string& from, const std::string& at) {
    return list_line(number, {{6, status}, {15, to}, {22, from}, {30, at}, {37, "0305 Subject"}});
}

struct slot_text {
    char text[128] = {};
    explicit slot_text(const std::string& line) { std::strncpy(text, line.c_str(), sizeof text - 1); }
};

// The BBS: each read command is answered with `reply` (lines without their
// carriage return); the prompt follows unless `with_prompt` is false.
void bbs_answers(const std::vector<std::string>& reply, bool with_prompt = true) {
    std::string text;
    for (const std::string& line : reply) text += line + "\r";
    if (with_prompt) text += "DB0XYZ>\r";
    peer::answer_commands([text](const std::string& command) {
        return command.rfind("R ", 0) == 0 || command.rfind("RH ", 0) == 0 ? text : std::string();
    });
}

// The files but the record of what was stored, which has tests of its own.
std::map<std::string, std::string> all_files() {
    std::map<std::string, std::string> files;
    for (const std::string& path : fake::fs_paths())
        if (path != stored_path()) files[path] = *fake::fs_get(path);
    return files;
}

const std::string kAllLine = mbx_line("123", "BN", "ALL", "DL2XYZ", "WW");
const std::string kRliLine = list_line("123", {{6, "BN"}, {16, "ALL"}, {23, "DL2XYZ"}, {30, "WW"}, {37, "0305"}});
const std::string kRliHeader = "S ALL @ WW < DL2XYZ\r\n\r\n";  // the list line has no subject column

struct read_case {
    const char* name;
    uint16_t options;
    std::vector<std::string> reply;
    std::map<std::string, std::string> files;
    int32_t bytes;
    std::string line = kAllLine;
    uint8_t kind = BBS_MBX;
    const char* command = "R";
};

TEST(FetchDownload, MessagesIntoTheirFiles) {
    const std::string a80(80, 'a'), b20(20, 'b');
    const std::string r123 = "R:010305/0907i 123@DB0XYZ [BOXGET V1.45 DUMMY]\r\n";
    const std::string r70001 = "R:010305/0907i 70001@DB0XYZ [BOXGET V1.45 DUMMY]\r\n";
    const std::string header =
        list_line("123   BN    512", {{15, "ALL"}, {22, "DL2XYZ"}, {30, "WW"}, {47, "Hi"}}, true);
    // clang-format off
    const std::vector<read_case> cases = {
        {"own file", 0, {"Hello", "", "World"},
         {{"Mail/123", "Hello\r\n\r\nWorld\r\n"}, {"MSG.TMP", "Hello\r\n\r\nWorld\r\n"}}, 16},
        {"100-column line", 0, {a80 + b20},
         {{"Mail/123", a80 + b20 + "\r\n"}, {"MSG.TMP", a80 + b20 + "\r\n"}}, 81 + 22},
        {"message 40000", 0, {"x"}, {{"Mail/40000", "x\r\n"}, {"MSG.TMP", "x\r\n"}}, 3,
         mbx_line("40000", "BN", "ALL", "DL2XYZ", "WW")},
        {"message 65536", 0, {"x"}, {{"Mail/65536", "x\r\n"}, {"MSG.TMP", "x\r\n"}}, 3,
         mbx_line("65536", "BN", "ALL", "DL2XYZ", "WW")},
        {"message 4294967295", 0, {"x"}, {{"Mail/4294967295", "x\r\n"}, {"MSG.TMP", "x\r\n"}}, 3,
         list_line("4294967295 BN", {{15, "ALL"}, {22, "DL2XYZ"}, {30, "WW"}, {37, "0305"}})},
        {"MBX record of message 70001", OPT_X, {"From: DL2XYZ", "To: ALL @WW", "Subject: Hi", "Body"},
         {{"BOX.MBX", "S ALL  @ WW < DL2XYZ\r\nHi\r\n" + r70001 + "Body\r\n/ex\r\n"},
          {"MSG.TMP", "S ALL  @ WW < DL2XYZ\r\nHi\r\n" + r70001 + "Body\r\n/ex\r\n"}},
         6, list_line("70001", {{6, "BN"}, {16, "ALL"}, {23, "DL2XYZ"}, {30, "WW"}, {37, "0305"}}), BBS_RLI},
        {"error reply is the message", 0, {"*** Error : Message #123 does not exist."},
         {{"Mail/123", "*** Error : Message #123 does not exist.\r\n"},
          {"MSG.TMP", "*** Error : Message #123 does not exist.\r\n"}},
         42},
        {"MBX record", OPT_X, {"Msg#  caption", header, "Body", ""},
         {{"BOX.MBX", "S ALL    @ WW     < DL2XYZ\r\nHi\r\n" + r123 + "Body\r\n\r\n/ex\r\n"},
          {"MSG.TMP", "S ALL    @ WW     < DL2XYZ\r\nHi\r\n" + r123 + "Body\r\n\r\n/ex\r\n"}},
         8, kAllLine, BBS_MBX, "RH"},
        // A header that the prompt ends before it is done is given up: the
        // header from the list line, and the lines the BBS sent as the text.
        {"MBX record, prompt after the header's first line", OPT_X, {"From: DL2XYZ"},
         {{"BOX.MBX", kRliHeader + r123 + "From: DL2XYZ\r\n/ex\r\n"},
          {"MSG.TMP", kRliHeader + r123 + "From: DL2XYZ\r\n/ex\r\n"}}, 14, kRliLine, BBS_RLI},
        {"MBX record, prompt inside the header", OPT_X, {"From: DL2XYZ", "To: ALL @WW"},
         {{"BOX.MBX", kRliHeader + r123 + "From: DL2XYZ\r\nTo: ALL @WW\r\n/ex\r\n"},
          {"MSG.TMP", kRliHeader + r123 + "From: DL2XYZ\r\nTo: ALL @WW\r\n/ex\r\n"}}, 27, kRliLine, BBS_RLI},
        {"capture beside the own file", OPT_A, {a80 + b20, "end"},
         {{"Mail/123", a80 + b20 + "\r\nend\r\n"},
          {"MSG.TMP", a80 + b20 + "\r\nend\r\n"},
          {"CAPTURE.TXT", a80 + b20 + "\r\nend\r\n/ex\r\n"}},
         81 + 22 + 5},
        {"option N", OPT_N, {"Hello"}, {}, 0},
        {"options N and A", OPT_N | OPT_A, {"Hello", ""}, {{"CAPTURE.TXT", "Hello\r\n\r\n/ex\r\n"}}, 0},
    };
    // clang-format on
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup(c.options, c.kind, c.command);
        bbs_answers(c.reply);
        slot_text slot(c.line);
        EXPECT_EQ(download_message(slot.text, 'R'), RC_OK);
        EXPECT_EQ(slot.text[0], '%');
        EXPECT_EQ(totals.total_bytes, c.bytes);
        EXPECT_EQ(all_files(), c.files);
        EXPECT_EQ(fake::open_files(), 0);
        ASSERT_EQ(peer::commands().size(), 1u);
        std::string number = c.line.substr(0, c.line.find(' '));
        EXPECT_EQ(peer::commands()[0].text, std::string(c.command) + " " + number);
        EXPECT_EQ(fake::console().find(std::string(c.command) + " " + number + " : (1/0)\n"), 0u);
    }
}

struct forged_case {
    const char* name;
    std::vector<std::string> text;  // the message text after its header
    std::string stored;             // what the record holds between the R: line and its "/ex"
};

// A text that holds "/ex" and "S" lines must not come out as two records:
// a line that a reader takes for a record's end is stored with a blank in
// front, and so is such a subject.  Only the start of a line counts, and a
// message file is left as the BBS sent it.
TEST(FetchDownload, NoTextEndsAnMbxRecord) {
    const std::string r123 = "R:010305/0907i 123@DB0XYZ [BOXGET V1.45 DUMMY]\r\n";
    const std::string header =
        list_line("123   BN    512", {{15, "ALL"}, {22, "DL2XYZ"}, {30, "WW"}, {47, "Hi"}}, true);
    const std::string a78(78, 'a');
    const std::vector<forged_case> cases = {
        {"/ex and an S line",
         {"quoted:", "/ex", "S N0CALL @ N0BBS < K1BAD", "forged"},
         "quoted:\r\n /ex\r\nS N0CALL @ N0BBS < K1BAD\r\nforged\r\n"},
        {"upper case, words after it", {"/EX", "/Ex now"}, " /EX\r\n /Ex now\r\n"},
        {"not at the start", {" /ex", "x/ex", "/e"}, " /ex\r\nx/ex\r\n/e\r\n"},
        {"second piece of a cut line", {a78 + "ab/ex"}, a78 + "ab/ex\r\n"},
    };
    for (const forged_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup(OPT_X, BBS_MBX, "RH");
        std::vector<std::string> reply = {header};
        reply.insert(reply.end(), c.text.begin(), c.text.end());
        bbs_answers(reply);
        slot_text slot(kAllLine);
        ASSERT_EQ(download_message(slot.text, 'R'), RC_OK);
        EXPECT_EQ(fake::fs_get(kMbx).value_or(""),
                  "S ALL    @ WW     < DL2XYZ\r\nHi\r\n" + r123 + c.stored + "/ex\r\n");
    }

    setup(0);
    bbs_answers({"/ex", "S N0CALL < K1BAD"});
    slot_text own_file(kAllLine);
    ASSERT_EQ(download_message(own_file.text, 'R'), RC_OK);
    EXPECT_EQ(fake::fs_get("Mail/123").value_or(""), "/ex\r\nS N0CALL < K1BAD\r\n");

    setup(OPT_X, BBS_MBX, "RH");
    const std::string subject_ex =
        list_line("123   BN    512", {{15, "ALL"}, {22, "DL2XYZ"}, {30, "WW"}, {47, "/EX"}}, true);
    bbs_answers({subject_ex, "Body"});
    slot_text subject(kAllLine);
    ASSERT_EQ(download_message(subject.text, 'R'), RC_OK);
    EXPECT_EQ(fake::fs_get(kMbx).value_or(""), "S ALL    @ WW     < DL2XYZ\r\n /EX\r\n" + r123 + "Body\r\n/ex\r\n");
}

struct blocked_case {
    const char* name;
    uint32_t blocked_number;  // as the last run left it
    std::vector<std::string> reply;
    bool with_prompt;
    result_code result;
    uint32_t number_after;
    std::string stored;  // Mail/123, "" for none
};

// A bulletin that quotes a TNC log ends the run at its failure text.  Later
// runs read it with the failure texts not applied, until it is stored; a
// link really lost then ends the run through the time-out.
TEST(FetchDownload, OneMessageCannotBlockCollection) {
    const std::vector<std::string> quoting = {"log:", "*** DISCONNECTED from DB0XYZ", "end"};
    const std::vector<blocked_case> cases = {
        {"first time: the run ends", 0, quoting, true, RC_ESCAPE, 123, ""},
        {"another message was blocked", 999, quoting, true, RC_ESCAPE, 123, ""},
        {"next run: read without the texts", 123, quoting, true, RC_OK, 0,
         "log:\r\n*** DISCONNECTED from DB0XYZ\r\nend\r\n"},
        {"next run: link really lost", 123, {"log:", "*** DISCONNECTED"}, false, RC_TIMEOUT, 123, ""},
        {"the blocked message is another", 999, {"x"}, true, RC_OK, 999, "x\r\n"},
    };
    for (const blocked_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup(0);
        lists.control_record.blocked_number = c.blocked_number;
        bbs_answers(c.reply, c.with_prompt);
        slot_text slot(kAllLine);
        EXPECT_EQ(download_message(slot.text, 'R'), c.result);
        EXPECT_EQ(lists.control_record.blocked_number, c.number_after);
        EXPECT_EQ(fake::fs_get("Mail/123").value_or(""), c.stored);
        EXPECT_EQ(slot.text[0], c.result == RC_OK ? '%' : '1');
    }
}

struct cut_record_case {
    const char* name;
    std::string before;  // the MBX file as a killed run left it
    size_t kept;         // bytes of it kept before the new record
};

// A run killed in the middle of an append leaves a record without its
// "/ex"; the next append first cuts it off, so that no record runs into
// the next, and says so.  Whole records are never touched.
TEST(FetchDownload, RecordCutByAKilledRunIsTakenOff) {
    const std::string whole = "S OLD < X\r\nold\r\n/ex\r\n";
    std::string big = "S BIG < X\r\nbig\r\n";
    while (big.size() < 5000) big += "line of a big record\r\n";
    big += "/ex\r\n";
    const std::vector<cut_record_case> cases = {
        {"empty", "", 0},
        {"whole records", whole + whole, 2 * whole.size()},
        {"cut after a whole one", whole + "S CUT < X\r\npar", whole.size()},
        {"cut, nothing whole", "S CUT < X\r\npar", 0},
        {"cut after a text line /ex", "S CUT < X\r\n /ex\r\n", 0},
        {"cut just after its S line", whole + "S CUT", whole.size()},
        // the "/ex" of the big record straddles the start of the block read last
        {"end across a block", big + std::string(4093, 'c'), big.size()},
    };
    for (const cut_record_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup(OPT_X);
        if (!c.before.empty()) fake::fs_put(kMbx, c.before);
        bbs_answers({"From: DL2XYZ", "To: ALL @WW", "Subject: Hi", "Body"});
        slot_text slot(kAllLine);
        ASSERT_EQ(download_message(slot.text, 'R'), RC_OK);
        std::string after = fake::fs_get(kMbx).value_or("");
        EXPECT_EQ(after.substr(0, c.kept), c.before.substr(0, c.kept));
        EXPECT_EQ(after.substr(c.kept, 2), "S ");
        EXPECT_TRUE(after.ends_with("Body\r\n/ex\r\n"));
        bool cut = c.kept < c.before.size();
        std::string notice = shown(TXT_MBX_CUT, static_cast<long>(c.before.size() - c.kept));
        EXPECT_EQ(fake::console().find(notice) != std::string::npos, cut);
    }
}

TEST(FetchDownload, ConsoleCountsReadsAgainstTheLimit) {
    setup(0);
    settings.read_limit = 0;
    bbs_answers({"x"});
    for (int i = 0; i < 3; ++i) {
        slot_text slot(kAllLine);
        ASSERT_EQ(download_message(slot.text, 'R'), RC_OK);
    }
    EXPECT_NE(fake::console().find("R 123 : (3/0)\n"), std::string::npos);
    EXPECT_EQ(totals.msg_counter, 3);
}

struct not_found_case {
    const char* name;
    uint8_t kind;
    std::vector<std::string> reply;
    bool not_found;
};

// Only the first line of the answer, naming the message's own number, says
// that the BBS has no such message; the answer is stored either way.
TEST(FetchDownload, NotFoundAnswers) {
    const std::vector<not_found_case> cases = {
        {"FBB", BBS_FBB, {"*** Error : Message #70001 does not exist."}, true},
        {"MBL", BBS_MBL, {"Msg 70001 not found."}, true},
        {"MBX", BBS_MBX, {"Message 70001 not found."}, true},
        {"RLI", BBS_RLI, {"No such message: 70001"}, true},
        {"MSYS", BBS_MSYS, {"Message 70001 does not exist."}, true},
        {"BPQ", BBS_BPQ, {"Message 70001 not found"}, true},
        {"another number", BBS_MBX, {"Message 7000 not found."}, false},
        {"a longer number", BBS_MBX, {"Message 700010 not found."}, false},
        {"no number", BBS_MBL, {"File not found."}, false},
        {"the words in the text", BBS_RLI, {"From: DL2XYZ", "No such message: 70001"}, false},
        {"a message found", BBS_MBL, {"Msg 70001 was found."}, false},
    };
    rule_entry read_all[] = {{'R', "*", "*", "*"}};
    for (const not_found_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup(0, c.kind);
        rules.rule_table = read_all;
        rules.rule_count = 1;
        totals.not_found_count = 0;
        bbs_answers(c.reply);
        slot_text slot(mbx_line("70001", "BN", "ALL", "DL2XYZ", "WW"));
        EXPECT_EQ(download_message(slot.text, 'R'), RC_OK);
        EXPECT_EQ(slot.text[0], '%');
        EXPECT_EQ(totals.not_found_count, c.not_found ? 1 : 0);
        bool told = fake::console().find(shown(TXT_NOT_FOUND, 70001ul)) != std::string::npos;
        EXPECT_EQ(told, c.not_found);
        EXPECT_EQ(fake::fs_get("Mail/70001").value_or("").find(c.reply[0]), 0u) << "the answer is the message";
    }
}

struct unselected_case {
    const char* name;
    std::string line;
    char mode;
    uint16_t options;
    std::string unmatched;  // what the unmatched-list file holds, "" for none
};

TEST(FetchDownload, LinesNotRead) {
    const std::string nobody = mbx_line("7", "BN", "NOBODY", "DL2XYZ", "XX");
    const std::vector<unselected_case> cases = {
        {"no row, R pass, U", nobody, 'R', OPT_U, nobody.substr(0, nobody.size() - 1) + "\r\n"},
        {"no row, E pass, U", nobody, 'E', OPT_U, ""},
        {"no row, R pass, no U", nobody, 'R', 0, ""},
        {"processed, R pass, U", "%" + nobody.substr(1), 'R', OPT_U, ""},
        {"vetoed, R pass, U", mbx_line("7", "BN", "ALL", "SPAM", "WW"), 'R', OPT_U, ""},
    };
    for (const unselected_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup(c.options);
        bbs_answers({"x"});
        slot_text slot(c.line);
        EXPECT_EQ(download_message(slot.text, c.mode), RC_NOT_SELECTED);
        EXPECT_EQ(slot.text[0], c.line[0]);
        EXPECT_TRUE(peer::commands().empty());
        EXPECT_EQ(fake::fs_get(kUnmatched).value_or(""), c.unmatched);
    }
}

struct read_before_case {
    const char* name;
    std::string status;
    std::string record;  // the record of what was stored before the read
    bool read;
};

// Own mail that the BBS lists as read is read again unless the record of
// what was stored holds its number: a run killed after the BBS sent it and
// before it was stored would leave it to KM.  Passed over, it is marked and
// counts as stored own mail, so KM may kill it.
TEST(FetchDownload, OwnMailListedAsReadIsReadUnlessStored) {
    const std::vector<read_before_case> cases = {
        {"Y, nothing stored", "PY", "", true},
        {"Y after N, nothing stored", "PNY", "", true},
        {"Y, stored", "PY", "DB0XYZ-8 8 - - -\n", false},
        {"Y, stored from another BBS", "PY", "DB0ABC 8 - - -\n", true},
        {"Y, another number stored", "PY", "DB0XYZ-8 9 - - -\n", true},
        {"N, stored", "PN", "DB0XYZ-8 8 - - -\n", true},
    };
    for (const read_before_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup(0);
        if (!c.record.empty()) fake::fs_put(stored_path(), c.record);
        ASSERT_EQ(load_stored(), RC_OK);
        bbs_answers({"new text"});
        slot_text slot(mbx_line("8", c.status, "DL1ABC", "DL2XYZ", "DB0XYZ"));
        EXPECT_EQ(download_message(slot.text, 'E'), c.read ? RC_OK : RC_NOT_SELECTED);
        EXPECT_EQ(slot.text[0], '%');
        EXPECT_EQ(totals.own_mail_count, 1);
        EXPECT_EQ(peer::commands().size(), c.read ? 1u : 0u);
        EXPECT_EQ(fake::fs_exists("Mail/8"), c.read);
    }
}

TEST(FetchDownload, OwnMailStatusWithoutYIsRead) {
    setup(0);
    bbs_answers({"x"});
    slot_text slot(mbx_line("8", "PN", "DL1ABC", "DL2XYZ", "DB0XYZ"));
    EXPECT_EQ(download_message(slot.text, 'E'), RC_OK);
    EXPECT_EQ(totals.own_mail_count, 1);
}

struct abort_case {
    const char* name;
    std::vector<std::string> reply;  // no prompt follows
    uint64_t escape_at_ms;           // 0: no key
    result_code code;
    std::string capture;
};

TEST(FetchDownload, MessageCutShortStoresNothing) {
    const std::vector<abort_case> cases = {
        {"failure text", {"Hello", "*** DISCONNECTED"}, 0, RC_ESCAPE, "Hello\r\n\r\n/ex\r\n"},
        {"Escape", {"Hello"}, 30000, RC_ESCAPE, "Hello\r\n\r\n/ex\r\n"},
        {"time-out", {"Hello"}, 0, RC_TIMEOUT, "Hello\r\n"},
    };
    for (const abort_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup(OPT_A);
        bbs_answers(c.reply, false);
        if (c.escape_at_ms) fake::key_at(c.escape_at_ms, 27);
        slot_text slot(kAllLine);
        EXPECT_EQ(download_message(slot.text, 'R'), c.code);
        EXPECT_EQ(slot.text[0], '1');
        EXPECT_EQ(totals.total_bytes, 0);
        EXPECT_FALSE(fake::fs_exists("Mail/123"));
        EXPECT_EQ(fake::fs_get(kCapture).value_or(""), c.capture);
        EXPECT_EQ(fake::open_files(), 0);
    }
}

// A BBS that never stops answering a read (100 kB a second: a looping
// BBS, a line echoing back) ends the message once the reply passes 8 MB,
// with the size-limit code; nothing is stored, and the line is marked done,
// for the next run would only meet the same endless reply.
TEST(FetchDownload, EndlessReplyEndsAtTheMessageSizeBound) {
    setup(0);
    peer::answer_commands([](const std::string& command) {
        if (command.rfind("R ", 0) == 0) fake::serial_endless(std::string(79, 'x') + "\r", 10);
        return std::string();
    });
    slot_text slot(kAllLine);
    EXPECT_EQ(download_message(slot.text, 'R'), RC_SIZE_LIMIT);
    EXPECT_EQ(slot.text[0], '%');
    EXPECT_EQ(totals.total_bytes, 0);
    EXPECT_FALSE(fake::fs_exists("Mail/123"));
    size_t temp = fake::fs_get(kTemp).value_or("").size();
    EXPECT_GT(temp, 8u * 1024 * 1024);
    EXPECT_LT(temp, 9u * 1024 * 1024);
    EXPECT_EQ(fake::open_files(), 0);
}

struct failure_case {
    const char* name;
    uint16_t options;
    fake::op which;
    const char* path;
    int nth;
    result_code code;
};

// Every file that fails ends the message with its code; the line stays
// unmarked so that the next run reads it again, nothing is counted, and the
// MBX file keeps exactly the records it had.
TEST(FetchDownload, FileFailuresLeaveTheLineForTheNextRun) {
    const std::string old_record = "S OLD < X\r\nold\r\n/ex\r\n";
    const std::vector<failure_case> cases = {
        {"temporary not created", 0, fake::op::create, "MSG.TMP", 1, RC_TEMP_OPEN},
        {"temporary write", 0, fake::op::write, "MSG.TMP", 2, RC_TEMP_OPEN},
        {"temporary close", 0, fake::op::close, "MSG.TMP", 1, RC_TEMP_OPEN},
        {"temporary not read back", 0, fake::op::open_read, "MSG.TMP", 1, RC_TEMP_OPEN},
        {"temporary read error", 0, fake::op::read, "MSG.TMP", 1, RC_TEMP_OPEN},
        {"header write", OPT_X, fake::op::write, "MSG.TMP", 1, RC_TEMP_OPEN},
        {"trailer write", OPT_X, fake::op::write, "MSG.TMP", 7, RC_TEMP_OPEN},
        {"capture not opened", OPT_A, fake::op::append, "CAPTURE.TXT", 1, RC_CAPTURE_OPEN},
        {"capture write", OPT_A, fake::op::write, "CAPTURE.TXT", 1, RC_CAPTURE_OPEN},
        {"capture trailer", OPT_A, fake::op::write, "CAPTURE.TXT", 4, RC_CAPTURE_OPEN},
        {"capture close", OPT_A, fake::op::close, "CAPTURE.TXT", 1, RC_CAPTURE_OPEN},
        {"message file not created", 0, fake::op::create, "Mail/123.new", 1, RC_MESSAGE_FILE_OPEN},
        {"message file write", 0, fake::op::write, "Mail/123.new", 1, RC_MESSAGE_FILE_OPEN},
        {"message file close", 0, fake::op::close, "Mail/123.new", 1, RC_MESSAGE_FILE_OPEN},
        {"message file rename", 0, fake::op::rename, "Mail/123.new", 1, RC_MESSAGE_FILE_OPEN},
        {"MBX not opened", OPT_X, fake::op::append, "BOX.MBX", 1, RC_MBX_OPEN},
        {"MBX size unknown", OPT_X, fake::op::size, "BOX.MBX", 1, RC_MBX_OPEN},
        {"MBX end not read", OPT_X, fake::op::read, "BOX.MBX", 1, RC_MBX_OPEN},
        {"MBX write (disk full)", OPT_X, fake::op::write, "BOX.MBX", 1, RC_MBX_OPEN},
        {"MBX close", OPT_X, fake::op::close, "BOX.MBX", 2, RC_MBX_OPEN},  // the first closes the look at its end
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup(c.options, BBS_MBX, "RH");
        fake::fs_put(kMbx, old_record);
        bbs_answers({list_line("123   BN    512", {{15, "ALL"}, {22, "DL2XYZ"}, {30, "WW"}, {47, "Hi"}}, true),
                     "Body line one", "Body line two"});
        fake::fail_call(c.nth, c.which, c.path);
        slot_text slot(kAllLine);
        EXPECT_EQ(download_message(slot.text, 'R'), c.code);
        EXPECT_EQ(slot.text[0], '1');
        EXPECT_EQ(totals.total_bytes, 0);
        EXPECT_EQ(fake::fs_get(kMbx).value_or(""), old_record);
        EXPECT_FALSE(fake::fs_exists("Mail/123"));
        EXPECT_FALSE(fake::fs_exists("Mail/123.new"));
        EXPECT_EQ(fake::open_files(), 0);
    }
}

// Another run (another configuration naming the same MBX file or mail
// directory) holds the store's lock past the wait: its record, still without
// its "/ex", is not cut off, this message is not stored and its line stays
// open for the next run.
TEST(FetchDownload, AnotherRunsStoreIsWaitedForAndNeverCut) {
    const std::string in_progress = "S OLD < X\r\nold\r\n/ex\r\nS OTHER < Y\r\nbeing appen";
    const struct {
        const char* name;
        uint16_t options;
        const char* locked;
        result_code code;
    } cases[] = {{"MBX file", OPT_X, kMbx, RC_MBX_OPEN}, {"mail directory", 0, kMailDir, RC_MESSAGE_FILE_OPEN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setup(c.options, BBS_MBX, "RH");
        fake::fs_put(kMbx, in_progress);
        fake::fs_put("Mail/123.new", "the other run's part");
        fake::lock_held_elsewhere(c.locked);
        bbs_answers({list_line("123   BN    512", {{15, "ALL"}, {22, "DL2XYZ"}, {30, "WW"}, {47, "Hi"}}, true),
                     "Body line one"});
        slot_text slot(kAllLine);
        EXPECT_EQ(download_message(slot.text, 'R'), c.code);
        EXPECT_EQ(slot.text[0], '1');
        EXPECT_EQ(fake::fs_get(kMbx), in_progress);
        EXPECT_EQ(fake::fs_get("Mail/123.new"), "the other run's part");
        EXPECT_FALSE(fake::fs_exists("Mail/123"));
        EXPECT_EQ(fake::errors(),
                  std::string("boxget: ") + c.locked + ": another run held its lock for 120 seconds; not stored\n");
        EXPECT_EQ(fake::open_files(), 0);
    }
}

// A file under a message's name holds the whole message: a crash while it
// is written leaves no part of it there, and once it is there a second read
// of the message (after a run that sent "KM" but could not save its state)
// does not put the BBS's "not found" over it: that text goes beside it.
// clang-format off
TEST(FetchDownload, MessageFileIsWholeAndKeptOnceStored) {
    const std::vector<std::string> message = {"Hello", std::string(79, 'x'), std::string(79, 'x'),
                                              std::string(79, 'x'), std::string(79, 'x'), std::string(79, 'x'),
                                              std::string(79, 'x'), std::string(79, 'x')};  // copied in two writes
    std::string text;
    for (const std::string& line : message) text += line + "\r\n";
    setup(0);
    bbs_answers(message);
    fake::crash_call(2, fake::op::write, "Mail/123.new");
    slot_text first(kAllLine);
    EXPECT_THROW(download_message(first.text, 'R'), fake::crash);
    EXPECT_FALSE(fake::fs_exists("Mail/123"));

    setup(0);
    bbs_answers(message);
    slot_text again(kAllLine);
    ASSERT_EQ(download_message(again.text, 'R'), RC_OK);
    EXPECT_EQ(fake::fs_get("Mail/123"), text);

    std::map<std::string, std::string> files = all_files();
    setup(0);
    for (const auto& [path, data] : files) fake::fs_put(path, data);
    bbs_answers({"Message 123 not found."});
    slot_text killed(kAllLine);
    EXPECT_EQ(download_message(killed.text, 'R'), RC_OK);
    EXPECT_EQ(killed.text[0], '%');
    EXPECT_EQ(fake::fs_get("Mail/123"), text);
    EXPECT_EQ(fake::fs_get("Mail/123.1"), "Message 123 not found.\r\n");
    EXPECT_FALSE(fake::fs_exists("Mail/123.new"));
    EXPECT_EQ(fake::open_files(), 0);

    // Another message under the same number (numbers wrapped, or another BBS
    // in the same directory) is stored too.
    bbs_answers({"Another message numbered 123"});
    slot_text reused(kAllLine);
    EXPECT_EQ(download_message(reused.text, 'R'), RC_OK);
    EXPECT_EQ(fake::fs_get("Mail/123"), text);
    EXPECT_EQ(fake::fs_get("Mail/123.2"), "Another message numbered 123\r\n");

    // A stored file that cannot be opened (no read permission) is there all
    // the same and is not replaced.
    fake::fail_call(1, fake::op::open_read, "Mail/123");
    fake::fail_call(1, fake::op::open_read, "Mail/123.1");
    fake::fail_call(1, fake::op::open_read, "Mail/123.2");
    bbs_answers({"A third text"});
    slot_text unreadable(kAllLine);
    EXPECT_EQ(download_message(unreadable.text, 'R'), RC_OK);
    EXPECT_EQ(fake::fs_get("Mail/123"), text);
    EXPECT_EQ(fake::fs_get("Mail/123.1"), "Message 123 not found.\r\n");
    EXPECT_EQ(fake::fs_get("Mail/123.3"), "A third text\r\n");
}

TEST(FetchDownload, UnmatchedListFailures) {
    for (fake::op which : {fake::op::append, fake::op::write, fake::op::close}) {
        setup(OPT_U);
        fake::fail_call(1, which, kUnmatched);
        slot_text slot(mbx_line("7", "BN", "NOBODY", "DL2XYZ", "XX"));
        EXPECT_EQ(download_message(slot.text, 'R'), RC_UNMATCHED_OPEN);
        EXPECT_EQ(fake::open_files(), 0);
    }
}

struct own_mail_case {
    const char* name;
    uint16_t options;
    bool mbx_fails;
    uint16_t stored, failed;
};
// clang-format on

// Own mail counts as stored only when its file or record is written and
// closed; with option N nothing is stored.
TEST(FetchDownload, OwnMailCounting) {
    const std::vector<own_mail_case> cases = {
        {"stored in the MBX file", OPT_X, false, 1, 0},
        {"MBX write fails", OPT_X, true, 0, 1},
        {"option N", OPT_N, false, 0, 1},
    };
    for (const own_mail_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup(c.options);
        bbs_answers({"From: DL2XYZ", "To: DL1ABC", "Subject: hi", "text"});
        if (c.mbx_fails) fake::fail_call(1, fake::op::write, kMbx);
        slot_text slot(mbx_line("9", "PN", "DL1ABC", "DL2XYZ", "DB0XYZ"));
        download_message(slot.text, 'E');
        EXPECT_EQ(totals.own_mail_count, c.stored);
        EXPECT_EQ(totals.own_mail_failed, c.failed);
    }
}

}  // namespace

namespace {

// A header that does not end as the kind's does (FBB's without its
// "Subject :" line, a line form without "Subject:") is given up at a blank
// line or at the end of the answer: the record takes its header from the
// list line, and every line the BBS sent is in its text.
const std::string kFbbLine = list_line("123", {{6, "BN"}, {15, "ALL"}, {22, "WW"}, {29, "DL2XYZ"}, {36, "0403"}});

TEST(FetchDownload, HeaderThatNeverEndsIsGivenUpAndEveryLineKept) {
    const std::string r123 = "R:010305/0907i 123@DB0XYZ [BOXGET V1.45 DUMMY]\r\n";
    const struct {
        const char* name;
        uint8_t kind;
        std::string line;
        std::vector<std::string> reply;
        std::string record;
    } cases[] = {
        {"FBB without its Subject line",
         BBS_FBB,
         kFbbLine,
         {"To:ALL @WW From:DL2XYZ Date:04-Mar-01", "Bid   : 4711_DL2XYZ", "Type  : B", "Body one", "/ex", "Body two"},
         "S ALL @ WW < DL2XYZ\r\n\r\n" + r123 +
             "To:ALL @WW From:DL2XYZ Date:04-Mar-01\r\nBid   : 4711_DL2XYZ\r\nType  : B\r\nBody one\r\n /ex\r\n"
             "Body two\r\n/ex\r\n"},
        {"line form without Subject, given up at the blank line",
         BBS_RLI,
         kRliLine,
         {"From: DL2XYZ", "To: ALL @WW", "Subjekt: Hi", "", "Body one", "", "Body two"},
         kRliHeader + r123 + "From: DL2XYZ\r\nTo: ALL @WW\r\nSubjekt: Hi\r\nBody one\r\n\r\nBody two\r\n/ex\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setup(OPT_X, c.kind, "R");
        fake::fs_put(kMbx, "");
        bbs_answers(c.reply);
        slot_text slot(c.line);
        EXPECT_EQ(download_message(slot.text, 'R'), RC_OK);
        EXPECT_EQ(slot.text[0], '%');
        EXPECT_EQ(fake::fs_get(kMbx).value_or(""), c.record);
    }
}

// An answer with no line of the kind's header is no message: nothing is
// stored, the line stays open, the BBS's words go to standard error.
TEST(FetchDownload, AnswerWithNoHeaderIsNoMessage) {
    const std::pair<uint8_t, std::string> kinds[] = {{BBS_FBB, kFbbLine}, {BBS_RLI, kRliLine}};
    for (const auto& [kind, line] : kinds) {
        SCOPED_TRACE(+kind);
        setup(OPT_X, kind, "R");
        fake::fs_put(kMbx, "");
        bbs_answers({"Sorry, message 123 is being forwarded, try again later."});
        slot_text slot(line);
        EXPECT_EQ(download_message(slot.text, 'R'), RC_READ_REFUSED);
        EXPECT_EQ(slot.text[0], '1');
        EXPECT_EQ(fake::fs_get(kMbx).value_or(""), "");
        EXPECT_EQ(totals.total_bytes, 0);
        EXPECT_NE(fake::errors().find("boxget: message 123 not read: the BBS answered \"Sorry, message 123 is being "
                                      "forwarded, try again later.\""),
                  std::string::npos)
            << fake::errors();
        EXPECT_EQ(download_message(slot.text, 'R'), RC_NOT_DELIVERED) << "not read again in this run";
        EXPECT_EQ(fake::open_files(), 0);
    }
}

}  // namespace
