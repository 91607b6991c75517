#include "serial/receiver.h"

#include <cstdio>
#include <cstring>

#include "config/cmdline.h"
#include "config/config.h"
#include "config/results.h"
#include "platform/platform.h"
#include "serial/driver.h"

line_receiver receiver;

namespace {

constexpr int16_t LINE_COLUMNS = 80;
constexpr uint8_t KEY_ESCAPE = 27;

enum pass_outcome { PASS_IDLE, PASS_BUSY, PASS_DONE };

bool is_lead_byte(uint8_t b) { return (b >= 0x80 && b <= 0xA0) || b >= 0xE0; }

void store(uint8_t b) { receiver.rx_line[receiver.rx_len++] = b; }

void take_carried_bytes() {
    if (receiver.rx_carry_lead != 0) {
        store(receiver.rx_carry_lead);
        receiver.rx_carry_lead = 0;
    }
    if (receiver.rx_carry_char != 0) {
        store(receiver.rx_carry_char);
        receiver.rx_carry_char = 0;
    }
}

void echo_line(uint16_t echo) {
    if (echo == 0) return;
    plat_console_write(rx_text(), strnlen(rx_text(), sizeof receiver.rx_line));
}

// Ends the line after a carriage return or a cut; the character that caused
// the cut opens the next line.
int16_t finish_line(int16_t result, uint8_t ch, uint16_t echo) {
    if (ch != '\r' && ch != 0) receiver.rx_carry_char = ch;
    if (result == RC_LINE) store('\n');
    receiver.rx_line[receiver.rx_len] = 0;
    echo_line(echo);
    return result;
}

// One waiting character: stored, or it ends the line.
pass_outcome take_char(int16_t max_len, uint16_t echo, int16_t* result) {
    int16_t ending = 0;
    if (receiver.rx_len >= LINE_COLUMNS) {
        ending = RC_CUT;
        if (lead_byte_at(static_cast<int16_t>(receiver.rx_len - 1))) {
            receiver.rx_carry_lead = receiver.rx_line[--receiver.rx_len];
        }
    }
    uint8_t ch = receive_char();
    if (ch == '\r') ending = RC_LINE;
    if (ending != 0) {
        *result = finish_line(ending, ch, echo);
        return PASS_DONE;
    }
    store(ch);
    receiver.last_char_at = plat_time_seconds();
    if (max_len != 0 && receiver.rx_len >= max_len) {
        receiver.rx_line[receiver.rx_len] = 0;
        echo_line(echo);
        *result = RC_LINE;
        return PASS_DONE;
    }
    return PASS_BUSY;
}

// A key: Escape ends the call, an extended key is swallowed whole.
pass_outcome take_key(int16_t* result) {
    uint8_t key = read_key();
    if (key == 0) {
        read_key();
        return PASS_BUSY;
    }
    if (key != KEY_ESCAPE) return PASS_BUSY;
    receiver.rx_escape_pressed = true;
    *result = RC_ESCAPE;
    return PASS_DONE;
}

// Wrapping subtraction: a signed 32-bit difference without overflow.
int32_t seconds_since(int32_t now, int32_t then) {
    return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(then));
}

// The run's deadline gives one time-out; what follows it (taking the link
// down, saving the state) has bounds of its own.
bool run_deadline_passed(int32_t now) {
    if (!receiver.run_deadline_set || seconds_since(now, receiver.run_deadline) < 0) return false;
    receiver.run_deadline_set = false;
    receiver.run_over = true;
    return true;
}

