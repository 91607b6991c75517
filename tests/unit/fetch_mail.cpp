// Messages read into a Maildir (-Xm) on the fake platform: the mail's bytes
// for each kind of header against a table, then the same mails in a real
// Maildir read back by Python's mailbox and email modules; the Message-ID,
// the charset decision and the Date: sources one by one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "command_peer.h"
#include "fake_platform.h"
#include "fetch/deliver.h"
#include "fetch/download.h"
#include "fetch/mail_message.h"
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

namespace fs = std::filesystem;

// The tests repeat this name as a literal, in "Mail/new/" in delivered() and in the directory
// checks, so it cannot be changed here alone.
char kMailDir[] = "Mail";
char kTemp[] = "MSG.TMP";
char kMbx[] = "BOX.MBX";

// The first letter is the one passed to download_message. Every message of the table is either for
// DL1ABC or carries the route WW, so one of the two rules takes it. A new case with another
// addressee and route needs a rule of its own.
rule_entry kRules[] = {
    {'E', "DL1ABC", "*", "*"},
    {'R', "*", "*", "WW"},
};

// The reset comes first, because everything after it is set on top of a fresh program. The table
// test expects exactly one mail after each case, so the reset must also leave no mail of the case
// before.
void setup(uint16_t options, uint8_t kind, const char* command, uint8_t layout) {
    reset_program();
    cmdline.option_flags = options;
    // The prompt is the same text that bbs_answers() puts at the end of a reply. The expected
    // mails name the BBS as DB0XYZ, without the -8 of the connect command.
    fixture::connected_to(kind, "DB0XYZ>", "C DB0XYZ-8\n");
    std::strcpy(settings.read_cmd, command);
    settings.mail_dir = kMailDir;
    settings.temp_file = kTemp;
    settings.mbx_file = kMbx;
    fixture::set_rules({std::begin(kRules), std::end(kRules)});
    lists.control_record.list_layout = layout;
}

// Sets one fixed reply for each command that starts with R or V, which covers the "R", "RH" and
// "V" of the table. Any other command gets an empty answer. The lambda holds its own copy of the
// text, since it is called after this function has returned.
void bbs_answers(const std::vector<std::string>& reply) {
    std::string text;
    // Lines end in CR as they come from the BBS, while the expected mails have LF, so the
    // conversion is tested along with the rest.
    for (const std::string& line : reply) text += line + "\r";
    text += "DB0XYZ>\r";
    peer::answer_commands([text](const std::string& command) {
        return command.rfind("R", 0) == 0 || command.rfind("V", 0) == 0 ? text : std::string();
    });
}

// The files in the Maildir's new/ directory of the fake.
std::vector<std::string> delivered() {
    std::vector<std::string> mails;
    // Files under tmp/ or cur/ do not count: a mail that was written but not moved into new/ shows
    // up as a missing one.
    for (const std::string& path : fake::fs_paths())
        if (path.rfind("Mail/new/", 0) == 0) mails.push_back(*fake::fs_get(path));
    return mails;
}

// The table fills this by position, so a field added or moved here shifts every entry. `line` must
// start with the message number followed by a blank, because the Python test takes the number from
// there as its key. `parsed` needs to list just the values worth checking, as fields left out of
// it are not compared by value.
struct mail_case {
    const char* name;
    uint8_t kind;
    const char* command;
    uint8_t layout;
    std::string line;
    std::vector<std::string> reply;
    std::string mail;  // "<ID>" stands for a Message-ID made from the text's sum
    // What Python's email module makes of the mail (UTF-8 texts).
    std::map<std::string, std::string> parsed;
};

// Five characters of two bytes each. The last one ends in 0x4D, an ASCII "M", so code that looks
// at single bytes would take half of it for plain text.
const std::string kSjisSubject = "\x83\x65\x83\x58\x83\x67\x91\x97\x90\x4d";  // テスト送信
const std::string kSjisText = "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd";     // こんにちは

// The columns of the line form: type and status at 6, addressee at 16, sender at 23, route at 30,
// date at 37. list_line() fills the gaps with blanks, so "121" is followed by three of them before
// "BN". Addressee and sender stand one column further right than in the MBX line below.
std::string rli_line(const std::string& number, const std::string& from, const std::string& date) {
    return list_line(number, {{6, "BN"}, {16, "ALL"}, {23, from}, {30, "WW"}, {37, date}});
}

// A subject of 100 words of eight characters (899 in all), and how it stands
// in the header: folded in front of the blank that would take a line past 78.
std::string long_subject(bool folded) {
    std::string subject;
    // The field name takes up the first 9 columns, so the first line has room for fewer words than
    // the ones after it.
    size_t line = std::strlen("Subject: ");
    for (int i = 1; i <= 100; ++i) {
        char word[16];
        std::snprintf(word, sizeof word, "word-%03d", i);
        // The first line stands at 9 + 8 = 17 after one word and at 71 after seven; an eighth
        // would make 80, so it is folded there. A continuation line starts at 0 and holds eight
        // words of 9 columns, 72 in all, as a ninth would make 81.
        if (i > 1 && folded && line + 9 > 78) {
            subject += "\n";
            line = 0;
        }
        // The blank goes in after the line feed, so it opens the continuation line. Taking out the
        // line feeds alone gives the unfolded subject back, which is what the parsed value is
        // compared with.
        if (i > 1) subject += " ";
        subject += word;
        line += i > 1 ? 9 : 8;
    }
    return subject;
}

