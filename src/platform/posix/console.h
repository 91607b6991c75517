// The console: standard output, written at once (no buffer left behind),
// and standard error for the program's own error lines.
//
//   plat_console_putc, plat_console_write, plat_error   (platform.h)
//   console_flush    gives out a byte held back by the conversion (at exit)
//   console_forget   forgets what standard output was (tests)
//
// Output is code page 932.  When standard output is a terminal and the
// locale's character set is UTF-8 it is converted to UTF-8; to a file or a
// pipe it goes unchanged.
//
// State: whether standard output has been looked at, and the converter.
#pragma once

void console_flush();
void console_forget();
