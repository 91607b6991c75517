// The clock: calendar seconds, whole-second sleeps, short pauses, the idle
// wait of the polling loops and the local date and time.  No state.
#include <cerrno>
#include <ctime>
#include <poll.h>

#include "platform/platform.h"
#include "platform/posix/keyboard.h"
#include "platform/posix/serial_port.h"

namespace {

constexpr int idle_bound_ms = 200;
constexpr long pause_ns_per_iteration = 20000;

void sleep_for(struct timespec span) {
    while (nanosleep(&span, &span) != 0 && errno == EINTR) {
    }
}

}  // namespace

int32_t plat_time_seconds() { return static_cast<int32_t>(std::time(nullptr)); }

void plat_sleep_seconds(int seconds) {
    if (seconds > 0) sleep_for({seconds, 0});
}

void plat_pause(int iterations) {
    if (iterations <= 0) return;
    long ns = iterations * pause_ns_per_iteration;
    sleep_for({ns / 1000000000L, ns % 1000000000L});
}

// Blocks until new bytes come from the port or the keyboard, or the bound
// passes.  What arrives is moved into the user-space buffers at once, so a
// loop that leaves those bytes waiting does not wake up again for them.
void plat_idle_wait(int port) {
    struct pollfd sources[2];
    int count = 0;
    int port_fd = serial_wait_fd(port);
    int key_fd = keyboard_wait_fd();
    if (port_fd >= 0) sources[count++] = {port_fd, POLLIN, 0};
    if (key_fd >= 0) sources[count++] = {key_fd, POLLIN, 0};
    if (count == 0) {
        sleep_for({0, idle_bound_ms * 1000000L});
        return;
    }
    if (poll(sources, count, idle_bound_ms) <= 0) return;
    if (port_fd >= 0) serial_take_input(port);
    if (key_fd >= 0) keyboard_take_input();
}

void plat_local_date_time(plat_date_time* out) {
    std::time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    out->year_1900 = local.tm_year;
    out->month = local.tm_mon + 1;
    out->day = local.tm_mday;
    out->hour = local.tm_hour;
    out->minute = local.tm_min;
}
