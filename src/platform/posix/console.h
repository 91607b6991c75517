// The console: standard output, written at once (no buffer left behind),
// and standard error for the program's own error lines.
//
//   plat_console_putc, plat_console_write, plat_error   (platform.h)
//   console_flush    gives out a byte held back by the conversion (at exit)
//   console_forget   forgets what standard output was (tests)
//
// Output is code page 932 (the program's texts) and whatever the BBS sent
// (echoed).  When BOXGET_CONSOLE asks for UTF-8, or is unset and the
// locale's character set is UTF-8, it goes out as UTF-8 to a terminal, a
// file or a pipe alike (each piece converted from what it reads as: code
// page 932, UTF-8 or Latin-1), and a file or pipe gets no control
// characters but tab and line end; else the bytes go out unchanged.
//
// State: whether standard output has been looked at, how it is written,
// single characters held until their line is whole, and the converter.
#pragma once

void console_flush();
void console_forget();
