// BPQMail (LinBPQ): the SID "[BPQ-6.0.25.23-B2FWIHJM$]" (feature letters
// by the user's flags), "R" its only read command ("V" is its version),
// "Latest Message is N" in the greeting, a list without header whose lines
// pass 80 columns and whose fields move with a long number or call,
// "Message N not found", "Message N not for you" (also a message killed
// since the list) and "Message Number too high" as refusals, the "Bid:"
// line, and "[End of Message #N from CALL]" after the text.
#pragma once

#include "kinds/kind.h"

extern const kind_traits bpq_kind;
bool is_bpq_trailer(const char* line, uint32_t number);
