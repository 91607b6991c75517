// Conversion of the console's code page 932 bytes to UTF-8 for a terminal
// that shows UTF-8.
//
//   cp932_converter_open   readies a converter (false when the system has
//                          no CP932 conversion)
//   cp932_convert          converts a piece of output; a two-byte character
//                          cut between two pieces is held back and converted
//                          with the next piece
//   cp932_flush            gives out a held byte as it is
//
// State: in each converter, the iconv descriptor and the held byte.  Bytes
// that do not convert are given out as they are.
#pragma once

#include <cstddef>
#include <iconv.h>
#include <string>

struct cp932_converter {
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    char held[4] = {};
    size_t held_len = 0;
};

bool cp932_converter_open(cp932_converter* converter);
void cp932_convert(cp932_converter* converter, const char* bytes, size_t len, std::string* out);
void cp932_flush(cp932_converter* converter, std::string* out);