// The text received since the last line end, without the line feeds that
// a CR LF leaves at its start, control characters shown as '?'.
void partial_text(char* out, size_t size) {
    int16_t at = 0;
    while (at < receiver.rx_len && receiver.rx_line[at] == '\n') ++at;
    size_t n = 0;
    for (; at < receiver.rx_len && n + 1 < size; ++at) {
        uint8_t c = receiver.rx_line[at];
        out[n++] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    out[n] = '\0';
}

// The console shows what came without a line end, standard error what was
// awaited and what came instead.
void tell_time_out(uint16_t echo, bool run_ended) {
    char partial[sizeof receiver.rx_line];
    partial_text(partial, sizeof partial);
    if (echo != 0 && partial[0] != '\0') {
        plat_console_write(partial, std::strlen(partial));
        plat_console_write("\n", 1);
    }
    char bound[64];
    if (run_ended)
        std::snprintf(bound, sizeof bound, "the run's time limit (BOXGET_RUN_LIMIT) passed");
    else
        std::snprintf(bound, sizeof bound, "nothing ended a line within %ld s", static_cast<long>(receiver.rx_timeout));
    char line[512];
    const char* what = receiver.awaiting[0] != '\0' ? receiver.awaiting : "a line from the TNC or the BBS";
    if (partial[0] != '\0')
        std::snprintf(line, sizeof line, "boxget: %s while awaiting %s; the last text came without a line end: \"%s\"",
                      bound, what, partial);
    else
        std::snprintf(line, sizeof line, "boxget: %s while awaiting %s; nothing came after the last line", bound, what);
    plat_error(line);
}

bool timed_out(uint16_t echo) {
    int32_t now = plat_time_seconds();
    bool run_ended = run_deadline_passed(now);
    if (!run_ended && seconds_since(now, receiver.timer_start) <= receiver.rx_timeout) return false;
    receiver.timer_start = plat_time_seconds();
    tell_time_out(echo, run_ended);
    return true;
}

// The kind's prompt that the text since the last line end is, or nullptr.
const paging_prompt* held_paging_prompt(const char* partial) {
    for (const paging_prompt* p = receiver.paging_prompts; p != nullptr && p->text != nullptr; ++p)
        if (std::strcmp(partial, p->text) == 0) return p;
    return nullptr;
}

// The line so far has waited PAGING_SETTLE_SECONDS: a prompt of the kind's
// is answered (PASS_BUSY, the line starts again), one that must not be
// answered ends the call (PASS_DONE), anything else is left (PASS_IDLE).
pass_outcome take_paging_prompt(uint16_t echo, int16_t* result) {
    if (receiver.rx_len == 0 || seconds_since(plat_time_seconds(), receiver.last_char_at) < PAGING_SETTLE_SECONDS)
        return PASS_IDLE;
    char partial[sizeof receiver.rx_line];
    partial_text(partial, sizeof partial);
    const paging_prompt* prompt = held_paging_prompt(partial);
    if (prompt != nullptr) {
        if (echo != 0) {
            plat_console_write(partial, std::strlen(partial));
            plat_console_write("\n", 1);
        }
        send_text(prompt->answer, 0);
        ++receiver.paging_answers;
        receiver.rx_len = 0;
        return PASS_BUSY;
    }
    const char* refused = receiver.paging_refused != nullptr ? receiver.paging_refused(partial) : nullptr;
    if (refused == nullptr) return PASS_IDLE;
    if (echo != 0) {
        plat_console_write(partial, std::strlen(partial));
        plat_console_write("\n", 1);
    }
    char line[400];
    std::snprintf(line, sizeof line, "boxget: the BBS stopped at a paging prompt, \"%s\": %s", partial, refused);
    plat_error(line);
    receiver.rx_line[receiver.rx_len] = 0;
    *result = RC_ESCAPE;
    return PASS_DONE;
}

}  // namespace

// One character, one key and one clock reading per pass; a pass that found
// nothing waits on the platform until something may have arrived.
int16_t receive_line(int16_t max_len, uint16_t echo) {
    receiver.rx_len = 0;
    // A line that is waiting already must not put off a time-out that is due.
    if (timed_out(echo)) return RC_TIMEOUT;
    take_carried_bytes();
    int16_t result = 0;
    for (;;) {
        pass_outcome outcome = PASS_IDLE;
        if (char_waiting()) outcome = take_char(max_len, echo, &result);
        if (outcome == PASS_DONE) return result;
        if (key_waiting()) {
            if (take_key(&result) == PASS_DONE) return result;
            outcome = PASS_BUSY;
        }
        if (outcome == PASS_IDLE) outcome = take_paging_prompt(echo, &result);
        if (outcome == PASS_DONE) return result;
        if (timed_out(echo)) return RC_TIMEOUT;
        if (outcome == PASS_IDLE) plat_idle_wait(cmdline.com_port);
    }
}

void set_awaiting(const char* what) {
    if (settings.prompt_pattern[0] == '\0') {
        std::snprintf(receiver.awaiting, sizeof receiver.awaiting, "%s", what);
        return;
    }
    std::snprintf(receiver.awaiting, sizeof receiver.awaiting, "%s up to the BBS prompt \"%s\" of fixed line 1", what,
                  settings.prompt_pattern);
}

void set_run_limit(int32_t seconds) {
    receiver.run_deadline_set = seconds > 0;
    receiver.run_deadline =
        static_cast<int32_t>(static_cast<uint32_t>(plat_time_seconds()) + static_cast<uint32_t>(seconds));
    receiver.run_over = false;
}

bool run_time_over() { return receiver.run_over; }

int lead_byte_at(int16_t position) {
    int16_t limit = static_cast<int16_t>(sizeof receiver.rx_line);
    for (int16_t at = 0; at <= position && at < limit;) {
        if (!is_lead_byte(receiver.rx_line[at])) {
            ++at;
            continue;
        }
        if (at == position) return 1;
        at = static_cast<int16_t>(at + 2);
    }
    return 0;
}

// A line whose text does not end in a line feed (a NUL received inside it
// ends the text early) gets CR LF after its text instead of losing its last
// byte.
void line_to_crlf() {
    size_t n = strnlen(rx_text(), sizeof receiver.rx_line);
    if (n + 2 >= sizeof receiver.rx_line) return;
    if (n > 0 && receiver.rx_line[n - 1] == '\n') --n;
    receiver.rx_line[n] = '\r';
    receiver.rx_line[n + 1] = '\n';
    receiver.rx_line[n + 2] = 0;
}
