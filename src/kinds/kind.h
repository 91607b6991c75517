// The kinds of BBS: what each one is known by and how its answers look,
// one room per kind (kinds/mbl.cpp, mbx, rli, fbb, msys, bpq, jnos), each a
// descriptor in the table here.  The rooms above take the knowledge from
// the descriptor of the kind connected to and keep only the mechanism: the
// greeting the SID and the read command, the list fetch the list command,
// its header and its layout, the selection the columns, the download the
// end of a message, the refusals and the BID line, the header conversion
// the form of the header, the send phase the send dialogue.
//
//   kind_of_sid      the kind a SID line names ("[FBB-7.0.11-...]"), or -1
//   kind_traits_of   the descriptor of a kind (an unknown one: MBL's)
//   number_at_start  the message number a list line starts with (blanks
//                    first allowed), 0 when none
//
// A kind is added with a room of its own, a row in the table and a
// simulator kind (sim/).  Which kind is connected to is the link's
// (session.bbs_type, link/greeting.h, whose this_kind() gives its descriptor).
//
// State owned here: none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "serial/receiver.h"

enum : uint8_t { BBS_MBL = 0, BBS_MBX = 1, BBS_RLI = 2, BBS_FBB = 3, BBS_MSYS = 4, BBS_BPQ = 5, BBS_JNOS = 6 };
constexpr uint8_t BBS_KINDS = 7;

// The column layout of the list lines, kept in the control record so that
// lines left for the next run are matched by the columns of the list they
// came in.
enum : uint8_t {
    LIST_LAYOUT_CLASSIC = 0,  // the columns of each kind
    LIST_LAYOUT_FBB7 = 1,     // FBB 7's list: To 18, @Route 25, From 32
    LIST_LAYOUT_BPQ = 2,      // BPQMail's list: To 25, '@' 32, From 40, found by the blanks
    LIST_LAYOUT_JNOS = 3,     // JNOS's list: To 8, From 22, no @BBS column
};

// Column positions (0-based) of the fields of a list line.
struct list_columns {
    size_t to;
    size_t from;
    size_t at;
    size_t status;   // the type and status letters
    size_t subject;  // 0 where the layout's subject column is not known
    size_t date;     // the date (and time), 0 where not known
};

// How the header of a read answer is laid out (the conversion to the MBX
// record's lines is fetch/mbx_header's).
enum header_form : uint8_t {
    HEADER_LINES,  // "From:", "To:", "Subject:" lines (MBL, RLI; MBX and MSYS with "R")
    HEADER_FBB,    // FBB's "To:"/"@"/"From:" line, "Bid   :", "Subject :"; FBB 7's keyed lines
    HEADER_BPQ,    // BPQMail: "From:" ... "Title:"
    HEADER_JNOS,   // JNOS: "Message #N", RFC 822 headers up to a blank line
};

// What the kind's send dialogue says: the prompts for the title and the
// text, the line that says the message is stored (and where its number
// stands in it), the question it asks of an address it cannot route, how
// it refuses a BID it holds (before the title is asked), the line that
// ends the text, a line it says before every prompt (no part of an
// answer), the longest title it keeps, and whether it refuses a BID it
// holds for every message (so that sending again shows whether an earlier
// try was stored) or takes a personal message twice (BPQ: the messages the
// user sent are listed and read for the BID instead).  The texts are found
// anywhere in a line, case-sensitive.
struct send_dialogue {
    const char* title_prompt;
    const char* text_prompt;
    const char* accepted[2];   // the message is stored; nullptr ends the list
    const char* number_after;  // the BBS's number follows this in the accepted line; nullptr: none given
    const char* question;      // asks whether to abort (an address it cannot route); nullptr: never asked
    const char* duplicate;     // the refusal of a BID it holds
    const char* text_end;
    const char* noise;  // nullptr: none
    size_t title_max;
    bool refuses_every_known_bid;
    // A one-key question after the end line, without a line end (JNOS:
    // "Send(N=no)?"); nullptr: none.  It is answered with `key_line`: its
    // first byte is the key and the rest a command of its own whose answer
    // holds `key_line_done`, so that no line end follows the key alone (an
    // empty command would read a message).
    const char* key_question;
    const char* key_line;
    const char* key_line_done;
    // An earlier try of unknown outcome is looked for in the areas the user
    // can read (JNOS: a bulletin's area, his own for mail to himself).
    bool looks_in_areas;
};

// The old kinds' send dialogue in its classic form: "Subject:", a text
// prompt that names "/EX", "Msg queued" without a number.
extern const send_dialogue classic_send;

