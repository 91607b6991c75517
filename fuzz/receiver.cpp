// The line receiver fed a byte stream: receive_line in a loop until every
// scripted byte is taken, with an optional pause long enough for a
// time-out, Escape and an extended key on the keyboard, any max_len and
// echo.  Besides the sanitizers it checks that no byte is lost or made up:
// each line returned with 100 or 102 holds what was carried into it and
// what it took from the line, minus what it carries on (a carriage return
// becomes the line feed; a NUL at the cut is dropped), and a cut never ends
// on the first byte of a two-byte character.
//
// Input: max_len (bit 7 set: the low bits, else 0), flags (0x01 echo,
// 0x02 Escape, 0x04 an extended key), the time of the keys in tenths of a
// second, the number of bytes before the pause, the bytes.
#include "fuzz_support.h"
#include "platform/platform.h"

namespace {

constexpr int kMaxCalls = 1 << 14;
constexpr uint64_t kPauseMs = 200 * 1000;  // longer than rx_timeout

void schedule(fuzz_input& in, uint8_t flags, std::string* stream) {
    uint64_t key_ms = in.byte() * 100ull;
    size_t before_pause = in.byte();
    *stream = in.rest();
    if (flags & 0x02) fake::key_at(key_ms, 27);
    if (flags & 0x04) {
        fake::key_at(key_ms, 0);
        fake::key_at(key_ms, 0x48);
    }
    if (before_pause == 0 || before_pause >= stream->size()) {
        fake::serial_now(*stream);
        return;
    }
    fake::serial_now(stream->substr(0, before_pause));
    fake::serial_at(kPauseMs, stream->substr(before_pause));
}

std::string carried_bytes() {
    std::string carried;
    if (receiver.rx_carry_lead != 0) carried.push_back(static_cast<char>(receiver.rx_carry_lead));
    if (receiver.rx_carry_char != 0) carried.push_back(static_cast<char>(receiver.rx_carry_char));
    return carried;
}

// What the driver delivers for the bytes taken from the line.
std::string as_received(std::string bytes) {
    for (char& c : bytes)
        if (c == 0x7F) c = 0x08;
    return bytes;
}

// A line returned with 100 or 102: the bytes balance; the carries it leaves.
std::string check_line(int16_t got, const std::string& carried_in, const std::string& taken) {
    fuzz_check(receiver.rx_line[receiver.rx_len] == 0);
    std::string stored(reinterpret_cast<const char*>(receiver.rx_line), static_cast<size_t>(receiver.rx_len));
    std::string in = carried_in + taken;
    bool ended_by_cr = got == RC_LINE && !taken.empty() && taken.back() == '\r';
    if (ended_by_cr) {
        fuzz_check(!stored.empty() && stored.back() == '\n');
        stored.pop_back();
        in.pop_back();
    }
    if (got == RC_CUT) {
        fuzz_check(receiver.rx_len <= 80);
        fuzz_check(receiver.rx_len == 0 || lead_byte_at(static_cast<int16_t>(receiver.rx_len - 1)) == 0);
        if (!taken.empty() && taken.back() == '\0') in.pop_back();
    }
    std::string carried_out = carried_bytes();
    fuzz_check(in == stored + carried_out);
    line_to_crlf();
    fuzz_check(strnlen(rx_text(), sizeof receiver.rx_line) < sizeof receiver.rx_line);
    return carried_out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_run([&] {
        fuzz_input in{data, size};
        uint8_t max_byte = in.byte();
        int16_t max_len = (max_byte & 0x80) ? (max_byte & 0x7F) : 0;
        uint8_t flags = in.byte();
        std::string stream;
        schedule(in, flags, &stream);

        receiver.timer_start = plat_time_seconds();
        std::string carried;
        size_t taken_so_far = 0;
        for (int call = 0; call < kMaxCalls && fake::serial_unread() > 0; ++call) {
            size_t unread = fake::serial_unread();
            int16_t got = receive_line(max_len, flags & 0x01);
            size_t used = unread - fake::serial_unread();
            std::string taken = as_received(stream.substr(taken_so_far, used));
            taken_so_far += used;
            fuzz_check(got == RC_LINE || got == RC_ESCAPE || got == RC_CUT || got == RC_TIMEOUT);
            fuzz_check(receiver.rx_len >= 0 && receiver.rx_len <= 81);
            // Escape and time-out abandon the line, the bytes carried into it too.
            carried = (got == RC_LINE || got == RC_CUT) ? check_line(got, carried, taken) : "";
        }
    });
    return 0;
}
