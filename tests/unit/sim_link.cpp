// The adapter that puts a simulated TNC/BBS behind the fake serial port:
// bytes the program sends reach the line at the virtual time they are sent,
// and the line's answers arrive at the virtual times it gives them.
#include <gtest/gtest.h>

#include <string>

#include "fake_platform.h"
#include "platform/platform.h"
#include "sim_link.h"

namespace {

void send_text(const std::string& text) {
    for (unsigned char c : text) plat_serial_send(0, c);
}

std::string receive_due() {
    std::string got;
    while (plat_serial_status(0) & PLAT_RX_READY) got += static_cast<char>(plat_serial_receive(0));
    return got;
}

TEST(SimLink, AnswersArriveAtTheLinesTimes) {
    fake::reset();
    bool found;
    sim::Config cfg = sim::preset("demo", &found);
    cfg.connect_delay_ms = 2000;
    sim::Line line(cfg);
    attach_sim(line);

    fake::advance_ms(500);
    send_text("\x03");
    EXPECT_EQ(receive_due(), "cmd:");
    send_text("C N0BBS\r");
    EXPECT_EQ(receive_due(), "");
    fake::advance_ms(1999);
    EXPECT_EQ(receive_due(), "");
    fake::advance_ms(1);
    std::string greeting = receive_due();
    EXPECT_EQ(greeting.rfind("\r*** CONNECTED to N0BBS\r[FBB-", 0), 0u) << greeting;
    EXPECT_EQ(line.received(), "\003C N0BBS\r");
    EXPECT_NE(line.transcript().find("       500 < C N0BBS\\r"), std::string::npos) << line.transcript();
    fake::reset();
}

}  // namespace
