// The waits chosen for each kind of port, and what the environment makes of
// them: BOXGET_SETTLE_MS only ever lengthens the settle, BOXGET_FIXED_WAITS
// gives every port a radio TNC's waits.
#include "ports/line_waits.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

// One port, its round trip and environment, with the waits they must give; settle_ms, at_once and
// fixed are the expected results.
struct waits_case {
    const char* name;
    port_kind kind;
    int round_trip_ms;
    const char* settle_env;  // nullptr: unset
    const char* fixed_env;
    int settle_ms;
    bool at_once;
    bool fixed;
};

TEST(LineWaits, EachKindOfPortAndSetting) {
    // The telnet rows fit 300 ms plus three round trips, held to 2000: 100 ms away gives 600,
    // while 800 ms would give 2700 and is cut to 2000. A valid setting wins only when larger than
    // the port's own settle, so 100 leaves a serial TNC at 2000. "2s" and 60001 count as unset.
    const waits_case cases[] = {
        {"serial TNC", PORT_TTY, 0, nullptr, nullptr, 2000, false, false},
        {"agw: keeps the radio settle", PORT_AGW, 1, nullptr, nullptr, 2000, true, false},
        {"telnet: on loopback", PORT_TELNET, 0, nullptr, nullptr, 300, true, false},
        {"telnet: 100 ms away", PORT_TELNET, 100, nullptr, nullptr, 600, true, false},
        {"telnet: across the world, no more than a radio's", PORT_TELNET, 800, nullptr, nullptr, 2000, true, false},
        {"tcp: may have a real TNC behind it", PORT_TCP, 0, nullptr, nullptr, 300, false, false},
        {"lengthened", PORT_TELNET, 0, "1500", nullptr, 1500, true, false},
        {"never shortened", PORT_TTY, 0, "100", nullptr, 2000, false, false},
        {"lengthened on the air too", PORT_AGW, 0, "5000", nullptr, 5000, true, false},
        {"not a number: ignored", PORT_TELNET, 0, "2s", nullptr, 300, true, false},
        {"past the bound: ignored", PORT_TELNET, 0, "60001", nullptr, 300, true, false},
        {"fixed waits", PORT_TELNET, 0, nullptr, "1", 2000, false, true},
        {"fixed waits, lengthened", PORT_AGW, 0, "3000", "1", 3000, false, true},
        {"fixed waits only for 1", PORT_TELNET, 0, nullptr, "yes", 300, true, false},
    };
    for (const waits_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both variables are set or removed for every row, so neither an earlier row nor the
        // caller's environment leaks in.
        if (c.settle_env)
            setenv("BOXGET_SETTLE_MS", c.settle_env, 1);
        else
            unsetenv("BOXGET_SETTLE_MS");
        if (c.fixed_env)
            setenv("BOXGET_FIXED_WAITS", c.fixed_env, 1);
        else
            unsetenv("BOXGET_FIXED_WAITS");
        plat_line_waits waits = line_waits_for(c.kind, c.round_trip_ms);
        EXPECT_EQ(waits.settle_ms, c.settle_ms);
        EXPECT_EQ(waits.tnc_answers_at_once, c.at_once);
        EXPECT_EQ(waits.fixed, c.fixed);
    }
    unsetenv("BOXGET_SETTLE_MS");
    unsetenv("BOXGET_FIXED_WAITS");
}

// A negative descriptor means no connection; 0 adds nothing to the settle.
TEST(LineWaits, NoRoundTripWithoutAConnection) { EXPECT_EQ(round_trip_ms(-1), 0); }

}  // namespace
