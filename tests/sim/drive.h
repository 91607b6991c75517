// Drives a sim::Line by raw bytes at chosen virtual times and collects what
// it sends back, for the simulator's own tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim.h"

struct Drive {
    sim::Line line;
    uint64_t now = 0;
    std::vector<std::pair<uint64_t, uint8_t>> all;  // every byte sent back, with its arrival time

    explicit Drive(sim::Config cfg) : line(std::move(cfg)) { take(); }

    // Sends bytes at at_ms (or now) and returns what the line answered.
    std::string send(const std::string& bytes, uint64_t at_ms) {
        now = at_ms;
        for (unsigned char c : bytes) line.feed(c, now);
        return take();
    }
    std::string send(const std::string& bytes) { return send(bytes, now); }

    // Ctrl-C, "C N0BBS", and the time past the connect; returns the answer.
    std::string connect(const std::string& call = "N0BBS") {
        send("\x03");
        std::string got = send("C " + call + "\r");
        now += 60000;
        return got;
    }

    std::string take() {
        std::string got;
        for (const auto& timed : line.take_output()) {
            all.push_back(timed);
            got += static_cast<char>(timed.second);
        }
        return got;
    }

    // Arrival time of the first byte of the first occurrence of text.
    uint64_t time_of(const std::string& text) const {
        std::string bytes;
        for (const auto& timed : all) bytes += static_cast<char>(timed.second);
        size_t at = bytes.find(text);
        return at == std::string::npos ? UINT64_MAX : all[at].first;
    }
};

// The lines of a text cut at CR (a line without its CR at the end counts too).
inline std::vector<std::string> cr_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

inline bool has_line(const std::string& text, const std::string& line) {
    for (const std::string& l : cr_lines(text))
        if (l == line) return true;
    return false;
}

inline sim::Config config_of(sim::Kind kind) {
    bool found;
    sim::Config cfg = sim::preset("demo", &found);
    cfg.kind = kind;
    return cfg;
}
