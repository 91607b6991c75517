// Sending to the real FBB 7 BBS (Debian's fbb package) on loopback: mails
// queued with boxget-queue (a private message, a bulletin, a reply, one to
// a call the BBS cannot route, one with a BID the BBS holds) go out in one
// run before the collection; the sysop then reads each sent message back,
// title and text byte for byte; the refused ones are in failed/ and bounce
// into the Maildir with the BBS's words, and the collection after them is
// done.  A second run sends nothing again.  Skipped where the fbb package
// is missing.
#include <regex>

#include "fbb_peer.h"

namespace {

const char kConfig[] =
    "C TE1ST\n"
    "(#) TE1ST BBS (H for help) >\n"
    "30\n0\n0\n"
    "mail\n"
    "boxget.ctl\nboxget.pnd\nmsglist.txt\nmail.mbx\nboxget.tmp\nunmatch.txt\ncapture.txt\n"
    "YES\n/\n*\n"
    "E DL1ABC * *\n"
    "R TEST * *\n";

struct queued {
    std::string to;      // boxget-queue's argument
    const char* option;  // "-B" for a bulletin, "" else
    std::string subject;
    std::string text;  // as the BBS must hold it, LF line ends
    std::string headers;
};

class RealFbbSend : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peer_.start("/tmp/boxget-real-fbb-send-XXXXXX"); }
    static void TearDownTestSuite() { peer_.stop(); }

    void SetUp() override {
        if (!peer_.skip.empty()) GTEST_SKIP() << peer_.skip;
        ASSERT_TRUE(peer_.failure.empty()) << peer_.failure;
        peer_.lay_out_user(&home_, &run_dir_, kConfig);
    }

    std::vector<std::string> env() const {
        return {"HOME=" + home_.string(), "BOXGET_COM1=telnet:127.0.0.1:" + std::to_string(peer_.port), "LANG=C",
                "BOXGET_OUTBOX=" + (run_dir_ / "outbox").string(), "BOXGET_CALL=DL1ABC"};
    }

    // boxget-queue's exit status for the mail.
    int queue(const queued& q) {
        std::string mail = "From: Hans <dl1abc@example.org>\nTo: " + q.to + "\nSubject: " + q.subject + "\n" +
                           q.headers + "\n" + q.text;
        put_file(peer_.root / "mail.txt", mail);
        std::string command = std::string(BOXGET_QUEUE_BINARY) + " -oi " + q.option + " '" + q.to + "' < ../mail.txt";
        process_result r = run_process({"/bin/sh", "-c", command}, env(), run_dir_.string(), 30);
        EXPECT_EQ(r.err, "");
        return r.status;
    }

    process_result run() { return run_process({BOXGET_BINARY, "COM1", "-Xm"}, env(), run_dir_.string(), 180); }

    size_t files_in(const fs::path& dir) {
        size_t n = 0;
        if (!fs::exists(dir)) return 0;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) n += entry.is_regular_file();
        return n;
    }

    static inline fbb_peer peer_;
    fs::path home_;
    fs::path run_dir_;
};

// The number of the newest message from DL1ABC with this title, from the
// sysop's "L< DL1ABC"; 0 when none.  `copies` counts them all.
unsigned listed_number(const std::string& listing, const std::string& title, int* copies) {
    std::istringstream lines(listing);
    unsigned newest = 0;
    *copies = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 49 || line.substr(49) != title || line.find("DL1ABC") == std::string::npos) continue;
        ++*copies;
        if (newest == 0) newest = static_cast<unsigned>(std::stoul(line));
    }
    return newest;
}

// A message's subject and text as the sysop reads it ("R n"): the text
// with LF line ends, from after the header and the BBS's note up to its
// trailer.
std::pair<std::string, std::string> read_back(bbs_session& sysop, unsigned number) {
    std::string answer = std::regex_replace(sysop.answer_to("R " + std::to_string(number)), std::regex("\r\n"), "\n");
    std::smatch m;
    std::string subject;
    if (std::regex_search(answer, m, std::regex("Subject     : ([^\n]*)\n"))) subject = m[1];
    size_t at = answer.find("Subject     : ");
    at = at == std::string::npos ? at : answer.find('\n', at);
    size_t end = answer.find("\n         --- End of message#");
    if (at == std::string::npos || end == std::string::npos) return {subject, "<no text in:\n" + answer + ">"};
    ++at;
    for (;;) {  // blank lines, the note on earlier reads, the path
        size_t eol = answer.find('\n', at);
        std::string line = answer.substr(at, eol - at);
        if (eol == std::string::npos ||
            !(line.empty() || line.rfind("(This message", 0) == 0 || line.rfind("Path: ", 0) == 0))
            break;
        at = eol + 1;
    }
    return {subject, answer.substr(at, end - at)};  // the blank line before the trailer is the BBS's
}

