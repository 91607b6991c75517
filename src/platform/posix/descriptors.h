// Descriptors: the three standard ones kept in place, and whole writes.
//
//   guard_standard_fds   puts /dev/null on any of descriptors 0, 1, 2 that is
//                        closed, so that a file or port opened later never
//                        lands there and gets taken for the keyboard or the
//                        console (cron may start the program with them closed)
//   write_fully          writes all bytes, going on after a signal or a
//                        short write
//
// State: whether the guard has run.
#pragma once

#include <cstddef>

void guard_standard_fds();
// False when the system refused the bytes (a full disk, a closed pipe).
bool write_fully(int fd, const char* bytes, size_t len);
