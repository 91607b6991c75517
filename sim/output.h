// The line from the simulator to the program: bytes queued with the time at
// which each arrives (the speed and per-line delay of the scenario applied,
// never out of order), the column of the last byte, and the record of both
// directions for the transcript.
//
//   out_text, out_line, out_new_line   queue bytes from a given time on
//   out_end                            when the last queued byte arrives
//   out_take                           hand the queued bytes to the caller
//   out_received                       record a byte from the program
//   out_transcript                     both directions, in time order
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct TimedByte {
    uint64_t at_ms;
    uint8_t byte;
    bool from_program;
};

struct Output {
    uint32_t chars_per_second = 0;
    uint32_t line_delay_ms = 0;
    uint64_t free_at_us = 0;  // the line is busy until then
    bool at_line_start = true;
    std::vector<std::pair<uint64_t, uint8_t>> queued;  // not yet taken
    std::vector<TimedByte> record;                     // everything, both ways
};

void out_text(Output& out, uint64_t at_ms, const std::string& text);
void out_line(Output& out, uint64_t at_ms, const std::string& text);  // text and CR
void out_new_line(Output& out, uint64_t at_ms);                       // CR unless at a line start
uint64_t out_end(const Output& out);
std::vector<std::pair<uint64_t, uint8_t>> out_take(Output& out);
void out_received(Output& out, uint8_t byte, uint64_t at_ms);
std::string out_transcript(const Output& out);

}  // namespace sim
