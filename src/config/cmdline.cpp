/*
 * Reads the arguments into the global cmdline and explains a refused one. parse_command_line hands
 * each argument by its first character to take_option or take_port, which change cmdline at once,
 * and stops at the first refusal, when earlier arguments have already taken effect. refusal_reason
 * works out the cause afresh from the text, so a change in what is accepted has to be matched
 * there.
 */
#include "config/cmdline.h"

#include <cstdio>
#include <cstring>

#include "config/texts.h"
#include "platform/platform.h"

command_line cmdline;

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// "y"/"Y" sets the bit, "n"/"N" clears it, anything else leaves it.
void set_by_answer(uint16_t bit, char answer) {
    answer = upper(answer);
    if (answer == 'Y') cmdline.option_flags |= bit;
    if (answer == 'N') cmdline.option_flags &= static_cast<uint16_t>(~bit);
}

// "-X": "y" the MBX file, "n" a file per message, "m" the Maildir, "p" the
// delivery command; the last one given wins.
void set_store_way(char answer) {
    char way = upper(answer);
    uint16_t mail_bits = OPT_MAILDIR | OPT_MDA;
    if (way == 'M' || way == 'P') {
        // Clearing all three bits first leaves at most one store way set. From the starting 0x13,
        // "-Xm" gives 0x103, and a following "-Xn" gives 0x03.
        cmdline.option_flags &= static_cast<uint16_t>(~(OPT_X | mail_bits));
        cmdline.option_flags |= way == 'M' ? OPT_MAILDIR : OPT_MDA;
    } else if (way == 'Y' || way == 'N') {
        cmdline.option_flags &= static_cast<uint16_t>(~mail_bits);
        set_by_answer(OPT_X, answer);
    }
}

// One "-" argument; false when it is refused.
bool take_option(const char* arg) {
    // A lone "-" yields the terminator here and is refused, so arg[2] is read only when a letter
    // precedes it.
    char letter = upper(arg[1]);
    switch (letter) {
    case 'A': cmdline.option_flags |= OPT_A; return true;
    // The path points into argv and is not copied. A bare "-C" is accepted and leaves it empty.
    case 'C': cmdline.config_path = arg + 2; return true;
    case 'D': set_by_answer(OPT_D, arg[2]); return true;
    // Relies on plat_exit not returning; control would otherwise run on into case 'L'.
    case 'H': show_usage(); plat_exit(3);
    case 'L': set_by_answer(OPT_L, arg[2]); return true;
    case 'M': cmdline.option_flags |= OPT_M; return true;
    case 'N': cmdline.option_flags |= OPT_N; return true;
    case 'S': cmdline.option_flags |= OPT_S; return true;
    case 'U': cmdline.option_flags |= OPT_U; return true;
    case 'X': set_store_way(arg[2]); return true;
    default: return false;
    }
}

// A "COMn" argument, any case, n from 1 to 9; later characters are ignored.
// COM0 names no port.
bool take_port(const char* arg) {
    // The tests stop at the first mismatch, so a short argument such as "CO" is not read past its
    // terminator.
    if (upper(arg[0]) != 'C' || upper(arg[1]) != 'O' || upper(arg[2]) != 'M') return false;
    if (arg[3] < '1' || arg[3] > '9') return false;
    // The port is stored from zero: "COM3" gives 2.
    cmdline.com_port = static_cast<int8_t>(arg[3] - '1');
    return true;
}

bool is_bare_c_option(const char* arg) { return arg[0] == '-' && upper(arg[1]) == 'C' && arg[2] == '\0'; }

const char* refusal_reason(const char* arg, const char* before) {
    if (arg[0] == '\0') return "an empty argument";
    if (arg[0] == '-')
        return arg[1] == '\0' ? "no option letter after the \"-\"" : "no such option (boxget -h lists them)";
    if (upper(arg[0]) == 'C' && upper(arg[1]) == 'O' && upper(arg[2]) == 'M') return "the port is COM1 to COM9";
    // The bare "-C" was itself accepted, so the mistake shows up one argument later: "-C my.cnf"
    // is refused at "my.cnf".
    if (before != nullptr && is_bare_c_option(before))
        return "neither an option nor a port; the path of -C is joined to it, without a blank (-CPATH)";
    return "neither an option (\"-\" and a letter) nor a port (COM1 to COM9)";
}

// One line on standard error beside the usage text: which argument, and why.
void tell_refused(int number, const char* arg, const char* before) {
    char shown[64];
    size_t i = 0;
    for (; i + 1 < sizeof shown && arg[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(arg[i]);
        shown[i] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    shown[i] = '\0';
    char line[240];
    // At most 63 characters are shown; i then stands at the first one left out, or at the
    // terminator, which decides the "...".
    std::snprintf(line, sizeof line, "boxget: argument %d \"%s%s\" refused: %s", number, shown,
                  arg[i] != '\0' ? "..." : "", refusal_reason(arg, before));
    plat_error(line);
}

}  // namespace

int parse_command_line(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        bool accepted = false;
        if (arg[0] == '-')
            accepted = take_option(arg);
        else if (arg[0] == 'C' || arg[0] == 'c')
            accepted = take_port(arg);
        if (!accepted) {
            show_usage();
            tell_refused(i, arg, i > 1 ? argv[i - 1] : nullptr);
            return 1;
        }
    }
    return 0;
}

void show_usage() {
    const char* text = console_text(TXT_USAGE);
    plat_console_write(text, std::strlen(text));
}