// clang-format off
std::vector<mail_case> mail_cases() {
    // Here 0304/1300 is month first. The case whose header is given up shows it: with nothing but
    // this line to go by, its mail is dated 4 March, 13:00 -0000. In the full FBB 7 case the R:
    // line wins with 12:00 +0000.
    const std::string fbb7_line =
        list_line("101", {{7, "PN"}, {14, "127"}, {18, "DL1ABC"}, {32, "DK2XYZ"}, {39, "0304/1300"},
                          {49, "Meeting on Saturday"}});
    // The header row in this case's reply has the same columns for addressee, sender, route and
    // subject but no date, so the mail's date can come from this line alone.
    const std::string mbx_column_line = list_line(
        "124", {{6, "BN"}, {15, "ALL"}, {22, "DL2XYZ"}, {30, "WW"}, {37, "05-Mar-01"}, {47, "Hi there, all"}});
    // Day first, unlike the FBB 7 line: 0403 is 4 March. The line has no subject, so the three
    // words expected in the mail can come only from the header in the reply.
    const std::string fbb_line =
        list_line("125", {{6, "BF"}, {15, "ALL"}, {22, "WW"}, {29, "DL2XYZ"}, {36, "0403/1200"}});
    // The expected mails share some rules. A date from an R: line or from the time of the download
    // ends in +0000, one from the list line or a header in -0000, because its zone is not known.
    // X-BBS-BID appears only where the header gave a BID, and then the Message-ID is made from it.
    // Type and status are the two letters of the list line's pair. The fake clock stands at 5
    // March 2001, 09:07, so "20-Dec" falls in 2000, and "0305" without a time is not taken for a
    // date.
    return {
        {"line form, ASCII, R: lines", BBS_RLI, "R", LIST_LAYOUT_CLASSIC, rli_line("121", "DL2XYZ", "05-Mar"),
         {"From: DL2XYZ", "To: ALL @WW", "Subject: Club meeting tonight",
          "R:010304/1211Z 8001@DB0ABC.#BAY.DEU.EU", "R:010303/2359Z 4711@DB0OLD.#BAY.DEU.EU", "", "Hello all,",
          "see you there."},
         "From: DL2XYZ@DB0OLD.#BAY.DEU.EU\nTo: ALL@WW\nSubject: Club meeting tonight\n"
         "Date: Sat, 3 Mar 2001 23:59:00 +0000\nMessage-ID: <ID>\nMIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=US-ASCII\nContent-Transfer-Encoding: 8bit\nX-BBS: DB0XYZ\n"
         "X-BBS-Number: 121\nX-BBS-Type: B\nX-BBS-Status: N\n\n"
         "R:010304/1211Z 8001@DB0ABC.#BAY.DEU.EU\nR:010303/2359Z 4711@DB0OLD.#BAY.DEU.EU\n\nHello all,\n"
         "see you there.\n",
         {{"From", "DL2XYZ@DB0OLD.#BAY.DEU.EU"}, {"To", "ALL@WW"}, {"Subject", "Club meeting tonight"},
          {"Date", "2001-03-03T23:59:00+00:00"}, {"charset", "us-ascii"},
          {"body", "R:010304/1211Z 8001@DB0ABC.#BAY.DEU.EU\nR:010303/2359Z 4711@DB0OLD.#BAY.DEU.EU\n\nHello all,\n"
                   "see you there.\n"}}},
        {"line form, Shift_JIS subject and text", BBS_RLI, "R", LIST_LAYOUT_CLASSIC,
         rli_line("122", "JA1ABC", "05-Mar"), {"From: JA1ABC", "To: ALL @WW", "Subject: " + kSjisSubject, kSjisText},
         "From: JA1ABC@DB0XYZ\nTo: ALL@WW\nSubject: =?Shift_JIS?B?g2WDWINnkZeQTQ==?=\n"
         "Date: Mon, 5 Mar 2001 00:00:00 -0000\nMessage-ID: <ID>\nMIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=Shift_JIS\nContent-Transfer-Encoding: 8bit\nX-BBS: DB0XYZ\n"
         "X-BBS-Number: 122\nX-BBS-Type: B\nX-BBS-Status: N\n\n" +
             kSjisText + "\n",
         {{"From", "JA1ABC@DB0XYZ"}, {"Subject", "テスト送信"}, {"charset", "shift_jis"}, {"body", "こんにちは\n"},
          {"Date", "2001-03-05T00:00:00"}}},  // -0000: the zone is not known
        {"FBB 7 header", BBS_FBB, "V", LIST_LAYOUT_FBB7, fbb7_line,
         {"From        : DK2XYZ", "To          : DL1ABC", "Type/Status : PN", "Date/Time   : 04-Mar-01 13:00",
          "BID (MID)   : 4711_DK2XYZ", "Message #   : 101", "Subject     : Meeting on Saturday", "",
          "(This message has been read 1   times so far in this BBS).", "",
          "R:010304/1200Z @:DK2XYZ.#BLN.DEU.EU #:4711 [Berlin] $:4711_DK2XYZ", "", "Hi Hans,", "", "73 Klaus", "",
          "         --- End of message#: 101 from DK2XYZ to DL1ABC ---", ""},
         "From: DK2XYZ@DK2XYZ.#BLN.DEU.EU\nTo: DL1ABC@DB0XYZ\nSubject: Meeting on Saturday\n"
         "Date: Sun, 4 Mar 2001 12:00:00 +0000\nMessage-ID: <4711_DK2XYZ@bid.invalid>\nMIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=US-ASCII\nContent-Transfer-Encoding: 8bit\nX-BBS: DB0XYZ\n"
         "X-BBS-Number: 101\nX-BBS-BID: 4711_DK2XYZ\nX-BBS-Type: P\nX-BBS-Status: N\n\n"
         "R:010304/1200Z @:DK2XYZ.#BLN.DEU.EU #:4711 [Berlin] $:4711_DK2XYZ\n\nHi Hans,\n\n73 Klaus\n",
         {{"From", "DK2XYZ@DK2XYZ.#BLN.DEU.EU"}, {"To", "DL1ABC@DB0XYZ"}, {"Message-ID", "<4711_DK2XYZ@bid.invalid>"},
          {"X-BBS-BID", "4711_DK2XYZ"}, {"Date", "2001-03-04T12:00:00+00:00"}}},
        {"column form header (MBX, RH)", BBS_MBX, "RH", LIST_LAYOUT_CLASSIC, mbx_column_line,
         {"Msg#  TS Size To     From    @BBS", list_line("124   BN    512", {{15, "ALL"}, {22, "DL2XYZ"},
                                                                            {30, "WW"}, {47, "Hi there, all"}}, true),
          "Body text"},
         "From: DL2XYZ@DB0XYZ\nTo: ALL@WW\nSubject: Hi there, all\nDate: Mon, 5 Mar 2001 00:00:00 -0000\n"
         "Message-ID: <ID>\nMIME-Version: 1.0\nContent-Type: text/plain; charset=US-ASCII\n"
         "Content-Transfer-Encoding: 8bit\nX-BBS: DB0XYZ\nX-BBS-Number: 124\nX-BBS-Type: B\nX-BBS-Status: N\n\n"
         "Body text\n",
         {{"Subject", "Hi there, all"}, {"body", "Body text\n"}}},
        {"FBB header: the whole subject, the list line's day first", BBS_FBB, "R", LIST_LAYOUT_CLASSIC, fbb_line,
         {"To:ALL @WW From:DL2XYZ Date:04-Mar-01 12:00", "Bid   : 4711_DL2XYZ", "Type  : B  Status : F",
          "Subject : Three word subject", "Text"},
         "From: DL2XYZ@DB0XYZ\nTo: ALL@WW\nSubject: Three word subject\nDate: Sun, 4 Mar 2001 12:00:00 -0000\n"
         "Message-ID: <4711_DL2XYZ@bid.invalid>\nMIME-Version: 1.0\nContent-Type: text/plain; charset=US-ASCII\n"
         "Content-Transfer-Encoding: 8bit\nX-BBS: DB0XYZ\nX-BBS-Number: 125\nX-BBS-BID: 4711_DL2XYZ\n"
         "X-BBS-Type: B\nX-BBS-Status: F\n\nText\n",
         {{"Subject", "Three word subject"}, {"Date", "2001-03-04T12:00:00"}}},
        {"BPQMail header, the route from the list line", BBS_BPQ, "R", LIST_LAYOUT_CLASSIC,
         "70006  20-Dec PN      22 DL1ABC @N0BPQ  N0TST  Note to self\n",
         {"From: N0TST", "To: DL1ABC", "Type/Status: PN", "Date/Time: 20-Dec 12:11Z", "Bid: 70006_N0BPQ",
          "Title: Note to self", "", "Hello", "", "", "[End of Message #70006 from N0TST]"},
         "From: N0TST@DB0XYZ\nTo: DL1ABC@N0BPQ\nSubject: Note to self\nDate: Wed, 20 Dec 2000 00:00:00 -0000\n"
         "Message-ID: <70006_N0BPQ@bid.invalid>\nMIME-Version: 1.0\nContent-Type: text/plain; charset=US-ASCII\n"
         "Content-Transfer-Encoding: 8bit\nX-BBS: DB0XYZ\nX-BBS-Number: 70006\nX-BBS-BID: 70006_N0BPQ\n"
         "X-BBS-Type: P\nX-BBS-Status: N\n\nHello\n",
         {{"To", "DL1ABC@N0BPQ"}, {"Date", "2000-12-20T00:00:00"}}},
        {"BPQMail header with a subject of 899 characters, cut by the receiver", BBS_BPQ, "R", LIST_LAYOUT_CLASSIC,
         "70007  20-Dec PN      22 DL1ABC @N0BPQ  N0TST  word-001 word-002\n",
         {"From: N0TST", "To: DL1ABC", "Bid: 70007_N0BPQ", "Title: " + long_subject(false), "Hello", "", "",
          "[End of Message #70007 from N0TST]"},
         "From: N0TST@DB0XYZ\nTo: DL1ABC@N0BPQ\nSubject: " + long_subject(true) + "\n"
         "Date: Wed, 20 Dec 2000 00:00:00 -0000\n"
         "Message-ID: <70007_N0BPQ@bid.invalid>\nMIME-Version: 1.0\nContent-Type: text/plain; charset=US-ASCII\n"
         "Content-Transfer-Encoding: 8bit\nX-BBS: DB0XYZ\nX-BBS-Number: 70007\nX-BBS-BID: 70007_N0BPQ\n"
         "X-BBS-Type: P\nX-BBS-Status: N\n\nHello\n",
         {{"Subject", long_subject(false)}, {"body", "Hello\n"}}},
        {"FBB 7 header whose subject key is spelt otherwise: given up at its blank line", BBS_FBB, "V",
         LIST_LAYOUT_FBB7, fbb7_line,
         {"From        : DK2XYZ", "To          : DL1ABC", "BID (MID)   : 4711_DK2XYZ", "Subjekt     : Treffen", "",
          "Hi Hans,", "", "73 Klaus", "", "         --- End of message#: 101 from DK2XYZ to DL1ABC ---", ""},
         "From: DK2XYZ@DB0XYZ\nTo: DL1ABC@DB0XYZ\nSubject: Meeting on Saturday\n"
         "Date: Sun, 4 Mar 2001 13:00:00 -0000\nMessage-ID: <ID>\nMIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=US-ASCII\nContent-Transfer-Encoding: 8bit\nX-BBS: DB0XYZ\n"
         "X-BBS-Number: 101\nX-BBS-Type: P\nX-BBS-Status: N\n\n"
         "From        : DK2XYZ\nTo          : DL1ABC\nBID (MID)   : 4711_DK2XYZ\nSubjekt     : Treffen\n"
         "Hi Hans,\n\n73 Klaus\n",
         {{"Subject", "Meeting on Saturday"},
          {"body", "From        : DK2XYZ\nTo          : DL1ABC\nBID (MID)   : 4711_DK2XYZ\n"
                   "Subjekt     : Treffen\nHi Hans,\n\n73 Klaus\n"}}},
        {"no header at all: the list line's", BBS_RLI, "R", LIST_LAYOUT_CLASSIC, rli_line("126", "DL2XYZ", "05-Mar"),
         {},
         "From: DL2XYZ@DB0XYZ\nTo: ALL@WW\nSubject: \nDate: Mon, 5 Mar 2001 00:00:00 -0000\nMessage-ID: <ID>\n"
         "MIME-Version: 1.0\nContent-Type: text/plain; charset=US-ASCII\nContent-Transfer-Encoding: 8bit\n"
         "X-BBS: DB0XYZ\nX-BBS-Number: 126\nX-BBS-Type: B\nX-BBS-Status: N\n\n",
         {{"Subject", ""}, {"body", ""}}},
        {"Latin-1 text, controls in the subject, no date", BBS_RLI, "R", LIST_LAYOUT_CLASSIC,
         rli_line("127", "DL2XYZ", "0305"), {"From: DL2XYZ", "To: ALL @WW", "Subject: Gr\xfc\xdf" "e\x1b\x0b", "K\xf6ln"},
         "From: DL2XYZ@DB0XYZ\nTo: ALL@WW\nSubject: =?ISO-8859-1?B?R3L832UgIA==?=\n"
         "Date: Mon, 5 Mar 2001 09:07:00 +0000\nMessage-ID: <ID>\nMIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=ISO-8859-1\nContent-Transfer-Encoding: 8bit\nX-BBS: DB0XYZ\n"
         "X-BBS-Number: 127\nX-BBS-Type: B\nX-BBS-Status: N\n\nK\xf6ln\n",
         {{"Subject", "Grüße  "}, {"body", "Köln\n"}, {"charset", "iso-8859-1"}}},
        {"UTF-8 text", BBS_RLI, "R", LIST_LAYOUT_CLASSIC, rli_line("128", "DL2XYZ", "05-Mar"),
         {"From: DL2XYZ", "To: ALL @WW", "Subject: Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln", "\xc3\xa9t\xc3\xa9"},
         "From: DL2XYZ@DB0XYZ\nTo: ALL@WW\nSubject: =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=\n"
         "Date: Mon, 5 Mar 2001 00:00:00 -0000\nMessage-ID: <ID>\nMIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\nX-BBS: DB0XYZ\n"
         "X-BBS-Number: 128\nX-BBS-Type: B\nX-BBS-Status: N\n\n\xc3\xa9t\xc3\xa9\n",
         {{"Subject", "Grüße aus Köln"}, {"body", "été\n"}, {"charset", "utf-8"}}},
    };
}

