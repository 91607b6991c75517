// What the send dialogue of each BBS kind says, as one table row per kind:
// the prompts for the title and the text, the line that says the message
// is stored (and where its number stands in it), the question FBB asks of
// an address it cannot route, how it refuses a BID it holds, the longest
// title it keeps, the line that ends the text, the line it says before
// every prompt (left out of the words kept for a bounce), and whether it refuses a
// BID it holds for every message (so that sending again shows whether the
// last try was stored) or takes a personal message twice (BPQ: the
// messages the user sent are listed and read to find the BID instead).
//
//   send_dialogue_of   the row of one kind (bbs_type)
//   line_has           whether a received line holds one of a row's texts
//
// The texts are found anywhere in the line, case-sensitive, as every text
// from the BBS is.
#pragma once

#include <cstddef>
#include <cstdint>

struct send_dialogue {
    const char* title_prompt;
    const char* text_prompt;
    const char* accepted[2];   // the message is stored; nullptr ends the list
    const char* number_after;  // the BBS's number follows this in the accepted line; nullptr: none given
    const char* question;      // asks whether to abort (an address it cannot route); nullptr: never asked
    const char* duplicate;     // the refusal of a BID it holds, before the title is asked
    const char* text_end;      // the line that ends the text
    const char* noise;         // a line it says before every prompt, no part of an answer; nullptr: none
    size_t title_max;
    bool refuses_every_known_bid;
};

const send_dialogue& send_dialogue_of(uint8_t bbs_type);
bool line_has(const char* line, const char* text);
