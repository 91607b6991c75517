// The download passes: E over the unprocessed lines, E over the new lines,
// R over the unprocessed lines, R over the new lines; then "KM" when own
// mail was read and every own-mail message read was stored; on a BBS with
// public areas (JNOS) then each area the 'R' rules name by its To ("R ALL
// * *": the area "all"), entered with "A NAME", its unread messages listed
// and passed over in E and R.
//
//   download_passes   0, RC_SIZE_LIMIT at the size limit, or the failure of
//                     a message
#pragma once

#include "config/results.h"

result_code download_passes();
