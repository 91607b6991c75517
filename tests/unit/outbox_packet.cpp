// Mails turned into packet messages: tables of addresses, types, titles,
// character sets and encodings, /ex and Ctrl-Z lines, long lines and the
// MIME forms that are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "outbox/packet.h"

namespace {

// Calls packet_of_mail with the arguments that change least at the end. Without recipients the
// address is taken from the mail's own header lines.
packet_result map(const std::string& mail, packet_message* m, packet_refusal* why,
                  const std::string& charset = "US-ASCII", const std::vector<std::string>& recipients = {}) {
    return packet_of_mail(mail, recipients, charset, m, why);
}

// Each line in head must bring its own line feed: the blank line that ends the header is added
// right after it. Rows can add header lines but not replace the From, To and Subject given here.
std::string plain_mail(const std::string& head, const std::string& body) {
    return "From: Taro <ja1abc@example.org>\nTo: ja1xyz@te1st\nSubject: Test\n" + head + "\n" + body;
}

TEST(PacketAddress, CallsAndRoutesAreUpperCasedAndChecked) {
    // An address is a call or a bulletin name of at most six letters and digits, then an optional
    // route of parts joined by dots. A display name, quoted or not, and a comment in parentheses
    // are taken off first.
    struct row {
        const char* address;
        bool ok;
        const char* to;
        const char* route;
    } rows[] = {
        // clang-format off
        {"ja1xyz@te1st", true, "JA1XYZ", "TE1ST"},
        {"JA1XYZ@TE1ST.#TST.DEU.EU", true, "JA1XYZ", "TE1ST.#TST.DEU.EU"},
        {"Taro Yamada <ja1xyz@te1st.#tst.deu.eu>", true, "JA1XYZ", "TE1ST.#TST.DEU.EU"},
        {"\"Yamada, Taro\" <ja1xyz@te1st>", true, "JA1XYZ", "TE1ST"},
        {"ja1xyz@te1st (Taro)", true, "JA1XYZ", "TE1ST"},
        {"dl1abc", true, "DL1ABC", ""},
        {"all@ww", true, "ALL", "WW"},
        {"12345@ntsca", true, "12345", "NTSCA"},
        {"ja1xyzw@te1st", false, "", ""},        // seven characters
        {"ja1-xy@te1st", false, "", ""},         // no SSID or sign in an address
        {"ja1xyz-1@te1st", false, "", ""},
        {"ja1xyz@te1st..eu", false, "", ""},     // an empty part
        {"ja1xyz@", false, "", ""},
        {"@te1st", false, "", ""},
        {"ja1xyz@te1st.#", false, "", ""},
        {"ja1xyz@#tst.eu", false, "", ""},       // a region is never first
        {"ja1xyz@te1st.deutsch.eu", false, "", ""},  // a part of seven
        {"ja1xyz@db0abc.#bay.#bay.#bay.#bay.#bay.#bay.deu.eu", false, "", ""},  // over 40
        {"", false, "", ""},
        // clang-format on
    };
    for (const row& r : rows) {
        // Both start with a text that no row expects. For dl1abc this shows that a missing route
        // is set to empty and not merely left alone.
        std::string to = "untouched", route = "untouched";
        EXPECT_EQ(packet_address(r.address, &to, &route), r.ok) << r.address;
        if (r.ok) {
            EXPECT_EQ(to, r.to) << r.address;
            EXPECT_EQ(route, r.route) << r.address;
        }
    }
}

TEST(PacketOfMail, TypeAndAddressMakeTheCommand) {
    // The command is S and the type letter, the address, " @ " with the route if there is one, and
    // "$" with the BID. Without X-Packet-Type the type is P, and a small letter is accepted: "t"
    // gives ST. Recipients given by the caller take the place of the To line, so all@ww wins over
    // ja1xyz@te1st. Two addresses are refused whether they come as two recipients, as one with a
    // comma, or as To and Cc.
    struct row {
        const char* head;
        std::vector<std::string> recipients;
        packet_result result;
        const char* command;
    } rows[] = {
        // clang-format off
        {"", {}, PACKET_OK, "SP JA1XYZ @ TE1ST $B1"},
        {"X-Packet-Type: B\n", {"all@ww"}, PACKET_OK, "SB ALL @ WW $B1"},
        {"X-Packet-Type: t\n", {"12345@NTSCA"}, PACKET_OK, "ST 12345 @ NTSCA $B1"},
        {"X-Packet-Type: P\n", {"dl1abc"}, PACKET_OK, "SP DL1ABC $B1"},
        {"X-Packet-Type: Q\n", {}, PACKET_BAD_TYPE, ""},
        {"", {"ja1xyz@te1st", "dl1abc@db0abc"}, PACKET_MANY_ADDRESSES, ""},
        {"", {"ja1xyz@te1st, dl1abc@db0abc"}, PACKET_MANY_ADDRESSES, ""},
        {"Cc: dl1abc@db0abc\n", {}, PACKET_MANY_ADDRESSES, ""},
        {"", {"somebody@example.invalid"}, PACKET_NO_ADDRESS, ""},
        // clang-format on
    };
    for (const row& r : rows) {
        packet_message m;
        packet_refusal why;
        ASSERT_EQ(map(plain_mail(r.head, "text\n"), &m, &why, "US-ASCII", r.recipients), r.result) << r.head << why.why;
        // A refused mail has no command to compare, but it must say why it was refused.
        if (r.result != PACKET_OK) {
            EXPECT_FALSE(why.why.empty());
            continue;
        }
        // These mails carry no X-Boxget-BID line, so a BID is put in here before the command is
        // built.
        m.bid = "B1";
        EXPECT_EQ(packet_command(m), r.command);
    }
    packet_message m;
    packet_refusal why;
    EXPECT_EQ(map("Subject: none\n\ntext\n", &m, &why), PACKET_NO_ADDRESS);
    EXPECT_EQ(why.why, "the mail has no recipient");
}

TEST(PacketOfMail, TheRecordKeepsReplyTiesAndTheQueuedRecipient) {
    packet_message m;
    packet_refusal why;
    // X-Boxget-To and To name different stations on purpose: the first one must win. The lines end
    // in CR LF, and no CR may be left in a field or in the text. The BID is written small here and
    // comes back in capitals.
    std::string mail =
        "X-Boxget-BID: 00xhbqdl1abc\r\nX-Boxget-To: dl1abc@db0abc\r\nTo: ja1xyz@te1st\r\n"
        "In-Reply-To: <T1ABC_BID@bid.invalid>\r\nMessage-ID: <r1@example.org>\r\nSubject: Re: hi\r\n\r\nok\r\n";
    ASSERT_EQ(map(mail, &m, &why), PACKET_OK) << why.why;
    EXPECT_EQ(m.to, "DL1ABC");
    EXPECT_EQ(m.route, "DB0ABC");
    EXPECT_EQ(m.bid, "00XHBQDL1ABC");
    EXPECT_EQ(m.in_reply_to, "<T1ABC_BID@bid.invalid>");
    EXPECT_EQ(m.message_id, "<r1@example.org>");
    EXPECT_EQ(m.title, "Re: hi");
    EXPECT_EQ(m.lines, std::vector<std::string>{"ok"});
}

TEST(PacketTitle, CutToTheKindsLengthBetweenCharacters) {
    // The limit counts bytes, and a title of exactly 59 is not cut. In the third row the cut at 59
    // would leave two blanks at the end, so 57 bytes remain. In the Shift_JIS row a limit of 3
    // falls inside the second character, so only the first with its two bytes is kept. The literal
    // before "e" is closed early because e is a hex digit and would be read as part of the escape.
    struct row {
        std::string title;
        size_t limit;
        const char* charset;
        std::string out;
        bool cut;
    } rows[] = {
        // clang-format off
        {"Hello", 59, "US-ASCII", "Hello", false},
        {std::string(59, 'a'), 59, "US-ASCII", std::string(59, 'a'), false},
        {std::string(57, 'a') + "  bbbbbbbbbb", 59, "US-ASCII", std::string(57, 'a'), true},  // no blank left at the cut
        {"", 59, "US-ASCII", "(no subject)", false},
        {"Gr\xC3\xBC\xC3\x9F" "e", 4, "UTF-8", "Gr\xC3\xBC", true},   // not into the second two-byte letter
        {"\x93\xfa\x96\x7b\x8c\xea", 3, "Shift_JIS", "\x93\xfa", true},
        // clang-format on
    };
    for (const row& r : rows) {
        packet_title_cut t = packet_title(r.title, r.limit, r.charset);
        EXPECT_EQ(t.title, r.out) << r.title;
        EXPECT_EQ(t.cut, r.cut) << r.title;
    }
}

TEST(PacketTextLines, EndMarksAreDefusedAndLongLinesWrapped) {
    const std::string word9 = "abcdefgh ";  // nine bytes with its blank
    // With "123456" behind it this makes 78 bytes. The blank after that is the 79th and the next
    // word no longer fits, so the line breaks at that blank, which is dropped.
    std::string seventy_two = word9 + word9 + word9 + word9 + word9 + word9 + word9 + word9;  // 72
    // A line that begins with /ex in either case gets a blank in front, whatever follows it, and
    // Ctrl-Z becomes the two characters ^Z. Blanks at the end of a line and empty lines at the end
    // of the text go; empty lines in between stay. Where a wrap drops the blank before /ex, the
    // new line needs one put back. "\x1A" is closed before "b" because b is a hex digit.
    struct row {
        std::string text;
        std::vector<std::string> lines;
    } rows[] = {
        // clang-format off
        {"/ex\n", {" /ex"}},
        {"/EX and more\n", {" /EX and more"}},
        {"/exit\n", {" /exit"}},
        {"not /ex\n", {"not /ex"}},
        {"a\x1A" "b\n", {"a^Zb"}},
        {"\x1A\n", {"^Z"}},
        {"trailing   \nkept\n\n\n", {"trailing", "kept"}},
        {"one\n\ntwo", {"one", "", "two"}},
        // wrapped at the last blank that fits in 79
        {seventy_two + "123456 78901234\n", {seventy_two + "123456", "78901234"}},
        // no blank: cut at 79
        {std::string(200, 'x') + "\n", {std::string(79, 'x'), std::string(79, 'x'), std::string(42, 'x')}},
        // the piece after the wrap begins with /ex: defused as well
        {std::string(78, 'y') + " /ex tail\n", {std::string(78, 'y'), " /ex tail"}},
        // clang-format on
    };
    for (const row& r : rows) EXPECT_EQ(packet_text_lines(r.text, "US-ASCII"), r.lines) << r.text;
    // A line of two-byte characters is cut between them.
    std::string kana;
    // 50 letters of two bytes make 100 bytes. 79 would split the 40th letter, so the first line
    // takes 39 letters, 78 bytes, and the second the other 22 bytes.
    for (int i = 0; i < 50; ++i) kana += "\xc3\xa4";
    std::vector<std::string> lines = packet_text_lines(kana, "UTF-8");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 78u);
    // Put together again the lines give the whole text: a cut without a blank neither loses nor
    // adds a byte.
    EXPECT_EQ(lines[0] + lines[1], kana);
}