// A writable copy of a list line, since download_message() marks the message by changing the first
// character in place. The array starts as zeros and at most 127 bytes are copied, so the text is
// always terminated; a longer line would be cut without notice.
struct slot_text {
    char text[128] = {};
    explicit slot_text(const std::string& line) { std::strncpy(text, line.c_str(), sizeof text - 1); }
};
// clang-format on

// Reads the case's message with -Xm; the one mail delivered, or "".
std::string read_into_maildir(const mail_case& c) {
    // Set up anew for each case, so that the options, the prompt and the files of one case do not
    // reach the next.
    setup(OPT_MAILDIR, c.kind, c.command, c.layout);
    bbs_answers(c.reply);
    slot_text slot(c.line);
    // The caller need not know which rule fits: 'E' is tried first, and 'R' only when that
    // selected nothing. Any other result stands and fails the check below, so an error is not
    // hidden by a second try.
    result_code code = download_message(slot.text, 'E');
    if (code == RC_NOT_SELECTED) code = download_message(slot.text, 'R');
    EXPECT_EQ(code, RC_OK) << c.name;
    // The mark replaces the first digit of the number in the caller's text. It shows that the
    // message was dealt with, apart from the result code.
    EXPECT_EQ(slot.text[0], '%') << c.name;
    std::vector<std::string> mails = delivered();
    EXPECT_EQ(mails.size(), 1u) << c.name;
    // The checks above are EXPECT_ and not ASSERT_, which cannot be used in a function that
    // returns a value. The run therefore gets here even with no mail, and the empty string keeps
    // mails[0] from being read.
    return mails.empty() ? "" : mails[0];
}

