// A mail as a packet message: the mail's header and text turned into what
// the BBS takes after an SP, SB or ST command.
//
//   packet_kind          private (SP), bulletin (SB) or NTS traffic (ST)
//   packet_message       the command's parts, the title, the text lines
//                        ready to send, the BID and the mail's In-Reply-To
//   packet_of_mail       the whole mapping; refuses what cannot be sent
//                        as it is (no packet address, an attachment, HTML
//                        only, a text that does not convert to the BBS's
//                        character set), with the reason in English
//   packet_address       "CALL@ROUTE" checked and upper-cased
//   packet_command       "SP CALL @ ROUTE $BID" (no "@ ROUTE" without one)
//   packet_title         a title cut to what the kind takes, saying
//                        whether it was cut
//   packet_text_lines    the text as lines safe to send: a line that begins
//                        with /ex (any case) gets a blank in front, a
//                        Ctrl-Z (which ends a message wherever it stands)
//                        becomes "^Z", blanks at a line's end are dropped,
//                        a line longer than PACKET_LINE_MAX is wrapped at a
//                        blank (cut between two characters where it has
//                        none), the blank lines at the end are left out
//   bbs_charset          the character set the user set for the BBS in
//                        BOXGET_BBS_CHARSET, US-ASCII when not set
//
// State owned here: none.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum packet_kind : char {
    PACKET_PRIVATE = 'P',   // SP, the default
    PACKET_BULLETIN = 'B',  // SB, X-Packet-Type: B
    PACKET_TRAFFIC = 'T',   // ST, X-Packet-Type: T
};

// The longest call or bulletin area, and the longest text line sent.
constexpr size_t PACKET_CALL_MAX = 6;
constexpr size_t PACKET_LINE_MAX = 79;
// The longest route ("DB0ABC.#BAY.DEU.EU"), the longest BID.
constexpr size_t PACKET_ROUTE_MAX = 40;
constexpr size_t PACKET_BID_MAX = 12;

struct packet_message {
    packet_kind kind = PACKET_PRIVATE;
    std::string to;                  // call or bulletin area, upper case
    std::string route;               // after "@", upper case; empty when none
    std::string title;               // the whole Subject in the BBS's character set; cut with packet_title
    std::vector<std::string> lines;  // the text, each line without its line end, ready to send
    std::string bid;                 // empty until the outbox gives one
    std::string in_reply_to;         // the mail's In-Reply-To, empty when none
    std::string message_id;          // the mail's Message-ID, empty when none
};

enum packet_result {
    PACKET_OK,
    PACKET_NO_ADDRESS,      // no recipient, or one that is no CALL@ROUTE
    PACKET_MANY_ADDRESSES,  // more than one recipient
    PACKET_BAD_TYPE,        // X-Packet-Type other than P, B or T
    PACKET_ATTACHMENT,      // a part other than the one text
    PACKET_HTML_ONLY,       // no text/plain part
    PACKET_ENCODING,        // a transfer encoding that is unknown or broken
    PACKET_CHARSET,         // a character that the BBS's set does not hold, or an unknown set
    PACKET_TOO_BIG,         // over PACKET_MAIL_MAX bytes
};
constexpr size_t PACKET_MAIL_MAX = 1024 * 1024;

struct packet_refusal {
    packet_result result = PACKET_OK;
    std::string why;  // English, names the header or line
};

// The mail's bytes (LF or CR LF line ends); `recipients` the addresses
// given outside the mail (sendmail's arguments), empty to take them from
// To:, Cc: and Bcc:.  `charset` is the BBS's (bbs_charset()).
packet_result packet_of_mail(const std::string& mail, const std::vector<std::string>& recipients,
                             const std::string& charset, packet_message* out, packet_refusal* why);

// "dl1abc@te1st.#tst.deu.eu" (or "<...>", or "Name <...>") -> to "DL1ABC",
// route "TE1ST.#TST.DEU.EU"; a bare call has no route.  False when it is
// no packet address.
bool packet_address(const std::string& address, std::string* to, std::string* route);

std::string packet_command(const packet_message& m);

struct packet_title_cut {
    std::string title;
    bool cut = false;
};
// The title in at most `limit` bytes (blanks at the cut dropped); an empty
// title becomes "(no subject)" since the BBSes cancel a message without one.
std::string bbs_charset();

// `charset` tells where a character ends, so that none is cut in two.
packet_title_cut packet_title(const std::string& title, size_t limit, const std::string& charset = bbs_charset());

// `text` with LF line ends, in `charset`.
std::vector<std::string> packet_text_lines(const std::string& text, const std::string& charset = bbs_charset());
