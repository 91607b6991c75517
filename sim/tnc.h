// The TNC-2 style TNC: command mode after Ctrl-C with its "cmd:" prompt,
// the commands a host program uses (C, C CALL [V DIGI...], D, M, CONOK,
// MYCALL, ECHO, K), the link notices and the connect faults of the scenario,
// and converse mode, in which each typed line goes over the link.
//
//   tnc_byte        a byte from the program
//   tnc_link_down   the link has ended (the far end hung up or was lost)
#pragma once

#include <cstdint>

#include "line_state.h"

namespace sim {

void tnc_byte(LineState& s, uint8_t byte, uint64_t at);
void tnc_link_down(LineState& s, uint64_t at, bool notice);

}  // namespace sim
