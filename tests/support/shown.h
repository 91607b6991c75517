// Console texts as the program shows them, named by their row in the table
// of console texts (config/texts.h), so that a test never types a text
// again.
//
//   shown        the CP932 bytes of a text; a format text with its values
//                put in
//   shown_tail   the part of a format text after its last value: what every
//                showing of the text ends in, whatever the values
//   within_lines a shown text without the line feeds around it, for output
//                that a terminal gave other line ends
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "config/texts.h"

template <typename... Values>
std::string shown(text_id id, Values... values) {
    if constexpr (sizeof...(Values) == 0) {
        return console_text(id);
    } else {
        char text[1024];
        std::snprintf(text, sizeof text, console_text(id), values...);
        return text;
    }
}

inline std::string shown_tail(text_id id) {
    std::string text = console_text(id);
    size_t last = text.rfind('%');
    if (last == std::string::npos) return text;
    size_t end = text.find_first_of("diouxXsc", last);
    return end == std::string::npos ? text : text.substr(end + 1);
}

inline std::string within_lines(const std::string& text) {
    size_t start = text.find_first_not_of('\n');
    size_t end = text.find_last_not_of('\n');
    return start == std::string::npos ? "" : text.substr(start, end - start + 1);
}
