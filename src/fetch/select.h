// The selection matcher: is a list line to be read in this pass?
//
//   select_line       what the rules make of a line: the message number
//                     when a rule of the wanted mode selects the line and
//                     no 'U' rule vetoes it, else 0; whether the line is
//                     passed over (already processed, or vetoed); whether
//                     it is the user's own mail
//   some_pass_reads   whether an E or an R pass would read a line (the
//                     list room's line_wanted)
//   columns_of_list   where the fields of the list lines start: the kind's
//                     (kinds/kind.h), or FBB 7's own columns when its list
//                     header said so (control_record.list_layout)
//   columns_of_line   the same for one line, where the kind finds them in
//                     the line: a BPQ's by the blanks between them, as a
//                     six-digit number or a long call moves them right; a
//                     JNOS's @BBS after the '@' of its To column
//
// State owned here: none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kinds/kind.h"  // list_columns

// What select_line found in one list line.
struct line_selection {
    uint32_t number = 0;    // the message to read in this pass; 0: none
    bool skipped = false;   // already processed ('%'), or a 'U' row vetoes it
    bool own_mail = false;  // an 'E' row whose To holds no '*' matches it
};

line_selection select_line(const char* line, char wanted_mode);
bool some_pass_reads(const char* line);
const list_columns& columns_of_list();
list_columns columns_of_line(const char* line);