// Replaces a Message-ID made from number and text by <ID>, so the table need not hold the 16 hex
// digits. An ID made from a BID ends in @bid.invalid and does not match; such a mail comes back
// unchanged and is compared in full, and `id` is left alone.
std::string with_id_masked(const std::string& mail, std::string* id) {
    std::smatch m;
    static const std::regex summed("Message-ID: (<[0-9]+\\.[0-9a-f]{16}\\.DB0XYZ@boxget\\.invalid>)\n");
    if (!std::regex_search(mail, m, summed)) return mail;
    *id = m[1];
    // The match took the line feed with it, so it is written again here; without it the next field
    // would join this line.
    return m.prefix().str() + "Message-ID: <ID>\n" + m.suffix().str();
}

TEST(FetchMail, MessagesBecomeMailsOfTheTable) {
    for (const mail_case& c : mail_cases()) {
        std::string id;
        EXPECT_EQ(with_id_masked(read_into_maildir(c), &id), c.mail) << c.name;
        // A Maildir consists of all three directories, even when mail has only gone into new/.
        EXPECT_TRUE(fake::dir_exists("Mail/tmp") && fake::dir_exists("Mail/new") && fake::dir_exists("Mail/cur"));
        EXPECT_GE(fake::syncs(), 2) << c.name;  // the file, then the directory it was renamed into
    }
}

