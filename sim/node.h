// A NET/ROM style node between the TNC and the BBS: reached with the TNC's
// connect, it takes "C CALL" / "CONNECT CALL" and answers with
// "NODE} Connected to CALL", "NODE} Busy from CALL" or "NODE} Failure with
// CALL" (the fault decides), then relays every line to the BBS.
//
//   node_line   a line from the program while the node has not linked on
#pragma once

#include <cstdint>
#include <string>

#include "line_state.h"

namespace sim {

void node_line(LineState& s, const std::string& line, uint64_t at);

}  // namespace sim
