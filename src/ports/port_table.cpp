/*
 * Turns the value of a port variable into a port_setting, or into a reason why it cannot be one.
 * The prefix chooses the parser, and a value without a known prefix is a serial device. The tcp
 * and telnet forms share one HOST:PORT parser, which the agw form reuses for its first two parts.
 * Parsers fill the result as they go, so it is usable only after a true return. Numbers pass a
 * strict digit check before they are converted.
 */
#include "ports/port_table.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct baud_entry {
    int rate;
    speed_t speed;
};

// The termios constants need not equal the rates they stand for, hence the pairs. The two highest
// rates are present only where the system defines them.
const baud_entry baud_table[] = {
    {50, B50},         {75, B75},       {110, B110},     {134, B134},     {150, B150},       {200, B200},
    {300, B300},       {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

const char tty_form[] = "expected DEVICE[:BAUD][:nocts]";
const char tcp_form[] = "expected tcp:HOST:PORT";
const char telnet_form[] = "expected telnet:HOST:PORT";
const char agw_form[] = "expected agw:HOST:PORT:MYCALL[:RADIO]";
constexpr int radio_last = 255;  // the AGW header carries the radio port in one byte

bool all_digits(const std::string& text) {
    // Nine digits stay below the largest 32-bit int, so atoi on a checked text cannot overflow.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Empty fields are kept, so "a::b" gives "a", "" and "b". There is at least one field even for
// empty text, which lets parse_tty look at the first without a check.
std::vector<std::string> split_fields(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t colon = text.find(':', start);
        fields.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos) return fields;
        start = colon + 1;
    }
}

// "HOST:PORT", the host optionally in brackets ("[::1]:8001"), of a network
// line of the given kind.
bool parse_network(const std::string& rest, port_kind kind, const char* form, port_setting* out, std::string* why) {
    // The last colon divides host and port, so an IPv6 address works without brackets too:
    // "::1:8001" gives the host "::1" and the port "8001".
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos) {
        *why = form;
        return false;
    }
    std::string host = rest.substr(0, colon);
    std::string service = rest.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // This refuses "[]", which is empty by now, and a bracket without its partner, as in "[::1".
    if (host.empty() || host.find_first_of("[]") != std::string::npos) {
        *why = "no host name (" + std::string(form) + ")";
        return false;
    }
    if (!all_digits(service) || std::atoi(service.c_str()) < 1 || std::atoi(service.c_str()) > 65535) {
        *why = "'" + service + "' is not a TCP port number (" + form + ")";
        return false;
    }
    out->kind = kind;
    out->host = host;
    out->service = service;
    return true;
}

// "HOST:PORT:MYCALL[:RADIO]", the host optionally in brackets.
bool parse_agw(const std::string& rest, port_setting* out, std::string* why) {
    // The first colon ends the host here, because more fields follow the port. An IPv6 address
    // therefore needs brackets: in "[::1]:8000:N0CALL-1" the host ends at index 5, and "8000" and
    // "N0CALL-1" remain as fields.
    size_t host_end = rest.find(':');
    if (!rest.empty() && rest[0] == '[') {
        size_t bracket = rest.find(']');
        host_end = bracket == std::string::npos ? std::string::npos : bracket + 1;
        // Text between the closing bracket and the next colon makes the value malformed. When no
        // bracket was found, npos fails the size test and stays as it is.
        if (host_end < rest.size() && rest[host_end] != ':') host_end = std::string::npos;
    }
    if (host_end == std::string::npos || host_end >= rest.size()) {
        *why = agw_form;
        return false;
    }
    std::vector<std::string> fields = split_fields(rest.substr(host_end + 1));
    if (fields.size() < 2 || fields.size() > 3) {
        *why = agw_form;
        return false;
    }
    // Host and port are joined again so that parse_network strips the brackets and checks the
    // number. The colon added here is the last one, since a split field contains none.
    if (!parse_network(rest.substr(0, host_end) + ":" + fields[0], PORT_AGW, agw_form, out, why)) return false;
    if (!ax25_call(fields[1], &out->mycall)) {
        *why = "'" + fields[1] + "' is not a call with an optional SSID 0-15, such as N0CALL-1 (" + agw_form + ")";
        return false;
    }
    // Without this field the radio stays 0 from the fresh setting. A trailing colon gives an empty
    // field, which is refused.
    if (fields.size() == 3) {
        if (!all_digits(fields[2]) || std::atoi(fields[2].c_str()) > radio_last) {
            *why = "'" + fields[2] + "' is not a radio port number 0-255 (" + agw_form + ")";
            return false;
        }
        out->radio = std::atoi(fields[2].c_str());
    }
    return true;
}

