// Connecting: the connect line or the connect script, then the greeting.
//
//   connect_bbs   0 at the BBS prompt after its SID, or a failure code
//   run_script    runs the C, R and S steps of the script
#pragma once

#include "config/results.h"

result_code connect_bbs();
result_code run_script();
