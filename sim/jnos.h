// The mailbox of JNOS 2.0 as its telnet server serves a user: "login: " and
// "Password: " (IAC WILL ECHO, no line ends), the SID, "You have N
// messages", the two-line prompt ("Area: n0tst Current msg# 1." and the
// menu line).  Mail lives in areas: the user's private one (his login) and
// the public ones the bulletins go to ("all").  Numbers are positions in
// an area; killed messages stay, marked D, until the area is closed, and
// then the area is renumbered.  The Message-Id of each message is its
// number in the store (a counter that only grows).
//
// Its traps are the real one's: a bare CR is no line end until the next
// byte comes, which is swallowed; "--more--" after every 20 lines (one key
// goes on, "q" stops; "XM 0" turns it off); plain "L" lists only what is
// unread; "L a-b" lists from a to the end; an empty line reads the next
// message; a text line may look like the prompt.
//
// Message entry ("SP CALL", "SB AREA"): "Subject:", the text prompt, the
// text up to "/EX", then the one-key question "Send(N=no)?": its key is
// the first byte that comes, the rest of that line is the next command;
// "Msg queued" and the prompt.  A message sent to the user's own call or
// to a public area is in the areas he can read; one to another call is
// not.
//
//   jnos_open     the telnet connection has been accepted
//   jnos_byte     a byte from the program (telnet commands included)
//   jnos_alive    the messages that are not killed (for the next run)
#pragma once

#include <cstdint>
#include <vector>

#include "line_state.h"

namespace sim {

void jnos_open(LineState& s);
void jnos_byte(LineState& s, uint8_t byte, uint64_t at);
std::vector<Message> jnos_alive(const LineState& s);

}  // namespace sim
