// The run driver: one unattended collection run, from loading the state of
// the previous run to the byte count.
//
//   exe_autm   sequences the phases, chooses the disconnection, saves the
//              state and reports every failure through report_result
#pragma once

#include "config/results.h"

// Returns 0 when the run completed, the code of the failure that ended it
// (already reported), or RC_NOT_DELIVERED when it went through but the
// delivery command refused messages it selected (said on the console and
// standard error).
result_code exe_autm();