TEST_F(RealFbbSend, PrivateBulletinAndReplyOnTheBbsOnceRefusalsBounced) {
    const std::vector<queued> taken = {
        {"TE1ST", "", "Sked on Saturday", "Hello sysop,\nsee you at the club station at 1000.\n\n73 Hans\n", ""},
        {"ALL@WW", "-B", "Club meeting on Friday", "The club meets on Friday at 1900.\nEverybody welcome.\n", ""},
        {"TE1ST", "", "Re: Welcome to the test BBS",
         "Thank you for the welcome.\n/ex stays text, it is not the end\n> quoted line\n",
         "In-Reply-To: <127_TE1ST@bid.invalid>\n"},
    };
    for (const queued& q : taken) ASSERT_EQ(queue(q), 0) << q.subject;
    ASSERT_EQ(queue({"N0ZZZ", "", "Nobody knows this call", "Lost.\n", ""}), 0);

    process_result first = run();
    EXPECT_EQ(first.status, 6) << first.out << first.err;  // one refused
    EXPECT_NE(first.err.find("the BBS refused the message to N0ZZZ"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("WP has no routing to N0ZZZ"), std::string::npos) << first.err;
    // the collection after the refusal: DL1ABC's own mail is in the Maildir
    EXPECT_NE(first.out.find("V 101 : "), std::string::npos) << first.out;
    EXPECT_GE(files_in(run_dir_ / "mail" / "new"), 4u);  // 101, 102, 127 and the bounce
    EXPECT_EQ(files_in(run_dir_ / "outbox.sent"), 3u);
    EXPECT_EQ(files_in(run_dir_ / "outbox.failed"), 1u);
    EXPECT_EQ(files_in(run_dir_ / "outbox" / "sending"), 0u);

    bbs_session sysop(peer_.port);
    ASSERT_TRUE(sysop.login("TE1ST", "SYSOP1"));
    // The sysop pages at 20 lines by default, with a prompt of no line end.
    ASSERT_NE(sysop.answer_to("OP").find("no paging"), std::string::npos);
    std::string listing = sysop.answer_to("L< DL1ABC");
    for (const queued& q : taken) {
        SCOPED_TRACE(q.subject);
        int copies = 0;
        unsigned number = listed_number(listing, q.subject.substr(0, 30), &copies);
        ASSERT_NE(number, 0u) << listing;
        EXPECT_EQ(copies, 1);
        auto [subject, text] = read_back(sysop, number);
        EXPECT_EQ(subject, q.subject);
        std::string want = std::regex_replace(q.text, std::regex("\n/ex"), "\n /ex");
        EXPECT_EQ(text, want);
    }

    // The bounce says why, in the BBS's own words.
    std::string bounce;
    for (const auto& entry : fs::directory_iterator(run_dir_ / "mail" / "new")) {
        std::string mail = file_text(entry.path());
        if (mail.find("Not sent by packet") != std::string::npos) bounce = mail;
    }
    EXPECT_NE(bounce.find("WP has no routing to N0ZZZ. Press ENTER to abort and re-address."), std::string::npos)
        << bounce;

    // A mail with a BID the BBS holds (one of those just sent) is refused
    // as a duplicate; nothing is sent twice by the next run.
    std::string held_bid;
    for (const auto& entry : fs::recursive_directory_iterator(run_dir_ / "outbox.sent")) {
        std::smatch m;
        std::string mail = entry.is_regular_file() ? file_text(entry.path()) : "";
        if (std::regex_search(mail, m, std::regex("X-Boxget-BID: ([A-Z0-9]+)"))) held_bid = m[1];
    }
    ASSERT_FALSE(held_bid.empty());
    put_file(run_dir_ / "outbox" / "new" / "9999999999.M1P1Q1.copy",
             "From: dl1abc@example.org\nTo: TE1ST\nSubject: Copy with a held BID\nX-Boxget-BID: " + held_bid +
                 "\n\nA second copy.\n");
    process_result second = run();
    EXPECT_EQ(second.status, 6) << second.out << second.err;
    EXPECT_NE(second.err.find("has been cancelled (message has no title)"), std::string::npos) << second.err;
    listing = sysop.answer_to("L< DL1ABC");
    for (const queued& q : taken) {
        int copies = 0;
        listed_number(listing, q.subject.substr(0, 30), &copies);
        EXPECT_EQ(copies, 1) << q.subject;
    }
    EXPECT_EQ(files_in(run_dir_ / "outbox.failed"), 2u);
    sysop.answer_to("OP");  // paging as it was
    sysop.bye();
}

}  // namespace
