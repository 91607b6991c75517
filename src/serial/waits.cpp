#include "serial/waits.h"

#include <cstdint>

#include "config/cmdline.h"
#include "platform/platform.h"
#include "serial/driver.h"

namespace {

plat_line_waits line_waits() { return plat_serial_waits(cmdline.com_port); }

// Waits until a character is waiting or the span has passed; true when one is.
bool character_within(int span_ms) {
    int64_t end = plat_clock_ms() + span_ms;
    for (;;) {
        if (char_waiting()) return true;
        int64_t left = end - plat_clock_ms();
        if (left <= 0) return false;
        plat_idle_wait_ms(cmdline.com_port, static_cast<int>(left));
    }
}

}  // namespace

int settle_ms() { return line_waits().settle_ms; }

bool fixed_waits() { return line_waits().fixed; }

bool tnc_answers_at_once() { return line_waits().tnc_answers_at_once; }

// The span counts from the last character that came in: the driver may
// have held text back while the line was silent.
bool line_settled(int span_ms) {
    if (char_waiting()) return false;
    int64_t now = plat_clock_ms();
    int64_t last = plat_serial_last_input_ms(cmdline.com_port);
    int64_t from = last >= 0 && last <= now ? last : now;
    int64_t left = from + span_ms - now;
    return !character_within(left > 0 ? static_cast<int>(left) : 0);
}

void await_tnc_answer(int seconds) {
    if (!tnc_answers_at_once()) {
        plat_sleep_seconds(seconds);
        return;
    }
    character_within(seconds * 1000);
}

void tnc_pause(int iterations) {
    if (!tnc_answers_at_once()) plat_pause(iterations);
}
