// The AGW protocol (AGWPE, as Dire Wolf, the UZ7HO sound modem and LinBPQ
// serve it over TCP): frames of a 36-byte header and the data it counts.
//
//   header, little endian:  0 radio port (+3 reserved)   4 kind, an ASCII letter (+1)
//                           6 PID (+1)   8 call from (10, NUL padded)   18 call to (10)
//                           28 data length (uint32)   32 user (uint32, 0)
//
//   agw_frame       one frame to send
//   agw_take_frame  the first whole frame of what has been received
//   agw_uint32      a little-endian number in the data of 'R', 'X', 'Y' replies
//
// No state: the caller keeps the bytes received so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t agw_header_size = 36;
constexpr size_t agw_call_size = 10;
// More data than this in a received frame is taken for a broken stream.
constexpr uint32_t agw_data_limit = 65536;
constexpr uint8_t agw_pid_text = 0xF0;  // an I frame without layer 3

struct agw_frame_in {
    uint8_t radio = 0;
    char kind = 0;
    std::string from;
    std::string to;
    std::string data;
};

enum agw_take_result { AGW_NONE, AGW_FRAME, AGW_BROKEN };

// The frame's bytes; calls longer than 9 characters are cut.
std::string agw_frame(uint8_t radio, char kind, uint8_t pid, const std::string& from, const std::string& to,
                      const std::string& data = std::string());
// AGW_FRAME: the frame is moved from the front of *received into *out.
// AGW_NONE: no whole frame yet.  AGW_BROKEN: a header that counts more
// data than agw_data_limit.
agw_take_result agw_take_frame(std::string* received, agw_frame_in* out);
// The number in the first four bytes of `data`, 0 when there are fewer.
uint32_t agw_uint32(const std::string& data);
