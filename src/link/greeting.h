// The BBS greeting, the SID and the failure texts of the TNC and the BBS.
//
//   wait_greeting       reads lines up to the prompt after the SID
//   recognise_sid       "[MBL", "[MBX", "[RLI", "[FBB", "[MSY", "[BPQ": sets
//                       bbs_type and rewrites read_cmd (always "R" on a BPQ,
//                       whose "V" is its version command)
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

enum : uint8_t { BBS_MBL = 0, BBS_MBX = 1, BBS_RLI = 2, BBS_FBB = 3, BBS_MSYS = 4, BBS_BPQ = 5 };
constexpr uint8_t BBS_KINDS = 6;

struct bbs_session {
    uint8_t bbs_type = BBS_MBL;
    uint16_t sid_seen = 0;
    uint16_t connected = 0;
    uint16_t latest_seen = 0;    // the greeting said "Latest Message is N"
    uint32_t latest_number = 0;  // that N
};
extern bbs_session session;

result_code wait_greeting();
int recognise_sid();
result_code classify_failure();
void mark_connected();
// RC_LINE with the last piece of the line in rx_line, RC_ESCAPE, RC_TIMEOUT
// (also while the rest of a cut line is awaited).
int16_t receive_whole_line();
