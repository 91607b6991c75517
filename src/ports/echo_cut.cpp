/*
 * Runs received bytes through a hold-back buffer that, between calls, holds a proper prefix of the
 * secret. Bytes join it one at a time, leave as output when they cannot start a copy, and vanish
 * when the copy is complete. A secret length of zero, as after the end call, lets the text through
 * unchanged.
 */
#include "ports/echo_cut.h"

#include <cstring>
#include <strings.h>

namespace {

bool held_opens_secret(const echo_cut* cut) {
    return cut->held_len <= cut->secret_len && std::memcmp(cut->held, cut->secret, cut->held_len) == 0;
}

// One byte: a whole copy is dropped; bytes that can no longer begin one go
// out, oldest first.
void take_byte(echo_cut* cut, uint8_t byte, std::string* out) {
    cut->held[cut->held_len++] = byte;
    // The loop stops at the latest on an empty buffer. With the secret "aab" and the input "aaab",
    // the third a sends one a out and keeps "aa", which the b then completes.
    while (!held_opens_secret(cut)) {
        out->push_back(static_cast<char>(cut->held[0]));
        std::memmove(cut->held, cut->held + 1, --cut->held_len);
    }
    if (cut->held_len == cut->secret_len) cut->held_len = 0;
}

}  // namespace

void echo_cut_begin(echo_cut* cut, const char* secret, long now_ms) {
    echo_cut_end(cut);
    cut->secret_len = strnlen(secret, sizeof cut->secret - 1);
    std::memcpy(cut->secret, secret, cut->secret_len);
    cut->last_input_ms = now_ms;
}

void echo_cut_pass(echo_cut* cut, const uint8_t* text, size_t len, long now_ms, std::string* out) {
    if (len > 0) cut->last_input_ms = now_ms;
    if (cut->secret_len == 0) {
        out->append(reinterpret_cast<const char*>(text), len);
        return;
    }
    for (size_t i = 0; i < len; ++i) take_byte(cut, text[i], out);
}

void echo_cut_quiet(echo_cut* cut, long now_ms, std::string* out) {
    if (cut->held_len == 0 || now_ms - cut->last_input_ms < echo_cut_quiet_ms) return;
    out->append(reinterpret_cast<const char*>(cut->held), cut->held_len);
    explicit_bzero(cut->held, sizeof cut->held);
    cut->held_len = 0;
}

void echo_cut_end(echo_cut* cut) { explicit_bzero(cut, sizeof *cut); }
