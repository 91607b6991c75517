// The line receiver on the fake platform in virtual time: byte streams and
// the lines they give, the 80-column cut, Escape, keys, the time-out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "config/cmdline.h"
#include "config/config.h"
#include "config/results.h"
#include "platform/platform.h"
#include "program_fixture.h"
#include "serial/receiver.h"

namespace {

void reset_receiver() {
    reset_program();
    receiver.timer_start = fake::epoch();
}

std::string bytes(const char* text, size_t n) { return std::string(text, n); }
std::string line_bytes() {
    return std::string(reinterpret_cast<const char*>(receiver.rx_line), static_cast<size_t>(receiver.rx_len));
}
std::string run_of(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('A' + i % 26));
    return s;
}

struct line_result {
    int16_t code;
    std::string line;  // rx_line[0 .. rx_len), rx_len is its size
};

struct stream_case {
    const char* name;
    std::string stream;
    int16_t max_len;
    std::vector<line_result> lines;
};

class SerialReceiver : public ::testing::Test {
protected:
    void SetUp() override { reset_receiver(); }
};

TEST_F(SerialReceiver, StreamsToLines) {
    const std::string a85 = run_of(85), a80 = run_of(80), a79 = run_of(79), a78 = run_of(78);
    const std::vector<stream_case> cases = {
        {"three letters", "abc\r", 0, {{100, "abc\n"}}},
        {"carriage return alone", "\r", 0, {{100, "\n"}}},
        {"85 characters", a85 + "\r", 0, {{102, a85.substr(0, 80)}, {100, a85.substr(80) + "\n"}}},
        {"exactly 80", a80 + "\r", 0, {{100, a80 + "\n"}}},
        {"79 and a two-byte character", a79 + "\x82\xa0xyz\r", 0, {{102, a79}, {100, "\x82\xa0xyz\n"}}},
        {"78 and a two-byte character", a78 + "\x82\xa0xyz\r", 0, {{102, a78 + "\x82\xa0"}, {100, "xyz\n"}}},
        {"80 bytes ending in a lead byte", a79 + "\x82\r\xa0!\r", 0, {{100, a79 + "\n"}, {100, "\x82\xa0!\n"}}},
        {"0x80 counts as a lead byte", a79 + "\x80\x40\r", 0, {{102, a79}, {100, "\x80\x40\n"}}},
        {"0xA1 is a single byte", a79 + "\241b\r", 0, {{102, a79 + "\xa1"}, {100, "b\n"}}},
        {"NUL at the cut is dropped", a80 + bytes("\0z\r", 3), 0, {{102, a80}, {100, "z\n"}}},
        {"delete", "a\x7f\r", 0, {{100, "a\x08\n"}}},
        {"embedded line feed", "a\nb\r", 0, {{100, "a\nb\n"}}},
        {"NUL stored and counted", bytes("a\0b\r", 4), 0, {{100, bytes("a\0b\n", 4)}}},
        {"max_len 1", "ab\r", 1, {{100, "a"}, {100, "b"}, {100, "\n"}}},
    };
    for (const stream_case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_receiver();
        fake::serial_now(c.stream);
        std::string shown;
        for (const line_result& want : c.lines) {
            EXPECT_EQ(receive_line(c.max_len, 1), want.code);
            EXPECT_EQ(line_bytes(), want.line);
            EXPECT_EQ(receiver.rx_line[receiver.rx_len], 0);
            shown += want.line.c_str();  // the echo stops at a NUL
        }
        EXPECT_EQ(fake::console(), shown);
        EXPECT_EQ(fake::serial_unread(), 0u);
    }
}

TEST_F(SerialReceiver, NoEchoWhenEchoIsOff) {
    fake::serial_now("abc\r");
    EXPECT_EQ(receive_line(0, 0), 100);
    EXPECT_EQ(fake::console(), "");
}

TEST_F(SerialReceiver, TimeOutCountsFromTimerStart) {
    fake::advance_ms(10000);
    EXPECT_EQ(receive_line(0, 1), 103);
    EXPECT_EQ(fake::now_ms(), 181000u);  // about 171 s after the call began
    EXPECT_EQ(receiver.timer_start, fake::epoch() + 181);
    EXPECT_EQ(fake::console(), "");

    // A caller that goes on waiting gets a full new period.
    EXPECT_EQ(receive_line(0, 1), 103);
    EXPECT_EQ(fake::now_ms(), 362000u);
}

