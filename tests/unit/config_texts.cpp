// The table of console texts: every row reaches the console as code page
// 932 bytes that read back as the text written in the table.
#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

#include "config/texts.h"

namespace {

std::string cp932_to_utf8(const std::string& cp932) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no converter>";
    // One CP932 byte becomes at most three UTF-8 bytes, as half-width katakana do, and a two-byte
    // character needs no more, so the buffer cannot run short.
    std::string out(cp932.size() * 3 + 1, '\0');
    char* in = const_cast<char*>(cp932.data());
    size_t in_left = cp932.size();
    char* at = out.data();
    size_t out_left = out.size();
    size_t done = iconv(cd, &in, &in_left, &at, &out_left);
    // Closed before the result is checked, so a failed conversion releases it too.
    iconv_close(cd);
    if (done == static_cast<size_t>(-1)) return "<not CP932>";
    out.resize(out.size() - out_left);
    return out;
}

bool has_non_ascii(const char* text) {
    // Plain char may be signed, and without the cast no byte would then reach 0x80.
    for (const char* p = text; *p != '\0'; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) return true;
    return false;
}

TEST(ConsoleTexts, EveryRowIsShownAsCp932ThatReadsBackAsItsText) {
    for (int i = 0; i < TEXT_COUNT; ++i) {
        text_id id = static_cast<text_id>(i);
        SCOPED_TRACE(text_utf8(id));
        std::string shown = console_text(id);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(cp932_to_utf8(shown), text_utf8(id));
        if (has_non_ascii(text_utf8(id))) {
            // Kana and kanji take 2 bytes in CP932 but 3 in UTF-8, so an unconverted text would
            // not be shorter.
            EXPECT_LT(shown.size(), std::string(text_utf8(id)).size());
        }
    }
}

TEST(ConsoleTexts, ARowIsConvertedOnceAndKept) {
    // Compares the addresses, not the characters.
    EXPECT_EQ(console_text(TXT_NOT_FOUND), console_text(TXT_NOT_FOUND));
    EXPECT_STREQ(text_utf8(static_cast<text_id>(TEXT_COUNT)), "");
}

}  // namespace
