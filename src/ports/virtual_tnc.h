// What the virtual TNCs (telnet_tnc.h, agw_tnc.h) have in common: the text
// a TNC-2 gives the program and the way it takes the program's command
// lines.
//
//   tnc_give, tnc_say   text for the program: the link's as it comes, and
//                       the TNC's own lines, each on a line of its own
//   tnc_hand_out        the text given so far, for the serial driver
//   tnc_take_ctrl_c     Ctrl-C: command mode, the typed line dropped, "cmd:"
//   tnc_command_byte    a command-mode byte: backspace edits, CR ends the line
//   tnc_words, tnc_abbreviates   a command line's words, and the TNC-2 way
//                       of shortening command names
//
// State: the caller's tnc_output and typed line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

constexpr size_t tnc_typed_limit = 256;  // a TNC's line buffer; more is dropped

struct tnc_output {
    std::string said;        // for the program, not yet taken
    bool line_open = false;  // the last byte for the program was no CR
};

void tnc_give(tnc_output* out, const uint8_t* bytes, size_t len);
void tnc_say(tnc_output* out, const std::string& text);
// The number of bytes written to `into`, or -1 with errno EAGAIN when there
// is nothing.
ssize_t tnc_hand_out(tnc_output* out, uint8_t* into, size_t room);
// True when `ch` is Ctrl-C, which it then has taken.
bool tnc_take_ctrl_c(uint8_t ch, bool* command_mode, std::string* typed, tnc_output* out);
// True when the byte ended a line, which is then in *line (and *typed empty).
bool tnc_command_byte(std::string* typed, uint8_t ch, std::string* line);
std::vector<std::string> tnc_words(const std::string& line);
// True when `word` is `command` or a shortening of it to `shortest` letters or more.
bool tnc_abbreviates(const std::string& word, const char* command, size_t shortest);
