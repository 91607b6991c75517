/*
 * Text for the program gathers in the caller's tnc_output and leaves from its front, while bytes
 * from the program build the caller's typed line until CR releases it. A byte has to be offered to
 * tnc_take_ctrl_c before tnc_command_byte, which would store 0x03 as text.
 */
#include "ports/virtual_tnc.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>

namespace {

constexpr uint8_t ctrl_c = 0x03;

}  // namespace

void tnc_give(tnc_output* out, const uint8_t* bytes, size_t len) {
    // An empty chunk leaves line_open as it was, and bytes[len - 1] below needs at least one byte.
    if (len == 0) return;
    out->said.append(reinterpret_cast<const char*>(bytes), len);
    out->line_open = bytes[len - 1] != '\r';
}

void tnc_say(tnc_output* out, const std::string& text) {
    if (out->line_open) out->said += '\r';
    out->said += text;
    out->said += '\r';
    out->line_open = false;
}

ssize_t tnc_hand_out(tnc_output* out, uint8_t* into, size_t room) {
    size_t len = std::min(room, out->said.size());
    if (len == 0) {
        errno = EAGAIN;
        return -1;
    }
    std::memcpy(into, out->said.data(), len);
    out->said.erase(0, len);
    return static_cast<ssize_t>(len);
}

bool tnc_take_ctrl_c(uint8_t ch, bool* command_mode, std::string* typed, tnc_output* out) {
    if (ch != ctrl_c) return false;
    *command_mode = true;
    typed->clear();
    tnc_say(out, "cmd:");
    return true;
}

bool tnc_command_byte(std::string* typed, uint8_t ch, std::string* line) {
    if (ch == '\r') {
        line->clear();
        // Since *line was just cleared, the swap also leaves *typed empty for the next command.
        line->swap(*typed);
        return true;
    }
    if (ch == 0x08 || ch == 0x7F) {
        if (!typed->empty()) typed->pop_back();
    } else if (ch != '\n' && typed->size() < tnc_typed_limit) {
        *typed += static_cast<char>(ch);
    }
    return false;
}

std::vector<std::string> tnc_words(const std::string& line) {
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = line.find_first_not_of(" \t", at)) != std::string::npos) {
        size_t end = line.find_first_of(" \t", at);
        // For the last word `end` is npos: substr stops at the end of the line, and the next
        // search from npos ends the loop.
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

bool tnc_abbreviates(const std::string& word, const char* command, size_t shortest) {
    return word.size() >= shortest && word.size() <= std::strlen(command) &&
           strncasecmp(word.c_str(), command, word.size()) == 0;
}
