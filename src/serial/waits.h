// The waits of the dialogue, fitted to the line of the port (the driver's
// plat_serial_waits): the settle after a prompt-like line, and the waits for
// a TNC's answer, which on a radio TNC are whole seconds and on the
// driver's own TNC (telnet:, agw:) end as soon as its answer is there.
//
//   settle_ms          how long the line must stay silent after a
//                      prompt-like line
//   fixed_waits        the user asked for the fixed waits of a radio TNC
//   tnc_answers_at_once  the TNC is the driver's own (and the waits are
//                      not fixed)
//   line_settled       nothing waiting and nothing arriving within a span;
//                      what arrives stays with the driver
//   await_tnc_answer   after a TNC command: the seconds, or until the
//                      driver's own TNC has answered (at most the seconds)
//   tnc_pause          a busy pause that lets the next character of a
//                      serial TNC's burst arrive; none for the driver's own
//
// No state: the driver is asked each time.
#pragma once

int settle_ms();
bool fixed_waits();
bool tnc_answers_at_once();
bool line_settled(int span_ms);
void await_tnc_answer(int seconds);
void tnc_pause(int iterations);
