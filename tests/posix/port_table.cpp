#include "platform/posix/port_table.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

struct setting_case {
    const char* value;
    bool parses;
    port_kind kind;
    const char* device_or_host;
    int baud;
    bool nocts;
    const char* service;
    const char* why;  // part of the reason when it does not parse
};

const setting_case setting_cases[] = {
    {"/dev/ttyUSB0", true, PORT_TTY, "/dev/ttyUSB0", 9600, false, "", ""},
    {"/dev/ttyUSB0:1200", true, PORT_TTY, "/dev/ttyUSB0", 1200, false, "", ""},
    {"/dev/ttyS1:115200:nocts", true, PORT_TTY, "/dev/ttyS1", 115200, true, "", ""},
    {"/dev/ttyS1:nocts", true, PORT_TTY, "/dev/ttyS1", 9600, true, "", ""},
    {"tcp:tnc.local:4001", true, PORT_TCP, "tnc.local", 9600, false, "4001", ""},
    {"tcp:[::1]:8001", true, PORT_TCP, "::1", 9600, false, "8001", ""},
    {"tcp:127.0.0.1:65535", true, PORT_TCP, "127.0.0.1", 9600, false, "65535", ""},
    {"telnet:bbs.example.org:6300", true, PORT_TELNET, "bbs.example.org", 9600, false, "6300", ""},
    {"telnet:[::1]:23", true, PORT_TELNET, "::1", 9600, false, "23", ""},
    {"", false, PORT_TTY, "", 0, false, "", "empty value"},
    {"/dev/ttyS0:9601", false, PORT_TTY, "", 0, false, "", "9601 is not a standard baud rate"},
    {"/dev/ttyS0:0", false, PORT_TTY, "", 0, false, "", "0 is not a standard baud rate"},
    {"/dev/ttyS0:fast", false, PORT_TTY, "", 0, false, "", "'fast' is neither a baud rate nor nocts"},
    {"/dev/ttyS0:nocts:9600", false, PORT_TTY, "", 0, false, "", "'9600' is neither"},
    {"/dev/ttyS0:9600:nocts:x", false, PORT_TTY, "", 0, false, "", "'x' is neither"},
    {"/dev/ttyS0:", false, PORT_TTY, "", 0, false, "", "'' is neither"},
    {":9600", false, PORT_TTY, "", 0, false, "", "no device"},
    {"tcp:host", false, PORT_TCP, "", 0, false, "", "expected tcp:HOST:PORT"},
    {"tcp::4001", false, PORT_TCP, "", 0, false, "", "no host name"},
    {"tcp:host:0", false, PORT_TCP, "", 0, false, "", "'0' is not a TCP port number"},
    {"tcp:host:65536", false, PORT_TCP, "", 0, false, "", "'65536' is not a TCP port number"},
    {"tcp:host:80x", false, PORT_TCP, "", 0, false, "", "'80x' is not a TCP port number"},
    {"tcp:host:", false, PORT_TCP, "", 0, false, "", "'' is not a TCP port number"},
    {"telnet:host", false, PORT_TELNET, "", 0, false, "", "expected telnet:HOST:PORT"},
    {"telnet::23", false, PORT_TELNET, "", 0, false, "", "no host name (expected telnet:HOST:PORT)"},
};

TEST(PortTable, ValuesGiveTheirSettingOrSayWhatIsWrong) {
    for (const setting_case& c : setting_cases) {
        SCOPED_TRACE(c.value);
        port_setting setting;
        std::string why;
        ASSERT_EQ(parse_port_setting(c.value, &setting, &why), c.parses) << why;
        if (!c.parses) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            continue;
        }
        EXPECT_EQ(setting.kind, c.kind);
        EXPECT_EQ(c.kind == PORT_TTY ? setting.device : setting.host, c.device_or_host);
        if (c.kind == PORT_TTY) {
            EXPECT_EQ(setting.baud, c.baud);
            EXPECT_EQ(setting.nocts, c.nocts);
        } else {
            EXPECT_EQ(setting.service, c.service);
        }
    }
}

TEST(PortTable, UnsetVariableMeansTheMatchingTtySAt9600) {
    unsetenv("BOXGET_COM3");
    port_setting setting;
    std::string error_line;
    ASSERT_TRUE(port_setting_from_env(2, &setting, &error_line));
    EXPECT_EQ(setting.kind, PORT_TTY);
    EXPECT_EQ(setting.device, "/dev/ttyS2");
    EXPECT_EQ(setting.baud, 9600);
    EXPECT_FALSE(setting.nocts);
}

TEST(PortTable, BadVariableGivesOneLineNamingVariableAndValue) {
    setenv("BOXGET_COM9", "/dev/tty\nS0:96OO", 1);
    port_setting setting;
    std::string error_line;
    ASSERT_FALSE(port_setting_from_env(8, &setting, &error_line));
    EXPECT_EQ(error_line,
              "boxget: BOXGET_COM9=\"/dev/tty?S0:96OO\": '96OO' is neither a baud rate nor nocts "
              "(expected DEVICE[:BAUD][:nocts])");
    unsetenv("BOXGET_COM9");
}

}  // namespace
