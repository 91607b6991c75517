#include "link/probe.h"

#include <cstring>

#include "config/cmdline.h"
#include "platform/platform.h"
#include "serial/driver.h"
#include "serial/receiver.h"
#include "serial/waits.h"

namespace {

// The TNC's answers to "C", tested in this order; 0 when the line holds none.
int link_state_in_line() {
    const char* line = rx_text();
    if (std::strstr(line, "DISCONNECT ") != nullptr) return PROBE_NO_LINK;
    if (std::strstr(line, "DISCONNECTED") != nullptr) return PROBE_NO_LINK;
    if (std::strstr(line, "CONNECTED to") != nullptr) return PROBE_LINK_UP;
    if (std::strstr(line, "CONNECT in progress") != nullptr) return PROBE_LINK_UP;
    return 0;
}

// A TNC or BBS that never stops sending must not hold a drain for ever: it
// ends when nothing more is waiting or after this long.
constexpr int32_t DRAIN_LIMIT_SECONDS = 5;

bool drain_time_over(int32_t started) { return plat_time_seconds() - started >= DRAIN_LIMIT_SECONDS; }

// A TNC that is switched off or on another port never answers; nobody is at
// the keyboard, so the probe gives up once rx_timeout has passed.  At the
// start of a run it also gives up when the program is asked to stop or the
// run's time is over; in a disconnection it goes on, so that the link is
// still taken down.
bool probe_expired(int32_t probe_start, bool at_start) {
    if (at_start && (stop_requested() || run_time_over())) return true;
    return plat_time_seconds() - probe_start > receiver.rx_timeout;
}

// Shows what follows the deciding line, one character at a time.
void show_rest_of_answer() {
    int32_t started = plat_time_seconds();
    tnc_pause(500);
    while (char_waiting() == 1 && !drain_time_over(started)) {
        receive_line(1, 1);
        tnc_pause(500);
    }
}

}  // namespace

void drain_to_console() {
    int32_t started = plat_time_seconds();
    while (char_waiting() == 1 && !drain_time_over(started)) {
        uint8_t ch = receive_char();
        plat_console_putc(ch == '\r' ? '\n' : ch);
        tnc_pause(100);
    }
}

namespace {

int probe_until(bool at_start) {
    int32_t probe_start = plat_time_seconds();
    drain_to_console();
    send_text("C\n", 1);
    await_tnc_answer(1);
    int16_t receives = 0;  // receive_line calls since "C" was last sent
    int decision = 0;
    for (;;) {
        if (probe_expired(probe_start, at_start)) return PROBE_GAVE_UP;
        if (char_waiting() == 0) {
            plat_idle_wait(cmdline.com_port);  // until the TNC sends something: no spinning on a silent TNC
            continue;
        }
        int16_t received = receive_line(0, 1);
        ++receives;
        if (received != RC_LINE) continue;  // Escape, a cut line, a time-out
        decision = link_state_in_line();
        if (decision != 0) break;
        if (receives > 3) {
            send_text("C\n", 1);
            receives = 0;
            tnc_pause(500);
        }
        tnc_pause(500);
    }
    show_rest_of_answer();
    return decision;
}

}  // namespace

int probe_link() { return probe_until(false); }

int probe_link_or_stop() { return probe_until(true); }
