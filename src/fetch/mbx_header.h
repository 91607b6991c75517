// The MBX header conversion: the BBS's header lines of a message become the
// "S" line, the subject line and the "R:" lines of an MBX record.
//
//   convert_header          consumes rx_line in header state 1-4, writes to
//                           the temporary file, returns the next state (0
//                           when done); on an FBB a first line "From        :"
//                           is FBB 7's layout of the header; a BPQ's header
//                           ends with its "Title:" line, and the route of its
//                           "S" line comes from the message's list line
//   header_recognised       a line of the kind's header came in the answer
//   header_in_fbb7_layout   the message being converted came in that layout
//                           (its text then ends with the BBS's own trailer)
//   header_from_list_line   the header of a record whose message sent none
//                           (an error reply): "S" line and subject from the
//                           list line's columns, then the "R:" lines
//   converted_header        what the last header (or list line) named:
//                           recipient, its BBS or route, sender, BID and the
//                           whole subject, for a mail message
//   connected_call          the BBS call of the first "R:" line
//   ends_mbx_record         a line that a mail reader takes for the end of a
//                           record: "/ex" at its start, in any case.  Such a
//                           subject or text line is stored with one blank in
//                           front, so that no text can end a record early
//                           and make the lines after it a record of its own
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

// Returns the new header state, or -1 when a write to `temp` failed.
// `list_line`, the message's line of the list, is taken with the first line.
// `line` is the whole header line when the receiver cut it (its pieces
// joined); without it rx_line is the line.
int convert_header(int state, uint32_t msg_number, plat_file temp, const char* list_line = nullptr,
                   const std::string* line = nullptr);
bool header_in_fbb7_layout();
// A line of the kind's header has been seen since the last state 1 (the
// answer is a message, even where its header does not end as it should).
bool header_recognised();
// 0, or -1 when a write to `temp` failed.
int header_from_list_line(const char* list_line, uint32_t msg_number, plat_file temp);

// The fields as the BBS sent them, without padding blanks; empty where the
// header had none.
struct header_facts {
    std::string to;
    std::string at;
    std::string from;
    std::string bid;
    std::string subject;
};
const header_facts& converted_header();
// The call of connect_line after the command letter, without its SSID.
std::string connected_call();
bool ends_mbx_record(const char* text, size_t len);
