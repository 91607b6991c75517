// Console output: code page 932 bytes, converted to UTF-8 only for a
// terminal whose locale shows UTF-8.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/posix/console.h"
#include "platform/posix/console_convert.h"
#include "posix_support.h"

using namespace posix_test;

namespace {

// "あ－ｰ" and a full-width space in CP932, and the same in UTF-8.
const std::string cp932_text = "\x82\xa0\x81\x7c\xb0\x81\x40";
const std::string utf8_text = "\xe3\x81\x82\xef\xbc\x8d\xef\xbd\xb0\xe3\x80\x80";

TEST(ConsoleConvert, CharactersSplitAcrossWritesStillConvert) {
    cp932_converter converter;
    ASSERT_TRUE(cp932_converter_open(&converter));
    // Every split point, including inside each two-byte character.
    for (size_t cut = 0; cut <= cp932_text.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::string out;
        cp932_convert(&converter, cp932_text.data(), cut, &out);
        cp932_convert(&converter, cp932_text.data() + cut, cp932_text.size() - cut, &out);
        cp932_flush(&converter, &out);
        EXPECT_EQ(out, utf8_text);
    }
    iconv_close(converter.cd);
}

TEST(ConsoleConvert, BytesThatDoNotConvertAreShownAsTheyAre) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"AB\r\n", "AB\r\n"},
        {"\200A", "\200A"},                    // no character in CP932
        {"\202A", "\202A"},                    // lead byte, then no trail byte
        {"\xff\x82\xa0", "\xff\xe3\x81\x82"},  // the conversion goes on after it
        {"A\x82", "A\x82"},                    // a lead byte left at the end
    };
    cp932_converter converter;
    ASSERT_TRUE(cp932_converter_open(&converter));
    for (const auto& c : cases) {
        std::string out;
        cp932_convert(&converter, c.in.data(), c.in.size(), &out);
        cp932_flush(&converter, &out);
        EXPECT_EQ(out, c.out) << c.in;
    }
    iconv_close(converter.cd);
}

TEST(Console, PipeGetsTheBytesUnchangedEvenInAUtf8Locale) {
    setenv("LC_ALL", "C.UTF-8", 1);
    console_forget();
    std::string out = capture_fd(1, [] {
        plat_console_write(cp932_text.data(), 3);
        plat_console_putc(static_cast<uint8_t>(cp932_text[3]));
        plat_console_write(cp932_text.data() + 4, cp932_text.size() - 4);
    });
    console_forget();
    unsetenv("LC_ALL");
    EXPECT_EQ(out, cp932_text);
}

TEST(Console, Utf8TerminalGetsUtf8AndOtherTerminalsTheBytes) {
    const struct {
        const char* locale;
        std::string shown;
    } cases[] = {{"C.UTF-8", utf8_text}, {"C", cp932_text}};
    for (const auto& c : cases) {
        pty_pair terminal;
        struct termios raw;
        tcgetattr(terminal.slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(terminal.slave, TCSANOW, &raw);
        setenv("LC_ALL", c.locale, 1);
        int saved = dup(1);
        dup2(terminal.slave, 1);
        console_forget();
        plat_console_write(cp932_text.data(), 1);
        plat_console_write(cp932_text.data() + 1, cp932_text.size() - 1);
        console_forget();
        dup2(saved, 1);
        close(saved);
        unsetenv("LC_ALL");
        EXPECT_EQ(read_some(terminal.master, c.shown.size()), c.shown) << c.locale;
    }
}

}  // namespace
