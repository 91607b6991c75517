// Where the collection of each public area stands (JNOS keeps bulletins in
// areas whose numbers shift down when the sysop kills or expires messages,
// and marks a bulletin read as it sends it, so "the unread ones" would
// never offer again one whose read was cut short): for each BBS call and
// area, the list line the next run lists from, by its number and by what
// names it whatever its number (kind_traits::list_identity).
//
//   load_area_marks   reads the file (a missing one holds no mark)
//   area_mark_of      the mark of an area of the BBS of connect_line
//   set_area_mark     holds a mark and writes the whole file anew through
//                     PATH.new renamed into place; a file that cannot be
//                     written is said on standard error and the run goes
//                     on (the next one lists from the mark before, and
//                     the record of what was stored keeps it from storing
//                     a message twice)
//   forget_area_mark  no mark for the area any more (an area left empty:
//                     the next run lists its unread ones), the file written
//                     anew as by set_area_mark
//   area_marks_path   the control file's path with ".areas" added
//   clear_area_marks  no marks (program start)
//
// The file is text, one mark a line:
//
//   CALL AREA NUMBER done|next IDENTITY\n
//
// single blanks between the fields; "done": the line NUMBER and every one
// before it were dealt with, "next": the line NUMBER is the first still to
// be read.  Lines that do not parse are passed over.
//
// State owned here: the marks.
#pragma once

#include <cstdint>
#include <string>

#include "config/results.h"

constexpr size_t AREA_NAME_MAX = 40;
constexpr size_t AREA_IDENTITY_MAX = 200;

struct area_mark {
    bool known = false;
    uint32_t number = 0;
    bool done = false;  // the line `number` itself was dealt with
    std::string identity;
};

// RC_OK, or RC_AREAS_READ when the file is there but cannot be read: without
// it a cut read of a bulletin would be passed over for good.
result_code load_area_marks();
area_mark area_mark_of(const std::string& area);
void set_area_mark(const std::string& area, const area_mark& mark);
void forget_area_mark(const std::string& area);
std::string area_marks_path();
void clear_area_marks();
