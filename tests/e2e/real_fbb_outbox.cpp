// Mails mapped by the outbox, sent to the real FBB 7 BBS (Debian's fbb
// package) line by line and read back by the addressee: every text line
// arrives byte for byte, none of them ends the message early (lines that
// begin with /ex, a Ctrl-Z in the middle of a line, which FBB takes as the
// end wherever it stands), wrapped lines and the BBS's character set
// included.  Skipped where the package is not installed.
#include <regex>

#include "fbb_peer.h"
#include "outbox/packet.h"

namespace {

// One line at a time, each after the prompt it answers.
bool post(bbs_session& user, const packet_message& m) {
    if (!user.send_line(packet_command(m)) || !user.expect("Enter the title") || !user.expect(" : \r\n")) return false;
    if (!user.send_line(packet_title(m.title, 60, "ISO-8859-1").title) || !user.expect("line) : \r\n")) return false;
    for (const std::string& line : m.lines)
        if (!user.send_line(line)) return false;
    return user.send_line("/EX") && user.expect("Mid: " + m.bid) && user.expect(bbs_session::kPromptEnd);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}

TEST(RealFbbOutbox, MappedTextLinesArriveWholeAndNoneEndsTheMessage) {
    fbb_peer peer;
    struct stop_at_end {
        fbb_peer& p;
        ~stop_at_end() { p.stop(); }
    } stopper{peer};
    peer.start("/tmp/boxget-fbb-outbox-XXXXXX", {"FBB_FILLERS=0"});
    if (!peer.skip.empty()) GTEST_SKIP() << peer.skip;
    ASSERT_TRUE(peer.failure.empty()) << peer.failure;

    const std::string long_line =
        "A line longer than any BBS takes in one piece, so it has to be wrapped at a "
        "blank before the 80th column and then goes on.";
    struct row {
        const char* bid;
        std::string mail;
    } rows[] = {
        {"OBXTEST1", "To: dl1abc\nSubject: End marks\n\nfirst\n/ex\n/EX and more\n/Exit\nmid\x1Aline\nlast\n"},
        {"OBXTEST2", "To: dl1abc@te1st\nSubject: Long lines\n\n" + long_line + "\n" + std::string(100, '=') + "\n"},
        {"OBXTEST3",
         "To: dl1abc\nSubject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\nContent-Type: text/plain; charset=utf-8\n"
         "Content-Transfer-Encoding: quoted-printable\n\nK=C3=A4se, M=C3=BCsli und Stra=C3=9Fe.\n"},
    };
    std::vector<packet_message> sent;
    {
        bbs_session user(peer.port);
        ASSERT_TRUE(user.login("DL1ABC", "SECRET1"));
        for (const row& r : rows) {
            packet_message m;
            packet_refusal why;
            ASSERT_EQ(packet_of_mail(r.mail, {}, "ISO-8859-1", &m, &why), PACKET_OK) << why.why;
            m.bid = r.bid;
            ASSERT_TRUE(post(user, m)) << r.bid;
            sent.push_back(m);
        }
        user.send_line("B");
    }
    // Read back by the addressee (whose paging the peer has turned off).
    bbs_session reader(peer.port);
    ASSERT_TRUE(reader.login("DL1ABC", "SECRET1"));
    ASSERT_TRUE(reader.send_line("LM"));
    ASSERT_TRUE(reader.expect(bbs_session::kPromptEnd));
    const std::string list = reader.last_before();
    for (const packet_message& m : sent) {
        std::smatch found;
        ASSERT_TRUE(std::regex_search(list, found,
                                      std::regex("\r\n(\\d+) +P[^\r]*DL1ABC [^\r]*" +
                                                 std::regex_replace(m.title, std::regex("[^A-Za-z ]"), ".") + "\r\n")))
            << list;
        ASSERT_TRUE(reader.send_line("R " + found[1].str()));
        ASSERT_TRUE(reader.expect("--- End of message#")) << m.bid;
        const std::string read = reader.last_before();
        ASSERT_TRUE(reader.expect(bbs_session::kPromptEnd)) << m.bid;
        EXPECT_NE(read.find("BID (MID)   : " + m.bid + "\r\n"), std::string::npos) << read;
        EXPECT_NE(read.find("Subject     : " + m.title + "\r\n"), std::string::npos) << read;
        const std::string before_text = "times so far in this BBS).\r\n\r\n";
        size_t start = read.find(before_text);
        ASSERT_NE(start, std::string::npos) << read;
        std::string text = read.substr(start + before_text.size());
        text = text.substr(0, text.rfind("\r\n\r\n") + 2);  // the blank line before the trailer
        EXPECT_EQ(text, joined(m.lines)) << m.bid;
    }
    EXPECT_EQ(sent[0].lines[4], "mid^Zline");
    EXPECT_EQ(sent[2].title,
              "Gr\xfc\xdf"
              "e");
    reader.send_line("B");
}

}  // namespace
