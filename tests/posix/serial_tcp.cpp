// The serial driver on a TCP byte stream, against a loopback listener.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "platform/platform.h"
#include "ports/serial_port.h"
#include "posix_support.h"

using namespace posix_test;

namespace {

// Runs the port functions over a TCP connection to a listener held by the test itself. BOXGET_COM4
// names the address, plat_serial_present connects, and the test then accepts the other end and
// plays the peer. Everything happens in one thread, so the order is fixed: listen, connect,
// accept.
constexpr int port = 3;  // COM4

struct listener {
    int fd = -1;
    int number = 0;
    listener() {
        fd = loopback_socket(&number);
        // The kernel completes the handshake for a listening socket, so the connect inside
        // plat_serial_present returns although take() is called only afterwards.
        listen(fd, 1);
    }
    ~listener() { close(fd); }
    int take() { return accept(fd, nullptr, nullptr); }
};

class SerialTcp : public ::testing::Test {
protected:
    void SetUp() override { serial_close_all(); }
    void TearDown() override {
        serial_close_all();
        unsetenv("BOXGET_COM4");
    }
    // A pass takes one byte or waits once; after 50 passes it gives back what has come, be it
    // short of want.
    std::string receive_all(size_t want) {
        std::string got;
        for (int pass = 0; pass < 50 && got.size() < want; ++pass) {
            if (plat_serial_status(port) & PLAT_RX_READY)
                got += static_cast<char>(plat_serial_receive(port));
            else
                plat_idle_wait(port);
        }
        return got;
    }
};

TEST_F(SerialTcp, ConnectedStreamCarriesBytesBothWaysWithTxEmptyAndCts) {
    listener server;
    set_port_env(port, "tcp:127.0.0.1:" + std::to_string(server.number));
    ASSERT_EQ(plat_serial_present(port), 0xAA);
    int peer = server.take();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(plat_serial_status(port), PLAT_TX_EMPTY | PLAT_CTS);
    for (uint8_t byte : {0x42, 0x0D, 0x00, 0x80}) plat_serial_send(port, byte);
    std::string echoed = read_some(peer, 4);
    EXPECT_EQ(echoed, std::string("B\r\0\x80", 4));
    write_bytes(peer, echoed);
    EXPECT_EQ(receive_all(4), echoed);
    close(peer);
}

TEST_F(SerialTcp, PeerThatClosedLeavesNothingWaitingAndSendsHarmless) {
    listener server;
    set_port_env(port, "tcp:localhost:" + std::to_string(server.number));
    ASSERT_EQ(plat_serial_present(port), 0xAA);
    int peer = server.take();
    write_bytes(peer, "bye");
    close(peer);
    // What the peer wrote before it closed is still delivered; only then does the port report
    // nothing waiting.
    EXPECT_EQ(receive_all(3), "bye");
    EXPECT_EQ(plat_serial_status(port) & PLAT_RX_READY, 0);
    // Sending into a closed connection raises no SIGPIPE.
    for (int i = 0; i < 20; ++i) plat_serial_send(port, 'x');
    EXPECT_EQ(plat_serial_status(port) & PLAT_RX_READY, 0);
}

TEST_F(SerialTcp, RefusedConnectionIsNotPresentWithOneLine) {
    int number;
    {
        // The listener gives its port back at the end of this block, so the number is known but
        // nobody answers there.
        listener gone;
        number = gone.number;
    }
    set_port_env(port, "tcp:127.0.0.1:" + std::to_string(number));
    std::string errors = capture_fd(2, [] { EXPECT_NE(plat_serial_present(port), 0xAA); });
    EXPECT_EQ(errors, "boxget: COM4: 127.0.0.1:" + std::to_string(number) + ": Connection refused\n");
}

}  // namespace
