#include "platform/posix/console.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/console_convert.h"
#include "platform/posix/descriptors.h"

namespace {

constexpr size_t kHeldLineMax = 512;  // a line of single characters given out whole, but not without bound

struct console_state {
    bool ready = false;
    bool converting = false;    // output is UTF-8
    bool to_terminal = false;   // controls are kept for the terminal to act on
    bool flush_hooked = false;  // console_flush runs at exit
    std::string line;           // single characters held until the line they belong to is whole
    cp932_converter converter;
};
console_state console;

bool names_utf8(const char* name) {
    return name != nullptr && (strcasestr(name, "UTF-8") != nullptr || strcasestr(name, "UTF8") != nullptr);
}

// Looked up without changing the program's own locale.  A locale that is
// named but not installed still says what its user reads.
bool locale_is_utf8() {
    locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (user != static_cast<locale_t>(0)) {
        bool utf8 = names_utf8(nl_langinfo_l(CODESET, user));
        freelocale(user);
        return utf8;
    }
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return names_utf8(value);
    }
    return false;
}

// BOXGET_CONSOLE: "utf-8", "sjis" (the bytes as they are), or "locale"
// (also when unset or empty).
bool wants_utf8() {
    const char* asked = std::getenv("BOXGET_CONSOLE");
    if (asked == nullptr || *asked == '\0' || strcasecmp(asked, "locale") == 0) return locale_is_utf8();
    if (strcasecmp(asked, "utf-8") == 0 || strcasecmp(asked, "utf8") == 0) return true;
    if (strcasecmp(asked, "sjis") == 0 || strcasecmp(asked, "shift-jis") == 0 || strcasecmp(asked, "cp932") == 0)
        return false;
    plat_error(("boxget: BOXGET_CONSOLE=" + std::string(asked) +
                " is none of utf-8, sjis and locale; the console follows the locale")
                   .c_str());
    return locale_is_utf8();
}

void at_exit_flush() { console_flush(); }

void ready_console() {
    if (console.ready) return;
    console.ready = true;
    guard_standard_fds();
    // A closed reader of a pipe must not end the run and lose its state.
    signal(SIGPIPE, SIG_IGN);
    console.to_terminal = isatty(1);
    console.converting = wants_utf8() && cp932_converter_open(&console.converter);
    if (console.converting && !console.flush_hooked) console.flush_hooked = std::atexit(at_exit_flush) == 0;
}

// A log or the journal gets no control characters but tab and line end: a
// carriage return or a bell from the line would make the journal keep the
// whole line as binary data.
void drop_controls(std::string* text) {
    size_t kept = 0;
    for (char c : *text) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b >= 0x20 || c == '\n' || c == '\t') (*text)[kept++] = c;
    }
    text->resize(kept);
}

// A console that takes nothing (a closed pipe) does not stop the run.
void write_shown(std::string* shown) {
    if (!console.to_terminal) drop_controls(shown);
    write_fully(1, shown->data(), shown->size());
}

void convert_out(const char* bytes, size_t len) {
    std::string shown;
    console_to_utf8(&console.converter, bytes, len, &shown);
    write_shown(&shown);
}

void release_line() {
    if (console.line.empty()) return;
    std::string line;
    line.swap(console.line);
    convert_out(line.data(), line.size());
}

bool holds_high_byte(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

}  // namespace

// Single characters (the dialogue as it is echoed) are held from the first
// byte above ASCII until their line is whole, since whether the line is
// Shift-JIS, UTF-8 or Latin-1 shows only in the whole; plain ASCII goes out
// at once, so that a prompt shows as it comes.
void plat_console_putc(uint8_t ch) {
    ready_console();
    char byte = static_cast<char>(ch);
    if (!console.converting) {
        write_fully(1, &byte, 1);
        return;
    }
    console.line.push_back(byte);
    if (ch == '\n' || !holds_high_byte(console.line) || console.line.size() >= kHeldLineMax) release_line();
}

void plat_console_write(const char* text, size_t len) {
    ready_console();
    if (!console.converting) {
        write_fully(1, text, len);
        return;
    }
    release_line();
    convert_out(text, len);
}

void plat_error(const char* text) {
    std::string line = text;
    line += '\n';
    write_fully(2, line.data(), line.size());
}

void console_flush() {
    if (!console.converting) return;
    release_line();
    std::string rest;
    console_flush_held(&console.converter, &rest);
    write_shown(&rest);
}

void console_forget() {
    console_flush();
    if (console.converting) iconv_close(console.converter.cd);
    bool hooked = console.flush_hooked;
    console = console_state();
    console.flush_hooked = hooked;
}