TEST_F(SerialReceiver, ArrivingCharactersDoNotRestartTheTimeOut) {
    receiver.rx_timeout = 600;
    for (uint64_t at = 100000; at < 700000; at += 100000) fake::serial_at(at, "x");
    EXPECT_EQ(receive_line(0, 1), 103);
    EXPECT_EQ(fake::now_ms(), 601000u);
    EXPECT_EQ(line_bytes(), "xxxxxx");
}

// Lines that are always waiting already (a peer sending bare carriage
// returns as fast as the line goes) do not put off a time-out that is due,
// nor the end of the run's time.
TEST_F(SerialReceiver, WaitingLinesDoNotPutOffATimeOutThatIsDue) {
    fake::serial_now(std::string(50, '\r'));
    ASSERT_EQ(receive_line(0, 1), 100);
    fake::advance_ms(181000);
    EXPECT_EQ(receive_line(0, 1), 103);
    EXPECT_EQ(fake::serial_unread(), 49u);
    EXPECT_EQ(receive_line(0, 1), 100);  // a full new period

    receiver.rx_timeout = 600;
    receiver.timer_start = plat_time_seconds();
    set_run_limit(300);
    fake::advance_ms(300000);
    EXPECT_FALSE(run_time_over());
    EXPECT_EQ(receive_line(0, 1), 103);
    EXPECT_TRUE(run_time_over());
    EXPECT_EQ(receive_line(0, 1), 100);  // the end of the run's time is one time-out
    set_run_limit(0);
    EXPECT_FALSE(run_time_over());
}

TEST_F(SerialReceiver, StaleBytesAfterATimeOut) {
    fake::serial_now("abcdef\r");
    ASSERT_EQ(receive_line(0, 1), 100);
    fake::serial_now("gh");
    EXPECT_EQ(receive_line(0, 1), 103);
    EXPECT_EQ(receiver.rx_len, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(receiver.rx_line), 8), bytes("ghcdef\n\0", 8));
}

TEST_F(SerialReceiver, EscapeEndsAtOnceAndLeavesTheRestWaiting) {
    fake::serial_now("ab");
    fake::key_at(5000, 27);
    fake::serial_at(6000, "cd\r");
    EXPECT_EQ(receive_line(0, 1), 101);
    EXPECT_EQ(fake::now_ms(), 5000u);
    EXPECT_EQ(line_bytes(), "ab");
    EXPECT_EQ(fake::console(), "");
    EXPECT_EQ(fake::serial_unread(), 3u);
}

TEST_F(SerialReceiver, OtherKeysAreIgnoredAndExtendedKeysSwallowedWhole) {
    fake::key_at(1000, 'x');
    fake::key_at(2000, 0);
    fake::key_at(2000, 27);  // second half of an extended key, not Escape
    fake::serial_at(3000, "ok\r");
    EXPECT_EQ(receive_line(0, 1), 100);
    EXPECT_EQ(line_bytes(), "ok\n");
}

TEST_F(SerialReceiver, CarriedBytesOpenTheNextCallWhateverItsResult) {
    fake::serial_now(run_of(79) + "\x82\xa0");
    ASSERT_EQ(receive_line(0, 1), 102);
    EXPECT_EQ(receive_line(0, 1), 103);
    EXPECT_EQ(line_bytes(), "\x82\xa0");
    EXPECT_EQ(receiver.rx_carry_lead, 0);
    EXPECT_EQ(receiver.rx_carry_char, 0);
}

TEST_F(SerialReceiver, LeadByteAtCountsFromTheLineStart) {
    std::memcpy(receiver.rx_line, "a\x81\x40\x9f\xe0\xa0\xdf\xff\x41", 10);
    // positions:         0 1   2   3   4   5   6   7   8
    const int want[] = {0, 1, 0, 1, 0, 1, 0, 1, 0, 0};
    for (int16_t k = 0; k < 10; ++k) EXPECT_EQ(lead_byte_at(k), want[k]) << "position " << k;
    EXPECT_EQ(lead_byte_at(-1), 0);
}

