// The run driver: one unattended collection run, from loading the state of
// the previous run to the byte count.
//
//   exe_autm   sequences the phases, chooses the disconnection, saves the
//              state and reports every failure through report_result
#pragma once

#include "config/results.h"

// Returns 0 when the run completed, or the code of the failure that ended it
// (already reported).
result_code exe_autm();
