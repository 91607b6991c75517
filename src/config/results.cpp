/*
 * Maps result codes to console texts and holds one pending note about a failed file. Start-up and
 * run-time codes have separate tables, so RC_MEMORY can have a different text in each. file_failed
 * and file_refused overwrite the note's line and code; report_result prints the code's text first,
 * then the note if it belongs to that code. file_warning formats into its own buffer and leaves a
 * waiting note untouched.
 */
#include "config/results.h"

#include <cstdio>
#include <cstring>

#include "config/texts.h"
#include "platform/platform.h"

namespace {

struct code_text {
    result_code code;
    text_id text;
};

// The texts of load_config's codes, shown by the program entry.
const code_text startup_messages[] = {
    {RC_CFG_OPEN, TXT_CFG_OPEN}, {RC_CFG_LINE, TXT_CFG_LINE},     {RC_MEMORY, TXT_CFG_MEMORY},
    {RC_CFG_RULE, TXT_CFG_RULE}, {RC_CFG_MARKER, TXT_CFG_MARKER},
};

// The texts of the codes reported during a run.
const code_text result_messages[] = {
    {RC_MEMORY, TXT_RUN_MEMORY},
    {RC_CTL_SIZE, TXT_CTL_SIZE},
    {RC_CTL_READ, TXT_CTL_READ},
    {RC_DISCONNECTED, TXT_DISCONNECTED},
    {RC_RETRY, TXT_RETRY},
    {RC_BUSY, TXT_BUSY},
    {RC_CTL_WRITE, TXT_CTL_WRITE},
    {RC_MSGLIST_OPEN, TXT_MSGLIST_OPEN},
    {RC_SCRIPT, TXT_SCRIPT},
    {RC_MBX_OPEN, TXT_MBX_OPEN},
    {RC_UNMATCHED_OPEN, TXT_UNMATCHED_OPEN},
    {RC_TEMP_OPEN, TXT_TEMP_OPEN},
    {RC_PENDING_TOO_BIG, TXT_PENDING_TOO_BIG},
    {RC_CAPTURE_OPEN, TXT_CAPTURE_OPEN},
    {RC_PENDING_SIZE, TXT_PENDING_SIZE},
    {RC_PENDING_READ, TXT_PENDING_READ},
    {RC_PENDING_WRITE, TXT_PENDING_WRITE},
    {RC_SIZE_LIMIT, TXT_SIZE_LIMIT},
    {RC_MAILDIR_WRITE, TXT_MAILDIR_WRITE},
    {RC_STORED_READ, TXT_STORED_READ},
    {RC_AREAS_READ, TXT_AREAS_READ},
    {RC_TIMEOUT, TXT_TIMEOUT},
};

template <size_t N>
const char* look_up(const code_text (&table)[N], result_code code) {
    for (const code_text& row : table) {
        if (row.code == code) return console_text(row.text);
    }
    return nullptr;
}

// The file note of the run: the code it explains and its line.
result_code noted_code = RC_OK;
// At most 399 bytes of path and 19 of fixed wording leave 221 of the 639 usable bytes for `doing`
// and `why`.
char noted_line[640];

// "boxget: PATH: cannot DOING: WHY", control characters of the path shown as "?".
void format_file_line(char* out, size_t size, const char* path, const char* doing, const char* why) {
    char shown[400];
    size_t i = 0;
    for (; path != nullptr && i + 1 < sizeof shown && path[i] != '\0'; ++i) {
        // Unsigned, because with a signed char bytes from 0x80 up would be negative, pass the <
        // 0x20 test and turn a non-ASCII path into question marks.
        unsigned char c = static_cast<unsigned char>(path[i]);
        shown[i] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    shown[i] = '\0';
    std::snprintf(out, size, "boxget: %s: cannot %s: %s", shown, doing, why);
}

}  // namespace

result_code file_failed(result_code code, const char* path, const char* doing) {
    return file_refused(code, path, doing, plat_file_error());
}

result_code file_refused(result_code code, const char* path, const char* doing, const char* why) {
    format_file_line(noted_line, sizeof noted_line, path, doing, why);
    noted_code = code;
    return code;
}

// The old line stays in the buffer but cannot be shown: RC_OK has no run-time text, so
// report_result returns before it compares codes.
void forget_file_note() { noted_code = RC_OK; }

void file_warning(const char* path, const char* doing, const char* consequence) {
    char line[sizeof noted_line + 160];
    format_file_line(line, sizeof noted_line, path, doing, plat_file_error());
    size_t used = std::strlen(line);
    // The first part fills at most 639 of the 800 bytes, so at least 158 characters remain for the
    // consequence after "; ".
    std::snprintf(line + used, sizeof line - used, "; %s", consequence);
    plat_error(line);
}

const char* startup_text(result_code code) { return look_up(startup_messages, code); }

const char* result_text(result_code code) { return look_up(result_messages, code); }

void report_result(result_code code) {
    const char* text = result_text(code);
    if (text == nullptr) return;
    plat_console_write("\n\n", 2);
    plat_console_write(text, std::strlen(text));
    plat_console_write("\n", 1);
    if (noted_code != code) return;
    plat_error(noted_line);
    // Cleared so that a second report of the same code does not repeat the note.
    noted_code = RC_OK;
}
