// Putting the TNC into a known state before connecting.
//
//   init_tnc   Ctrl-C, "M OFF", "CONOK OFF", the link probe, and an old link
//              taken down (so it sits above both probe.h and disconnect.h)
#pragma once

#include "frame/results.h"

// 0, or RC_TIMEOUT when the TNC never answered the link-state query.
result_code init_tnc();
