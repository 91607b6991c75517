#include "link/disconnect.h"

#include <algorithm>
#include <cstring>

#include "config/cmdline.h"
#include "config/texts.h"
#include "link/probe.h"
#include "platform/platform.h"
#include "serial/driver.h"
#include "serial/receiver.h"
#include "serial/waits.h"

namespace {

constexpr int32_t probe_interval = 30;  // the TNC is asked once more than this has passed
constexpr int32_t repeat_after = 10;    // "D" is sent a second time this long after the first
constexpr int32_t give_up_after = 180;  // no confirmation by then: the run goes on without one

bool confirms_disconnect(const char* line) {
    return std::strstr(line, "DISCONNECT ") != nullptr || std::strstr(line, "DISCONNECTED") != nullptr;
}

void send_disconnect_command() {
    send_text("D\n", 1);
    await_tnc_answer(1);
}

void report_unconfirmed() {
    const char* text = console_text(TXT_DISCONNECT_UNCONFIRMED);
    plat_console_write(text, std::strlen(text));
}

void close_disconnection() {
    tnc_pause(100);
    drain_to_console();
    break_ignore();
}

constexpr int goodbye_seconds = 4;
constexpr int goodbye_limit_seconds = 20;

// The BBS's goodbye after "B".  A radio TNC gets the whole 4 s.  The
// driver's own TNC reports the link down as soon as the BBS has taken it
// down, so the wait ends there, the goodbye shown as it comes; until then
// it lasts 4 s from the last character received (on the air the goodbye
// itself may take seconds), 20 s at most, so that the TNC's "D" does not
// cross the BBS's own disconnect.
void await_goodbye() {
    if (!tnc_answers_at_once()) {
        plat_sleep_seconds(goodbye_seconds);
        return;
    }
    static const char down[] = "DISCONNECTED";
    char tail[sizeof down] = "";
    size_t tail_len = 0;
    int64_t limit = plat_clock_ms() + goodbye_limit_seconds * 1000;
    int64_t end = plat_clock_ms() + goodbye_seconds * 1000;
    for (int64_t left; (left = std::min(end, limit) - plat_clock_ms()) > 0;) {
        if (char_waiting() == 0) {
            plat_idle_wait_ms(cmdline.com_port, static_cast<int>(left));
            continue;
        }
        uint8_t ch = receive_char();
        plat_console_putc(ch == '\r' ? '\n' : ch);
        end = plat_clock_ms() + goodbye_seconds * 1000;
        if (tail_len == sizeof down - 1) std::memmove(tail, tail + 1, --tail_len);
        tail[tail_len++] = static_cast<char>(ch);
        tail[tail_len] = '\0';
        if (std::strcmp(tail, down) == 0) return;
    }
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
// TNC:          -> "B", 4 s                            (120 only; the
//                  driver's own TNC: until it reports the link down)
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
        await_goodbye();
    }
    send_text("\x03", 1);
    if (probe_link() != PROBE_LINK_UP) {  // no link, or the TNC never answered
        break_ignore();
        return;
    }
    await_disconnection();
    close_disconnection();
}
