// A whole collection from the real FBB 7 BBS into a Maildir (-Xm), read
// back by Python's mailbox and email modules: every selected message with
// its From, To, Subject, Date, Message-ID and text; then a collection after
// the control file was deleted, which lists everything again and delivers
// nothing twice.  Skipped where the fbb package or python3 is missing.
#include "fbb_peer.h"

namespace {

// The first 30 is the list count, which the test meets again as "LL 30" in the console. "mail" is
// the directory the check later opens as the Maildir. The E rule selects the own mail to DL1ABC,
// the R rules the bulletins to LINUX, FBB and ALL.
const char kConfig[] =
    "C TE1ST\n"
    "(#) TE1ST BBS (H for help) >\n"
    "30\n0\n0\n"
    "mail\n"
    "boxget.ctl\nboxget.pnd\nmsglist.txt\nmail.mbx\nboxget.tmp\nunmatch.txt\ncapture.txt\n"
    "YES\n/\n*\n"
    "E DL1ABC * *\n"
    "R LINUX * *\n"
    "R FBB * *\n"
    "R ALL * *\n";

// Every mail of the Maildir against the expected fields; a field "Date~"
// is a date without a zone (the list line's: the BBS's clock), checked to
// lie within two days of now.
const char kCheck[] = R"PY(
import datetime, email.policy, json, mailbox, sys
expected = json.load(open(sys.argv[2], encoding='utf-8'))
box = mailbox.Maildir(sys.argv[1], factory=None, create=False)
faults, seen = [], []
for key in box.keys():
    msg = email.message_from_bytes(box.get_bytes(key), policy=email.policy.default)
    number = str(msg['X-BBS-Number'])
    seen.append(number)
    want = expected.get(number)
    if want is None:
        faults.append('unexpected mail ' + number); continue
    if msg.defects: faults.append(number + ': defects ' + repr(msg.defects))
    got = {n: str(msg[n]) for n in msg.keys()}
    got['body'] = msg.get_content()
    date = msg['Date'].datetime
    for name, value in want.items():
        if name == 'Date~':
            now = datetime.datetime.now()
            if date.tzinfo is not None or abs((now - date).total_seconds()) > 2 * 86400:
                faults.append('%s: Date %s is not the list line\'s' % (number, msg['Date']))
        elif name == 'Date':
            if date.isoformat() != value: faults.append('%s: Date %s, not %s' % (number, date.isoformat(), value))
        elif got.get(name) != value:
            faults.append('%s: %s is %r, not %r' % (number, name, got.get(name), value))
if sorted(seen) != sorted(expected): faults.append('mails ' + repr(sorted(seen)))
print('\n'.join(faults))
sys.exit(1 if faults else 0)
)PY";

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

using fields = std::vector<std::pair<std::string, std::string>>;

// Keys are the message numbers as strings, since the script looks up the text of X-BBS-Number:
// {"101": {"From": "..."}, "102": {...}}. A number listed twice would leave only its last entry
// after json.load. The order of the mails does not matter, because the script sorts before it
// compares.
std::string expected_json(const std::vector<std::pair<unsigned, fields>>& mails) {
    std::string json = "{";
    for (size_t i = 0; i < mails.size(); ++i) {
        json += (i ? ", \"" : "\"") + std::to_string(mails[i].first) + "\": {";
        for (size_t k = 0; k < mails[i].second.size(); ++k)
            json +=
                (k ? ", " : "") + json_string(mails[i].second[k].first) + ": " + json_string(mails[i].second[k].second);
        json += "}";
    }
    return json + "}";
}

// Lines end in a bare "\n", as the body is compared after the mail parser has read it, not in the
// "\r\n" form of an MBX record.
std::string numbered_lines(int count) {
    std::string text;
    char line[64];
    for (int i = 1; i <= count; ++i) {
        std::snprintf(line, sizeof line, "Line %02d of the long message.\n", i);
        text += line;
    }
    return text;
}

// The tests of this suite share one BBS, and a collection kills the own mail it stored there. A
// second test added here would therefore no longer find messages 101, 102 and 127 on the BBS.
class RealFbbMaildir : public ::testing::Test {
protected:
    // Started without a first number, so the BBS numbers its messages from 101, which the expected
    // table relies on.
    static void SetUpTestSuite() { peer_.start("/tmp/boxget-real-fbb-maildir-XXXXXX"); }
    static void TearDownTestSuite() { peer_.stop(); }

