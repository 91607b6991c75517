// The keyboard: standard input, read key by key.
//
//   plat_key_waiting, plat_read_key   (platform.h)
//   keyboard_wait_fd      the descriptor the idle wait watches, or -1
//   keyboard_take_input   moves what standard input has into the key queue
//   keyboard_forget       restores the terminal and forgets what standard
//                         input was, so the next call looks again (tests)
//   stop_signals_received the number of stop signals so far (breakkey.cpp);
//                         each is one Escape key, ahead of standard input
//
// On a terminal the keys come in key-by-key mode; a lone Escape is 27, the
// escape sequence of a cursor or function key is one extended key (0, then a
// PC scan code).  From a pipe or a file every byte is a key as it is; at its
// end, or with no usable standard input (closed, /dev/null, a terminal on
// which the program runs in the background), no key ever waits.
//
// State: what standard input is, whether it has ended, the queue of keys
// taken from it but not yet read, and how many stop signals have been given
// out as Escape.
#pragma once

int keyboard_wait_fd();
void keyboard_take_input();
void keyboard_forget();
int stop_signals_received();
