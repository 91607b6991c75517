// The download passes: E over the unprocessed lines, E over the new lines,
// R over the unprocessed lines, R over the new lines; then "KM" when own
// mail was read and every own-mail message read was stored.
//
//   download_passes   0, RC_SIZE_LIMIT at the size limit, or the failure of
//                     a message
#pragma once

#include "config/results.h"

result_code download_passes();