bool parse_tty(const std::string& value, port_setting* out, std::string* why) {
    std::vector<std::string> fields = split_fields(value);
    if (fields[0].empty()) {
        *why = "no device (" + std::string(tty_form) + ")";
        return false;
    }
    out->kind = PORT_TTY;
    out->device = fields[0];
    size_t next = 1;
    // The optional fields are taken in a fixed order, and next marks the first one not yet used.
    // "/dev/ttyS0:1200:nocts" uses all three, while nocts before the rate leaves the rate over and
    // the value is refused.
    if (next < fields.size() && all_digits(fields[next])) {
        speed_t unused;
        out->baud = std::atoi(fields[next].c_str());
        if (!standard_baud(out->baud, &unused)) {
            *why = fields[next] + " is not a standard baud rate";
            return false;
        }
        ++next;
    }
    if (next < fields.size() && fields[next] == "nocts") {
        out->nocts = true;
        ++next;
    }
    if (next < fields.size()) {
        *why = "'" + fields[next] + "' is neither a baud rate nor nocts (" + tty_form + ")";
        return false;
    }
    return true;
}

// The value as it may be shown on one line.
std::string printable(const char* value) {
    std::string shown;
    // Control characters become question marks, so a newline in the variable cannot split the
    // error line. The unsigned cast lets bytes from 0x80 up, as in UTF-8 text, through unchanged.
    for (const char* p = value; *p != '\0' && shown.size() < 200; ++p)
        shown += (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) ? '?' : *p;
    return shown;
}

}  // namespace

bool ax25_call(const std::string& text, std::string* call) {
    size_t dash = text.find('-');
    // Without a dash the position is npos, and substr then takes the whole text.
    std::string base = text.substr(0, dash);
    if (base.empty() || base.size() > 6) return false;
    for (char c : base)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    if (dash != std::string::npos) {
        std::string ssid = text.substr(dash + 1);
        // "N0CALL-" fails on its empty SSID, "N0CALL-16" on the range, and "N0CALL-1-2" because
        // "1-2" is not all digits.
        if (!all_digits(ssid) || ssid.size() > 2 || std::atoi(ssid.c_str()) > 15) return false;
    }
    // The result is touched only once all checks have passed, so a refused text leaves the
    // caller's string as it was.
    call->clear();
    for (char c : text) *call += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return true;
}

bool standard_baud(int baud, speed_t* speed) {
    for (const baud_entry& entry : baud_table) {
        if (entry.rate == baud) {
            *speed = entry.speed;
            return true;
        }
    }
    return false;
}

// The result is reset first, so fields the value does not mention have their defaults and nothing
// of an earlier setting remains. The prefixes are matched in lower case only.
bool parse_port_setting(const char* value, port_setting* out, std::string* why) {
    *out = port_setting();
    std::string text = value;
    if (text.empty()) {
        *why = "empty value (" + std::string(tty_form) +
               ", tcp:HOST:PORT, telnet:HOST:PORT or agw:HOST:PORT:MYCALL[:RADIO])";
        return false;
    }
    if (text.compare(0, 4, "tcp:") == 0) return parse_network(text.substr(4), PORT_TCP, tcp_form, out, why);
    if (text.compare(0, 7, "telnet:") == 0) return parse_network(text.substr(7), PORT_TELNET, telnet_form, out, why);
    if (text.compare(0, 4, "agw:") == 0) return parse_agw(text.substr(4), out, why);
    return parse_tty(text, out, why);
}

// Ports count from 0 and the variables from 1: port 0 reads BOXGET_COM1 and defaults to
// /dev/ttyS0. A variable that is set but empty does not give the default; it is an error.
bool port_setting_from_env(int port, port_setting* out, std::string* error_line) {
    std::string name = "BOXGET_COM" + std::to_string(port + 1);
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        *out = port_setting();
        out->device = "/dev/ttyS" + std::to_string(port);
        return true;
    }
    std::string why;
    if (parse_port_setting(value, out, &why)) return true;
    *error_line = "boxget: " + name + "=\"" + printable(value) + "\": " + why;
    return false;
}
