// The BBS session: the greeting (SID, greeting lines, prompt), the commands
// "LL n", "L a b" / "L a-b", "R n", "RH n", "V n", "KM" and "B" with each
// kind's answers, "more" pauses in long lists, and the list and message
// faults of the scenario.  On a direct line it also reads the program's
// "*** CONNECTED TO ..." and "*** DISCONNECTED" notices.
//
//   bbs_greet         the link to the BBS has come up
//   bbs_line          a command line from the program
//   bbs_direct_byte   a byte from the program on a direct line
#pragma once

#include <cstdint>
#include <string>

#include "line_state.h"

namespace sim {

void bbs_greet(LineState& s, uint64_t at);
void bbs_line(LineState& s, const std::string& line, uint64_t at);
void bbs_direct_byte(LineState& s, uint8_t byte, uint64_t at);

}  // namespace sim
