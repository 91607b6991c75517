// neomutt sending through boxget-queue (set sendmail="boxget-queue"), as a
// user replies to a collected message: the reply lands in the outbox with
// its In-Reply-To and maps to the packet message it should be; a reply the
// BBS's character set cannot hold is refused and neomutt says why.
// Skipped where neomutt is not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "outbox/packet.h"
#include "peer_process.h"

namespace {

namespace fs = std::filesystem;

// The shell's exit status decides: it is 0 only when neomutt could be started and ended well,
// while a missing program makes the shell return 127.
bool neomutt_found() { return std::system("neomutt -v >/dev/null 2>&1") == 0; }

// Each test works in a private directory that is both HOME and working directory for neomutt.
// send_draft() hands the queue program its outbox and character set through the environment, and
// queued() then reads back what arrived under out/new.
class NeomuttQueue : public ::testing::Test {
protected:
    // A skip or a failed mkdtemp returns before root is set, which is why TearDown checks for an
    // empty root.
    void SetUp() override {
        if (!neomutt_found()) GTEST_SKIP() << "neomutt is not installed (Debian package neomutt): not tried with it";
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/boxget-neomutt-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // With send_charset the draft goes out as us-ascii if it fits, else as utf-8, so fitting
        // it to the BBS's set is left to boxget-queue.
        put_file(root / "muttrc", std::string("set sendmail = \"") + BOXGET_QUEUE_BINARY +
                                      "\"\nset from = \"dl1abc@db0abc\"\nset use_from = yes\nunset record\n"
                                      "set send_charset = \"us-ascii:utf-8\"\n");
    }
    void TearDown() override {
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }
    // neomutt in batch mode sending the draft (its header and text as written).
    process_result send_draft(const std::string& draft, const std::string& charset) {
        put_file(root / "draft", draft);
        // The pipeline's status is that of its last command, neomutt, so a refused mail shows up
        // in the result's status.
        return run_process({"/bin/sh", "-c", "echo | neomutt -n -F muttrc -H draft"},
                           {"HOME=" + root.string(), "BOXGET_OUTBOX=" + (root / "out").string(), "BOXGET_CALL=DL1ABC",
                            "BOXGET_BBS_CHARSET=" + charset},
                           root.string(), 30);
    }
    std::vector<std::string> queued() {
        std::vector<std::string> mails;
        if (fs::exists(root / "out/new"))
            for (const auto& e : fs::directory_iterator(root / "out/new")) mails.push_back(file_text(e.path()));
        return mails;
    }
    fs::path root;
};

// The literal is split before the "e" because a hex escape takes every hex digit that follows it.
const std::string kReply =
    "To: DK2XYZ@DK2XYZ.#BLN.DEU.EU\nSubject: Re: Meeting on Saturday\n"
    "In-Reply-To: <4711_DK2XYZ@bid.invalid>\nReferences: <4711_DK2XYZ@bid.invalid>\n\n"
    "Hi Bernd,\n\n> Meeting on Saturday?\nYes, 10:00 at the club. Gr\xc3\xbc\xc3\x9f"
    "e\n/ex is not the end\n";

TEST_F(NeomuttQueue, AReplyIsQueuedTiedToWhatItAnswers) {
    process_result r = send_draft(kReply, "ISO-8859-1");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> mails = queued();
    ASSERT_EQ(mails.size(), 1u);
    packet_message m;
    packet_refusal why;
    ASSERT_EQ(packet_of_mail(mails[0], {}, "ISO-8859-1", &m, &why), PACKET_OK) << why.why << mails[0];
    EXPECT_EQ(m.kind, PACKET_PRIVATE);
    EXPECT_EQ(m.to, "DK2XYZ");
    EXPECT_EQ(m.route, "DK2XYZ.#BLN.DEU.EU");
    EXPECT_EQ(m.in_reply_to, "<4711_DK2XYZ@bid.invalid>");
    EXPECT_EQ(m.title, "Re: Meeting on Saturday");
    EXPECT_EQ(m.bid.substr(m.bid.size() - 6), "DL1ABC");
    // The two UTF-8 pairs become single bytes, c3 bc to fc and c3 9f to df. The "/ex" line gains a
    // leading space, so it no longer reads as an end line.
    EXPECT_EQ(m.lines, (std::vector<std::string>{"Hi Bernd,", "", "> Meeting on Saturday?",
                                                 "Yes, 10:00 at the club. Gr\xfc\xdf"
                                                 "e",
                                                 " /ex is not the end"}));
    EXPECT_EQ(packet_command(m), "SP DK2XYZ @ DK2XYZ.#BLN.DEU.EU $" + m.bid);
}

TEST_F(NeomuttQueue, ABulletinByItsHeader) {
    // The X-Packet-Type header turns the command from SP into SB, and the lower-case address comes
    // out in capitals.
    process_result r =
        send_draft("To: all@ww\nSubject: Club meeting\nX-Packet-Type: B\n\nSaturday 10:00.\n", "US-ASCII");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> mails = queued();
    ASSERT_EQ(mails.size(), 1u);
    packet_message m;
    packet_refusal why;
    ASSERT_EQ(packet_of_mail(mails[0], {}, "US-ASCII", &m, &why), PACKET_OK) << why.why;
    EXPECT_EQ(packet_command(m), "SB ALL @ WW $" + m.bid);
}

TEST_F(NeomuttQueue, AReplyTheBbsSetCannotHoldIsRefusedWithTheReason) {
    process_result r = send_draft(kReply, "US-ASCII");
    EXPECT_NE(r.status, 0);
    EXPECT_NE((r.out + r.err).find("line 4 of the text holds a character that US-ASCII does not have"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_TRUE(queued().empty());
}

}  // namespace
