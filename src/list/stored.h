// The record of what was stored: one entry for every message that reached
// the mail directory or the MBX file whole, kept in a file beside the
// control file, so that what a run did is known to the next one even when
// the run never came to save its state.
//
//   load_stored         reads the record file (a missing one is empty)
//   stored_holds_number an entry for this BBS call and message number
//   stored_holds_message  the same message: an entry for the call and number
//                       whose BID is the same (both known), else whose sum
//                       of the text is the same (both known)
//   text_sum            the sum of a message's text, made piece by piece
//   stored_holds_key    an entry with this key (a Message-ID, or any other
//                       text that names one message for good)
//   stored_add          adds an entry and writes the whole file anew
//                       through PATH.new renamed into place
//   stored_call         the BBS call of connect_line, as entries hold it
//   stored_path         the file's path: control_file with ".stored" added
//   stored_count        entries held
//   clear_stored        no entries (program start)
//
// Own mail whose list status says read is read again unless the record
// holds its number (a run killed after the BBS sent it and before it was
// stored), and a message read again that the record holds is not stored a
// second time.  A BBS whose numbers wrap gives a held number to a new
// message: its BID or the sum of its text tells the two apart, and where
// neither can be compared the message is stored again (two copies rather
// than a lost message).
//
// The file is byte-exact text, one entry a line, oldest first:
//
//   CALL NUMBER BID SUM KEY\n
//
// single blanks between the fields; CALL is the BBS call (up to 15 bytes),
// NUMBER the message number in decimal (0 when not known), BID the bulletin
// ID (up to 40 bytes), SUM the 64-bit FNV-1a sum of the text as stored in
// 16 lower-case hex digits, and KEY the rest of the line (up to 998 bytes,
// blanks allowed: a Message-ID, for example); "-" stands for an empty CALL,
// BID or KEY and for no SUM.  Lines starting with
// '#' and lines that do not parse are passed over.  It holds at most
// STORED_MAX_ENTRIES entries: adding one more drops the oldest.
//
// State owned here: the entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/results.h"

constexpr size_t STORED_MAX_ENTRIES = 4000;
constexpr size_t STORED_CALL_MAX = 15;
constexpr size_t STORED_BID_MAX = 40;
constexpr size_t STORED_KEY_MAX = 998;

// 0, or RC_STORED_READ when the file is there but cannot be read: a record taken for
// empty would let messages be stored twice and be overwritten.
result_code load_stored();
// Sums are 64-bit FNV-1a; 0 stands for none.
struct text_sum {
    uint64_t value = 0xcbf29ce484222325ULL;
    bool any = false;
    void add(const char* data, size_t len);
    uint64_t result() const { return any ? value : 0; }
};

bool stored_holds_number(const char* call, uint32_t number);
bool stored_holds_message(const char* call, uint32_t number, const char* bid, uint64_t sum);
bool stored_holds_key(const char* key);
// 0, RC_STORED_WRITE when the file could not be written (the entry is held
// all the same), or RC_STORED_FIELD when a field is longer than its bound or
// holds a blank (KEY: a line end) where it may not (the entry is not held).  Any of call, bid and key
// may be nullptr or "" for not known.
result_code stored_add(const char* call, uint32_t number, const char* bid, uint64_t sum, const char* key);
std::string stored_call();
std::string stored_path();
size_t stored_count();
void clear_stored();
