// How a BBS lays out what it shows of a message: list lines and the column
// header of each kind, dates, the header lines of each read form, and the
// texts of the kind table with their placeholders filled in.
//
//   expand        a kind text with {user}, {bbs} and {n} filled in
//   list_header   the column header row of a kind's list
//   list_line     one message as a list line of a kind
//   read_form     which header form a read command shows on a kind
//   read_header   the header lines of a message in that form
#pragma once

#include <string>
#include <vector>

#include "kinds.h"
#include "sim.h"

namespace sim {

enum class ReadForm {
    Lines,          // "From:", "To:", "Subject:" (MBL: one more line)
    LinesWithPath,  // the same, the body opened by the message's R: line
    Column,         // a caption, then the list line
    Fbb,            // "To:... @... From:...", "Bid   : ...", one more, "Subject : ..."
    FbbWithPath,    // the same, the body opened by the message's R: line
};

std::string expand(const char* text, const std::string& user, const std::string& bbs, unsigned n);
std::string list_header(Kind kind);
std::string list_line(Kind kind, const Message& msg, size_t size);
// False when the kind does not know the command ("R", "RH" or "V").
bool read_form(Kind kind, const std::string& command, ReadForm* form);
std::vector<std::string> read_header(Kind kind, ReadForm form, const Message& msg, size_t size,
                                     const std::string& bbs_call);
// The forwarding line that opens the body in the "WithPath" forms.
std::string path_line(const Message& msg, const std::string& bbs_call);
std::string bid_of(const Message& msg, const std::string& bbs_call);

}  // namespace sim