TEST(PacketOfMail, TextIsDecodedAndConvertedOrRefused) {
    // The transfer encoding is undone first, then the text is converted from the mail's character
    // set to the one of the BBS: "K=C3=A4se" becomes K C3 A4 s e and in ISO-8859-1 K E4 s e.
    // PACKET_CHARSET stands for an unknown set as well as for a character that cannot be
    // converted; PACKET_ENCODING for an unknown encoding as well as for bad base64. In the flowed
    // text the signature line "-- " ends in a blank but is not joined with the next one.
    struct row {
        const char* head;
        std::string body;
        const char* charset;
        packet_result result;
        std::vector<std::string> lines;
    } rows[] = {
        // clang-format off
        {"", "plain\n", "US-ASCII", PACKET_OK, {"plain"}},
        {"Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n",
         "K=C3=A4se and a long=\n line\n", "ISO-8859-1", PACKET_OK, {"K\xe4se and a long line"}},
        {"Content-Type: text/plain; charset=\"UTF-8\"\nContent-Transfer-Encoding: base64\n", "S8Okc2UK\n",
         "UTF-8", PACKET_OK, {"K\xc3\xa4se"}},
        {"Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n",
         "\xe6\x97\xa5\xe6\x9c\xac\n", "Shift_JIS", PACKET_OK, {"\x93\xfa\x96\x7b"}},
        {"Content-Type: text/plain; charset=iso-8859-1\n", "K\xe4se\n", "UTF-8", PACKET_OK, {"K\xc3\xa4se"}},
        {"Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n", "ok\nK\xc3\xa4se\n",
         "US-ASCII", PACKET_CHARSET, {}},
        {"", "K\xe4se\n", "ISO-8859-1", PACKET_CHARSET, {}},  // 8-bit text in a mail that says US-ASCII
        {"Content-Type: text/plain; charset=x-unheard-of\n", "text\n", "US-ASCII", PACKET_CHARSET, {}},
        // format=flowed (Thunderbird's way): soft breaks joined, stuffing taken off, quotes kept apart
        {"Content-Type: text/plain; charset=us-ascii; format=flowed\n",
         "A paragraph that the mail program \nbroke in two.\n> quoted and \n> flowed\n From stuffed\n-- \nsig\n",
         "US-ASCII", PACKET_OK,
         {"A paragraph that the mail program broke in two.", "> quoted and flowed", "From stuffed", "--", "sig"}},
        {"Content-Type: text/plain; charset=us-ascii; format=flowed; delsp=yes\n", "Zusammen \ngesetzt\n",
         "US-ASCII", PACKET_OK, {"Zusammengesetzt"}},
        {"Content-Transfer-Encoding: base64\n", "@@@@\n", "US-ASCII", PACKET_ENCODING, {}},
        {"Content-Transfer-Encoding: x-uuencode\n", "text\n", "US-ASCII", PACKET_ENCODING, {}},
        // clang-format on
    };
    for (const row& r : rows) {
        packet_message m;
        packet_refusal why;
        EXPECT_EQ(map(plain_mail(r.head, r.body), &m, &why, r.charset), r.result) << r.head << why.why;
        // Refused rows list no lines, so the text is compared only when the mail was accepted.
        if (r.result == PACKET_OK) {
            EXPECT_EQ(m.lines, r.lines) << r.head;
        }
    }
    packet_message m;
    packet_refusal why;
    map(plain_mail("Content-Type: text/plain; charset=utf-8\n", "ok\nK\xc3\xa4se\n"), &m, &why);
    EXPECT_NE(why.why.find("line 2"), std::string::npos) << why.why;
    // Even plain ASCII text is refused when the BBS set is unknown, and the reason names the
    // variable that has to be put right.
    EXPECT_EQ(map(plain_mail("", "text\n"), &m, &why, "NO-SUCH-SET"), PACKET_CHARSET);
    EXPECT_NE(why.why.find("BOXGET_BBS_CHARSET"), std::string::npos);
}

