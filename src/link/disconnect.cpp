#include "link/disconnect.h"

#include <cstring>

#include "config/cmdline.h"
#include "config/texts.h"
#include "link/probe.h"
#include "platform/platform.h"
#include "serial/driver.h"
#include "serial/receiver.h"

namespace {

constexpr int32_t probe_interval = 30;  // the TNC is asked once more than this has passed
constexpr int32_t repeat_after = 10;    // "D" is sent a second time this long after the first
constexpr int32_t give_up_after = 180;  // no confirmation by then: the run goes on without one

bool confirms_disconnect(const char* line) {
    return std::strstr(line, "DISCONNECT ") != nullptr || std::strstr(line, "DISCONNECTED") != nullptr;
}

void send_disconnect_command() {
    send_text("D\n", 1);
    plat_sleep_seconds(1);
}

void report_unconfirmed() {
    const char* text = console_text(TXT_DISCONNECT_UNCONFIRMED);
    plat_console_write(text, std::strlen(text));
}

void close_disconnection() {
    plat_pause(100);
    drain_to_console();
    break_ignore();
}

void disconnect_direct_line(int16_t mode) {
    send_text(mode == DISC_NORMAL ? "B\n" : "*** DISCONNECTED\n", 1);
    plat_sleep_seconds(3);
}

// Sends "D" and waits for the TNC to report the link down.
void await_disconnection() {
    int32_t first_sent = plat_time_seconds();
    send_disconnect_command();
    receiver.timer_start = plat_time_seconds();
    bool repeated = false;
    for (;;) {
        if (plat_time_seconds() - first_sent >= give_up_after) {
            report_unconfirmed();
            return;
        }
        bool waiting = char_waiting() == 1;
        if (waiting) {
            if (receive_line(0, 1) != RC_LINE) continue;  // no time test on this pass
            if (confirms_disconnect(rx_text())) return;
        }
        int32_t now = plat_time_seconds();
        if (!repeated && now - first_sent >= repeat_after) {
            send_disconnect_command();
            repeated = true;
        }
        if (now - receiver.timer_start > probe_interval) {
            if (probe_link() != PROBE_LINK_UP) return;
            receiver.timer_start = plat_time_seconds();
        }
        if (!waiting) plat_idle_wait(cmdline.com_port);
    }
}

}  // namespace

// Direct line:  -> "B"  (120)  or  -> "*** DISCONNECTED"  (121);  3 s
// TNC:          -> "B", 4 s                            (120 only)
//               -> Ctrl-C, "C"    <- link state        (no link: done)
//               -> "D", 1 s
//               <- "... DISCONNECTED"                  (done)
//                  after 10 s:  -> "D" once more, 1 s
//                  every 31 s:  -> "C"  <- link state  (no link: done)
//                  after 180 s: console line           (done)
//               drain to the console
void disconnect_link(int16_t mode) {
    break_default();  // the operator may end a disconnection that never completes
    if (cmdline.option_flags & OPT_S) {
        disconnect_direct_line(mode);
        close_disconnection();
        return;
    }
    if (mode == DISC_NORMAL) {
        send_text("B\n", 1);
        plat_sleep_seconds(4);
    }
    send_text("\x03", 1);
    if (probe_link() != PROBE_LINK_UP) {  // no link, or the TNC never answered
        break_ignore();
        return;
    }
    await_disconnection();
    close_disconnection();
}
