// Taking the link down.
//
//   disconnect_link   mode DISC_NORMAL says "B" to the BBS first, DISC_ABORT
//                     aborts; in
//                     direct-line mode only one text is sent.  The TNC is
//                     asked again every 30 seconds, told "D" a second time
//                     after 10, and the wait ends after 180 at the latest.
//
// The break key has its default effect only while disconnect_link runs.
#pragma once

#include <cstdint>

enum : int16_t { DISC_NORMAL = 120, DISC_ABORT = 121 };

void disconnect_link(int16_t mode);
