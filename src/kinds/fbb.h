// FBB: the SID "[FBB", "V" for full headers, "L a-b" for a range ("L a b"
// lists a alone), "Msg# " above its list, "*** Error : Message #N does not
// exist." for a message it does not have, the "Bid   :" line.  FBB 7 lays
// out its list in columns of its own when its header names "@Route", and
// its header in keyed lines ("From        : CALL" first, "BID (MID)   :"),
// with its own line after the text: "--- End of message#: N from X to Y ---".
#pragma once

#include "kinds/kind.h"

extern const kind_traits fbb_kind;
// The columns of FBB 7's list: "Msg#   TSLD  Size To    @Route  From   Date/Time Subject".
extern const list_columns fbb7_columns;
bool is_fbb7_trailer(const char* line, uint32_t number);
