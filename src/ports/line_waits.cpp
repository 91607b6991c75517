/*
 * Works out the waits of a line from the kind of its port and its round trip. The kind gives a
 * base settle, which the user's setting can raise but not lower, also when fixed waits are asked
 * for.
 */
#include "ports/line_waits.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool bad_setting_reported = false;

bool fixed_waits_asked() {
    const char* value = std::getenv("BOXGET_FIXED_WAITS");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// The settle the user asks for, 0 when none (or one that does not parse,
// which is said once on standard error).
int user_settle_ms() {
    const char* value = std::getenv("BOXGET_SETTLE_MS");
    if (value == nullptr || *value == '\0') return 0;
    char* end = nullptr;
    long ms = std::strtol(value, &end, 10);
    // strtol alone would take leading blanks and a sign. A number too big for a long comes back as
    // LONG_MAX, which the upper limit refuses.
    bool digits_only = std::strspn(value, "0123456789") == std::strlen(value);
    if (digits_only && *end == '\0' && ms >= 0 && ms <= user_settle_max_ms) return static_cast<int>(ms);
    if (!bad_setting_reported) {
        bad_setting_reported = true;
        std::string line = std::string("boxget: BOXGET_SETTLE_MS=") + value +
                           ": not a number of milliseconds from 0 to " + std::to_string(user_settle_max_ms) +
                           "; ignored";
        plat_error(line.c_str());
    }
    return 0;
}

bool radio_between(port_kind kind) { return kind == PORT_TTY || kind == PORT_AGW; }

}  // namespace

plat_line_waits line_waits_for(port_kind kind, int round_trip) {
    plat_line_waits waits;
    waits.fixed = fixed_waits_asked();
    waits.tnc_answers_at_once = !waits.fixed && (kind == PORT_TELNET || kind == PORT_AGW);
    int own = radio_settle_ms;
    // A round trip of 100 ms gives 300 + 3 * 100 = 600 ms, an unknown one gives 300 ms, and from
    // 567 ms up the radio's 2000 ms is the cap.
    if (!waits.fixed && !radio_between(kind))
        own = std::min(radio_settle_ms, network_settle_floor_ms + network_settle_round_trips * std::max(round_trip, 0));
    waits.settle_ms = std::max(own, user_settle_ms());
    return waits;
}

int round_trip_ms(int fd) { return plat_tcp_round_trip_ms(fd); }
