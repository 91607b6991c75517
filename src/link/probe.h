// The TNC's command mode outside connecting and disconnecting.
//
//   drain_to_console   shows every character still waiting, for at most
//                      5 seconds (a peer that never stops sending)
//   probe_link         asks "C" and decides: 1 link up or being set up,
//                      2 no link, PROBE_GAVE_UP when the TNC gave no answer
//                      within rx_timeout of the probe's start
//   probe_link_or_stop the same, but it also gives up when the program is
//                      asked to stop (SIGTERM) or the run's time is over; at
//                      the start of a run only, a disconnection must still
//                      take the link down
#pragma once

#include "config/results.h"

enum { PROBE_LINK_UP = 1, PROBE_NO_LINK = 2, PROBE_GAVE_UP = 3 };

void drain_to_console();
int probe_link();
int probe_link_or_stop();
