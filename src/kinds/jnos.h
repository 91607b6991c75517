// The mailbox of JNOS 2.0: the SID "[JNOS-2.0o.2-B1FHIM$]" (any version
// and feature letters), a two-line prompt ("Area: n0tst Current msg# 1."
// and the menu line "?,A,B,...,Z >", which fixed line 1 of the
// configuration matches) or, for a user who has turned expert mode on
// with "X" (JNOS keeps it for the account), the one line "Area: n0tst
// (#1) >", whose form JNOS fixes and the kind knows, mail in areas (the user's private one, named
// after the login, and public ones such as "all"), numbers that are
// positions in an area and good for one session only, a plain "L" that
// lists the unread messages oldest first under "St.  #  TO  FROM ...", in
// columns of flags, number, To (in lower case, "all@ww" for a bulletin to
// ALL @ WW), From, date, size and subject, "V n" that shows the whole
// stored message with its "Message-Id:", "Invalid Message number N" for
// one it does not have, and no line after the text: the prompt follows
// the text and a blank line of its own.  "XM 0" turns its paging off.
//
//   jnos_list_number      the number of a list line ("> N   1 n0tst ...")
//   jnos_is_prompt_head   the prompt's first line, "Area: A Current msg# N."
//   jnos_one_line_prompt  the prompt of expert mode, "Area: A (#N) >", and its N
//   jnos_is_one_line_prompt  the same, for the prompt matcher
//   jnos_opens_message    the first line of a read answer that is a message,
//                         "Message #N " (also "Message #N [Deleted]")
//   jnos_message_id       the value of a "Message-Id:" header line
//   jnos_listed_fields    number, To, From, date, size and subject of a list line
//   jnos_list_identity    what names a list line whatever its number: its
//                         fields after the number, calls and all in upper case
//   jnos_read_is_listed   whether a read's From and Subject are what its
//                         list line shows of them
#pragma once

#include <cstddef>
#include <string>

#include "kinds/kind.h"

extern const kind_traits jnos_kind;

uint32_t jnos_list_number(const char* line);
bool jnos_is_prompt_head(const char* line);
// `current` (may be nullptr) gets N, the current message (after "V n": n).
bool jnos_one_line_prompt(const char* line, uint32_t* current);
bool jnos_is_one_line_prompt(const char* line);
bool jnos_opens_message(const char* line);
// Copies the Message-Id (the angle brackets kept) into `out` (room for
// `room` bytes); false when the line is no such header or the value does
// not fit.
bool jnos_message_id(const char* line, char* out, size_t room);

// A list line's fields, taken by the blanks between them (a number or a
// size of four digits pushes the later columns right); the subject without
// the blanks that pad it.  False for a line that is no list line.
struct jnos_listed {
    uint32_t number = 0;
    std::string to, from, date, size, subject;  // date: "Dec 20", one blank between month and day
};
bool jnos_listed_fields(const std::string& line, jnos_listed* out);
bool jnos_list_identity(const char* line, char* out, size_t room);
// True also for a line that is no list line (nothing to hold the read
// against).  `from` and `subject` are the values of the read's "From:" and
// "Subject:" lines.
bool jnos_read_is_listed(const std::string& list_line, const std::string& from, const std::string& subject);
