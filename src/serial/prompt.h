// The prompt matcher: is rx_line the BBS prompt?  The line must match
// prompt_pattern ('#' a run of digits, '*' a stretch of bytes) and the line
// must then stay silent for the settle time of the line (waits.h: 2 s on a
// radio link, a few hundred milliseconds on a TCP path), since a line of a
// message can look like the prompt.  Once an answer's own last line has
// come (a BBS that ends its messages with a line of its own), what follows
// is the BBS's and its prompt needs no settle.
//
//   match_prompt             textual match and settle test
//   match_prompt_after_end   the textual match alone (with the fixed waits,
//                            the settle as well)
//   prompt_text_matches      the textual match alone
#pragma once

// 1 when rx_line matches prompt_pattern and no character follows within the
// settle time, else 0.  Characters that fail the settle test stay waiting.
int match_prompt();
// The same after the answer's last line has come.
int match_prompt_after_end();
// The textual match of a line (ending in a line feed) against a pattern.
int prompt_text_matches(const char* pattern, const char* line);
