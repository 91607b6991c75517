// Reading the answer to a read command: the lines up to the prompt into
// the temporary file, through the MBX header conversion while it runs and
// with each kind's lines around the text left out, and into the capture
// file as received.
//
//   open_files        the temporary file (none with option N) and the
//                     capture file (option A) of one message
//   receive_message   the lines up to the prompt: RC_LINE when the prompt
//                     came, else the code that ends the message (RC_ESCAPE
//                     for Escape or a failure text, RC_TIMEOUT,
//                     RC_SIZE_LIMIT for a reply that never ends, or a file's
//                     failure); the files are closed on every way but RC_LINE
//   finish_files      after the prompt: the record's trailer, the files
//                     closed; a header that never ended is given up (the
//                     header from the list line, its lines kept as text),
//                     or RC_READ_REFUSED when no line of the kind's header
//                     came at all (the BBS's words in `answer`; nothing
//                     stored)
//   is_blocked        the message ended the last run with a failure text of
//                     its own lines (the control record's blocked_number)
//   clear_blocked     it has been stored: no longer so
//
// State owned here: none (the message being read is the caller's
// message_files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/results.h"
#include "list/stored.h"
#include "platform/platform.h"
#include "serial/receiver.h"

// Where the lines after the header stand.
enum text_part : uint8_t {
    TEXT_PLAIN,       // every line up to the prompt is text
    TEXT_FBB7_LEAD,   // FBB 7, before the text: blank lines and its "(This message has been read" note
    TEXT_FBB7_NOTED,  // FBB 7, right after that note: one blank line of its own
    TEXT_FBB7,        // FBB 7's text, which its trailer line ends
    TEXT_BPQ_LEAD,    // BPQ, right after the header: one blank line of its own
    TEXT_BPQ,         // BPQ's text, which its "[End of Message" line ends
    TEXT_JNOS,        // JNOS's text, which the prompt ends after a blank line of its own
    TEXT_OVER,        // the text has ended: the lines up to the prompt are the BBS's own
};

// The files and counts of the message being read.
struct message_files {
    plat_file temp = PLAT_NO_FILE;     // none with option N
    plat_file capture = PLAT_NO_FILE;  // option A only
    int header_state = 0;              // not 0 while convert_header takes the lines
    int32_t bytes = 0;
    int32_t received = 0;  // every byte of the reply, stored or not
    const char* list_line = nullptr;
    text_part part = TEXT_PLAIN;
    uint32_t held_blanks = 0;                      // blank lines not yet stored: they may open the BBS's trailer
    int lines_seen = 0;                            // complete lines received
    int items_seen = 0;                            // lines and pieces of lines received
    bool not_found = false;                        // the BBS answered that it has no such message
    char bid[STORED_BID_MAX + 1] = "";             // the bulletin ID of an FBB header
    text_sum sum;                                  // of the text as stored
    long text_start = 0;                           // where the text begins in the temporary file
    bool line_start = true;                        // the next item begins a line of the file
    bool failure_texts_off = false;                // the message ended the last run with one of its lines
    bool headers_over = false;                     // a blank line has ended the BBS's header lines
    bool after_prompt_head = false;                // the last line was like the first line of a two-line prompt
    bool after_blank = false;                      // the last line was blank
    bool opened_as_message = false;                // JNOS: the first line was "Message #N "
    char message_id[STORED_KEY_MAX + 1] = "";      // the Message-Id of a JNOS header
    std::string header_from, header_subject;       // its From and Subject
    std::string first_piece;                       // of a line the receiver cut, until its last piece
    char held_head[sizeof receiver.rx_line] = "";  // JNOS: a text line like the prompt's first, not yet stored
    std::string header_line;                       // the pieces of a header line that the receiver cut
    std::vector<std::string> header_lines;         // the lines taken for the header while it runs
    std::string answer;                            // the words of an answer that was no message
    bool end_awaited = false;                      // a message of a BBS that ends it with a line of its own
    bool end_seen = false;                         // that line has come: the prompt follows
    bool prompt_in_text = false;                   // a line like the prompt came before the end line
};

result_code open_files(message_files* m);
result_code receive_message(message_files* m, uint32_t number);
result_code finish_files(message_files* m, uint32_t number);
bool is_blocked(uint32_t number);
void clear_blocked(uint32_t number);
