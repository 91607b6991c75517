#include "platform/posix/console_convert.h"

#include <cerrno>

namespace {

bool is_high(unsigned char b) { return b >= 0x80; }

// A byte that is no character of its piece's charset, still shown as UTF-8.
void append_fallback(unsigned char b, std::string* out) {
    if (b < 0x80) {
        out->push_back(static_cast<char>(b));
    } else if (b < 0xA0) {
        out->append("\xEF\xBF\xBD");  // U+FFFD: C1 controls would make the journal take the line for binary
    } else {
        out->push_back(static_cast<char>(0xC0 | (b >> 6)));
        out->push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
}

// Length of the UTF-8 sequence a lead byte opens, 0 for no lead byte.
size_t utf8_length(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

// The continuation byte at `index` of a sequence opened by `lead`, with
// overlong forms and surrogates refused.
bool utf8_continues(unsigned char lead, size_t index, unsigned char b) {
    if (b < 0x80 || b > 0xBF) return false;
    if (index != 1) return true;
    if (lead == 0xE0) return b >= 0xA0;
    if (lead == 0xED) return b <= 0x9F;
    if (lead == 0xF0) return b >= 0x90;
    if (lead == 0xF4) return b <= 0x8F;
    return true;
}

// Whether s is well-formed UTF-8, allowing an unfinished sequence of
// *tail bytes at its end.
bool utf8_well_formed(const std::string& s, size_t* tail) {
    *tail = 0;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (!is_high(b)) {
            ++i;
            continue;
        }
        size_t length = utf8_length(b);
        if (length == 0) return false;
        size_t k = 1;
        while (k < length && i + k < s.size() && utf8_continues(b, k, static_cast<unsigned char>(s[i + k]))) ++k;
        if (k < length && i + k < s.size()) return false;
        if (k < length) *tail = k;
        i += k;
    }
    return true;
}

bool cp932_lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool cp932_trail(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
bool cp932_single(unsigned char b) { return b < 0x80 || (b >= 0xA1 && b <= 0xDF); }

// Whether s has the form of code page 932 text; *tail is 1 when it ends in
// a lead byte whose second byte has not come yet.
bool cp932_well_formed(const std::string& s, size_t* tail) {
    *tail = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (cp932_single(b)) continue;
        if (!cp932_lead(b)) return false;
        if (i + 1 == s.size()) {
            *tail = 1;
            return true;
        }
        if (!cp932_trail(static_cast<unsigned char>(s[++i]))) return false;
    }
    return true;
}

// Whether iconv takes every byte of s as code page 932.
bool cp932_decodes(cp932_converter* converter, const std::string& s) {
    std::string input = s;
    char* in = input.data();
    size_t in_left = input.size();
    bool whole = true;
    while (in_left > 0 && whole) {
        char chunk[256];
        char* to = chunk;
        size_t to_left = sizeof chunk;
        size_t done = iconv(converter->cd, &in, &in_left, &to, &to_left);
        whole = done != static_cast<size_t>(-1) || errno == E2BIG;
    }
    iconv(converter->cd, nullptr, nullptr, nullptr, nullptr);
    return whole;
}

// Latin-1 text has no C1 controls, and its accented letters stand alone
// between plain ones or make no code page 932 characters; Japanese text
// runs its bytes together.
bool reads_as_latin1(cp932_converter* converter, const std::string& s) {
    bool alone = true;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b >= 0x80 && b < 0xA0) return false;
        if (!is_high(b)) continue;
        bool after_high = i > 0 && is_high(static_cast<unsigned char>(s[i - 1]));
        bool before_high = i + 1 < s.size() && is_high(static_cast<unsigned char>(s[i + 1]));
        if (after_high || before_high) alone = false;
    }
    return alone || !cp932_decodes(converter, s);
}

// How many bytes at the end may be the start of a character that the next
// piece finishes: UTF-8 first, as the stricter form.
size_t unfinished_tail(const std::string& s) {
    size_t tail = 0;
    if (utf8_well_formed(s, &tail)) return tail;
    if (cp932_well_formed(s, &tail)) return tail;
    return 0;
}

void convert_piece(cp932_converter* converter, const std::string& piece, std::string* out) {
    switch (piece_charset(converter, piece)) {
    case PIECE_ASCII:
    case PIECE_UTF8: out->append(piece); break;
    case PIECE_LATIN1:
        for (char c : piece) append_fallback(static_cast<unsigned char>(c), out);
        break;
    case PIECE_CP932:
        cp932_convert(converter, piece.data(), piece.size(), out);
        cp932_flush(converter, out);
        break;
    }
}

}  // namespace

bool cp932_converter_open(cp932_converter* converter) {
    converter->cd = iconv_open("UTF-8", "CP932");
    converter->held_len = 0;
    converter->unfinished_len = 0;
    return converter->cd != reinterpret_cast<iconv_t>(-1);
}

piece_charset_kind piece_charset(cp932_converter* converter, const std::string& piece) {
    bool ascii = true;
    for (char c : piece) ascii = ascii && !is_high(static_cast<unsigned char>(c));
    if (ascii) return PIECE_ASCII;
    size_t tail = 0;
    if (utf8_well_formed(piece, &tail) && tail == 0) return PIECE_UTF8;
    return reads_as_latin1(converter, piece) ? PIECE_LATIN1 : PIECE_CP932;
}

void console_to_utf8(cp932_converter* converter, const char* bytes, size_t len, std::string* out) {
    std::string text(converter->unfinished, converter->unfinished_len);
    text.append(bytes, len);
    size_t keep = unfinished_tail(text);
    for (size_t i = 0; i < keep; ++i) converter->unfinished[i] = text[text.size() - keep + i];
    converter->unfinished_len = keep;
    text.resize(text.size() - keep);
    convert_piece(converter, text, out);
}

void console_flush_held(cp932_converter* converter, std::string* out) {
    std::string rest(converter->unfinished, converter->unfinished_len);
    converter->unfinished_len = 0;
    convert_piece(converter, rest, out);
}

void cp932_convert(cp932_converter* converter, const char* bytes, size_t len, std::string* out) {
    std::string input(converter->held, converter->held_len);
    input.append(bytes, len);
    converter->held_len = 0;
    char* in = input.data();
    size_t in_left = input.size();
    while (in_left > 0) {
        char chunk[256];
        char* to = chunk;
        size_t to_left = sizeof chunk;
        size_t done = iconv(converter->cd, &in, &in_left, &to, &to_left);
        int error = errno;
        out->append(chunk, static_cast<size_t>(to - chunk));
        if (done != static_cast<size_t>(-1) || error == E2BIG) continue;
        if (error == EINVAL && in_left <= sizeof converter->held) {  // a lead byte whose second byte comes later
            for (size_t i = 0; i < in_left; ++i) converter->held[i] = in[i];
            converter->held_len = in_left;
            return;
        }
        append_fallback(static_cast<unsigned char>(*in), out);  // EILSEQ
        ++in;
        --in_left;
        iconv(converter->cd, nullptr, nullptr, nullptr, nullptr);
    }
}

void cp932_flush(cp932_converter* converter, std::string* out) {
    for (size_t i = 0; i < converter->held_len; ++i)
        append_fallback(static_cast<unsigned char>(converter->held[i]), out);
    converter->held_len = 0;
}
