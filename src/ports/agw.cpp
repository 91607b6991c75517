/*
 * Builds and takes apart frames at fixed header offsets. Going out, a zeroed header is filled in
 * place and the data appended. Coming in, bytes pile up in the caller's string until header and
 * counted data are both there; then that stretch is cut off the front, and what follows it stays
 * for the next call.
 */
#include "ports/agw.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kind_at = 4;
constexpr size_t pid_at = 6;
constexpr size_t from_at = 8;
constexpr size_t to_at = 18;
constexpr size_t length_at = 28;

// Shifts make the host's byte order irrelevant: 300 is written as 2C 01 00 00.
void put_uint32(std::string* frame, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) (*frame)[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put_call(std::string* frame, size_t at, const std::string& call) {
    // Stopping at 9 leaves the tenth byte NUL; replacing as many bytes as are put in keeps the
    // later offsets in place.
    size_t len = std::min(call.size(), agw_call_size - 1);
    frame->replace(at, len, call, 0, len);
}

// The call of a header field: up to the first NUL, at most 10 bytes.
std::string call_at(const std::string& header, size_t at) {
    const char* field = header.data() + at;
    return std::string(field, strnlen(field, agw_call_size));
}

}  // namespace

uint32_t agw_uint32(const std::string& data) {
    if (data.size() < 4) return 0;
    uint32_t value = 0;
    // Through uint8_t first: where char is signed, byte 0x80 would otherwise widen to 0xFFFFFF80.
    for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << (8 * i);
    return value;
}

std::string agw_frame(uint8_t radio, char kind, uint8_t pid, const std::string& from, const std::string& to,
                      const std::string& data) {
    std::string frame(agw_header_size, '\0');
    frame[0] = static_cast<char>(radio);
    frame[kind_at] = kind;
    frame[pid_at] = static_cast<char>(pid);
    put_call(&frame, from_at, from);
    put_call(&frame, to_at, to);
    put_uint32(&frame, length_at, static_cast<uint32_t>(data.size()));
    frame += data;
    return frame;
}

agw_take_result agw_take_frame(std::string* received, agw_frame_in* out) {
    if (received->size() < agw_header_size) return AGW_NONE;
    uint32_t length = agw_uint32(received->substr(length_at, 4));
    // Tested before the size, or a nonsense length could keep the caller collecting up to 4 GB.
    if (length > agw_data_limit) return AGW_BROKEN;
    if (received->size() < agw_header_size + length) return AGW_NONE;
    out->radio = static_cast<uint8_t>((*received)[0]);
    out->kind = (*received)[kind_at];
    out->from = call_at(*received, from_at);
    out->to = call_at(*received, to_at);
    out->data = received->substr(agw_header_size, length);
    received->erase(0, agw_header_size + length);
    return AGW_FRAME;
}
