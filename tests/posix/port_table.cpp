/*
 * Checks how the text of a port setting becomes a port_setting, and which reason is given when it
 * is refused. Two tables drive parse_port_setting: one for serial devices, tcp and telnet, the
 * other for agw values with their call and radio number. Each row is parsed into a fresh setting;
 * a refused row is judged by a part of its reason alone, an accepted one by the fields its kind
 * uses. The last two tests go through port_setting_from_env, which picks the variable from a port
 * index, and they change the process environment to do so.
 */
#include "ports/port_table.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// baud and nocts are compared only for PORT_TTY rows and service only for the network kinds, so
// the 9600 in tcp and telnet rows is never checked. For rows that do not parse, only `value` and
// `why` matter.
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

// Without a number the baud rate is 9600, but an empty field is an error and not the default:
// "/dev/ttyS0:" is refused with ''. nocts must come last, so "nocts:9600" is refused because of
// the 9600. Brackets let an IPv6 host contain colons and are dropped from the result: "[::1]"
// gives "::1". TCP port numbers run from 1 to 65535.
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
        // Stops the test on a mismatch, since the fields read below mean something only after a
        // successful parse.
        ASSERT_EQ(parse_port_setting(c.value, &setting, &why), c.parses) << why;
        if (!c.parses) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            continue;
        }
        EXPECT_EQ(setting.kind, c.kind);
        // The one expected name is compared with device for a serial port and with host for the
        // others.
        EXPECT_EQ(c.kind == PORT_TTY ? setting.device : setting.host, c.device_or_host);
        if (c.kind == PORT_TTY) {
            EXPECT_EQ(setting.baud, c.baud);
            EXPECT_EQ(setting.nocts, c.nocts);
        } else {
            EXPECT_EQ(setting.service, c.service);
        }
    }
}

// An agw value names a server, the user's own call and a radio port; radio is 0 when the value
// leaves it out.
struct agw_case {
    const char* value;
    bool parses;
    const char* host;
    const char* service;
    const char* mycall;
    int radio;
    const char* why;  // part of the reason when it does not parse
};

// The call is turned to upper case, dl1abc-15 giving DL1ABC-15, and its suffix may go up to 15, so
// N0CALL-16 and a bare "N0CALL-" are refused. The radio number ends at 255. An IPv6 host without
// brackets, or with the closing one missing, cannot be split at its colons and gets the general
// "expected" message, as does a field too many.
const agw_case agw_cases[] = {
    {"agw:localhost:8000:N0CALL", true, "localhost", "8000", "N0CALL", 0, ""},
    {"agw:127.0.0.1:8000:dl1abc-15:2", true, "127.0.0.1", "8000", "DL1ABC-15", 2, ""},
    {"agw:[::1]:8000:N0CALL-1", true, "::1", "8000", "N0CALL-1", 0, ""},
    {"agw:[fe80::1]:8001:N0CALL:255", true, "fe80::1", "8001", "N0CALL", 255, ""},
    {"agw:localhost:8000", false, "", "", "", 0, "expected agw:HOST:PORT:MYCALL[:RADIO]"},
    {"agw:localhost", false, "", "", "", 0, "expected agw:HOST:PORT:MYCALL[:RADIO]"},
    {"agw::8000:N0CALL", false, "", "", "", 0, "no host name"},
    {"agw:::1:8000:N0CALL", false, "", "", "", 0, "expected agw:HOST:PORT:MYCALL[:RADIO]"},
    {"agw:[::1:8000:N0CALL", false, "", "", "", 0, "expected agw:HOST:PORT:MYCALL[:RADIO]"},
    {"agw:host:80x:N0CALL", false, "", "", "", 0, "'80x' is not a TCP port number"},
    {"agw:host:8000:N0CALL-16", false, "", "", "", 0, "'N0CALL-16' is not a call"},
    {"agw:host:8000:TOOLONG1", false, "", "", "", 0, "'TOOLONG1' is not a call"},
    {"agw:host:8000:N0/CALL", false, "", "", "", 0, "'N0/CALL' is not a call"},
    {"agw:host:8000:N0CALL-", false, "", "", "", 0, "'N0CALL-' is not a call"},
    {"agw:host:8000:N0CALL:256", false, "", "", "", 0, "'256' is not a radio port number 0-255"},
    {"agw:host:8000:N0CALL:one", false, "", "", "", 0, "'one' is not a radio port number"},
    {"agw:host:8000:N0CALL:0:1", false, "", "", "", 0, "expected agw:HOST:PORT:MYCALL[:RADIO]"},
};

TEST(PortTable, AgwValuesGiveServerCallAndRadioOrSayWhatIsWrong) {
    for (const agw_case& c : agw_cases) {
        SCOPED_TRACE(c.value);
        port_setting setting;
        std::string why;
        ASSERT_EQ(parse_port_setting(c.value, &setting, &why), c.parses) << why;
        if (!c.parses) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            continue;
        }
        EXPECT_EQ(setting.kind, PORT_AGW);
        EXPECT_EQ(setting.host, c.host);
        EXPECT_EQ(setting.service, c.service);
        EXPECT_EQ(setting.mycall, c.mycall);
        EXPECT_EQ(setting.radio, c.radio);
    }
}

TEST(PortTable, UnsetVariableMeansTheMatchingTtySAt9600) {
    // A value set by whoever runs the tests would otherwise be parsed in place of the default.
    unsetenv("BOXGET_COM3");
    port_setting setting;
    std::string error_line;
    // The index counts from 0 while the variable names count from 1: index 2 reads BOXGET_COM3 and
    // falls back to /dev/ttyS2.
    ASSERT_TRUE(port_setting_from_env(2, &setting, &error_line));
    EXPECT_EQ(setting.kind, PORT_TTY);
    EXPECT_EQ(setting.device, "/dev/ttyS2");
    EXPECT_EQ(setting.baud, 9600);
    EXPECT_FALSE(setting.nocts);
}

TEST(PortTable, BadVariableGivesOneLineNamingVariableAndValue) {
    // The value holds a line feed, which must show as ? so that the message stays on one line, and
    // 96OO is spelled with two letters O, so it is no number. The first colon ends the device
    // name, which leaves '96OO' as the field to blame.
    setenv("BOXGET_COM9", "/dev/tty\nS0:96OO", 1);
    port_setting setting;
    std::string error_line;
    ASSERT_FALSE(port_setting_from_env(8, &setting, &error_line));
    EXPECT_EQ(error_line,
              "boxget: BOXGET_COM9=\"/dev/tty?S0:96OO\": '96OO' is neither a baud rate nor nocts "
              "(expected DEVICE[:BAUD][:nocts])");
    // The environment belongs to the whole process, so the bad value is removed before other tests
    // run.
    unsetenv("BOXGET_COM9");
}

}  // namespace
