// The one-message download: select, send the read command, read the answer
// up to the prompt into the temporary file and the capture file
// (fetch/answer.h), then hand it on to be stored (fetch/store.h) or
// delivered (fetch/deliver.h).
//
//   download_message    0 read and stored, RC_NOT_SELECTED, RC_NOT_DELIVERED
//                       (see below), RC_READ_REFUSED (an answer with no line
//                       of the kind's header: nothing stored, the line
//                       stays open), or a failure; a header that never
//                       ends is given up at a blank line or at the end of
//                       the answer, its lines kept as text;
//                       the line is marked '%' and its bytes counted only
//                       once the message is stored; an MBX record of FBB 7
//                       leaves out the BBS's note before the text and its
//                       trailer after it, one of a BPQ the blank line after
//                       its header and the blank lines and "[End of Message"
//                       line after the text, and a not-found answer (FBB:
//                       "*** Error : Message #N does not exist.") becomes a
//                       record with a header made from the list line; a
//                       not-found answer counts in not_found_count; a
//                       stored message goes into the record of what was
//                       stored (list/stored.h), one that record holds is
//                       marked and counted but not stored again, and own
//                       mail whose status says read is read again unless
//                       that record holds it
//   clear_undelivered   forgets the lines whose message a delivery command
//                       did not take (the start of the passes)
//
// State owned here: totals (msg_counter, total_bytes, own_mail_count,
// own_mail_failed, not_found_count, the lines not delivered in this run).
#pragma once

#include <cstdint>
#include <vector>

#include "config/results.h"

struct download_totals {
    uint16_t msg_counter = 0;
    int32_t total_bytes = 0;
    uint16_t own_mail_count = 0;                 // own-mail messages read and stored
    uint16_t own_mail_failed = 0;                // own-mail messages that could not be stored
    uint16_t not_found_count = 0;                // selected messages the BBS answered it does not have
    std::vector<const char*> undelivered_slots;  // lines a delivery command did not take, or whose read was refused
};
extern download_totals totals;

// A line whose message a delivery command did not take is not read again
// in this run and stays open (RC_NOT_DELIVERED), also in the 'R' passes.
result_code download_message(char* slot, char mode);
void clear_undelivered();
