#include "platform/posix/console.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <string>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/console_convert.h"
#include "platform/posix/descriptors.h"

namespace {

bool console_ready = false;
bool converting = false;
bool flush_at_exit_hooked = false;
cp932_converter converter;

// Looked up without changing the program's own locale.
bool locale_is_utf8() {
    locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (user == static_cast<locale_t>(0)) return false;
    bool utf8 = std::strcmp(nl_langinfo_l(CODESET, user), "UTF-8") == 0;
    freelocale(user);
    return utf8;
}

void at_exit_flush() { console_flush(); }

void ready_console() {
    if (console_ready) return;
    console_ready = true;
    guard_standard_fds();
    // A closed reader of a pipe must not end the run and lose its state.
    signal(SIGPIPE, SIG_IGN);
    converting = isatty(1) && locale_is_utf8() && cp932_converter_open(&converter);
    if (converting && !flush_at_exit_hooked) flush_at_exit_hooked = std::atexit(at_exit_flush) == 0;
}

// A console that takes nothing (a closed pipe) does not stop the run.
void emit(const char* bytes, size_t len) {
    ready_console();
    if (!converting) {
        write_fully(1, bytes, len);
        return;
    }
    std::string shown;
    cp932_convert(&converter, bytes, len, &shown);
    write_fully(1, shown.data(), shown.size());
}

}  // namespace

void plat_console_putc(uint8_t ch) {
    char byte = static_cast<char>(ch);
    emit(&byte, 1);
}

void plat_console_write(const char* text, size_t len) { emit(text, len); }

void plat_error(const char* text) {
    std::string line = text;
    line += '\n';
    write_fully(2, line.data(), line.size());
}

void console_flush() {
    if (!converting) return;
    std::string held;
    cp932_flush(&converter, &held);
    write_fully(1, held.data(), held.size());
}

void console_forget() {
    console_flush();
    if (converting) iconv_close(converter.cd);
    converter = cp932_converter();
    console_ready = converting = false;
}
