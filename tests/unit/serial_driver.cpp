// The serial driver logic over the fake platform: presence, the send rules,
// the received-character mapping, the bounded transmitter wait, date and time.
#include <gtest/gtest.h>

#include <string>

#include "fake_platform.h"
#include "config/cmdline.h"
#include "serial/driver.h"

namespace {

class SerialDriver : public ::testing::Test {
protected:
    // The port number is a global that the fake's reset does not cover, and some tests change it,
    // so it is put back to 0 here.
    void SetUp() override {
        fake::reset();
        cmdline.com_port = 0;
    }
};

TEST_F(SerialDriver, PresenceOnTheChosenPort) {
    cmdline.com_port = 2;
    EXPECT_EQ(driver_present(), 1);
    EXPECT_EQ(fake::last_port(), 2);
    EXPECT_EQ(fake::console(), "");

    fake::set_present(false);
    EXPECT_EQ(driver_present(), 0);
    EXPECT_EQ(fake::console(), "Not install COM-Driver. \n");
    EXPECT_EQ(fake::serial_sent(), "");
}

TEST_F(SerialDriver, SendRules) {
    struct send_case {
        // A std::string carries its length, so the case with a single NUL byte is not taken for an
        // empty text.
        std::string text;
        // Only the value 1 shows the text on the console. The case with 257, whose low byte is 1,
        // shows that all 16 bits count.
        uint16_t echo;
        std::string wire;
        std::string shown;
    };
    // A line feed goes out as a carriage return and is shown as CR LF, while a carriage return is
    // dropped. So A CR LF B puts A CR B on the wire, with one line end and not two.
    const send_case cases[] = {
        {"B\n", 1, "B\r", "B\r\n"},
        {"A\r\nB", 1, "A\rB",
         "A\r\n"
         "B"},
        {"\r", 1, "", ""},
        {"L 12-34\n", 2, "L 12-34\r", ""},
        {"X\n", 0, "X\r", ""},
        {"X\n", 257, "X\r", ""},
        {std::string("\0", 1), 1, std::string("\0", 1), ""},
        {"\x82\xa0\n", 1, "\x82\xa0\r", "\x82\xa0\r\n"},
    };
    for (const send_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text) + " echo " + std::to_string(c.echo));
        // Sent bytes and console text add up over calls, so each case needs an empty fake.
        fake::reset();
        for (char ch : c.text) send_char(static_cast<uint8_t>(ch), c.echo);
        EXPECT_EQ(fake::serial_sent(), c.wire);
        EXPECT_EQ(fake::console(), c.shown);
    }
}

TEST_F(SerialDriver, SendTextStopsAtItsNul) {
    send_text("C\nM OFF\n", 1);
    EXPECT_EQ(fake::serial_sent(), "C\rM OFF\r");
    EXPECT_EQ(fake::console(), "C\r\nM OFF\r\n");
}

TEST_F(SerialDriver, ReceivedDeleteBecomesBackspace) {
    // The explicit length 5 keeps the NUL and what follows it. Only 0x7f changes, to 0x08; the
    // other four bytes pass as they are.
    fake::serial_now(std::string("\x7f\0\n\x08\xff", 5));
    std::string got;
    while (char_waiting()) got.push_back(static_cast<char>(receive_char()));
    EXPECT_EQ(got, std::string("\x08\0\n\x08\xff", 5));
}

// The fake fails a wait that polls without the clock moving, so this also
// shows that the wait pauses between status calls.
TEST_F(SerialDriver, ClearToSendHeldOffAbandonsTheRun) {
    fake::set_cts(false);
    cmdline.com_port = 1;
    uint64_t started = fake::now_ms();
    try {
        transmit_char('C');
        // Returning at all is the failure here, as the wait has to end through the exit exception.
        FAIL() << "transmit_char returned with clear to send off";
    } catch (const fake::exit_called& e) {
        EXPECT_EQ(e.status, 5);
    }
    uint64_t waited = fake::now_ms() - started;
    // One second is allowed either side of the 30 in the message, so the test does not depend on
    // the exact polling step.
    EXPECT_GE(waited, 29000u);
    EXPECT_LE(waited, 31000u);
    EXPECT_EQ(fake::serial_sent(), "");
    // Port 1 is named COM2 in the message, since ports count from 0.
    EXPECT_EQ(fake::errors(), "boxget: COM2: clear to send stayed off for 30 seconds, run abandoned\n");
}

TEST_F(SerialDriver, DateThenTime) {
    fake::set_epoch(983776140);  // 2001-03-05 07:09:00
    int16_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
    get_date_time(&year, &month, &day, &hour, &minute);
    // The year counts from 1900, so 2001 gives 101, but the month counts from 1, so March is 3 and
    // not 2 as in struct tm.
    EXPECT_EQ(year, 101);
    EXPECT_EQ(month, 3);
    EXPECT_EQ(day, 5);
    EXPECT_EQ(hour, 7);
    EXPECT_EQ(minute, 9);
}

TEST_F(SerialDriver, BreakKeyAndKeyboard) {
    break_ignore();
    EXPECT_TRUE(fake::break_ignored());
    break_default();
    EXPECT_FALSE(fake::break_ignored());
    EXPECT_EQ(fake::break_default_calls(), 1);

    EXPECT_EQ(key_waiting(), 0);
    // The clock stands at 0 after the reset, so a key due at 0 is waiting at once.
    fake::key_at(0, 27);
    // A waiting key is reported as 0xFF, not 1, so callers should test for nonzero.
    EXPECT_EQ(key_waiting(), 0xFF);
    EXPECT_EQ(read_key(), 27);
}

}  // namespace
