// The terminal behind standard input: key-by-key mode while the program
// reads keys, and the user's settings put back on every way out.
//
//   terminal_enter_key_mode      non-canonical, no echo, signals kept; saves
//                                the settings and hooks the ways out (exit,
//                                fatal signals) the first time
//   terminal_restore             puts the saved settings back (idempotent,
//                                async-signal-safe)
//   terminal_restore_and_reraise a signal handler: restore, then the
//                                signal's default effect
//
// State: the saved settings and the descriptor they belong to.
#pragma once

// True when the terminal on fd is now in key-by-key mode.
bool terminal_enter_key_mode(int fd);
void terminal_restore();
// Installed with SA_RESETHAND, so the re-raised signal takes its default
// action.
void terminal_restore_and_reraise(int sig);
