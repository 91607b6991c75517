// Sessions recorded from a real BBS (tests/peers/KIND/*.repr.txt: one line
// per read or write, seconds from the connect, TX the client, RX the BBS,
// as a Python bytes literal), replayed into the simulator: the same input
// at the same times, and the answers gathered per input.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim.h"

namespace recorded {

// One line of a recording: seconds from the connect, "TX" (the client) or
// "RX" (the BBS), and the bytes.
struct Event {
    double seconds;
    bool from_client;
    std::string bytes;
};

// A Python bytes literal, b'...' or b"...", as the recordings write them.
inline std::string bytes_literal(const std::string& text) {
    std::string out;
    char quote = text[1];
    for (size_t i = 2; i < text.size() && text[i] != quote; ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        char e = text[++i];
        if (e == 'r')
            out += '\r';
        else if (e == 'n')
            out += '\n';
        else if (e == 't')
            out += '\t';
        else if (e == 'x') {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += e;  // \\ \' \"
    }
    return out;
}

inline std::vector<Event> recording(const std::string& peer, const std::string& name) {
    std::ifstream in(std::string(BOXGET_SOURCE_DIR) + "/tests/peers/" + peer + "/" + name + ".repr.txt");
    EXPECT_TRUE(in) << name;
    std::vector<Event> events;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Event e;
        std::string direction;
        if (!(fields >> e.seconds >> direction) || (direction != "TX" && direction != "RX")) continue;
        e.from_client = direction == "TX";
        e.bytes = bytes_literal(line.substr(line.find(direction) + 3));
        events.push_back(e);
    }
    return events;
}

// The answer to each input: the chunks the BBS sent before the next input.
struct Exchange {
    std::string input;
    std::vector<std::string> chunks;
    std::string bytes() const {
        std::string all;
        for (const std::string& c : chunks) all += c;
        return all;
    }
};

inline std::vector<Exchange> exchanges_of(const std::vector<Event>& events) {
    std::vector<Exchange> out(1);  // the first answers come before any input
    for (const Event& e : events) {
        if (e.from_client)
            out.push_back({e.bytes, {}});
        else
            out.back().chunks.push_back(e.bytes);
    }
    return out;
}

// Plays the recorded input into the model, each at its recorded time, and
// gathers its answers in chunks: bytes that arrive in the same millisecond.
inline std::vector<Exchange> play(sim::Config cfg, const std::vector<Event>& events) {
    sim::Line line(std::move(cfg));
    std::vector<Exchange> out(1);
    uint64_t last_at = UINT64_MAX;
    auto collect = [&]() {
        for (const auto& [at, byte] : line.take_output()) {
            if (at != last_at || out.back().chunks.empty()) out.back().chunks.emplace_back();
            out.back().chunks.back() += static_cast<char>(byte);
            last_at = at;
        }
    };
    collect();
    for (const Event& e : events) {
        if (!e.from_client) continue;
        out.push_back({e.bytes, {}});
        last_at = UINT64_MAX;
        for (unsigned char c : e.bytes) line.feed(c, static_cast<uint64_t>(e.seconds * 1000));
        collect();
    }
    return out;
}

inline std::string shown(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c >= 0x7f)
            out += "\\x" + std::to_string(c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

}  // namespace recorded
