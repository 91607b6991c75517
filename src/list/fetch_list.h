// Fetching the list of new messages.
//
//   fetch_list         "LL n" or "L a b" ("L a-b" on FBB), or "LM" on a BBS
//                      whose numbers hold for one session (JNOS: the lines
//                      the last run left are dropped; in a public area the
//                      caller gives plain "L", the unread ones), lines until the
//                      prompt, reversed (unless the kind lists oldest
//                      first), appended to Msg_list_file; the
//                      list header sets control_record.list_layout; on a
//                      BPQ whose greeting's newest number is below the last
//                      one listed (its numbers started again from 1) "LL n"
//                      afresh, with a console line that says so, and the
//                      pieces of a line past 80 columns joined again
//                      With an anchor (a public area listed from a mark,
//                      list/areas.h), the lines up to the last one at or
//                      below the anchor's number that the anchor's
//                      identity names are dropped (that one too when it
//                      was dealt with), however long the list, and where it
//                      stood is given back
//   list_number        the message number of a list line (by the kind), or 0
//   is_list_header     the column header line of the current bbs_type
//   reverse_new_list   the line received first goes last
//   append_msg_list    appends new_list to Msg_list_file (option L)
//
// It fills new_list (list/state.h).
#pragma once

#include <cstdint>
#include <string>

#include "config/results.h"
#include "list/state.h"

struct list_anchor {
    uint32_t number = 0;
    std::string identity;   // kind_traits::list_identity of its line
    bool done = false;      // its line was dealt with: it is dropped too
    uint32_t found_at = 0;  // where the list showed it; 0: nowhere
};

result_code fetch_list(const char* area_command = nullptr, list_anchor* anchor = nullptr);
uint32_t list_number();
int is_list_header();
void reverse_new_list();
result_code append_msg_list();
