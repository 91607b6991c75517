// A LinBPQ node with its BPQMail BBS, as its telnet port serves a user:
// IAC WILL SGA, IAC WILL ECHO and "user:" / "password:" without line ends,
// "Connected to N0BPQ's Telnet Server", the node's "BBS" command (unless the
// BBS is the telnet default), then the BBS: SID, "Hello NAME. Latest Message
// is N, Last listed is M", the prompt "de N0BPQ>".  Every line it sends ends
// in CR LF, and each answer goes out in chunks of 236 bytes that split
// lines.  The BBS knows "L" (new since last listed), "L a", "L a-", "L a-b",
// "L a b", "LL n", "LM", "LB", "L< CALL", "R n", "K n", "KM", "V", "X",
// "OP" and "B".  Lists have no header and are newest first; subjects are
// cut to 59 characters; numbers over 100000 are "too high" for ranges and
// reads; killed messages keep their number with status K.
//
//   bpq_open   the telnet connection has been accepted
//   bpq_byte   a byte from the program (telnet commands included)
#pragma once

#include <cstdint>

#include "line_state.h"

namespace sim {

void bpq_open(LineState& s);
void bpq_byte(LineState& s, uint8_t byte, uint64_t at);

}  // namespace sim
