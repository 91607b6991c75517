// Result codes and their console texts.
//
//   result_code      every operation that can fail returns one; 0 is success
//   startup_text     the texts of the configuration loader's codes
//   result_text      the texts of the codes reported during a run
//   report_result    prints "\n\n%s\n" with a run-time code's text, or nothing;
//                    then the file note of that code, if one waits
//   file_failed      notes which file failed and why, for standard error
//                    ("boxget: PATH: cannot DOING: REASON") beside the code's
//                    text; the last note wins, and it goes with its code only
//   file_warning     the same line at once, for a file fault the run survives
//
// The texts are code page 932 (Shift-JIS) bytes, from the table of
// console texts (texts.h).
#pragma once

#include <cstdint>

typedef int16_t result_code;

enum : result_code {
    RC_OK = 0,
    // start-up codes of load_config
    RC_CFG_OPEN = 1,
    RC_CFG_LINE = 2,
    RC_MEMORY = 3,  // also during a run
    RC_CFG_RULE = 4,
    RC_CFG_MARKER = 7,
    // run-time codes
    RC_CTL_SIZE = 10,
    RC_CTL_READ = 11,
    RC_DISCONNECTED = 13,
    RC_RETRY = 14,
    RC_BUSY = 15,
    RC_CTL_WRITE = 16,
    RC_MSGLIST_OPEN = 17,
    RC_SCRIPT = 18,
    RC_MBX_OPEN = 20,           // the MBX file cannot be opened or written
    RC_MESSAGE_FILE_OPEN = 20,  // a message's own file (option X clear): the MBX file's code and text
    RC_NOT_SELECTED = 21,
    RC_UNMATCHED_OPEN = 22,
    RC_TEMP_OPEN = 23,
    RC_NOT_DELIVERED = 24,  // the delivery command did not take a message: its line stays unmarked
    RC_PENDING_TOO_BIG = 25,
    RC_CAPTURE_OPEN = 26,
    RC_PENDING_SIZE = 27,
    RC_PENDING_READ = 28,
    RC_PENDING_WRITE = 29,
    RC_SIZE_LIMIT = 30,
    RC_MAILDIR_WRITE = 31,  // a mail cannot be written into the Maildir (-Xm)
    RC_STORED_READ = 32,    // the record of what was stored is there but cannot be read
    // the record of what was stored cannot be written: the entry is held all the same
    RC_STORED_WRITE = 33,
    RC_STORED_FIELD = 34,  // a field of a record entry is too long or holds a blank: the entry is not held
    RC_READ_REFUSED = 35,  // a read answered with words that are no message: its line stays open
    RC_AREAS_READ = 36,    // the record of the public areas is there but cannot be read
    RC_LINE = 100,
    RC_ESCAPE = 101,
    RC_CUT = 102,
    RC_TIMEOUT = 103,
    RC_NO_NEW = 105,
};

// Text of a start-up code (RC_CFG_OPEN, RC_CFG_LINE, RC_MEMORY, RC_CFG_RULE,
// RC_CFG_MARKER), or nullptr.
const char* startup_text(result_code code);
// Text of a run-time code, or nullptr for a code without a text.
const char* result_text(result_code code);
void report_result(result_code code);
// The reason is the platform's for the file call that has just failed, so
// this is called before anything else touches a file.
result_code file_failed(result_code code, const char* path, const char* doing);
// The same with a reason of the program's own.
result_code file_refused(result_code code, const char* path, const char* doing, const char* why);
// A new run starts without a note.
void forget_file_note();
// `consequence` follows the reason after "; ".
void file_warning(const char* path, const char* doing, const char* consequence);
