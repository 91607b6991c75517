/*
 * Holds the platform's clock calls against the C library: local date and time against UTC moved by
 * nine hours, the pause and the sleep against the monotonic clock, which no change of the system
 * time disturbs.
 */
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

long elapsed_ms(const struct timespec& since) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative: from 1.9 s to 2.1 s gives 1000 - 800 = 200.
    return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

TEST(Clock, LocalDateAndTimeFollowTheTimeZone) {
    // A POSIX TZ offset counts westward, so -9 is nine hours ahead of UTC.
    setenv("TZ", "JST-9", 1);
    tzset();
    std::time_t now;
    plat_date_time local;
    do {  // both readings in the same second
        now = plat_time_seconds();
        plat_local_date_time(&local);
    } while (plat_time_seconds() != now);
    std::time_t in_tokyo = now + 9 * 3600;
    struct tm expected;
    gmtime_r(&in_tokyo, &expected);
    EXPECT_EQ(local.year_1900, expected.tm_year);
    EXPECT_EQ(local.month, expected.tm_mon + 1);
    EXPECT_EQ(local.day, expected.tm_mday);
    EXPECT_EQ(local.hour, expected.tm_hour);
    EXPECT_EQ(local.minute, expected.tm_min);
    unsetenv("TZ");
    tzset();
}

TEST(Clock, PausesAndSleepsLastWhatTheySay) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    plat_pause(500);  // 10 ms
    long pause_ms = elapsed_ms(start);
    EXPECT_GE(pause_ms, 10);
    EXPECT_LT(pause_ms, 100);

    clock_gettime(CLOCK_MONOTONIC, &start);
    int32_t before = plat_time_seconds();
    plat_sleep_seconds(1);
    EXPECT_GE(elapsed_ms(start), 1000);
    EXPECT_GE(plat_time_seconds() - before, 1);
}

}  // namespace