struct kind_traits {
    const char* name;    // as the SID has it after '['
    size_t sid_letters;  // how many of its letters the SID is compared on
    // The read command for "YES" in the configuration (full headers) and
    // for anything else; the same for a kind that has one read command only.
    const char* full_read;
    const char* plain_read;
    bool read_fixed;  // the configured command is not used at all
    // The list: "L a b" with this between the numbers ("-" on an FBB, whose
    // "L a b" lists a alone); plain "L" (the unread ones) each run where the
    // numbers hold for one session only.
    const char* range_gap;
    bool numbers_for_one_session;
    bool lists_oldest_first;
    bool joins_cut_list_lines;   // list lines past 80 columns are joined again (BPQ)
    bool answers_list_text;      // a lone CR goes back for each line that is no list line (MBX)
    bool greeting_names_latest;  // "Latest Message is N" in the greeting (BPQ)
    bool calls_in_lower_case;    // the list shows calls in lower case (JNOS)
    uint8_t layout_without_header;
    list_columns columns;  // of LIST_LAYOUT_CLASSIC (and of the kind's own layout)
    // The layout a list header sets, or nullptr: the header line is no
    // list line and leaves LIST_LAYOUT_CLASSIC.
    bool (*is_list_header)(const char* line);
    uint8_t (*layout_of_header)(const char* line);
    // The columns of the layout of its own that its header may set
    // (FBB 7's), or nullptr.
    const list_columns* header_layout_columns;
    // The number a list line names (nullptr: number_at_start), and the
    // columns of one line where they move (nullptr: `columns`).
    uint32_t (*list_number)(const char* line);
    bool (*columns_of_line)(const char* line, list_columns* col);
    // The first line of the answer to a read of a message it does not have.
    bool (*is_not_found)(const char* line, uint32_t number);
    // A header line that names the bulletin ID, and where the ID starts.
    const char* (*bid_of_line)(const char* line);
    header_form form;
    bool column_header_on_rh;  // "RH" answers one header line in list columns
    size_t header_columns[4];  // that line's To, From, @BBS and subject columns
    bool header_extra_line;    // one more header line after "Subject:" (MBL)
    // The command that turns the BBS's paging off for the session (JNOS's
    // "XM 0"; nullptr: none is sent), and whether bulletins live in public
    // areas apart from the user's own mail, each to be entered ("A NAME")
    // and listed on its own.
    const char* paging_off;
    bool public_areas;
    // What names a list line of a public area apart from its number and
    // flags (JNOS: To, From, date, size and subject, in upper case), so
    // that the line is found again after the area was renumbered; false
    // for a line that is no list line or whose identity does not fit
    // `room`.  nullptr where there are no public areas.
    bool (*list_identity)(const char* line, char* out, size_t room);
    // Answers that end with a line of their own, after which the prompt
    // needs no settle.  A read answer whose first line starts with
    // `framed_head` is a message that `is_message_end` ends; before that
    // line nothing ends it (nullptr: the kind has no such line).  The
    // whole answer of the list command when nothing is listed (nullptr:
    // none).  "Latest Message is N" (above) is the greeting's last line.
    const char* framed_head;
    bool (*is_message_end)(const char* line, uint32_t number);
    bool (*is_empty_list)(const char* line);
    const send_dialogue* send;
    // The prompts with which the kind stops after a page while paging is on
    // for the account, and their answers that go on (ended by a row without
    // text; nullptr: none known).  The line receiver answers them.
    const paging_prompt* paging_prompts;
    // A prompt of one line that the kind's BBS shows instead of the one
    // fixed line 1 matches, whose form the BBS fixes (JNOS's expert mode),
    // or nullptr.  The greeting's prompt shows which of the two the
    // session has (serial/prompt.h).
    bool (*one_line_prompt)(const char* line);
};

int kind_of_sid(const char* line);
// Why `text` must not be answered by a BBS of `kind`: it is another kind's
// paging prompt; nullptr when it is none.
const char* paging_prompt_of_another_kind(uint8_t kind, const char* text);
const kind_traits& kind_traits_of(uint8_t kind);
uint32_t number_at_start(const char* line);
// The line names `number` as a run of digits of its own.
bool line_names_number(const char* line, uint32_t number);
bool line_starts(const char* line, const char* text);
// The answer of the kinds of the early 1990s for a message they do not
// have: a line that names the number and says "not found", "does not
// exist" or "No such message".
bool says_not_found(const char* line, uint32_t number);
// Their list header: "Msg# " after one character of its own.
bool is_msg_header_after_one(const char* line);
