#include "output.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

void queue_byte(Output& out, uint64_t at_ms, uint8_t byte) {
    uint64_t start_us = std::max(at_ms * 1000, out.free_at_us);
    uint64_t arrive_us = start_us;
    if (out.chars_per_second > 0) arrive_us += 1000000 / out.chars_per_second;
    out.free_at_us = arrive_us;
    uint64_t arrive_ms = arrive_us / 1000;
    out.queued.emplace_back(arrive_ms, byte);
    out.record.push_back({arrive_ms, byte, false});
    out.at_line_start = byte == '\r';
    if (byte == '\r') out.free_at_us += uint64_t{out.line_delay_ms} * 1000;
}

void escape_into(std::string& text, uint8_t byte) {
    if (byte == '\r') {
        text += "\\r";
    } else if (byte == '\n') {
        text += "\\n";
    } else if (byte == '\\') {
        text += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7f) {
        text += static_cast<char>(byte);
    } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", byte);
        text += hex;
    }
}

}  // namespace

void out_text(Output& out, uint64_t at_ms, const std::string& text) {
    for (unsigned char c : text) queue_byte(out, at_ms, c);
}

void out_line(Output& out, uint64_t at_ms, const std::string& text) {
    out_text(out, at_ms, text);
    queue_byte(out, at_ms, '\r');
}

void out_new_line(Output& out, uint64_t at_ms) {
    if (!out.at_line_start) queue_byte(out, at_ms, '\r');
}

uint64_t out_end(const Output& out) { return out.free_at_us / 1000; }

std::vector<std::pair<uint64_t, uint8_t>> out_take(Output& out) {
    std::vector<std::pair<uint64_t, uint8_t>> taken;
    taken.swap(out.queued);
    return taken;
}

void out_received(Output& out, uint8_t byte, uint64_t at_ms) { out.record.push_back({at_ms, byte, true}); }

// One line per run of bytes in one direction, cut after each line end (CR,
// or CR LF, or a lone LF) and after a Ctrl-C from the program:
// "<ms> <direction> <bytes>", where "<" is what the program sent and ">"
// what it was sent.  CR shows as \r, LF as \n, a backslash as \\, other
// bytes outside printable ASCII as \xNN.
std::string out_transcript(const Output& out) {
    std::vector<TimedByte> events = out.record;
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedByte& a, const TimedByte& b) { return a.at_ms < b.at_ms; });
    std::string text;
    bool open = false;
    bool open_from_program = false;
    for (size_t i = 0; i < events.size(); ++i) {
        const TimedByte& e = events[i];
        if (open && e.from_program != open_from_program) {
            text += '\n';
            open = false;
        }
        if (!open) {
            char head[40];
            std::snprintf(head, sizeof head, "%10llu %c ", static_cast<unsigned long long>(e.at_ms),
                          e.from_program ? '<' : '>');
            text += head;
            open = true;
            open_from_program = e.from_program;
        }
        escape_into(text, e.byte);
        bool lf_follows = e.byte == '\r' && i + 1 < events.size() && events[i + 1].byte == '\n' &&
                          events[i + 1].from_program == e.from_program;
        if ((e.byte == '\r' && !lf_follows) || e.byte == '\n' || (e.from_program && e.byte == 0x03)) {
            text += '\n';
            open = false;
        }
    }
    if (open) text += '\n';
    return text;
}

}  // namespace sim
