/*
 * Holds the fixed rows in which the five BBS kinds differ, and picks the row for a kind. The rows
 * are constants filled by position, so their values must stay in the order in which KindTable and
 * ListLayout declare their members; two neighbouring flags swapped would still compile. Code
 * elsewhere asks kind_table for a row and reads texts, columns and flags from it, and nothing here
 * changes while the program runs. In a layout the @BBS column comes before the From column in the
 * initialiser, yet the RLI, MBX and MSYS rows place it further right on the line.
 */
#include "kinds.h"

namespace sim {

namespace {

// clang-format off
const KindTable kMbl = {
    "[MBL-5.14-BFHM$]",
    nullptr,
    {"Hello {user}, this is the {bbs} MBL BBS.", "Type H for help."},
    "({n}) {bbs}>",
    false,
    {{0, 5}, true, {6, 2}, {9, 6}, {16, 6}, {23, 6}, {30, 6}, {37, 6}, 44,
     "Msg#", {1, 4}, {"TS", "Size", "To", "@BBS", "From", "Date", "Subject"}},
    DateStyle::DayMonth,
    false, false, true, true, false,
    0, "",
    "No messages found.",
    "Msg {n} not found.",
    "Msg {n} killed.",
    "No messages killed.",
    "73 {user}, thanks for calling.",
    "Invalid command.",
};
// clang-format on

// clang-format off
const KindTable kMbx = {
    "[MBX-2.3-H$]",
    "Welcome to the {bbs} MBX, {user}.",
    {"Last login: none.", nullptr},
    "{bbs} ({n} min left) >",
    true,
    {{0, 5}, true, {6, 2}, {9, 5}, {15, 6}, {30, 6}, {22, 7}, {37, 9}, 47,
     "Msg#", {1, 4}, {"TS", "Size", "To", "@BBS", "From", "Date", "Subject"}},
    DateStyle::DayMonthYear,
    true, false, false, false, false,
    10, "More? (CR=yes, A=abort)",
    "No matching messages.",
    "Message {n} not found.",
    "Message {n} killed.",
    "No messages to kill.",
    "Good bye {user}.",
    "Unknown command.",
};
// clang-format on

// clang-format off
const KindTable kRli = {
    "[RLI-14.7-H$]",
    nullptr,
    {"Hello {user}, welcome to the {bbs} BBS.", nullptr},
    "{bbs} BBS ({n}) >",
    false,
    {{0, 5}, true, {6, 2}, {9, 6}, {16, 6}, {30, 6}, {23, 6}, {37, 6}, 44,
     "Msg#", {1, 4}, {"TS", "Size", "To", "@BBS", "From", "Date", "Subject"}},
    DateStyle::DayMonth,
    false, true, false, false, false,
    0, "",
    "No messages in that range.",
    "No such message: {n}",
    "Message {n} deleted.",
    "No messages deleted.",
    "73 {user}.",
    "What?",
};
// clang-format on

// clang-format off
const KindTable kFbb = {
    "[FBB-7.0.11-AB1FHMRX$]",
    nullptr,
    {"Hello {user}, welcome to {bbs} BBS.", "Logged in, no new mail alert."},
    "({n}) {bbs} BBS>",
    false,
    {{0, 5}, false, {6, 2}, {9, 5}, {15, 6}, {22, 6}, {29, 6}, {36, 9}, 46,
     "Msg#", {0, 4}, {"TS", "Size", "To", "@BBS", "From", "Date/Time", "Subject"}},
    DateStyle::DdmmHhmm,
    false, false, true, false, true,
    0, "",
    "No message.",
    "*** Error : Message #{n} does not exist.",
    "Message #{n} has been killed.",
    "No message to kill.",
    "Bye {user}, 73.",
    "Invalid command.",
};
// clang-format on

// clang-format off
const KindTable kMsys = {
    "[MSYS-1.19-BFHM$]",
    "MSYS mailbox {bbs}, user {user}.",
    {nullptr, nullptr},
    "{bbs} (#{n}) >",
    false,
    {{0, 5}, true, {6, 2}, {9, 5}, {15, 6}, {29, 6}, {22, 6}, {36, 6}, 43,
     "MSG #", {0, 5}, {"TS", "SIZE", "TO", "@BBS", "FROM", "DATE", "SUBJECT"}},
    DateStyle::DayMonth,
    true, false, false, false, false,
    0, "",
    "No messages.",
    "Message {n} does not exist.",
    "Message {n} killed.",
    "Nothing to kill.",
    "Bye {user}.",
    "Huh?",
};
// clang-format on

}  // namespace

// Returns a reference to a constant with static lifetime, so callers may keep it. Null greeting
// entries in a row mean that there is no such line and must be tested for before use.
const KindTable& kind_table(Kind kind) {
    switch (kind) {
    case Kind::MBL: return kMbl;
    case Kind::MBX: return kMbx;
    case Kind::RLI: return kRli;
    case Kind::FBB: return kFbb;
    case Kind::MSYS: return kMsys;
    // Breaking out leads to the FBB row below, so a caller asking for this kind still gets a
    // complete table.
    case Kind::BPQ: break;   // a session of its own: bpq.cpp
    case Kind::JNOS: break;  // a session of its own: jnos.cpp
    }
    // Reached for BPQ, JNOS and values outside the enum. As the switch has no default label, a
    // compiler that checks enum switches can report a newly added kind.
    return kFbb;
}

}  // namespace sim
