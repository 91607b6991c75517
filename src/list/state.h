// The state carried from one run to the next: the control file (one
// control_record of 128 bytes, little-endian) and the unprocessed-list file
// (text, one list line per line).
//
//   take_new_list          new_list: empty slots for a run's list
//   load_state             reads both at the start of a run, and the record
//                          of what was stored (list/stored.h)
//   save_state             writes both at the end of a run, each through a
//                          temporary file beside it that is renamed into place
//   clear_control_record   all zero, then control_fresh 1
//   last_number            the number at the top of the last list, from its
//                          two halves in control_record
//   set_last_number        stores a number into those halves
//   parse_pending          fills pending_list from the file's text
//   release_lists          gives back the slots of both lists
//
// State owned here: lists (control_record, pending_list, new_list (this
// run's list, filled by fetch_list, whose unread lines save_state keeps),
// undelivered_lines, refused_lines, line_wanted), and the slots of both lists, kept
// until they are taken anew or given back.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "config/results.h"
#include "kinds/kind.h"  // the list layouts

static_assert(std::endian::native == std::endian::little, "control_record is stored in memory as it is in the file");

// The reserved area after pass_skip carries what later versions added:
// byte 25 list_layout, bytes 26-27 the high half of last_number (its low
// half stays in bytes 0-1), bytes 28-31 the message that ended a run with a
// failure text in its own lines (blocked_number).  Older versions wrote zeros there, so their
// files read as they always meant; a file written with a number past 65535
// is not meant for a version that reads bytes 0-1 alone.
#pragma pack(push, 1)
struct control_record_t {
    uint16_t last_number_low;  // last_number: the number of the first line of the last list, low 16 bits
    char bbs_call[10];         // NUL-terminated
    uint8_t last_bbs_type;
    uint16_t pending_count;
    uint16_t pending_index;
    uint16_t new_count;
    uint16_t new_index;
    uint16_t control_fresh;     // 1: no usable record at the start of this run
    uint8_t pass_flags;         // passes finished in this run; 0 in the file
    uint8_t pass_skip;          // SKIP_*: the passes a run left nothing to do in
    uint8_t list_layout;        // LIST_LAYOUT_* of the last list; 0 in files of older versions
    uint16_t last_number_high;  // high 16 bits of last_number; 0 in files of older versions
    uint32_t blocked_number;    // a message whose lines ended a run with a failure text, 0: none
    uint8_t reserved[96];
};
#pragma pack(pop)
static_assert(sizeof(control_record_t) == 128);
// The longest call stored in bbs_call, before its NUL.
constexpr size_t BBS_CALL_MAX = sizeof control_record_t::bbs_call - 1;
static_assert(offsetof(control_record_t, pending_count) == 13);
static_assert(offsetof(control_record_t, pass_skip) == 24);
static_assert(offsetof(control_record_t, list_layout) == 25);
static_assert(offsetof(control_record_t, last_number_high) == 26);
static_assert(offsetof(control_record_t, blocked_number) == 28);

// pass_skip: the passes over pending_list the next run leaves out, as both
// lists went through them whole.
enum : uint8_t {
    SKIP_E_PASSES = 0x01,  // both E passes done
    SKIP_R_PASSES = 0x02,  // both R passes done
};

enum : uint8_t {
    PASS1_DONE = 0x01,  // E over pending_list
    PASS2_DONE = 0x10,  // E over new_list
    PASS3_DONE = 0x02,  // R over pending_list
    PASS4_DONE = 0x20,  // R over new_list
};

constexpr int LIST_SLOT = 128;
typedef char list_slot[LIST_SLOT];

struct list_state {
    control_record_t control_record = {};
    list_slot* pending_list = nullptr;  // control_record.pending_count slots
    list_slot* new_list = nullptr;      // list_count slots, taken by the run driver (take_new_list)
    // Lines whose message a delivery command did not take in this run: they
    // stay unmarked after every pass, so save_state keeps the open lines of
    // both lists and skips no pass in the next run.
    uint16_t undelivered_lines = 0;
    // Lines whose read the BBS answered with words that were no message:
    // kept the same way.
    uint16_t refused_lines = 0;
    // Whether some pass would read a list line (the rules' verdict, given by
    // the room that holds them); nullptr: every line counts as read.
    bool (*line_wanted)(const char* line) = nullptr;
};
extern list_state lists;

// RC_MEMORY without memory; the slots of the run before are given back.
result_code take_new_list(int count);
void release_lists();
result_code load_state();
result_code save_state();
void clear_control_record();
uint32_t last_number();
void set_last_number(uint32_t number);
void parse_pending(const char* text, long size);
