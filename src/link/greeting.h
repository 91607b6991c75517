// The BBS greeting, the SID and the failure texts of the TNC and the BBS.
//
//   wait_greeting       reads lines up to the prompt after the SID; that
//                       prompt's form is the session's (serial/prompt.h)
//   recognise_sid       a SID that names a kind (kinds/kind.h): sets
//                       bbs_type, rewrites read_cmd to the kind's read
//                       command (a kind with one read command, BPQ's "R"
//                       or JNOS's "V", always gets that) and gives the
//                       prompt matcher the kind's one-line prompt
//   classify_failure    RC_DISCONNECTED link lost, RC_RETRY retries or
//                       failure, RC_BUSY busy, else RC_OK
//   mark_connected      connected 1, rx_timeout 600
//   receive_whole_line  receive_line that completes a line cut at 80 columns
//
// State owned here: session (bbs_type, sid_seen, connected, and what a
// BPQ's greeting says of its newest message ("Latest Message is N"):
// latest_seen, latest_number).
#pragma once

#include <cstdint>

#include "config/results.h"
#include "kinds/kind.h"

struct bbs_session {
    uint8_t bbs_type = BBS_MBL;
    uint16_t sid_seen = 0;
    uint16_t connected = 0;
    uint16_t latest_seen = 0;    // the greeting said "Latest Message is N"
    uint32_t latest_number = 0;  // that N
};
extern bbs_session session;

// The descriptor of the kind connected to.
inline const kind_traits& this_kind() { return kind_traits_of(session.bbs_type); }

result_code wait_greeting();
int recognise_sid();
result_code classify_failure();
void mark_connected();
// RC_LINE with the last piece of the line in rx_line, RC_ESCAPE, RC_TIMEOUT
// (also while the rest of a cut line is awaited).
int16_t receive_whole_line();
