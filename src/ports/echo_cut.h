// Cutting the echo of a secret out of a byte stream: the telnet password,
// which a BBS may echo at any time and in any piece of what it sends, must
// never reach the program (and so the console).  Every copy is cut, also
// one that falls across two reads; bytes that may begin a copy are held
// back until the next bytes tell, or until the line has been quiet for a
// while (a prompt that happens to end in the password's first letters is
// not held for ever).
//
//   echo_cut_begin   keeps the secret for the connection's whole life
//   echo_cut_pass    bytes received -> the bytes for the program
//   echo_cut_quiet   the held bytes, once nothing came for a while
//   echo_cut_end     wipes the secret and what is held
//
// State: per connection, an echo_cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ports/netrc.h"

constexpr long echo_cut_quiet_ms = 2000;

struct echo_cut {
    char secret[netrc_field_size];
    size_t secret_len;
    uint8_t held[netrc_field_size];  // received, may be the start of a copy
    size_t held_len;
    long last_input_ms;
};

void echo_cut_begin(echo_cut* cut, const char* secret, long now_ms);
// Appends to *out what of text[0, len) may go on.
void echo_cut_pass(echo_cut* cut, const uint8_t* text, size_t len, long now_ms, std::string* out);
void echo_cut_quiet(echo_cut* cut, long now_ms, std::string* out);
void echo_cut_end(echo_cut* cut);
