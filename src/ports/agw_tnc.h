// The virtual TNC of an AGW port (agw:HOST:PORT:MYCALL[:RADIO]): the serial
// driver behaves as a TNC-2 in command mode whose connects go out on the
// air through an AGW server (a soundcard TNC such as Dire Wolf, or a node),
// which does AX.25 connected mode itself.
//
// Bytes from the program are taken as a TNC takes them.  Ctrl-C enters
// command mode ("cmd:"); commands end in CR.  "C" alone tells the link
// state, "C CALL" connects (AGW 'C'), "C CALL V DIGI1,DIGI2" (or VIA)
// connects through digipeaters ('v'); "*** CONNECTED to CALL" when the link
// is up, "*** retry count exceeded" when the far end never answered,
// "*** CALL busy" when it refused, then "*** DISCONNECTED".  In converse
// mode each line goes out as a frame (at most 256 bytes, CR line ends as
// on air).  "D" ends the link: the data still on its way is sent and
// acknowledged, then 'd', and "*** DISCONNECTED" once the server confirms.
// "CONOK OFF" refuses incoming connects; other commands (M OFF) are
// acknowledged with "cmd:".
//
// What keeps the AGW server (Dire Wolf above all) working:
//   - data only while the link is up; frames of at most 256 bytes, held
//     back while the server has a window's worth not yet acknowledged
//     (its 'Y' count);
//   - a connect in progress is abandoned by shutting the AGW connection
//     down ('d' is ignored while connecting); the next connect opens a new
//     one;
//   - a link that is up is taken down with 'd' and its confirmation awaited
//     before the AGW connection is closed, also at the exit of the program.
//
//   agw_tnc_open       the AGW connection: version and registration of
//                      MYCALL, each answered within a bound, or the port is
//                      not present (*why says what went wrong)
//   agw_tnc_write      a byte from the program
//   agw_tnc_read       what the TNC and the BBS have for the program
//   agw_tnc_wait_fd    the descriptor the idle wait watches, or -1
//   agw_tnc_close_all  takes every link down and closes (at exit, tests)
//   agw_set_bounds     the answer and confirmation bounds (tests)
//
// State: per port, the AGW connection and the bytes of a frame not yet
// whole, the mode, the link and the station it goes to, the line being
// typed, the data not yet handed to the server, the server's count of
// frames outstanding, and the text not yet taken by the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "ports/port_table.h"

constexpr int agw_answer_bound_default_ms = 5000;
constexpr int agw_confirm_bound_default_ms = 60000;

bool agw_tnc_open(int port, const port_setting& setting, std::string* why);
void agw_tnc_write(int port, uint8_t ch);
// The number of bytes written to `into`, or -1 with errno EAGAIN when there
// is nothing.
ssize_t agw_tnc_read(int port, uint8_t* into, size_t room);
int agw_tnc_wait_fd(int port);
void agw_tnc_close_all();
void agw_set_bounds(int answer_ms, int confirm_ms);