// A JSON string of UTF-8 (or any) bytes: non-ASCII as they are.
std::string json_string(const std::string& s) {
    std::string out = "\"";
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative, count
    // as below 0x20 and be escaped, instead of passing through as UTF-8.
    for (unsigned char c : s) {
        // Only the backslash is added here. The character itself is at least 0x20 and follows in
        // the else branch below.
        if (c == '"' || c == '\\') out += '\\';
        if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Python's mailbox.Maildir lists every mail of the directory and the email
// module parses each with the default policy: no defects, the header fields
// expected and no others, the values decoded.
const char kPythonCheck[] = R"PY(
import email.policy, email.utils, json, mailbox, sys
expected = json.load(open(sys.argv[2], encoding='utf-8'))
box = mailbox.Maildir(sys.argv[1], factory=None, create=False)
faults = []
seen = set()
for key in box.keys():
    msg = email.message_from_bytes(box.get_bytes(key), policy=email.policy.default)
    number = str(msg['X-BBS-Number'])
    seen.add(number)
    want = expected.get(number)
    if want is None:
        faults.append('unexpected mail ' + number); continue
    if msg.defects: faults.append(number + ': defects ' + repr(msg.defects))
    names = [n for n in msg.keys()]
    if names != want['names']: faults.append(number + ': fields ' + repr(names))
    got = {n: str(msg[n]) for n in names}
    got['Date'] = msg['Date'].datetime.isoformat()
    got['charset'] = msg.get_content_charset()
    got['body'] = msg.get_content()
    for name, value in want['fields'].items():
        if got.get(name) != value: faults.append('%s: %s is %r, not %r' % (number, name, got.get(name), value))
for number in expected:
    if number not in seen: faults.append('no mail ' + number)
print('\n'.join(faults))
sys.exit(1 if faults else 0)
)PY";

// Importing the modules, rather than asking for a version, also gives false for a Python that was
// installed without them.
bool python3_found() { return std::system("python3 -c 'import mailbox, email.policy' >/dev/null 2>&1") == 0; }

// The program writes to the fake file system, which Python cannot see. So each mail is read
// through the fake first and its bytes are then copied into a real Maildir in a temporary
// directory, next to a JSON file of what is expected.
TEST(FetchMail, PythonReadsEveryMailOfTheMaildir) {
    if (!python3_found()) GTEST_SKIP() << "python3 is not installed: the Maildir is not read back by a mail parser";
    char pattern[] = "/tmp/boxget-maildir-XXXXXX";
    // mkdtemp() writes the final name over the X's, so the pattern has to be a writable array.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path root = pattern;
    fs::path box = root / "Mail";
    // The script opens the box with create=False, so it must exist in full beforehand.
    for (const char* sub : {"tmp", "new", "cur"}) fs::create_directories(box / sub);
    std::string expected = "{";
    int n = 0;
    for (const mail_case& c : mail_cases()) {
        std::string mail = read_into_maildir(c);
        std::string number = c.line.substr(0, c.line.find(' '));
        // The stream is a temporary and is closed at the end of the statement, so the bytes are on
        // disk before Python starts. Binary mode keeps them as they were delivered.
        std::ofstream(box / "new" / ("mail" + number), std::ios::binary) << mail;
        std::map<std::string, std::string> fields = c.parsed;
        // emplace() does not replace a key that is there, so a value given by the case itself
        // takes precedence over these common ones.
        fields.emplace("X-BBS-Number", number);
        fields.emplace("X-BBS", "DB0XYZ");
        fields.emplace("MIME-Version", "1.0");
        fields.emplace("Content-Transfer-Encoding", "8bit");
        // The script compares this as a list, so the order of the fields counts as well as their
        // presence, and one field too many is also a fault.
        std::string names =
            "[\"From\", \"To\", \"Subject\", \"Date\", \"Message-ID\", \"MIME-Version\", "
            "\"Content-Type\", \"Content-Transfer-Encoding\", \"X-BBS\", \"X-BBS-Number\"";
        // The BID stands between the number and the type, so its name has to be added before the
        // last two.
        if (mail.find("\nX-BBS-BID: ") != std::string::npos) names += ", \"X-BBS-BID\"";
        names += ", \"X-BBS-Type\", \"X-BBS-Status\"]";
        expected += std::string(n++ ? ", " : "") + json_string(number) + ": {\"names\": " + names + ", \"fields\": {";
        int k = 0;
        for (const auto& [name, value] : fields)
            expected += std::string(k++ ? ", " : "") + json_string(name) + ": " + json_string(value);
        expected += "}}";
    }
    expected += "}";
    std::ofstream(root / "expected.json", std::ios::binary) << expected;
    std::ofstream(root / "check.py") << kPythonCheck;
    // Both outputs go into one file, so a Python traceback is shown in the failure message just
    // like the faults the script prints itself.
    std::string command = "python3 " + (root / "check.py").string() + " " + box.string() + " " +
                          (root / "expected.json").string() + " > " + (root / "faults.txt").string() + " 2>&1";
    // Not zero when the script found faults, and also when it could not run to its end.
    int status = std::system(command.c_str());
    std::ifstream faults(root / "faults.txt");
    std::string text((std::istreambuf_iterator<char>(faults)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << text;
    // The directory goes even after a failure, which is why the faults were read into `text`
    // before.
    fs::remove_all(root);
}

// The same bulletin under another number (a BBS that took it in twice, or
// another BBS): its Message-ID from the BID is in the record of what was
// stored, so it is marked and not delivered again.
TEST(FetchMail, MailWithADeliveredMessageIdIsNotDeliveredAgain) {
    const std::vector<std::string> reply = {"To:ALL @WW From:DL2XYZ", "Bid   : 4711_DL2XYZ", "Type  : B  Status : N",
                                            "Subject : Once", "Text"};
    setup(OPT_MAILDIR, BBS_FBB, "R", LIST_LAYOUT_CLASSIC);
    char control[] = "BOXGET.CTL";
    settings.control_file = control;
    // The record of stored messages is emptied before and after, so that this test neither sees
    // the entries of others nor leaves its own BID behind.
    clear_stored();
    bbs_answers(reply);
    slot_text first(list_line("125", {{6, "BN"}, {15, "ALL"}, {22, "WW"}, {29, "DL2XYZ"}}));
    // An ASSERT_, because the second half means nothing unless the first message was really
    // delivered and recorded.
    ASSERT_EQ(download_message(first.text, 'R'), RC_OK);
    ASSERT_EQ(delivered().size(), 1u);
    EXPECT_TRUE(stored_holds_key("<4711_DL2XYZ@bid.invalid>"));

    // Only the number differs. There is no new setup() in between, so the reply, the record and
    // the mail already delivered all stay in place.
    slot_text again(list_line("907", {{6, "BN"}, {15, "ALL"}, {22, "WW"}, {29, "DL2XYZ"}}));
    // Cleared so that the notice looked for below can only come from the second download.
    fake::clear_console();
    // A message that is already stored counts as a success and is marked like a new one.
    EXPECT_EQ(download_message(again.text, 'R'), RC_OK);
    EXPECT_EQ(again.text[0], '%');
    EXPECT_EQ(delivered().size(), 1u);
    EXPECT_NE(fake::console().find(shown(TXT_ALREADY_STORED, 907ul)), std::string::npos);
    clear_stored();
}

// The least a mail needs. Route, subject, type, status and list date stay at their defaults, and a
// test sets just those it is about.
mail_facts facts_for(uint32_t number, const std::string& bid) {
    mail_facts f;
    f.bbs = "DB0XYZ";
    f.number = number;
    f.to = "ALL";
    f.from = "DL2XYZ";
    f.bid = bid;
    f.download_time = 983783220;
    return f;
}

TEST(FetchMail, MessageIdIsStableForTheSameMessageOnly) {
    const std::string text = "Hello\n";
    // With a BID, neither number nor text matters: 7 and 8 with different texts give the same ID.
    // This is what lets a bulletin be recognised under another number. Since "=" is itself written
    // as =3D, an escaped BID cannot be confused with one that has such characters from the start.
    EXPECT_EQ(message_id_of(facts_for(7, "4711_DL2XYZ"), text), "<4711_DL2XYZ@bid.invalid>");
    EXPECT_EQ(message_id_of(facts_for(8, "4711_DL2XYZ"), "other\n"), "<4711_DL2XYZ@bid.invalid>");
    // Bytes that may not stand in a message ID are written as =XX.
    EXPECT_EQ(message_id_of(facts_for(7, "A.B<C>@=D"), text), "<A=2EB=3CC=3E=40=3DD@bid.invalid>");
    // Without a BID the ID depends on both number and text. The same pair must give the same ID
    // again, and a change in either one must give another.
    std::string id = message_id_of(facts_for(7, ""), text);
    EXPECT_EQ(message_id_of(facts_for(7, ""), text), id);
    // A number given again to another text names another message.
    EXPECT_NE(message_id_of(facts_for(7, ""), "Another\n"), id);
    EXPECT_NE(message_id_of(facts_for(8, ""), text), id);
}

TEST(FetchMail, CharsetOfTheText) {
    // The narrowest charset that fits wins, and an empty text counts as ASCII. UTF-8 is checked
    // strictly, so an encoded surrogate and an overlong form are refused. ISO-8859-1 comes last,
    // as it has a meaning for any byte. One literal is split before its "e" because that is a hex
    // digit and would be read as part of the escape \xdf.
    const struct {
        std::string text;
        const char* charset;
    } cases[] = {
        {"plain\n", "US-ASCII"},
        {"", "US-ASCII"},
        {"\xe3\x81\x93\xe3\x82\x93\n", "UTF-8"},
        {kSjisText + "\n", "Shift_JIS"},
        {"\xb1\xb2\xb3 half-width kana only", "ISO-8859-1"},  // no two-byte character: not taken for Japanese
        {"K\xf6ln, Gr\xfc\xdf"
         "e",
         "ISO-8859-1"},  // decodes as Shift_JIS, but no byte in 0x81-0x9F
        {"\xed\xa0\x80 surrogate", "ISO-8859-1"},
        {"\xc0\xaf overlong", "ISO-8859-1"},
        {"\x82", "ISO-8859-1"},  // a lead byte at the end
    };
    // charset_of() is compared by its characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    for (const auto& c : cases) EXPECT_STREQ(charset_of(c.text), c.charset) << c.text;
}

TEST(FetchMail, DateFromTheOldestRLineThenTheListLineThenTheDownload) {
    mail_facts f = facts_for(1, "");
    f.download_time = 983783220;  // Mon, 5 Mar 2001 09:07 UTC
    // R: lines count only in the block at the top, where the lowest is the oldest: 991231 wins
    // over 010304, and the 000101 further down is text. A date without a year takes the year of
    // the download, unless that puts it more than a little ahead: 24-Dec goes back to 2000, while
    // 06-Mar, one day ahead, stays in 2001. 0325 read day first would be month 25, so it is turned
    // round to 25 March, which is ahead and so falls in 2000.
    const struct {
        const char* what;
        std::string list_date;
        bool month_first;
        std::string text;
        const char* date;
    } cases[] = {
        {"oldest R: line", "05-Mar", false, "R:010304/1200Z @:A\nR:991231/2359Z @:B\n\ntext R:000101/0000Z\n",
         "Fri, 31 Dec 1999 23:59:00 +0000"},
        {"R: line not at the top is text", "", false, "text\nR:991231/2359Z @:B\n", "Mon, 5 Mar 2001 09:07:00 +0000"},
        {"R: line with a bad date", "05-Mar", false, "R:011332/1200Z @:A\n", "Mon, 5 Mar 2001 00:00:00 -0000"},
        {"DD-Mon-YY", "24-Dec-99", false, "", "Fri, 24 Dec 1999 00:00:00 -0000"},
        {"DD-Mon ahead of the download: last year", "24-Dec", false, "", "Sun, 24 Dec 2000 00:00:00 -0000"},
        {"DD-Mon a day ahead: this year", "06-Mar", false, "", "Tue, 6 Mar 2001 00:00:00 -0000"},
        {"29-Feb: the last leap year", "29-Feb", false, "", "Tue, 29 Feb 2000 00:00:00 -0000"},
        {"MMDD/hhmm", "0304/1300", true, "", "Sun, 4 Mar 2001 13:00:00 -0000"},
        {"DDMM/hhmm", "0403/1300", false, "", "Sun, 4 Mar 2001 13:00:00 -0000"},
        {"DDMM that cannot be: month first", "0325/0800", false, "", "Sat, 25 Mar 2000 08:00:00 -0000"},
        {"no date", "", false, "", "Mon, 5 Mar 2001 09:07:00 +0000"},
        {"garbage", "3x-Mar", false, "", "Mon, 5 Mar 2001 09:07:00 +0000"},
    };
    // One set of facts serves all the cases, so each pass must set both fields again, or the value
    // of the case before would remain.
    for (const auto& c : cases) {
        f.list_date = c.list_date;
        f.month_first = c.month_first;
        EXPECT_EQ(mail_date(f, c.text), c.date) << c.what;
    }
}

TEST(FetchMail, AddressesAndFieldsHoldNoForeignSyntax) {
    mail_facts f = facts_for(9, "");
    // A blank and a quote are not allowed in a bare address, so this name has to come out as a
    // quoted string with the inner quote escaped.
    f.to = "A B\"C";
    f.at = "N0BBS.#NCA.CA.USA.NOAM";
    f.from = "K1ABC";
    // The line feed would begin a new header field if it were copied. It becomes a blank, so
    // "Bcc:" stays inside the subject and does not stand at the start of a line.
    f.subject = std::string("Hi\nBcc: victim@example.org");
    f.type = 'P';
    // A status that is a control character leaves the whole field out.
    f.status = '\n';
    std::string mail = build_mail(f, "x\n");
    EXPECT_NE(mail.find("\nTo: \"A B\\\"C\"@N0BBS.#NCA.CA.USA.NOAM\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("\nSubject: Hi Bcc: victim@example.org\n"), std::string::npos) << mail;
    EXPECT_EQ(mail.find("\nBcc:"), std::string::npos);
    EXPECT_EQ(mail.find("X-BBS-Status"), std::string::npos);
    // Each bracket becomes a "-", while the double dot is kept. The search begins at the "@", as
    // the addressee before it is still the quoted one.
    f.at = "BAD..ROUTE[]";
    EXPECT_NE(build_mail(f, "").find("@BAD..ROUTE--\n"), std::string::npos);
}

TEST(FetchMail, LongJapaneseSubjectIsCutBetweenCharacters) {
    mail_facts f = facts_for(9, "");
    std::string subject;
    for (int i = 0; i < 30; ++i) subject += "\x82\xa0";  // あ x 30: 60 bytes, more than one encoded word holds
    f.subject = subject;
    std::string mail = build_mail(f, "");
    // 9 is the length of "Subject: ". The value runs up to the Date: field that follows it, with
    // any folds still inside.
    size_t start = mail.find("Subject: ") + 9;
    std::string value = mail.substr(start, mail.find("\nDate:") - start);
    std::regex word("=\\?Shift_JIS\\?B\\?([A-Za-z0-9+/=]+)\\?=");
    size_t words = 0;
    for (std::sregex_iterator it(value.begin(), value.end(), word), end; it != end; ++it) {
        ++words;
        // 75 characters is the limit for one encoded word. "=?Shift_JIS?B?" and "?=" take 16 of
        // them, which leaves room for 56 of Base64, or 42 bytes, so 60 bytes need two words.
        EXPECT_LE(it->length(), 75);
        // Full groups of four show that each word can be decoded by itself, without bits carried
        // over from the word before.
        EXPECT_EQ((*it)[1].length() % 4, 0u);
    }
    EXPECT_EQ(words, 2u) << value;
    // A mail reader drops the white space between two neighbouring encoded words, so this fold
    // adds no blank to the subject.
    EXPECT_NE(value.find("?=\n =?"), std::string::npos) << value;  // folded between the words
}

}  // namespace

namespace {

// Gathers six bits per character and gives out a byte as soon as eight are there. For "SGk=": S
// and G make 12 bits, the upper eight are 72, "H", and four remain; k makes ten, which give 105,
// "i", and the last two are dropped. Old bits shifted out at the top of `bits` are already used,
// so a long text does no harm.
std::string base64_decoded(const std::string& text) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        size_t v = alphabet.find(c);
        if (v == std::string::npos) continue;  // '=' padding
        bits = bits << 6 | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// A subject with a run of 1000 characters and no blank cannot be folded:
// it goes as encoded words on lines of their own, which give it back whole.
TEST(FetchMail, SubjectTooLongForAnyLineIsEncodedWords) {
    mail_facts f = facts_for(9, "");
    // Unlike the 899 characters of long_subject(), which has a blank to fold at after each word,
    // the run of x has none.
    f.subject = "Re: " + std::string(1000, 'x');
    std::string mail = build_mail(f, "");
    size_t start = mail.find("Subject: ") + 9;
    std::string value = mail.substr(start, mail.find("\nDate:") - start);
    // The charset is in lower case here, unlike the US-ASCII of the Content-Type field, and the
    // expression does not ignore case.
    std::regex word("=\\?us-ascii\\?B\\?([A-Za-z0-9+/=]+)\\?=");
    std::string decoded;
    for (std::sregex_iterator it(value.begin(), value.end(), word), end; it != end; ++it) {
        EXPECT_LE(it->length(), 75);
        // Each word is decoded on its own and the results are joined, so a word that ended inside
        // a Base64 group would spoil the comparison below.
        decoded += base64_decoded((*it)[1]);
    }
    EXPECT_EQ(decoded, f.subject);
    // Just the header, up to the first empty line. The limit of 78 is checked for each of its
    // lines, including the first of the subject with its field name.
    std::istringstream lines(mail.substr(0, mail.find("\n\n")));
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 78u) << line;
}

}  // namespace
