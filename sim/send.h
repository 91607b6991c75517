// Message entry: what a BBS of each kind says when a user sends mail with
// "SP CALL [@ ROUTE] [$BID]", "SB AREA [@ ROUTE] [$BID]" or "ST ...": the
// address notes, the title and text prompts, the answer once the text has
// ended, and its refusals (an empty title, a BID it holds, an address it
// cannot use).  The caller puts the lines on the line in its kind's way
// (CR, or CR LF in chunks on a BPQ) and the prompt after them when asked.
//
//   send_texts      the texts of one kind
//   send_begins     whether a command line starts message entry
//   send_command    the command: the draft, and the first answer
//   send_entry      a line typed while a message is being entered
//   send_text_ends  whether a typed line would end the text (JNOS asks a
//                   question first, then stores with send_store)
//
// The stored message gets the next number (BPQ: the one after "Latest
// Message is", which moves on), the caller as sender, the date of the
// scenario's send-date and the BID given or "NUMBER_BBS".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "line_state.h"

namespace sim {

struct SendTexts {
    const char* title_prompt;  // "{to}": the addressee
    const char* text_prompt;
    const char* accepted_p;     // "{n}" number, "{bid}", "{size}"; for a private message
    const char* accepted_b;     // for a bulletin or NTS traffic
    const char* duplicate;      // a BID it holds, refused at once ("{to}")
    const char* cancelled;      // an empty title ("{to}")
    const char* no_address;     // the command without an addressee
    const char* refused;        // the fault send-refused ("{to}", "{at}")
    size_t title_max;           // what it keeps of a title
    bool ex_anywhere_at_start;  // a text line that begins with "/ex" ends it (else only "/ex" alone)
    bool size_counts_crlf;      // the size counts CR LF per line (else one byte)
};

const SendTexts& send_texts(Kind kind);

// The lines to say and what follows them.
struct SendAnswer {
    std::vector<std::string> lines;
    bool prompt = false;  // the BBS prompt follows the lines
    bool drop = false;    // the link is lost after the lines
};

bool send_begins(const std::vector<std::string>& words);
SendAnswer send_command(LineState& s, const std::vector<std::string>& words);
// The raw line as typed (not upper-cased).
SendAnswer send_entry(LineState& s, const std::string& line);
bool send_text_ends(const LineState& s, const std::string& line);
SendAnswer send_store(LineState& s);

}  // namespace sim
