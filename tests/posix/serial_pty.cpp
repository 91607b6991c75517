// The serial driver on a real pseudo-terminal: the test holds the master
// side and plays the TNC.
#include <gtest/gtest.h>
#include <sys/file.h>

#include "config/cmdline.h"
#include "platform/platform.h"
#include "ports/serial_port.h"
#include "posix_support.h"
#include "serial/driver.h"

using namespace posix_test;

namespace {

// Opens a serial port on the slave end of a pseudo-terminal pair and compares what crosses it with
// what the test reads and writes at the master. The fixture puts the slave's path into
// BOXGET_COM2, plat_serial_present opens the port, and the other plat_serial calls work on it from
// then on. The variable has to be set before that first call, since a refusal is kept until
// serial_close_all, which therefore runs before and after each test.
constexpr int port = 1;  // COM2

// Measures one plat_idle_wait on the monotonic clock, which a change of the system time does not
// move. The nanosecond part may be negative and the sum still holds: from 1 s 900 ms to 2 s 50 ms
// it is 1000 - 850 = 150.
long idle_wait_ms() {
    struct timespec before, after;
    clock_gettime(CLOCK_MONOTONIC, &before);
    plat_idle_wait(port);
    clock_gettime(CLOCK_MONOTONIC, &after);
    return (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000;
}

class SerialPty : public ::testing::Test {
protected:
    void SetUp() override {
        serial_close_all();
        ASSERT_FALSE(line.slave_path.empty());
        // The rate is given outright so that the first test can find B4800 on the line and know
        // that it came from the variable.
        set_port_env(port, line.slave_path + ":4800");
    }
    void TearDown() override {
        serial_close_all();
        unsetenv("BOXGET_COM2");
    }
    uint16_t status() { return plat_serial_status(port); }
    pty_pair line;
};

TEST_F(SerialPty, PresentSetsRawLineAndCarriesBytesBothWays) {
    // With the pair's own slave descriptor closed, the driver's open is what keeps the slave side
    // in use.
    line.close_slave();
    ASSERT_EQ(plat_serial_present(port), 0xAA);
    struct termios settings;
    // Terminal settings belong to the device and not to a descriptor, so a second open sees what
    // the driver set. O_NOCTTY keeps the pty from becoming the controlling terminal of the test.
    int check = open(line.slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(tcgetattr(check, &settings), 0);
    close(check);
    EXPECT_EQ(cfgetospeed(&settings), B4800);
    EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), 0u);
    // ICRNL would turn each received CR into LF, and IXON would take the flow control characters
    // out of the data.
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL), 0u);

    EXPECT_EQ(status(), PLAT_TX_EMPTY | PLAT_CTS);  // a pty counts as CTS on
    for (uint8_t byte : {0x43, 0x0D, 0x00, 0xFF}) plat_serial_send(port, byte);
    EXPECT_EQ(read_some(line.master, 4), std::string("C\r\0\xFF", 4));

    write_bytes(line.master, std::string("ok\r\n\0\x7F", 6));
    std::string got;
    // Each pass takes one byte or waits once, so a lost byte ends in a failed comparison and not
    // in a hang.
    for (int pass = 0; pass < 100 && got.size() < 6; ++pass) {
        if (status() & PLAT_RX_READY)
            got += static_cast<char>(plat_serial_receive(port));
        else
            plat_idle_wait(port);
    }
    EXPECT_EQ(got, std::string("ok\r\n\0\x7F", 6));
    EXPECT_EQ(status() & PLAT_RX_READY, 0);
}

TEST_F(SerialPty, IdleWaitWakesForAByteAndOtherwiseReturnsWithinItsBound) {
    ASSERT_EQ(plat_serial_present(port), 0xAA);
    long idle_ms = idle_wait_ms();
    // The lower bound shows that the wait blocks at all, the upper one that it ends without a
    // byte.
    EXPECT_GE(idle_ms, 150);
    EXPECT_LE(idle_ms, 400);
    write_bytes(line.master, "x");
    EXPECT_LT(idle_wait_ms(), 100);
    // The byte stays waiting in the buffer; a loop that leaves it there does
    // not spin.
    EXPECT_GE(idle_wait_ms(), 150);
    EXPECT_EQ(plat_serial_receive(port), 'x');
}

