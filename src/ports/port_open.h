// Opening the line of a port, one procedure per kind of line.
//
//   open_tty_line   the device, locked (flock, as serial terminals do), set to
//                   raw 8N1 at its baud rate, CLOCAL, no XON/XOFF
//   open_tcp_line   a TCP connection, made within a bound (plat_tcp_connect)
//   send_within     all bytes to a connection, waiting a bounded time for
//                   room (plat_tcp_send)
//   monotonic_ms    a clock for such bounds, in milliseconds
//
// No state.  Every descriptor is non-blocking and close-on-exec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ports/port_table.h"

// The descriptor, or -1 with the reason in *why.  *is_pty tells whether the
// device is a pseudo-terminal (no output queue, no modem lines).
int open_tty_line(const port_setting& setting, bool* is_pty, std::string* why);
int open_tcp_line(const port_setting& setting, std::string* why);
// False when the connection is gone or took no byte for bound_ms.
bool send_within(int fd, const uint8_t* bytes, size_t len, int bound_ms);
long monotonic_ms();
