// The waits that fit the line of a port.  On a radio link (a serial TNC, an
// AGW server's radio) a BBS pauses for whole seconds inside an answer, so
// the line must stay silent for 2 s before a prompt-like line counts as the
// prompt.  On a TCP path to the BBS (tcp:, telnet:) the pauses are those of
// the BBS's own output and of the path: a few hundred milliseconds and a
// few round trips of the connection cover them.
//
//   line_waits_for   the waits of a port of a kind whose TCP path has a
//                    round trip (0 when there is none or it is not known)
//   round_trip_ms    the connection's smoothed round trip as the kernel
//                    measured it, 0 when it cannot tell
//
// The environment lets the user lengthen what is chosen here:
//   BOXGET_SETTLE_MS=N     the settle is at least N milliseconds (a slow or
//                          lossy path that pauses longer than its round trips)
//   BOXGET_FIXED_WAITS=1   every wait as on a radio TNC, on every port
//
// State: whether a bad BOXGET_SETTLE_MS was reported already.
#pragma once

#include "platform/platform.h"
#include "ports/port_table.h"

constexpr int radio_settle_ms = 2000;
constexpr int network_settle_floor_ms = 300;
constexpr int network_settle_round_trips = 3;
constexpr int user_settle_max_ms = 60000;

plat_line_waits line_waits_for(port_kind kind, int round_trip_ms);
int round_trip_ms(int fd);
