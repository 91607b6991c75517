#include "platform/posix/keyboard.h"

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/terminal.h"

namespace {

enum input_kind { INPUT_UNKNOWN, INPUT_NONE, INPUT_TERMINAL, INPUT_STREAM };

// A terminal sends the bytes of one key's escape sequence together; a lone
// Escape is followed by nothing for much longer than this.
constexpr int escape_wait_ms = 50;
constexpr int read_key_poll_ms = 200;
constexpr size_t key_capacity = 256;
constexpr size_t sequence_limit = 16;
constexpr uint8_t escape = 27;

struct keyboard_state {
    input_kind kind = INPUT_UNKNOWN;
    bool ended = false;
    std::deque<uint8_t> raw;   // bytes read, not yet made into keys
    std::deque<uint8_t> keys;  // keys not yet read
    int stops_given = 0;       // stop signals given out as Escape
};

keyboard_state kb;

bool in_background() {
    pid_t foreground = tcgetpgrp(0);
    return foreground != -1 && foreground != getpgrp();
}

void detect_input() {
    guard_standard_fds();
    if (fcntl(0, F_GETFL) == -1)
        kb.kind = INPUT_NONE;
    else if (!isatty(0))
        kb.kind = INPUT_STREAM;
    // A background job that touched the terminal would be stopped.
    else if (in_background() || !terminal_enter_key_mode(0))
        kb.kind = INPUT_NONE;
    else
        kb.kind = INPUT_TERMINAL;
}

void detect_once() {
    if (kb.kind == INPUT_UNKNOWN) detect_input();
}

bool input_over() { return kb.kind == INPUT_NONE || (kb.ended && kb.raw.empty()); }

// Reads what standard input has within wait_ms; false when nothing came.
bool fill_raw(int wait_ms) {
    if (kb.ended) return false;
    struct pollfd in = {0, POLLIN, 0};
    if (poll(&in, 1, wait_ms) <= 0) return false;
    uint8_t chunk[64];
    ssize_t got = read(0, chunk, sizeof chunk);
    if (got > 0) {
        kb.raw.insert(kb.raw.end(), chunk, chunk + got);
        return true;
    }
    if (got == 0 || (errno != EINTR && errno != EAGAIN)) kb.ended = true;
    return false;
}

// The next byte, waiting at most wait_ms for it; -1 when none came.
int raw_byte(int wait_ms) {
    if (kb.raw.empty() && !fill_raw(wait_ms)) return -1;
    uint8_t byte = kb.raw.front();
    kb.raw.pop_front();
    return byte;
}

// PC scan codes for the final letters of cursor and keypad sequences
// (ESC [ A, ESC O A, ESC [ 1 ; 5 A ...) and of ESC O P .. S (F1-F4).
uint8_t letter_code(int letter) {
    switch (letter) {
    case 'A': return 0x48;  // up
    case 'B': return 0x50;  // down
    case 'C': return 0x4D;  // right
    case 'D': return 0x4B;  // left
    case 'H': return 0x47;  // home
    case 'F': return 0x4F;  // end
    case 'P': return 0x3B;  // F1
    case 'Q': return 0x3C;
    case 'R': return 0x3D;
    case 'S': return 0x3E;  // F4
    default: return 0;
    }
}

// ESC [ n ~ keys.
uint8_t tilde_code(int number) {
    static const struct {
        int number;
        uint8_t code;
    } table[] = {{1, 0x47},  {2, 0x52},  {3, 0x53},  {4, 0x4F},  {5, 0x49},  {6, 0x51},  {7, 0x47},
                 {8, 0x4F},  {11, 0x3B}, {12, 0x3C}, {13, 0x3D}, {14, 0x3E}, {15, 0x3F}, {17, 0x40},
                 {18, 0x41}, {19, 0x42}, {20, 0x43}, {21, 0x44}, {23, 0x85}, {24, 0x86}};
    for (const auto& entry : table)
        if (entry.number == number) return entry.code;
    return 0;
}

// ESC [ [ A .. E: F1-F5 on the Linux console.
uint8_t console_function_code(int letter) { return (letter >= 'A' && letter <= 'E') ? 0x3B + (letter - 'A') : 0; }

// The rest of ESC [ ...: parameter bytes up to the final byte.  An unknown
// or cut-off sequence still makes one extended key (code 0), so none of its
// bytes is taken for a key of its own.
uint8_t csi_code() {
    int number = 0;
    bool first_number = true;
    for (size_t taken = 0; taken < sequence_limit; ++taken) {
        int byte = raw_byte(escape_wait_ms);
        if (byte < 0) return 0;
        if (byte == '[' && taken == 0) return console_function_code(raw_byte(escape_wait_ms));
        if (byte >= '0' && byte <= '9' && first_number) number = number * 10 + (byte - '0');
        if (byte == ';') first_number = false;
        if (byte >= 0x40 && byte <= 0x7E) return byte == '~' ? tilde_code(number) : letter_code(byte);
    }
    return 0;
}

void push_extended(uint8_t code) {
    kb.keys.push_back(0);
    kb.keys.push_back(code);
}

void take_escape() {
    int next = raw_byte(escape_wait_ms);
    if (next == '[') {
        push_extended(csi_code());
    } else if (next == 'O') {
        push_extended(letter_code(raw_byte(escape_wait_ms)));
    } else {
        kb.keys.push_back(escape);
        if (next >= 0) kb.raw.push_front(static_cast<uint8_t>(next));
    }
}

bool key_room() { return kb.keys.size() + 2 <= key_capacity; }

bool stop_waiting() { return stop_signals_received() > kb.stops_given; }

}  // namespace

void keyboard_take_input() {
    detect_once();
    if (kb.kind == INPUT_NONE) return;
    while (key_room()) {
        int byte = raw_byte(0);
        if (byte < 0) return;
        if (kb.kind == INPUT_TERMINAL && byte == escape)
            take_escape();
        else
            kb.keys.push_back(static_cast<uint8_t>(byte));
    }
}

int keyboard_wait_fd() {
    if (kb.kind == INPUT_UNKNOWN || kb.kind == INPUT_NONE || kb.ended || !key_room()) return -1;
    return 0;
}

void keyboard_forget() {
    terminal_restore();
    int stops_given = kb.stops_given;  // the signals stay received
    kb = keyboard_state();
    kb.stops_given = stops_given;
}

int plat_key_waiting() {
    if (stop_waiting()) return 0xFF;
    if (kb.keys.empty()) keyboard_take_input();
    return kb.keys.empty() ? 0 : 0xFF;
}

// Called after plat_key_waiting said a key is there.  Without one it waits;
// when no key can ever come it gives 0 (the lead of an extended key, which
// the program ignores) rather than wait for ever.
uint8_t plat_read_key() {
    if (stop_waiting()) {
        ++kb.stops_given;
        return escape;
    }
    for (;;) {
        if (kb.keys.empty()) keyboard_take_input();
        if (!kb.keys.empty()) {
            uint8_t key = kb.keys.front();
            kb.keys.pop_front();
            return key;
        }
        if (input_over()) return 0;
        fill_raw(read_key_poll_ms);
    }
}
