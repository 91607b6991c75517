// Taking the link down.
//
//   disconnect_link   mode 120 says "B" to the BBS first, 121 aborts; in
//                     direct-line mode only one text is sent
#pragma once

#include <cstdint>

enum : int16_t { DISC_NORMAL = 120, DISC_ABORT = 121 };

void disconnect_link(int16_t mode);
