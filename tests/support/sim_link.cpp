#include "sim_link.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "fake_platform.h"

namespace {

// Hands the line's output to `schedule`, one string per run of bytes that
// arrive at the same time; returns when the last of them arrives.
template <typename Schedule>
uint64_t deliver(sim::Line& line, Schedule schedule) {
    std::string run;
    uint64_t run_at = 0;
    for (const auto& [at, byte] : line.take_output()) {
        if (!run.empty() && at != run_at) {
            schedule(run_at, run);
            run.clear();
        }
        run_at = at;
        run += static_cast<char>(byte);
    }
    if (!run.empty()) schedule(run_at, run);
    return run_at;
}

void deliver_serial(sim::Line& line) { deliver(line, fake::serial_at); }

// What the BBS sent goes out on the connection; once it has ended the
// session, the connection closes after its last byte.
void deliver_tcp(sim::Line& line) {
    uint64_t last = deliver(line, fake::tcp_at);
    if (line.closed()) fake::tcp_close_at(std::max(last, fake::now_ms()));
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void attach_telnet(sim::Line& line) {
    const sim::Config& cfg = line.config();
    fake::use_telnet_port(kSimTelnetHost, kSimTelnetService, cfg.login.empty() ? lower(cfg.user_call) : cfg.login,
                          cfg.password);
    // One session per line: the BBS greets the first connect.
    fake::set_tcp_acceptor([&line](const std::string& host, const std::string& service) {
        if (host != kSimTelnetHost || service != kSimTelnetService || line.closed() || fake::tcp_connects() > 0)
            return false;
        deliver_tcp(line);
        return true;
    });
    fake::set_tcp_responder([&line](uint8_t byte, uint64_t now_ms) {
        line.feed(byte, now_ms);
        deliver_tcp(line);
    });
}

}  // namespace

void attach_sim(sim::Line& line) {
    if (line.over_telnet()) return attach_telnet(line);
    deliver_serial(line);
    fake::set_responder([&line](uint8_t byte, uint64_t now_ms) {
        line.feed(byte, now_ms);
        deliver_serial(line);
    });
}
