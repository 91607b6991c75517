#include "sim_link.h"

#include <string>

#include "fake_platform.h"

namespace {

// Hands the line's output to the fake, one string per run of bytes that
// arrive at the same time.
void deliver(sim::Line& line) {
    std::string run;
    uint64_t run_at = 0;
    for (const auto& [at, byte] : line.take_output()) {
        if (!run.empty() && at != run_at) {
            fake::serial_at(run_at, run);
            run.clear();
        }
        run_at = at;
        run += static_cast<char>(byte);
    }
    if (!run.empty()) fake::serial_at(run_at, run);
}

}  // namespace

void attach_sim(sim::Line& line) {
    deliver(line);
    fake::set_responder([&line](uint8_t byte, uint64_t now_ms) {
        line.feed(byte, now_ms);
        deliver(line);
    });
}
