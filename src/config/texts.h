// Every console text of the program in Japanese, in one table (texts.cpp),
// each with an English gloss: the texts of the result codes (results.h
// picks them by code), the usage text, the rule display and the notices of
// a run.  They are UTF-8 in the source and reach the console as code page
// 932 (Shift-JIS) bytes.  A text marked "format" is a printf format; its
// conversions are named beside it.
//
//   console_text   the CP932 bytes of a text, converted once and kept
//   text_utf8      the text as the table holds it
//
// A new console text gets a row here and in texts.cpp, in the same order
// (a static_assert checks it); tests name the row (tests/support/shown.h)
// instead of typing the text again.
//
// State owned here: none (the converted texts are kept by sjis.h).
#pragma once

#include <cstdint>

enum text_id : uint8_t {
    // start-up texts of the configuration loader's codes
    TXT_CFG_OPEN,
    TXT_CFG_LINE,
    TXT_CFG_MEMORY,
    TXT_CFG_RULE,
    TXT_CFG_MARKER,
    // run-time texts of the result codes
    TXT_RUN_MEMORY,
    TXT_CTL_SIZE,
    TXT_CTL_READ,
    TXT_DISCONNECTED,
    TXT_RETRY,
    TXT_BUSY,
    TXT_CTL_WRITE,
    TXT_MSGLIST_OPEN,
    TXT_SCRIPT,
    TXT_MBX_OPEN,
    TXT_UNMATCHED_OPEN,
    TXT_TEMP_OPEN,
    TXT_PENDING_TOO_BIG,
    TXT_CAPTURE_OPEN,
    TXT_PENDING_SIZE,
    TXT_PENDING_READ,
    TXT_PENDING_WRITE,
    TXT_SIZE_LIMIT,
    TXT_MAILDIR_WRITE,
    TXT_STORED_READ,
    TXT_AREAS_READ,
    TXT_TIMEOUT,
    // the usage text and the rule display (option D)
    TXT_USAGE,
    TXT_RULES_TITLE,
    TXT_RULES_MODES,
    // notices of a run
    TXT_NUMBERS_WRAPPED,
    TXT_PENDING_DROPPED,  // format: %ld lines
    TXT_NOT_FOUND,        // format: %lu message number
    TXT_ALREADY_STORED,   // format: %lu message number
    TXT_MBX_CUT,          // format: %ld bytes
    TXT_NOT_DELIVERED,    // format: %s why, %lu message number
    TXT_MDA_MISSING,
    TXT_MDA_EXITED,     // format: %d exit status
    TXT_MDA_SIGNALLED,  // format: %d signal
    TXT_MDA_TIMED_OUT,  // format: %d seconds
    TXT_MDA_STOPPED,
    TXT_MDA_NOT_RUN,
    TXT_BOUNCE_DELIVERED,      // format: %.40s recipient, %.12s BID
    TXT_BOUNCE_NOT_DELIVERED,  // format: %.40s recipient, %.12s BID
    TXT_DISCONNECT_UNCONFIRMED,
    TXT_BYTES_READ,         // format: %ld bytes
    TXT_NOT_FOUND_COUNT,    // format: %u messages
    TXT_UNDELIVERED_COUNT,  // format: %u messages
    TXT_READ_REFUSED,       // format: %lu message number
    TXT_REFUSED_COUNT,      // format: %u messages
    // notices of the send phase
    TXT_SUBJECT_CUT,       // format: %u characters
    TXT_SENT_BEFORE,       // format: %s BID
    TXT_SENT,              // format: %s BID, %lu the BBS's number
    TXT_SEND_REFUSED,      // format: %s BID
    TXT_SEND_UNKNOWN,      // format: %s BID
    TXT_SEND_UNCHECKABLE,  // format: %s BID
    TXT_SEND_TIME_OVER,    // format: %lu messages left
    TEXT_COUNT
};

const char* console_text(text_id id);
const char* text_utf8(text_id id);
