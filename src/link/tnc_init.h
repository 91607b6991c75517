// Putting the TNC into a known state before connecting.
//
//   init_tnc   Ctrl-C, "M OFF", "CONOK OFF", the link probe, and an old link
//              taken down (so it sits above both probe.h and disconnect.h);
//              a stop asked for from outside ends it
#pragma once

#include "config/results.h"

// 0, RC_TIMEOUT when the TNC never answered the link-state query or the
// run's time ran out, or RC_ESCAPE when the program was asked to stop
// (SIGTERM) meanwhile.
result_code init_tnc();
