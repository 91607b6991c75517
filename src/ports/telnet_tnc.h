// The virtual TNC of a telnet port (telnet:HOST:PORT): the serial driver
// behaves as a TNC-2 whose connects go to a telnet BBS, so the program runs
// exactly as with a radio TNC.
//
// Bytes from the program are taken as a TNC takes them.  Ctrl-C enters
// command mode ("cmd:"); commands end in CR.  "C" alone tells the link
// state, "C CALL [V DIGI...]" connects: the TCP connection to HOST:PORT,
// the login of ~/.netrc (telnet_login.h), then "*** CONNECTED to CALL" and
// converse mode, in which each line goes to the BBS, ended by CR LF as
// telnet asks (the program's CR becomes CR LF), and the BBS's text comes
// back.  "D" ends the link ("*** DISCONNECTED"), as does the BBS when it
// closes the connection.  A connection or login that fails gives
// "*** retry count exceeded" and "*** DISCONNECTED", with the reason on
// standard error.  "CONV" or "K" returns to converse mode; any other
// command is acknowledged with "cmd:".  Everything the TNC says ends in CR.
//
//   telnet_tnc_open      checks that ~/.netrc has the login for HOST
//   telnet_tnc_write     a byte from the program
//   telnet_tnc_read      what the TNC and the BBS have for the program
//   telnet_tnc_wait_fd   the descriptor the idle wait watches, or -1
//   telnet_tnc_last_input_ms  when the BBS last sent something
//   telnet_tnc_logging_in  the login runs: its quiet wait ends on the clock,
//                        so the idle wait must come back soon
//   telnet_tnc_close_all ends every link and forgets it (tests)
//
// State: per port, the mode, the link and its connection, the line being
// typed, the text not yet taken by the program, the telnet decoder and the
// login.  The password is read from ~/.netrc at each connect and wiped when
// the login ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "ports/port_table.h"

bool telnet_tnc_open(int port, const port_setting& setting, std::string* why);
void telnet_tnc_write(int port, uint8_t ch);
// The number of bytes written to `into`, or -1 with errno EAGAIN when there
// is nothing.  The line itself never ends.
ssize_t telnet_tnc_read(int port, uint8_t* into, size_t room);
int telnet_tnc_wait_fd(int port);
// When the BBS last sent a byte (plat_clock_ms), -1 before it has.
long telnet_tnc_last_input_ms(int port);
bool telnet_tnc_logging_in(int port);
void telnet_tnc_close_all();