TEST_F(SerialReceiver, LineToCrlf) {
    struct crlf_case {
        std::string line;
        std::string after;
    };
    const std::string a80 = run_of(80);
    const crlf_case cases[] = {
        {"abc\n", "abc\r\n"},
        {"\n", "\r\n"},
        {a80 + "\n", a80 + "\r\n"},
        {bytes("ab\0cd\n", 6), "ab\r\n"},  // a NUL inside: CR LF after the text, no byte lost
    };
    for (const crlf_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.line));
        std::memset(receiver.rx_line, 0, sizeof receiver.rx_line);
        std::memcpy(receiver.rx_line, c.line.data(), c.line.size());
        receiver.rx_len = static_cast<int16_t>(c.line.size());
        line_to_crlf();
        EXPECT_EQ(std::string(rx_text()), c.after);
        EXPECT_EQ(receiver.rx_len, static_cast<int16_t>(c.line.size()));
    }
}

}  // namespace

namespace {

const paging_prompt kPrompts[] = {{"<A>bort, <CR> Continue..>", "\n"}, {nullptr, nullptr}};

const char* refuse_more(const char* text) { return std::strcmp(text, "--more--") == 0 ? "not answered here" : nullptr; }

// A paging prompt of the kind (no line end, then silence) is answered once
// the line has settled, shown on the console and never returned as a line;
// text that only looks like it, or goes on, is left alone; a prompt that
// must not be answered ends the call at once with the reason.
TEST_F(SerialReceiver, PagingPromptsAreAnsweredOrEndTheCall) {
    receiver.paging_prompts = kPrompts;
    receiver.paging_refused = refuse_more;
    receiver.rx_timeout = 600;
    fake::set_responder([](uint8_t byte, uint64_t now_ms) {
        if (byte == '\r') fake::serial_at(now_ms + 300, "Line 2\r");
    });
    fake::serial_now("Line 1\r\n<A>bort, <CR> Continue..>");
    EXPECT_EQ(receive_line(0, 1), RC_LINE);
    EXPECT_EQ(line_bytes(), "Line 1\n");
    EXPECT_EQ(receive_line(0, 1), RC_LINE);
    EXPECT_EQ(line_bytes(), "Line 2\n");
    EXPECT_EQ(fake::serial_sent(), "\r");
    EXPECT_EQ(fake::console(), "Line 1\n<A>bort, <CR> Continue..>\nLine 2\n");
    EXPECT_LT(fake::now_ms(), 5000u);

    // The same text in a line that goes on after a pause is text.
    reset_receiver();
    receiver.paging_prompts = kPrompts;
    fake::serial_now("<A>bort, <CR> Continue..>");
    fake::serial_at(1000, " quoted\r");
    EXPECT_EQ(receive_line(0, 1), RC_LINE);
    EXPECT_EQ(line_bytes(), "<A>bort, <CR> Continue..> quoted\n");
    EXPECT_EQ(fake::serial_sent(), "");

    reset_receiver();
    receiver.paging_prompts = kPrompts;
    receiver.paging_refused = refuse_more;
    fake::serial_now("--more--");
    EXPECT_EQ(receive_line(0, 1), RC_ESCAPE);
    EXPECT_LT(fake::now_ms(), 5000u);
    EXPECT_EQ(fake::serial_sent(), "");
    EXPECT_EQ(fake::errors(), "boxget: the BBS stopped at a paging prompt, \"--more--\": not answered here\n");
    EXPECT_FALSE(receiver.rx_escape_pressed);
}

// At a time-out the console shows what came without a line end, and
// standard error what was awaited and what came instead.
TEST_F(SerialReceiver, TimeOutShowsTheTextWithoutLineEndAndWhatWasAwaited) {
    std::strcpy(settings.prompt_pattern, "(#) TE1ST BBS (H for help) >");
    set_awaiting("the message list");
    fake::serial_now("113 B$L 16 TEST\rENTER = continue ->");
    EXPECT_EQ(receive_line(0, 1), RC_LINE);
    EXPECT_EQ(receive_line(0, 1), RC_TIMEOUT);
    EXPECT_EQ(fake::console(), "113 B$L 16 TEST\nENTER = continue ->\n");
    EXPECT_EQ(fake::errors(),
              "boxget: nothing ended a line within 180 s while awaiting the message list up to the BBS prompt "
              "\"(#) TE1ST BBS (H for help) >\" of fixed line 1; the last text came without a line end: "
              "\"ENTER = continue ->\"\n");
}

}  // namespace
