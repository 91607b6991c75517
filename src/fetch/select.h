// The selection matcher: is a list line to be read in this pass?
//
//   select_line       the message number when a rule of the wanted mode
//                     selects the line and no 'U' rule vetoes it, else 0
//   columns_of_list   where the fields of the list lines start: the kind's
//                     (kinds/kind.h), or FBB 7's own columns when its list
//                     header said so (control_record.list_layout)
//   columns_of_line   the same for one line, where the kind finds them in
//                     the line: a BPQ's by the blanks between them, as a
//                     six-digit number or a long call moves them right; a
//                     JNOS's @BBS after the '@' of its To column
//
// State owned here: skip_flag (set when the line is already processed or
// vetoed), own_mail_flag (set when an 'E' row whose To holds no '*' matches
// the line: the user's own mail).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kinds/kind.h"  // list_columns

extern uint16_t skip_flag;
extern uint16_t own_mail_flag;

uint32_t select_line(const char* line, char wanted_mode);
const list_columns& columns_of_list();
list_columns columns_of_line(const char* line);
