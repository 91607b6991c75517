// Console output: code page 932 bytes and the BBS's own, shown as UTF-8
// under a UTF-8 locale (terminal, file or pipe) or when BOXGET_CONSOLE asks
// for it, unchanged under other locales or when BOXGET_CONSOLE=sjis.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/posix/console.h"
#include "platform/posix/console_convert.h"
#include "posix_support.h"

using namespace posix_test;

namespace {

// "あ－ｰ" and a full-width space in CP932, and the same in UTF-8.
const std::string cp932_text = "\x82\xa0\x81\x7c\xb0\x81\x40";
// The sample mixes two-byte characters with the one-byte 0xB0, and the trail bytes 0x7C and 0x40
// would be | and @ if read by themselves.
const std::string utf8_text = "\xe3\x81\x82\xef\xbc\x8d\xef\xbd\xb0\xe3\x80\x80";

// Converts a whole text with a converter of its own. The flush brings out a lead byte still
// waiting for its trail byte: 0x82 at the end becomes U+FFFD.
std::string shown(const std::string& in) {
    cp932_converter converter;
    EXPECT_TRUE(cp932_converter_open(&converter));
    std::string out;
    console_to_utf8(&converter, in.data(), in.size(), &out);
    console_flush_held(&converter, &out);
    iconv_close(converter.cd);
    return out;
}

TEST(ConsoleConvert, CharactersSplitAcrossPiecesStillConvert) {
    // Octal \337 is 0xDF; a hex escape would run on into the e, which is a hex digit too.
    const std::string latin1 = "Gr\xfc\337e";
    const std::string utf8 = "Gr\xc3\xbc\xc3\237e";
    for (const auto& [in, out] : {std::pair{cp932_text, utf8_text}, std::pair{utf8, utf8}}) {
        // One converter serves all cuts of a text, so the flush must leave nothing held, or the
        // next cut would begin with old bytes. The cuts at 0 and at the full size also pass an
        // empty piece.
        cp932_converter converter;
        ASSERT_TRUE(cp932_converter_open(&converter));
        // Every split point, including inside each character of two or more bytes.
        for (size_t cut = 0; cut <= in.size(); ++cut) {
            SCOPED_TRACE(cut);
            std::string got;
            console_to_utf8(&converter, in.data(), cut, &got);
            console_to_utf8(&converter, in.data() + cut, in.size() - cut, &got);
            console_flush_held(&converter, &got);
            EXPECT_EQ(got, out);
        }
        iconv_close(converter.cd);
    }
    EXPECT_EQ(shown(latin1), utf8);
}

TEST(ConsoleConvert, EachPieceIsReadAsTheCharsetItIsWrittenIn) {
    const struct {
        const char* what;
        std::string in;
        piece_charset_kind kind;
        std::string out;
    } cases[] = {
        {"plain", "AB\r\n", PIECE_ASCII, "AB\r\n"},
        {"the program's texts", cp932_text, PIECE_CP932, utf8_text},
        {"half-width katakana", "\xd2\xaf\xbe\xb0\xbc\xde\n", PIECE_CP932,
         "\xef\xbe\x92\xef\xbd\xaf\xef\xbd\xbe\xef\xbd\xb0\xef\xbd\xbc\xef\xbe\x9e\n"},
        {"UTF-8 from the BBS", "M\xc3\xbcnchen \xe2\x82\xac", PIECE_UTF8, "M\xc3\xbcnchen \xe2\x82\xac"},
        {"Latin-1 from the BBS", "Gr\xfc\337e aus M\xfcnchen\n", PIECE_LATIN1,
         "Gr\xc3\xbc\xc3\237e aus M\xc3\xbcnchen\n"},
        // 0xE4 0x6E and 0xDF 0x65 would be code page 932 characters too.
        {"Latin-1 letters alone", "L\xe4nge, Stra\337e", PIECE_LATIN1, "L\xc3\xa4nge, Stra\xc3\237e"},
        {"no character in CP932", "\200A", PIECE_CP932, "\xef\xbf\275A"},
        {"lead byte, then no trail byte", "\202A", PIECE_CP932, "\xef\xbf\275A"},
        {"the conversion goes on after it", "\xff\x82\xa0", PIECE_CP932, "\xc3\xbf\xe3\x81\x82"},
        {"a lead byte left at the end", "\x82\xa0\x82", PIECE_CP932, "\xe3\x81\x82\xef\xbf\xbd"},
    };
    cp932_converter converter;
    ASSERT_TRUE(cp932_converter_open(&converter));
    for (const auto& c : cases) {
        // The guess and the conversion are checked apart; shown opens its own converter, so
        // nothing piece_charset does to this one can affect the output.
        EXPECT_EQ(piece_charset(&converter, c.in), c.kind) << c.what;
        EXPECT_EQ(shown(c.in), c.out) << c.what;
    }
    iconv_close(converter.cd);
}

// Sets the locale and the setting for one scope. console_forget runs after the variables are set
// and again before they go, so that a choice kept from one case does not decide the next; a null
// asked sets nothing.
struct console_env {
    console_env(const char* locale, const char* asked) {
        setenv("LC_ALL", locale, 1);
        if (asked) setenv("BOXGET_CONSOLE", asked, 1);
        console_forget();
    }
    ~console_env() {
        console_forget();
        unsetenv("LC_ALL");
        unsetenv("BOXGET_CONSOLE");
    }
};

// Written as the program writes: texts whole, the dialogue's echo byte by byte.
void write_run() {
    // Three bytes end on the lead byte 0x81; its trail byte 0x7C comes through the other call, so
    // the character must be joined across both.
    plat_console_write(cp932_text.data(), 3);
    plat_console_putc(static_cast<uint8_t>(cp932_text[3]));
    plat_console_write(cp932_text.data() + 4, cp932_text.size() - 4);
    // 0xE4 and n could pair up in CP932, yet this line has to come out as Latin-1 and the next as
    // katakana. The cast keeps bytes from 0x80 up from turning negative where char is signed.
    for (char c : std::string("\r\nL\xe4nge\r\n\xb1\xb2\n")) plat_console_putc(static_cast<uint8_t>(c));
}

TEST(Console, FilesAndPipesFollowTheLocaleOrTheSetting) {
    const std::string bytes = cp932_text + "\r\nL\xe4nge\r\n\xb1\xb2\n";
    const std::string utf8 = utf8_text + "\nL\xc3\xa4nge\n\xef\xbd\xb1\xef\xbd\xb2\n";  // without the CRs
    const struct {
        const char* locale;
        const char* asked;
        std::string out;
        std::string errors;
    } cases[] = {
        {"C.UTF-8", nullptr, utf8, ""},
        {"C", nullptr, bytes, ""},
        {"POSIX", "locale", bytes, ""},
        {"C.UTF-8", "sjis", bytes, ""},
        {"C", "utf-8", utf8, ""},
        {"C.UTF-8", "EBCDIC", utf8,
         "boxget: BOXGET_CONSOLE=EBCDIC is none of utf-8, sjis and locale; the console follows the locale\n"},
    };
    for (const auto& c : cases) {
        std::string errors;
        std::string out;
        {
            console_env env(c.locale, c.asked);
            // Standard error is caught around the capture of standard output, since the complaint
            // about a bad setting comes during the run; it is expected once, though the run makes
            // many calls.
            errors = capture_fd(2, [&] { out = capture_fd(1, write_run); });
        }
        EXPECT_EQ(out, c.out) << c.locale << " " << (c.asked ? c.asked : "-");
        EXPECT_EQ(errors, c.errors) << c.locale << " " << (c.asked ? c.asked : "-");
    }
}

TEST(Console, AUtf8TerminalGetsUtf8WithItsControlsAndOtherTerminalsTheBytes) {
    const struct {
        const char* locale;
        std::string shown;
    } cases[] = {{"C.UTF-8", utf8_text + "\a\r\n"}, {"C", cp932_text + "\a\r\n"}};
    for (const auto& c : cases) {
        pty_pair terminal;
        struct termios raw;
        tcgetattr(terminal.slave, &raw);
        // Raw mode stops the terminal from turning LF into CR LF itself, which would show \r\n as
        // \r\r\n.
        cfmakeraw(&raw);
        tcsetattr(terminal.slave, TCSANOW, &raw);
        int saved = dup(1);
        dup2(terminal.slave, 1);
        {
            // Goes out of scope before descriptor 1 is put back, so the reset still finds the
            // terminal there.
            console_env env(c.locale, nullptr);
            plat_console_write(cp932_text.data(), 1);
            plat_console_write(cp932_text.data() + 1, cp932_text.size() - 1);
            plat_console_write("\a\r\n", 3);
        }
        dup2(saved, 1);
        close(saved);
        EXPECT_EQ(read_some(terminal.master, c.shown.size()), c.shown) << c.locale;
    }
}

TEST(Console, APromptWithoutLineEndShowsAtOnce) {
    console_env env("C.UTF-8", nullptr);
    // Captured while env still lives, so the reset in its destructor can't be what brings the
    // prompt out.
    std::string out = capture_fd(1, [] {
        for (char c : std::string("N0BBS>")) plat_console_putc(static_cast<uint8_t>(c));
    });
    EXPECT_EQ(out, "N0BBS>");
}

}  // namespace