TEST_F(SerialPty, HungUpLineReportsNothingWaitingAndSendsAreHarmless) {
    ASSERT_EQ(plat_serial_present(port), 0xAA);
    write_bytes(line.master, "z");
    EXPECT_TRUE(status() & PLAT_RX_READY);  // taken into the driver's buffer
    ::close(line.master);
    // Keeps the destructor of pty_pair from closing the same descriptor number a second time.
    line.master = -1;
    EXPECT_EQ(plat_serial_receive(port), 'z');
    EXPECT_EQ(status() & PLAT_RX_READY, 0);
    plat_serial_send(port, 'q');
    EXPECT_GE(idle_wait_ms(), 150);  // the hangup does not wake every wait
}

TEST_F(SerialPty, PortLockedByAnotherProgramIsNotPresent) {
    int other = open(line.slave_path.c_str(), O_RDWR | O_NOCTTY);
    // An flock lock belongs to the open file description, so this descriptor shuts out the
    // driver's own open although both are in one process.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    std::string errors = capture_fd(2, [] { EXPECT_NE(plat_serial_present(port), 0xAA); });
    EXPECT_EQ(errors, "boxget: COM2: " + line.slave_path + " is in use by another program\n");
    close(other);
}

TEST_F(SerialPty, TwoOpensOfOnePortAreLockedAgainstEachOther) {
    ASSERT_EQ(plat_serial_present(port), 0xAA);
    set_port_env(2, line.slave_path);
    std::string errors = capture_fd(2, [] { EXPECT_NE(plat_serial_present(2), 0xAA); });
    EXPECT_NE(errors.find("is in use"), std::string::npos) << errors;
    unsetenv("BOXGET_COM3");
}

TEST_F(SerialPty, MissingDeviceAndBadVariableAreNotPresentWithOneLine) {
    set_port_env(port, "/nonexistent/ttyQ9");
    std::string missing = capture_fd(2, [] { EXPECT_NE(plat_serial_present(port), 0xAA); });
    EXPECT_EQ(missing, "boxget: COM2: /nonexistent/ttyQ9: No such file or directory\n");
    // Asked again, the answer stays and the line is not repeated.
    EXPECT_EQ(capture_fd(2, [] { EXPECT_NE(plat_serial_present(port), 0xAA); }), "");
    EXPECT_EQ(status(), 0);

    serial_close_all();
    set_port_env(port, line.slave_path + ":9601");
    std::string bad = capture_fd(2, [] { EXPECT_NE(plat_serial_present(port), 0xAA); });
    EXPECT_EQ(bad, "boxget: BOXGET_COM2=\"" + line.slave_path + ":9601\": 9601 is not a standard baud rate\n");
}

TEST_F(SerialPty, DeviceThatIsNoTerminalIsNotPresent) {
    // /dev/null can be opened like a device, so the refusal has to come from the check for a
    // terminal and not from a failed open.
    set_port_env(port, "/dev/null");
    std::string errors = capture_fd(2, [] { EXPECT_NE(plat_serial_present(port), 0xAA); });
    EXPECT_EQ(errors, "boxget: COM2: /dev/null: not a serial device\n");
}

// The line rules of the driver, through the real port.
TEST_F(SerialPty, DriverSendRulesAndReceiveOnTheWire) {
    // The driver functions take no port argument; they find it in this global, which is put back
    // to 0 at the end.
    cmdline.com_port = port;
    std::string shown = capture_fd(1, [] {
        ASSERT_EQ(driver_present(), 1);
        send_text("A\r\nB", 1);
        send_char(0, 1);
        send_char('x', 2);
        send_char('\n', 0);
    });
    EXPECT_EQ(shown, "A\r\nB");
    // CR LF goes out as one CR and a lone LF as CR too. The NUL is sent but not shown, and x with
    // flag 2 and the LF with flag 0 are not shown either.
    EXPECT_EQ(read_some(line.master, 6), std::string("A\rB\0x\r", 6));

    write_bytes(line.master, std::string("\x7F\0\n\x08", 4));
    std::string got;
    for (int pass = 0; pass < 100 && got.size() < 4; ++pass) {
        if (char_waiting())
            got += static_cast<char>(receive_char());
        else
            plat_idle_wait(port);
    }
    // Only DEL changes on the way in, 0x7F to 0x08; NUL, LF and a real 0x08 arrive as they were
    // sent.
    EXPECT_EQ(got, std::string("\x08\0\n\x08", 4));
    cmdline.com_port = 0;
}

}  // namespace