TEST(PacketOfMail, SubjectWordsAreDecodedIntoTheBbsSet) {
    // The blank between two encoded words belongs to the coding and goes; the one in "K\xc3\xa4se
    // und Brot" comes from the underscore. A blank between an encoded word and plain text stays,
    // as before "aus". A subject that the BBS set cannot hold refuses the whole mail, although its
    // text is plain ASCII.
    struct row {
        const char* subject;
        const char* charset;
        packet_result result;
        const char* title;
    } rows[] = {
        // clang-format off
        {"=?UTF-8?Q?Gr=C3=BC=C3=9Fe?= aus Bonn", "ISO-8859-1", PACKET_OK, "Gr\xfc\xdf" "e aus Bonn"},
        {"=?ISO-8859-1?B?S+RzZQ==?= =?UTF-8?Q?_und_Brot?=", "UTF-8", PACKET_OK, "K\xc3\xa4se und Brot"},
        {"=?UTF-8?B?5pel5pys?=", "Shift_JIS", PACKET_OK, "\x93\xfa\x96\x7b"},
        {"=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=", "US-ASCII", PACKET_CHARSET, ""},
        {"Re: [ok]   ", "US-ASCII", PACKET_OK, "Re: [ok]"},
        // clang-format on
    };
    for (const row& r : rows) {
        packet_message m;
        packet_refusal why;
        // Built by hand because plain_mail already has a Subject line of its own.
        std::string mail = std::string("To: ja1xyz@te1st\nSubject: ") + r.subject + "\n\ntext\n";
        ASSERT_EQ(map(mail, &m, &why, r.charset), r.result) << r.subject << why.why;
        if (r.result == PACKET_OK) {
            EXPECT_EQ(m.title, r.title) << r.subject;
        }
    }
}

