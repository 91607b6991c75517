// The prompt matcher: is rx_line the BBS prompt?  The line must match
// prompt_pattern ('#' a run of digits, '*' a stretch of bytes) and the line
// must then stay silent for the settle time of the line (waits.h: 2 s on a
// radio link, a few hundred milliseconds on a TCP path), since a line of a
// message can look like the prompt.  Once an answer's own last line has
// come (a BBS that ends its messages with a line of its own), what follows
// is the BBS's and its prompt needs no settle.
//
//
// A kind may have a second form of its prompt, one line whose form the BBS
// fixes (JNOS's expert mode, "Area: n0tst (#1) >"), which fixed line 1
// need not match.  Until the greeting's prompt has come either form is the
// prompt; that prompt shows which one the account has, and from then on
// only that one is, so that a text line like the other form is text.
//
//   match_prompt             textual match and settle test
//   match_prompt_after_end   the textual match alone (with the fixed waits,
//                            the settle as well)
//   is_prompt_text           the textual match alone, in the session's form
//   prompt_text_matches      the textual match of a line against a pattern
//   expect_prompt_forms      a new greeting: the kind's one-line form (or
//                            nullptr), either form the prompt again
//   note_prompt_form         the greeting's prompt: its form is the session's
//   prompt_is_one_line       the session's prompt is the kind's one line
//
// State owned here: prompts (the kind's one-line form, the session's form).
#pragma once

#include <cstdint>

enum prompt_form : uint8_t {
    PROMPT_FORM_EITHER,      // the greeting's prompt has not come yet
    PROMPT_FORM_FIXED_LINE,  // the line fixed line 1 matches
    PROMPT_FORM_ONE_LINE,    // the kind's one-line form
};

struct prompt_forms {
    bool (*one_line)(const char* line) = nullptr;
    prompt_form session_form = PROMPT_FORM_EITHER;
};
extern prompt_forms prompts;

// 1 when rx_line matches prompt_pattern and no character follows within the
// settle time, else 0.  Characters that fail the settle test stay waiting.
int match_prompt();
// The same after the answer's last line has come.
int match_prompt_after_end();
// The textual match of a line (ending in a line feed) against a pattern.
int prompt_text_matches(const char* pattern, const char* line);
// The textual match of a line (ending in a line feed) as this session's
// prompt.
bool is_prompt_text(const char* line);
void expect_prompt_forms(bool (*one_line)(const char* line));
void note_prompt_form(const char* line);
bool prompt_is_one_line();
