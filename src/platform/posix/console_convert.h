// Conversion of the console's output to UTF-8 for a reader that shows UTF-8
// (a terminal, a log read with less, the journal).
//
//   cp932_converter_open   readies a converter (false when the system has
//                          no CP932 conversion)
//   console_to_utf8        converts a piece of output: the program's own
//                          texts are code page 932, but the BBS's texts that
//                          are echoed may already be UTF-8 or be Latin-1, so
//                          each piece is converted from what it reads as
//                          (piece_charset); a character cut between two
//                          pieces is held back and converted with the next
//   console_flush_held     gives out what is held, at the end
//   piece_charset          what a piece of bytes reads as
//   cp932_convert          converts code page 932 bytes (holding a lead byte
//                          cut from its second byte)
//   cp932_flush            gives out a held lead byte
//
// Whatever comes in, what goes out is UTF-8: a byte that is no character of
// the charset the piece reads as is shown as its Latin-1 character (0xA0 and
// above) or as U+FFFD (0x80 to 0x9F).
//
// State: in each converter, the iconv descriptor and the held bytes.
#pragma once

#include <cstddef>
#include <iconv.h>
#include <string>

struct cp932_converter {
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    char held[4] = {};  // a code page 932 lead byte cut from its second byte
    size_t held_len = 0;
    char unfinished[4] = {};  // the start of a character that the next piece finishes
    size_t unfinished_len = 0;
};

enum piece_charset_kind {
    PIECE_ASCII,   // nothing to convert
    PIECE_UTF8,    // shown as it is
    PIECE_CP932,   // the program's texts, and a Japanese BBS's
    PIECE_LATIN1,  // a European BBS's texts: single accented letters between plain ones
};

bool cp932_converter_open(cp932_converter* converter);
void console_to_utf8(cp932_converter* converter, const char* bytes, size_t len, std::string* out);
void console_flush_held(cp932_converter* converter, std::string* out);
piece_charset_kind piece_charset(cp932_converter* converter, const std::string& piece);
void cp932_convert(cp932_converter* converter, const char* bytes, size_t len, std::string* out);
void cp932_flush(cp932_converter* converter, std::string* out);