    void SetUp() override {
        // The skip is looked at before the failure, so a machine without the package skips instead
        // of failing. Either way SetUp returns early and the test body does not run.
        if (!peer_.skip.empty()) GTEST_SKIP() << peer_.skip;
        if (std::system("python3 -c 'import mailbox, email.policy' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "python3 is not installed: the Maildir is not read back by a mail parser";
        ASSERT_TRUE(peer_.failure.empty()) << peer_.failure;
        peer_.lay_out_user(&home_, &run_dir_, kConfig);
    }

    process_result collect() {
        return run_process(
            {BOXGET_BINARY, "COM1", "-Xm"},
            {"HOME=" + home_.string(), "BOXGET_COM1=telnet:127.0.0.1:" + std::to_string(peer_.port), "LANG=C"},
            run_dir_.string(), 120);
    }

    // Python's verdict on the Maildir: "" when every mail is as expected.
    std::string check(const std::string& expected) {
        // Both files go to the peer's root, outside the run directory. The script gets the
        // relative path run/mail, so this works only while run_dir_ is "run" below that root.
        put_file(peer_.root / "expected.json", expected);
        put_file(peer_.root / "check.py", kCheck);
        process_result r =
            run_process({"/bin/sh", "-c", "python3 check.py run/mail expected.json"}, {}, peer_.root.string(), 60);
        return r.status == 0 ? "" : r.out + r.err;
    }

    // Reading through Python's mailbox leaves the files in "new", so a check between two
    // collections does not change this count.
    size_t mails_in_new() {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(run_dir_ / "mail" / "new")) n += entry.is_regular_file();
        return n;
    }

    static inline fbb_peer peer_;
    fs::path home_;
    fs::path run_dir_;
};

// A text with an "R:" line gives the sender's address and the date: 101 has 261219/1200Z, hence
// 2026-12-19T12:00:00+00:00 and DK2XYZ@DK2XYZ.#BLN.DEU.EU. Message 106, from the same sender but
// without such a line, expects DK2XYZ@TE1ST and "Date~".
TEST_F(RealFbbMaildir, EverySelectedMessageIsAMailOnce) {
    // clang-format off
    const std::vector<std::pair<unsigned, fields>> mails = {
        {101, {{"From", "DK2XYZ@DK2XYZ.#BLN.DEU.EU"}, {"To", "DL1ABC@TE1ST"}, {"Subject", "Meeting on Saturday"},
               {"Date", "2026-12-19T12:00:00+00:00"}, {"Message-ID", "<4711_DK2XYZ@bid.invalid>"},
               {"body", "R:261219/1200Z @:DK2XYZ.#BLN.DEU.EU #:4711 [Berlin] $:4711_DK2XYZ\n\nHi Hans,\n"
                        "see you on Saturday at the club station.\n\n73 Klaus\n"}}},
        {102, {{"From", "OE3ABC@TE1ST"}, {"To", "DL1ABC@TE1ST"}, {"Subject", "Long message with 30 lines"},
               {"Date~", ""}, {"Message-ID", "<102_TE1ST@bid.invalid>"}, {"body", numbered_lines(30)}}},
        {127, {{"From", "TE1ST@TE1ST"}, {"To", "DL1ABC@TE1ST"}, {"Subject", "Welcome to the test BBS"},
               {"Date~", ""}, {"Message-ID", "<127_TE1ST@bid.invalid>"},
               {"body", "Hello Hans,\nthis message was entered live with SP.\n73 de TE1ST\n"}}},
        {104, {{"From", "DK2XYZ@DK2XYZ.#BLN.DEU.EU"}, {"To", "ALL@WW"}, {"Subject", "Test bulletin to all"},
               {"Date", "2026-12-19T13:00:00+00:00"}, {"Message-ID", "<TST0001@bid.invalid>"},
               {"body", "R:261219/1300Z @:DK2XYZ.#BLN.DEU.EU #:4712 [Berlin] $:TST0001\n\nThis is a test bulletin.\n"}}},
        {105, {{"From", "OE3ABC@TE1ST"}, {"To", "LINUX@EU"}, {"Subject", "Linux kernel news"}, {"Date~", ""},
               {"Message-ID", "<TST0002@bid.invalid>"}, {"body", "Bulletin body.\n"}}},
        {106, {{"From", "DK2XYZ@TE1ST"}, {"To", "FBB@DEU"},
               {"Subject", "A very long subject line that will not fit into the 80 colum"}, {"Date~", ""},
               {"Message-ID", "<TST0003@bid.invalid>"}, {"body", "Body of the bulletin with the long subject.\n"}}},
    };
    // clang-format on
    process_result run1 = collect();
    ASSERT_EQ(run1.status, 0) << run1.out << run1.err;
    EXPECT_EQ(check(expected_json(mails)), "");
    EXPECT_FALSE(fs::exists(run_dir_ / "mail.mbx"));
    // Maildir delivery writes a mail in "tmp" and then moves it to "new", so a file left here
    // would be an unfinished delivery.
    EXPECT_TRUE(fs::is_empty(run_dir_ / "mail" / "tmp"));
    EXPECT_NE(run1.out.find("Message #101 has been killed."), std::string::npos) << run1.out;

    // Without the control file the next run lists the last 30 again and
    // reads the bulletins once more: none is delivered a second time.
    fs::remove(run_dir_ / "boxget.ctl");
    // With the pending list gone as well, neither file can tell the second run what was already
    // read.
    fs::remove(run_dir_ / "boxget.pnd");
    process_result run2 = collect();
    ASSERT_EQ(run2.status, 0) << run2.out << run2.err;
    EXPECT_NE(run2.out.find("\nLL 30\r\n"), std::string::npos);
    // Proves that a bulletin really was fetched again; otherwise an unchanged count could just
    // mean that nothing was read.
    EXPECT_NE(run2.out.find("\nV 104 : "), std::string::npos) << run2.out;
    EXPECT_EQ(mails_in_new(), mails.size());
    // The count alone would miss a mail that was replaced or altered, so the contents are compared
    // once more.
    EXPECT_EQ(check(expected_json(mails)), "");
}

}  // namespace
