// The selection matcher: is a list line to be read in this pass?
//
//   select_line   the message number when a rule of the wanted mode selects
//                 the line and no 'U' rule vetoes it, else 0
//
// State owned here: skip_flag (set when the line is already processed or
// vetoed), own_mail_flag (set when an 'E' row whose To holds no '*' matches
// the line: the user's own mail).
#pragma once

#include <cstdint>

extern uint16_t skip_flag;
extern uint16_t own_mail_flag;

uint16_t select_line(const char* line, char wanted_mode);
