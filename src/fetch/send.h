// The send phase: after the greeting and before the list, every message of
// the outbox goes to the BBS in the order queued, one command and one
// answer at a time, and each outcome goes into the outbox's state.
//
//   send_packet      one message's dialogue: the command with its BID, the
//                    title once the title prompt has come, the text once
//                    the text prompt has come, the end line, the answer
//   find_sent        BPQ: whether a message whose last try has no known
//                    outcome is on the BBS, from "L< CALL" and a read of
//                    each message listed with its addressee and title;
//                    JNOS: from the list of the area it went to and a
//                    read of each message listed from the user with its
//                    addressee and title, matched by title and text (a
//                    private message to another call is in no area the
//                    user can read: it cannot be looked for)
//   send_phase       loads the outbox, sends each message (a message whose
//                    outcome is unknown is first checked on the BBS, so
//                    that none goes twice), records each outcome; stops
//                    starting messages once SEND_PHASE_SECONDS have passed
//   send_failures    messages refused or of unknown outcome in this run
//
// Outcomes: accepted (the BBS's number, when it gives one, and the BID
// kept), refused (no route, cancelled, a BID it holds, an error line: its
// words kept for the bounce), unknown (the link lost or the answer not
// come once the command went out: checked on the BBS in the next run),
// not to be checked (its earlier try cannot be looked for: it goes to
// failed, with why, and is not sent again, so that it cannot arrive twice).
// A refusal or an unknown outcome never ends the run: the collection
// follows; only a lost link or Escape ends the phase early.
//
// State owned here: the counts of this run's outcomes.
#pragma once

#include <cstdint>
#include <string>

#include "config/results.h"
#include "outbox/packet.h"

// The phase starts no message after this many seconds; the rest wait for
// the next run.
constexpr int32_t SEND_PHASE_SECONDS = 1200;
// Messages listed with the addressee and title of one being looked for
// that are read for their BID, at most.
constexpr int SEND_CHECK_READS = 8;

enum send_outcome_kind {
    SEND_ACCEPTED,  // stored now
    SEND_ON_BBS,    // the BBS has it from an earlier try
    SEND_REFUSED,
    SEND_UNKNOWN,
    SEND_UNCHECKABLE,
};

struct send_outcome {
    send_outcome_kind kind = SEND_UNKNOWN;
    uint32_t number = 0;       // the BBS's number, 0 when it gave none
    std::string words;         // the BBS's lines (refused), or why the outcome is unknown; LF line ends
    result_code code = RC_OK;  // RC_DISCONNECTED, RC_TIMEOUT or RC_ESCAPE when the line ended the dialogue
};

// `after_unknown`: the last try of this message has no known outcome; a
// BBS that refuses every BID it holds then says whether it has it.
send_outcome send_packet(const packet_message& m, bool after_unknown);

// Messages of an area listed (the newest) when one is looked for in it.
constexpr int SEND_LOOK_LISTED = 50;

enum find_result { FIND_ON_BBS, FIND_NOT_THERE, FIND_FAILED, FIND_NOT_VISIBLE };
// `number` gets the number of the message found.
find_result find_sent(const packet_message& m, uint32_t* number, result_code* code);

result_code send_phase();
unsigned send_failures();
