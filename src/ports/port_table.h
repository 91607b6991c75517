// The port table: what COM1 to COM9 stand for, taken from the environment
// variables BOXGET_COM1 .. BOXGET_COM9 the way a resident driver takes its
// settings when it is loaded.
//
//   parse_port_setting      one value: DEVICE[:BAUD][:nocts], tcp:HOST:PORT,
//                           telnet:HOST:PORT (a virtual TNC, telnet_tnc.h) or
//                           agw:HOST:PORT:MYCALL[:RADIO] (a virtual TNC on
//                           an AGW server's radio, agw_tnc.h)
//   port_setting_from_env   the setting of a port, or the default
//                           /dev/ttyS<n-1> at 9600 when the variable is unset
//   standard_baud           a baud rate and its termios speed constant
//   ax25_call               a station's call as AX.25 carries it
//
// No state: the environment is read each time a port is opened.
#pragma once

#include <string>
#include <termios.h>

// The kinds of line a port can be.  Each kind has its own way of opening
// and of moving bytes (see serial.cpp and port_open.cpp).
enum port_kind { PORT_TTY, PORT_TCP, PORT_TELNET, PORT_AGW };

struct port_setting {
    port_kind kind = PORT_TTY;
    std::string device;   // PORT_TTY: the device path
    int baud = 9600;      // PORT_TTY
    bool nocts = false;   // PORT_TTY: the cable has no CTS line
    std::string host;     // PORT_TCP, PORT_TELNET, PORT_AGW
    std::string service;  // PORT_TCP, PORT_TELNET, PORT_AGW: the port number, digits only
    std::string mycall;   // PORT_AGW: the station's call with its SSID, in capitals
    int radio = 0;        // PORT_AGW: the server's radio port, 0 for the first
};

// Fills *out from a value; false with the reason in *why when it does not
// parse.
bool parse_port_setting(const char* value, port_setting* out, std::string* why);

// The setting of port 0 (COM1) to 8.  False when the variable does not
// parse; *error_line then holds one line naming the variable and its value.
bool port_setting_from_env(int port, port_setting* out, std::string* error_line);

// True for a standard rate; *speed gets its termios constant.
bool standard_baud(int baud, speed_t* speed);

// True for a call of 1 to 6 letters or digits with an optional -SSID
// (0 to 15); *call gets it in capitals.
bool ax25_call(const std::string& text, std::string* call);
