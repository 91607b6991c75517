// The line receiver: collects received characters into rx_line until a
// carriage return, with the 80-column cut that keeps a two-byte character
// whole, Escape from the keyboard and the receive time-out.  When a pass
// finds nothing to do it waits on the platform instead of spinning.
//
//   receive_line   RC_LINE a line, RC_ESCAPE, RC_CUT cut at 80 columns,
//                  RC_TIMEOUT
//   lead_byte_at   1 when a two-byte character starts at a position
//   line_to_crlf   turns the final line feed of rx_line into CR LF
//   set_run_limit  the wall-clock bound of the whole run: once it has
//                  passed, the next receive_line gives a time-out (once),
//                  so the phase under way ends as after rx_timeout
//   run_time_over  true once that time-out has been given
//
// The time-out is tested at the start of every call as well as while it
// waits, so a peer that never stops sending (a stream of bare carriage
// returns) cannot keep it from coming.  At a time-out the text that came
// without a line end is shown on the console (with echo), and standard
// error says what the phase awaited (set_awaiting) and what came instead.
//
// Paging: a BBS that stops after a page with a prompt of no line end (FBB's
// "ENTER = continue, ...", BPQ's "<A>bort, <CR> Continue..>") would hold
// the phase until the time-out.  When the text since the last line end is
// one of the prompts of the kind connected to (paging_prompts, set from the
// kind's room once the SID is known) and nothing more comes for
// PAGING_SETTLE_SECONDS, the receiver sends its answer and goes on with the
// next line: the prompt is shown on the console, never returned as a line.
// A text that paging_refused says is a paging prompt that cannot be
// answered ends the call at once with RC_ESCAPE after a line on standard
// error with the reason.
//
// State owned here: receiver (rx_line, rx_len, rx_carry_lead,
// rx_carry_char, rx_timeout, timer_start, rx_escape_pressed, the run's
// deadline).
#pragma once

#include <cstdint>

// A paging prompt as it comes (after the last line end, with no line end of
// its own) and what continues the page.
struct paging_prompt {
    const char* text;
    const char* answer;  // "\n" goes out as a carriage return
};
constexpr int32_t PAGING_SETTLE_SECONDS = 2;

struct line_receiver {
    uint8_t rx_line[128] = {};
    int16_t rx_len = 0;
    uint8_t rx_carry_lead = 0;
    uint8_t rx_carry_char = 0;
    int32_t rx_timeout = 180;  // 180 at start, 600 once connected
    int32_t timer_start = 0;
    bool rx_escape_pressed = false;  // Escape ended a receive_line in this run
    // The kind's paging prompts (ended by a row without text), or nullptr.
    const paging_prompt* paging_prompts = nullptr;
    // The reason why the text is a paging prompt that must not be answered,
    // or nullptr; none when it is not set.
    const char* (*paging_refused)(const char* text) = nullptr;
    int32_t last_char_at = 0;  // when the last character came
    char awaiting[160] = "";   // what the phase under way waits for
    int paging_answers = 0;    // prompts answered in this run
    // The run's deadline, kept by set_run_limit.
    bool run_deadline_set = false;
    int32_t run_deadline = 0;
    bool run_over = false;
};
extern line_receiver receiver;

int16_t receive_line(int16_t max_len, uint16_t echo);
void set_run_limit(int32_t seconds);  // from now; 0: none
bool run_time_over();
int lead_byte_at(int16_t position);
// What the phase awaits, for standard error at a time-out ("the message
// list"); the BBS prompt of fixed line 1 is named after it.
void set_awaiting(const char* what);
void line_to_crlf();

// rx_line as a C string, for the text searches of the callers.
inline const char* rx_text() { return reinterpret_cast<const char*>(receiver.rx_line); }
