// The telnet protocol towards a BBS: what a stream of bytes carries, the
// refusals it gets back, and the same when the stream comes in pieces.
#include "ports/telnet.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Feeds telnet byte streams to the decoder and text to the encoder, and compares the results byte
// for byte. One table of cases serves two tests, first with each stream whole and then with it cut
// into pieces. The decoder object carries the state from one call to the next, so the pieces of a
// stream share one and a new stream needs a new one. Refusals are appended to the caller's string,
// which lets them add up over several calls.
const std::string IAC = "\xff";
const std::string WILL = "\xfb";
const std::string WONT = "\xfc";
const std::string DO = "\xfd";
const std::string DONT = "\xfe";
const std::string SB = "\xfa";
const std::string SE = "\xf0";
const std::string ECHO_OPT = "\x01";
const std::string SGA = "\x03";
const std::string TTYPE = "\x18";

// What goes in, then the text and the answer that must come out. The streams are std::string
// because some hold a NUL, at which a C string would end: "a\r\0b" needs its length of 4 given.
struct decode_case {
    const char* name;
    std::string wire;
    std::string text;
    std::string refusals;
};

// A hex escape takes in all hex digits that follow it, so "\xf1" and "b" are joined with + and not
// written as one literal.
const std::vector<decode_case> decode_cases = {
    {"plain text", "Hello", "Hello", ""},
    {"CR LF is one CR", "a\r\nb\r\n", "a\rb\r", ""},
    {"CR NUL is one CR", std::string("a\r\0b", 4), "a\rb", ""},
    {"lone LF is a CR", "a\nb\n\n", "a\rb\r\r", ""},
    {"CR CR LF is two line ends", "\r\r\n", "\r\r", ""},
    {"CR then text keeps both", "a\rb", "a\rb", ""},
    {"a blank line in CR LF", "\r\n\r\n[FBB-7.0.11-AB1FHMRX$]\r\n", "\r\r[FBB-7.0.11-AB1FHMRX$]\r", ""},
    {"IAC IAC is a data 0xFF", "x" + IAC + IAC + "y", "x\xffy", ""},
    {"WONT and DONT need no answer", IAC + WONT + ECHO_OPT + "C" + IAC + DONT + SGA, "C", ""},
    {"WILL is answered DONT", IAC + WILL + ECHO_OPT + "a", "a", IAC + DONT + ECHO_OPT},
    {"DO is answered WONT", IAC + DO + TTYPE, "", IAC + WONT + TTYPE},
    {"several negotiations", IAC + WILL + SGA + IAC + DO + ECHO_OPT + IAC + WILL + ECHO_OPT, "",
     IAC + DONT + SGA + IAC + WONT + ECHO_OPT + IAC + DONT + ECHO_OPT},
    {"other commands are dropped", "a" + IAC + "\xf1" + "b" + IAC + "\xf9", "ab", ""},
    {"sub-negotiation skipped, IAC IAC inside it too",
     "a" + IAC + SB + TTYPE + "\x01" + IAC + IAC + "x" + IAC + SE + "b", "ab", ""},
    {"negotiation between CR and LF", "a\r" + IAC + WONT + ECHO_OPT + "\nb", "a\rb", ""},
    {"the real FBB greeting start", IAC + WONT + ECHO_OPT + "\r\nTE1ST BBS. TELNET Access\r\n\r\nCallsign : ",
     "\rTE1ST BBS. TELNET Access\r\rCallsign : ", ""},
};

std::string decode(telnet_decoder* decoder, const std::string& wire, std::string* refusals) {
    // Decoding drops or replaces bytes but adds none, so the length of the wire is enough. The one
    // byte more gives an empty piece, as at cut 0, a buffer too.
    std::vector<uint8_t> out(wire.size() + 1);
    size_t len =
        telnet_decode(decoder, reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), out.data(), refusals);
    return std::string(out.begin(), out.begin() + static_cast<long>(len));
}

TEST(Telnet, StreamGivesItsTextAndRefusesEveryOption) {
    for (const decode_case& c : decode_cases) {
        SCOPED_TRACE(c.name);
        telnet_decoder decoder;
        std::string refusals;
        EXPECT_EQ(decode(&decoder, c.wire, &refusals), c.text);
        EXPECT_EQ(refusals, c.refusals);
    }
}

// Every case again, cut at every point and then byte by byte: a command or
// a line end split between two reads decodes the same.
TEST(Telnet, StreamCutIntoPiecesDecodesTheSame) {
    for (const decode_case& c : decode_cases) {
        // The cut runs up to and including the size, so "Hello" is cut in 6 places and the first
        // and last leave one piece empty.
        for (size_t cut = 0; cut <= c.wire.size(); ++cut) {
            SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(cut));
            telnet_decoder decoder;
            std::string refusals;
            std::string text = decode(&decoder, c.wire.substr(0, cut), &refusals);
            text += decode(&decoder, c.wire.substr(cut), &refusals);
            EXPECT_EQ(text, c.text);
            EXPECT_EQ(refusals, c.refusals);
        }
        SCOPED_TRACE(std::string(c.name) + ", byte by byte");
        telnet_decoder decoder;
        std::string refusals;
        std::string text;
        // The state has to survive a return after each single byte, for instance between IAC, the
        // verb and its option.
        for (char byte : c.wire) text += decode(&decoder, std::string(1, byte), &refusals);
        EXPECT_EQ(text, c.text);
    }
}

TEST(Telnet, SentTextDoublesIacAndNothingElse) {
    const std::string text = std::string("L 1-5\r\x01\0\xfe", 9) + IAC + "x";
    // Twice the length covers the worst case, a text of nothing but 0xFF. Here 11 bytes become 12:
    // the CR gets no LF or NUL behind it, and 0xFE, next to IAC in value, stays single.
    std::vector<uint8_t> out(2 * text.size());
    size_t len = telnet_encode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out.data());
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(len)),
              std::string("L 1-5\r\x01\0\xfe", 9) + IAC + IAC + "x");
}

}  // namespace
