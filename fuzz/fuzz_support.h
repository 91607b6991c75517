// Shared pieces of the fuzz targets: reading fields out of the fuzzer's
// bytes, running one input on a freshly reset program, and giving back the
// storage the program keeps for a whole run (a fuzzer runs millions of runs
// in one process, and leak detection stays on for everything else).
//
//   fuzz_input          a cursor over the input: bytes, lines, the rest
//   fuzz_run            reset_program(), the body, storage given back; what
//                       the fake throws by design (exit, hang) ends the input
//   fuzz_check          aborts with a message when an invariant is broken
//   put_rx_line         a received line into rx_line, as the receiver leaves it
//   ends_with           text comparison for the checks
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_platform.h"
#include "config/config.h"
#include "config/rules.h"
#include "list/fetch_list.h"
#include "list/state.h"
#include "program_fixture.h"
#include "serial/receiver.h"

struct fuzz_input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    bool empty() const { return pos >= size; }
    uint8_t byte() { return empty() ? 0 : data[pos++]; }
    // Up to and without the next line feed (which is consumed).
    std::string line() {
        std::string text;
        while (!empty() && data[pos] != '\n') text.push_back(static_cast<char>(data[pos++]));
        if (!empty()) ++pos;
        return text;
    }
    // Up to and with the next line feed; the last item may lack it.
    std::string item() {
        std::string text;
        while (!empty()) {
            char c = static_cast<char>(data[pos++]);
            text.push_back(c);
            if (c == '\n') break;
        }
        return text;
    }
    std::string take(size_t n) {
        if (n > size - pos) n = size - pos;
        std::string text(reinterpret_cast<const char*>(data + pos), n);
        pos += n;
        return text;
    }
    std::string rest() { return take(size - pos); }
};

#define fuzz_check(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

inline bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// rx_line as the receiver leaves it: at most sizeof rx_line - 1 bytes and a
// NUL, the rest of the buffer cleared.
inline void put_rx_line(const std::string& text) {
    std::memset(receiver.rx_line, 0, sizeof receiver.rx_line);
    size_t n = text.size() < sizeof receiver.rx_line - 1 ? text.size() : sizeof receiver.rx_line - 1;
    std::memcpy(receiver.rx_line, text.data(), n);
    receiver.rx_len = static_cast<int16_t>(n);
}

// The storage load_config, load_state and the run driver take once per run.
inline void release_run_storage() {
    release_config();
    release_lists();
}

template <typename Body>
void fuzz_run(Body body) {
    reset_program();
    try {
        body();
    } catch (const fake::exit_called&) {
    } catch (const fake::hang&) {
    }
    release_run_storage();
}
