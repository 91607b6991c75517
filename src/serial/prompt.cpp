#include "serial/prompt.h"

#include <cstring>

#include "config/config.h"
#include "serial/receiver.h"
#include "serial/waits.h"

prompt_forms prompts;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where the line ends: its line feed at or after `from`, else its NUL.
size_t line_end(const char* line, size_t from) {
    const char* lf = std::strchr(line + from, '\n');
    return lf ? static_cast<size_t>(lf - line) : std::strlen(line);
}

// The pattern and line positions the match has reached.
struct match_state {
    const char* pattern;
    const char* line;
    size_t i;
    size_t p;
};

enum step_outcome { STEP_GO_ON, STEP_MATCH, STEP_FAIL };

// The match is whole when the pattern is used up at the line's line feed.
step_outcome at_pattern_end(const match_state& m) { return m.line[m.p] == '\n' ? STEP_MATCH : STEP_FAIL; }

// '*': jump to the first occurrence of the next pattern byte; when only
// literals follow, they are anchored at the end of the line instead.
step_outcome star_step(match_state& m) {
    ++m.i;
    char x = m.pattern[m.i];
    if (x == '\0') return STEP_MATCH;
    const char* found = std::strchr(m.line + m.p, x);
    if (found == nullptr) return STEP_FAIL;
    m.p = static_cast<size_t>(found - m.line);
    size_t tail = std::strcspn(m.pattern + m.i, "#*");
    if (m.pattern[m.i + tail] != '\0') return STEP_GO_ON;
    size_t end = line_end(m.line, m.p);
    if (end < tail) return STEP_FAIL;
    m.p = end - tail;
    return STEP_GO_ON;
}

// '#': one or more digits, as many as there are.
step_outcome digits_step(match_state& m) {
    size_t start = m.p;
    while (m.line[m.p] != '\n' && is_digit(m.line[m.p])) ++m.p;
    if (m.p == start) return STEP_FAIL;
    ++m.i;
    return m.pattern[m.i] == '\0' ? at_pattern_end(m) : STEP_GO_ON;
}

// Any other byte (and whatever byte the steps before left at i): equal bytes.
step_outcome literal_step(match_state& m) {
    if (m.line[m.p] != m.pattern[m.i]) return STEP_FAIL;
    ++m.i;
    ++m.p;
    if (m.pattern[m.i] == '\0') return at_pattern_end(m);
    return m.line[m.p] == '\n' ? STEP_FAIL : STEP_GO_ON;
}

// The three steps run in turn on one pattern position, each on what the
// step before left: so "*#" looks for a literal '#' and then for digits
// after it, and a wildcard right after '#' is compared literally.
step_outcome match_pass(match_state& m) {
    step_outcome outcome = STEP_GO_ON;
    if (m.pattern[m.i] == '*') outcome = star_step(m);
    if (outcome != STEP_GO_ON) return outcome;
    if (m.pattern[m.i] == '#') outcome = digits_step(m);
    if (outcome != STEP_GO_ON) return outcome;
    return literal_step(m);
}

}  // namespace

int prompt_text_matches(const char* pattern, const char* line) {
    match_state m{pattern, line, 0, 0};
    while (m.pattern[m.i] != '\0') {
        step_outcome outcome = match_pass(m);
        if (outcome != STEP_GO_ON) return outcome == STEP_MATCH ? 1 : 0;
    }
    return 0;  // the empty pattern
}

bool is_prompt_text(const char* line) {
    bool one_line = prompts.one_line != nullptr && prompts.one_line(line);
    switch (prompts.session_form) {
    case PROMPT_FORM_ONE_LINE: return one_line;
    case PROMPT_FORM_FIXED_LINE: return prompt_text_matches(settings.prompt_pattern, line) == 1;
    case PROMPT_FORM_EITHER: break;
    }
    return one_line || prompt_text_matches(settings.prompt_pattern, line) == 1;
}

void expect_prompt_forms(bool (*one_line)(const char* line)) {
    prompts.one_line = one_line;
    prompts.session_form = PROMPT_FORM_EITHER;
}

void note_prompt_form(const char* line) {
    bool one_line = prompts.one_line != nullptr && prompts.one_line(line);
    prompts.session_form = one_line ? PROMPT_FORM_ONE_LINE : PROMPT_FORM_FIXED_LINE;
}

bool prompt_is_one_line() { return prompts.session_form == PROMPT_FORM_ONE_LINE; }

int match_prompt() {
    if (!is_prompt_text(rx_text())) return 0;
    return line_settled(settle_ms()) ? 1 : 0;
}

int match_prompt_after_end() {
    if (!fixed_waits()) return is_prompt_text(rx_text()) ? 1 : 0;
    return match_prompt();
}
