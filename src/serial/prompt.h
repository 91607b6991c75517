// The prompt matcher: is rx_line the BBS prompt?  The line must match
// prompt_pattern ('#' a run of digits, '*' a stretch of bytes) and the line
// must then stay silent for 2 seconds.
//
//   match_prompt         textual match and settle test
//   prompt_text_matches  the textual match alone
#pragma once

// 1 when rx_line matches prompt_pattern and no character follows within the
// settle time, else 0.  Characters that fail the settle test stay waiting.
int match_prompt();
// The textual match of a line (ending in a line feed) against a pattern.
int prompt_text_matches(const char* pattern, const char* line);
