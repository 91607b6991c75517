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
// returns) cannot keep it from coming.
//
// State owned here: receiver (rx_line, rx_len, rx_carry_lead,
// rx_carry_char, rx_timeout, timer_start, rx_escape_pressed, the run's
// deadline).
#pragma once

#include <cstdint>

struct line_receiver {
    uint8_t rx_line[128] = {};
    int16_t rx_len = 0;
    uint8_t rx_carry_lead = 0;
    uint8_t rx_carry_char = 0;
    int32_t rx_timeout = 180;  // 180 at start, 600 once connected
    int32_t timer_start = 0;
    bool rx_escape_pressed = false;  // Escape ended a receive_line in this run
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
void line_to_crlf();

// rx_line as a C string, for the text searches of the callers.
inline const char* rx_text() { return reinterpret_cast<const char*>(receiver.rx_line); }
