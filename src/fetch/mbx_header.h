// The MBX header conversion: the BBS's header lines of a message become the
// "S" line, the subject line and the "R:" lines of an MBX record.
//
//   convert_header   consumes rx_line in header state 1-4, writes to the
//                    temporary file, returns the next state (0 when done)
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Returns the new header state, or -1 when a write to `temp` failed.
int convert_header(int state, uint16_t msg_number, plat_file temp);
