// The serial driver: ports COM1 to COM9 as the port table describes them,
// each opened on the first driver call, with a user-space receive buffer.
//
//   plat_serial_present/_send/_receive/_status   (platform.h)
//   serial_wait_fd       the descriptor the idle wait watches, or -1
//   serial_take_input    moves what the line has into the receive buffer
//   serial_close_all     closes every port and forgets it (tests)
//
// State: per port, its setting, descriptor, receive buffer and whether the
// line has been hung up or closed by the peer.  A telnet or AGW port has no
// descriptor of its own: its virtual TNC (telnet_tnc.h, agw_tnc.h) keeps the
// connection.
#pragma once

// -1 when the port is not open, its line is down or its buffer is full.
int serial_wait_fd(int port);
void serial_take_input(int port);
void serial_close_all();