TEST(PacketOfMail, OnlyOnePlainTextGoesByPacket) {
    const std::string alt = "Content-Type: multipart/alternative; boundary=\"AB\"\n";
    // The preamble before the first boundary and the HTML part must both stay out of the message.
    // The third and second rows use the same body: once as the whole mail and once inside a
    // multipart/mixed.
    const std::string alt_body =
        "preamble\n--AB\nContent-Type: text/plain; charset=us-ascii\n\nthe text\n--AB\n"
        "Content-Type: text/html\n\n<p>the text</p>\n--AB--\n";
    // The parts are searched to any depth shown here for one plain text. HTML beside it in
    // multipart/alternative is left out, as it says the same again, but any further part of a
    // multipart/mixed or multipart/signed refuses the mail, even a signature. Without a plain text
    // the result is PACKET_HTML_ONLY for HTML and PACKET_ATTACHMENT for a file such as a PDF. A
    // multipart whose boundary never appears counts as PACKET_ENCODING.
    struct row {
        std::string head, body;
        packet_result result;
    } rows[] = {
        // clang-format off
        {alt, alt_body, PACKET_OK},
        {"Content-Type: multipart/mixed; boundary=MX\n",
         "--MX\nContent-Type: multipart/alternative; boundary=\"AB\"\n\n" + alt_body + "--MX--\n", PACKET_OK},
        {"Content-Type: multipart/mixed; boundary=MX\n", "--MX\n\nonly a text\n--MX--\n", PACKET_OK},
        {"Content-Type: text/html; charset=utf-8\n", "<p>hi</p>\n", PACKET_HTML_ONLY},
        {"Content-Type: multipart/alternative; boundary=AB\n",
         "--AB\nContent-Type: text/html\n\n<p>x</p>\n--AB\nContent-Type: text/enriched\n\nx\n--AB--\n",
         PACKET_HTML_ONLY},
        {"Content-Type: multipart/mixed; boundary=MX\n",
         "--MX\n\nthe text\n--MX\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\niVBO\n--MX--\n",
         PACKET_ATTACHMENT},
        {"Content-Type: application/pdf\n", "%PDF\n", PACKET_ATTACHMENT},
        {"Content-Type: multipart/signed; boundary=S; protocol=\"application/pgp-signature\"\n",
         "--S\n\nsigned text\n--S\nContent-Type: application/pgp-signature\n\nsig\n--S--\n", PACKET_ATTACHMENT},
        {"Content-Type: multipart/mixed; boundary=MX\n", "no boundary in here\n", PACKET_ENCODING},
        // clang-format on
    };
    for (const row& r : rows) {
        packet_message m;
        packet_refusal why;
        ASSERT_EQ(map(plain_mail(r.head, r.body), &m, &why), r.result) << r.head << why.why;
        if (r.result == PACKET_OK) {
            // The expected text is told from the body: "only" occurs in just one of the accepted
            // rows. Any number of lines but one gives "", which matches neither text, so a
            // preamble or HTML that slipped in fails here.
            EXPECT_EQ(m.lines.size() == 1 ? m.lines[0] : "",
                      r.body.find("only") != std::string::npos ? "only a text" : "the text");
        }
    }
    packet_message m;
    packet_refusal why;
    // One byte over the limit. The text has no header and so no recipient either; that the answer
    // is PACKET_TOO_BIG shows that the size is looked at first.
    EXPECT_EQ(map(std::string(PACKET_MAIL_MAX + 1, 'x'), &m, &why), PACKET_TOO_BIG);
}

TEST(PacketOfMail, TheBbsSetComesFromTheEnvironment) {
    // The reset comes first so that the first check sees no setting left by another test and gets
    // the default.
    fake::reset();
    EXPECT_EQ(bbs_charset(), "US-ASCII");
    fake::set_env("BOXGET_BBS_CHARSET", "CP932");
    // The variable is read again at each call, so the change is seen at once, and the name comes
    // back just as it was set.
    EXPECT_EQ(bbs_charset(), "CP932");
}

}  // namespace
