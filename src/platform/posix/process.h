// The process: its end and its three standard descriptors.
//
//   plat_exit             (platform.h) restores the terminal, ends the program
//   guard_standard_fds    puts /dev/null on any of descriptors 0, 1, 2 that is
//                         closed, so that a file or port opened later never
//                         lands there and gets taken for the keyboard or the
//                         console (cron may start the program with them closed)
//
// State: whether the guard has run.
#pragma once

void guard_standard_fds();
