// The clock: calendar seconds, whole-second sleeps, short pauses and the
// local date and time.  No state.  (The idle wait of the polling loops
// watches the ports and lives with them, in ports/serial.cpp.)
#include <cerrno>
#include <ctime>

#include "platform/platform.h"

namespace {

constexpr long pause_ns_per_iteration = 20000;

void sleep_for(struct timespec span) {
    while (nanosleep(&span, &span) != 0 && errno == EINTR) {
    }
}

}  // namespace

int32_t plat_time_seconds() { return static_cast<int32_t>(std::time(nullptr)); }

int64_t plat_clock_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void plat_sleep_seconds(int seconds) {
    if (seconds > 0) sleep_for({seconds, 0});
}

void plat_pause(int iterations) {
    if (iterations <= 0) return;
    long ns = iterations * pause_ns_per_iteration;
    sleep_for({ns / 1000000000L, ns % 1000000000L});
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
