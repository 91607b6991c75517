#include "config/config.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "config/cmdline.h"
#include "config/rules.h"
#include "platform/platform.h"

configuration settings;

namespace {

plat_file cfg_file = PLAT_NO_FILE;
// Set when read_config_line stopped at a line it could not take whole (or a
// read error) rather than at the end of the file.
bool cfg_line_refused = false;
int cfg_line_number = 0;  // lines read so far, skipped ones included
char refusal[200];        // why the file was refused and where; the first reason wins

// Every block of storage the configuration took (the paths, the rule
// table, the script), linked through a header before it so that
// release_config gives them all back.
struct taken_block {
    taken_block* next;
};
constexpr size_t BLOCK_HEADER = alignof(std::max_align_t);
static_assert(sizeof(taken_block) <= BLOCK_HEADER);
taken_block* taken_blocks = nullptr;

// `size` bytes kept until release_config; nullptr without memory.
void* take_block(size_t size) {
    void* raw = std::malloc(BLOCK_HEADER + size);
    if (raw == nullptr) return nullptr;
    taken_blocks = new (raw) taken_block{taken_blocks};
    return static_cast<char*>(raw) + BLOCK_HEADER;
}

// clang-format off
const char* const fixed_line_names[] = {
    "BBS prompt",           "list count", "read limit",   "size limit",         "mail directory",
    "control file",         "unprocessed-list file",      "message-list file",  "MBX file",
    "temporary file",       "unmatched-list file",        "capture file",       "read command",
    "further R: lines",
};
// clang-format on

// At the end of the file: the refusal says what is missing.
void refuse_missing(const char* what) {
    char why[120];
    if (cfg_line_number == 0)
        std::snprintf(why, sizeof why, "the file is empty, so %s is missing", what);
    else
        std::snprintf(why, sizeof why, "the file ends after line %d, before %s", cfg_line_number, what);
    refuse_config(RC_CFG_LINE, why, false);
}

bool read_setting(const char* what) {
    if (read_config_line()) return true;
    refuse_missing(what);
    return false;
}

bool read_fixed_line(int number) {
    char what[64];
    std::snprintf(what, sizeof what, "fixed line %d (%s)", number, fixed_line_names[number - 1]);
    return read_setting(what);
}

// The configuration path for standard error, control characters shown as "?".
void printable_path(char* out, size_t size) {
    size_t i = 0;
    for (; i + 1 < size && cmdline.config_path[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(cmdline.config_path[i]);
        out[i] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    out[i] = '\0';
}

void tell_refusal() {
    if (refusal[0] == '\0') return;
    char path[256];
    printable_path(path, sizeof path);
    char line[512];
    std::snprintf(line, sizeof line, "boxget: %s: %s", path, refusal);
    plat_error(line);
}

bool is_skipped(char first) { return first == '\r' || first == '\n' || first == 0x1A || first == ';'; }

// Removes the line end that is there: LF or CR LF, nothing else.
void remove_line_end(int length) {
    if (length > 0 && settings.cfg_line[length - 1] == '\n') {
        settings.cfg_line[--length] = '\0';
        if (length > 0 && settings.cfg_line[length - 1] == '\r') settings.cfg_line[--length] = '\0';
    }
}

// A full buffer without a line feed is a longer line, unless the file ends
// right there.
bool line_is_whole(int length) {
    if (length < static_cast<int>(sizeof settings.cfg_line) - 1 || settings.cfg_line[length - 1] == '\n') return true;
    char rest[2];
    return plat_read_line(cfg_file, rest, sizeof rest) == 0;
}

void copy_bounded(char* dest, const char* src, size_t n) {
    size_t i = 0;
    for (; i < n && src[i] != '\0'; ++i) dest[i] = src[i];
    dest[i] = '\0';
}

// Decimal number: white space, one sign, digits up to the first other
// character; 0 without digits.  False when the value lies outside 0..max
// (a value that its setting cannot hold is refused, not wrapped).
bool parse_number(const char* text, uint32_t max, uint32_t* value) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = *text == '-';
    if (*text == '+' || *text == '-') ++text;
    uint32_t n = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        uint32_t digit = static_cast<uint32_t>(*text - '0');
        if (n > (max - digit) / 10) return false;
        n = n * 10u + digit;
    }
    if (negative && n != 0) return false;
    *value = n;
    return true;
}

// A copy of cfg_line in storage of its own length; nullptr without memory.
char* copy_line() {
    size_t length = std::strlen(settings.cfg_line);
    char* copy = static_cast<char*>(take_block(length + 1));
    if (copy != nullptr) std::memcpy(copy, settings.cfg_line, length + 1);
    return copy;
}

bool starts_at_home(const char* path) { return path[0] == '~' && path[1] == '/'; }

// HOME, or nullptr when it is not set (or empty).
const char* home_dir() {
    const char* home = plat_environment("HOME");
    return home != nullptr && home[0] != '\0' ? home : nullptr;
}

// HOME and the path after its "~" (a path beginning with "~/" means the
// home directory, as in a shell); nullptr when memory runs out.
char* at_home(const char* home, const char* path) {
    size_t home_len = std::strlen(home);
    size_t rest_len = std::strlen(path + 1);
    char* joined = static_cast<char*>(take_block(home_len + rest_len + 1));
    if (joined == nullptr) return nullptr;
    std::memcpy(joined, home, home_len);
    std::memcpy(joined + home_len, path + 1, rest_len + 1);
    return joined;
}

// A path of fixed lines 5 to 12, stored whole; "~/" at its start is the
// home directory.
result_code take_path(char** path) {
    if (!starts_at_home(settings.cfg_line)) {
        *path = copy_line();
        return *path == nullptr ? RC_MEMORY : RC_OK;
    }
    const char* home = home_dir();
    if (home == nullptr) return refuse_config(RC_CFG_LINE, "the path begins with ~/, but HOME is not set");
    *path = at_home(home, settings.cfg_line);
    return *path == nullptr ? RC_MEMORY : RC_OK;
}

bool is_c(char c) { return c == 'C' || c == 'c'; }

bool is_script_line() {
    char first = settings.cfg_line[0];
    if (first == 'R' || first == 'r' || first == 'S' || first == 's') return true;
    return is_c(first) && is_c(settings.cfg_line[1]);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The rest of the program finds the BBS call at the third character, so a
// run of blanks after the "C" is stored as one; the TNC takes it the same.
result_code store_connect_line() {
    const char* call = settings.cfg_line + 1;
    while (is_blank(*call)) ++call;
    if (*call == '\0') return refuse_config(RC_CFG_LINE, "the connect line names no BBS call after the C");
    if (call == settings.cfg_line + 1) {
        copy_upper(settings.connect_line, settings.cfg_line, 126);
    } else {
        settings.connect_line[0] = static_cast<char>(settings.cfg_line[0] == 'c' ? 'C' : settings.cfg_line[0]);
        settings.connect_line[1] = ' ';
        copy_upper(settings.connect_line + 2, call, 124);
    }
    std::strcat(settings.connect_line, "\n");
    return RC_OK;
}

// Script lines up to and including the connect line.
result_code read_script_and_connect_line() {
    while (read_config_line()) {
        if (is_script_line()) {
            result_code code = add_script_line();
            if (code != RC_OK) return code;
        } else if (is_c(settings.cfg_line[0])) {
            return store_connect_line();
        } else {
            return refuse_config(RC_CFG_LINE,
                                 "neither a script line (R, S, CC) nor the connect line (C and the BBS call)");
        }
    }
    refuse_missing("the connect line");
    return RC_CFG_LINE;
}

// The largest size limit in kilobytes whose bytes a signed 32-bit count holds.
constexpr uint32_t SIZE_LIMIT_MAX_KB = INT32_MAX / 1024;

result_code read_numbers() {
    uint32_t count = 0, reads = 0, kilobytes = 0;
    if (!read_fixed_line(2)) return RC_CFG_LINE;
    // Nothing could be listed or stored with fewer than one slot.
    if (!parse_number(settings.cfg_line, INT16_MAX, &count) || count < 1)
        return refuse_config(RC_CFG_LINE, "the list count (fixed line 2) is not a number from 1 to 32767");
    if (!read_fixed_line(3)) return RC_CFG_LINE;
    if (!parse_number(settings.cfg_line, UINT16_MAX, &reads))
        return refuse_config(RC_CFG_LINE, "the read limit (fixed line 3) is not a number from 0 to 65535");
    if (!read_fixed_line(4)) return RC_CFG_LINE;
    if (!parse_number(settings.cfg_line, SIZE_LIMIT_MAX_KB, &kilobytes))
        return refuse_config(RC_CFG_LINE,
                             "the size limit (fixed line 4) is not a number of kilobytes from 0 to 2097151");
    settings.list_count = static_cast<int16_t>(count);
    settings.read_limit = static_cast<uint16_t>(reads);
    settings.size_limit = static_cast<int32_t>(kilobytes * 1024u);
    return RC_OK;
}

// mail_dir and the seven paths, each stored whole with its case.
result_code read_paths() {
    char** const paths[] = {&settings.mail_dir,       &settings.control_file, &settings.pending_file,
                            &settings.Msg_list_file,  &settings.mbx_file,     &settings.temp_file,
                            &settings.unmatched_file, &settings.capture_file};
    int number = 5;
    for (char** path : paths) {
        if (!read_fixed_line(number++)) return RC_CFG_LINE;
        result_code code = take_path(path);
        if (code != RC_OK) return code;
    }
    return RC_OK;
}

result_code read_fixed_lines() {
    if (!read_fixed_line(1)) return RC_CFG_LINE;
    copy_bounded(settings.prompt_pattern, settings.cfg_line, 80);
    result_code code = read_numbers();
    if (code == RC_OK) code = read_paths();
    if (code != RC_OK) return code;
    if (!read_fixed_line(13)) return RC_CFG_LINE;
    copy_upper(settings.read_cmd, settings.cfg_line, 5);
    if (!read_fixed_line(14)) return RC_CFG_LINE;
    if (settings.cfg_line[0] == '/')
        settings.rline_bbs[0] = '\0';
    else
        copy_upper(settings.rline_bbs, settings.cfg_line, 128);
    return RC_OK;
}

// Counts the rule rows after the marker and returns to the first of them.
result_code count_rule_rows() {
    long first_row = plat_tell(cfg_file);
    int marker_line = cfg_line_number;
    if (first_row < 0) return refuse_config(RC_CFG_LINE, "the file cannot be read on from here");
    int rows = 0;
    while (read_config_line()) {
        if (++rows > INT16_MAX) return refuse_config(RC_CFG_LINE, "more than 32767 rule rows");
    }
    if (cfg_line_refused) return RC_CFG_LINE;
    cfg_line_number = marker_line;
    if (plat_seek(cfg_file, first_row) != 0)
        return refuse_config(RC_CFG_LINE, "the rule rows after this line cannot be read again");
    rules.rule_count = static_cast<int16_t>(rows);
    return RC_OK;
}

result_code read_rule_table() {
    if (!read_setting("the rule marker (a line beginning with \"*\")")) return RC_CFG_LINE;
    if (settings.cfg_line[0] != '*')
        return refuse_config(RC_CFG_MARKER, "the rule marker (a line beginning with \"*\") must follow fixed line 14");
    result_code code = count_rule_rows();
    if (code != RC_OK) return code;
    // An empty table would let a run mark every list line done and read none.
    if (rules.rule_count == 0) return refuse_config(RC_CFG_RULE, "no rule row follows the rule marker");
    rules.rule_table = static_cast<rule_entry*>(take_block(sizeof(rule_entry) * static_cast<size_t>(rules.rule_count)));
    if (rules.rule_table == nullptr) return RC_MEMORY;
    return parse_rules();
}

result_code read_settings() {
    result_code code = read_script_and_connect_line();
    if (code == RC_OK) code = read_fixed_lines();
    if (code == RC_OK) code = read_rule_table();
    if (code == RC_OK && (cmdline.option_flags & OPT_D)) show_rules();
    return code;
}

}  // namespace

result_code load_config() {
    settings.script = nullptr;
    cfg_line_refused = false;
    cfg_line_number = 0;
    refusal[0] = '\0';
    // "-C~/..." reaches the program as it was typed: the shell leaves a
    // "~" inside a word alone.
    if (starts_at_home(cmdline.config_path) && home_dir() != nullptr) {
        char* expanded = at_home(home_dir(), cmdline.config_path);
        if (expanded == nullptr) return RC_MEMORY;
        cmdline.config_path = expanded;
    }
    cfg_file = plat_open_read(cmdline.config_path);
    if (cfg_file == PLAT_NO_FILE) {
        if (cmdline.config_path[0] == '\0') {
            plat_error("boxget: the configuration file's path is empty (-C with nothing joined to it)");
            return RC_CFG_OPEN;
        }
        char why[160];
        std::snprintf(why, sizeof why, "the configuration file cannot be opened: %s", plat_file_error());
        refuse_config(RC_CFG_OPEN, why, false);
        tell_refusal();
        return RC_CFG_OPEN;
    }
    result_code code = read_settings();
    plat_close(cfg_file);
    cfg_file = PLAT_NO_FILE;
    if (code != RC_OK) tell_refusal();
    return code;
}

bool read_config_line() {
    for (;;) {
        int length = plat_read_line(cfg_file, settings.cfg_line, sizeof settings.cfg_line);
        if (length == 0) return false;
        ++cfg_line_number;
        if (length < 0 || !line_is_whole(length)) {
            cfg_line_refused = true;
            refuse_config(RC_CFG_LINE, length < 0 ? "cannot be read" : "longer than 255 bytes with its line end");
            return false;
        }
        if (is_skipped(settings.cfg_line[0])) continue;
        remove_line_end(length);
        return true;
    }
}

result_code refuse_config(result_code code, const char* why, bool at_line) {
    if (refusal[0] != '\0') return code;
    if (at_line)
        std::snprintf(refusal, sizeof refusal, "line %d: %s", cfg_line_number, why);
    else
        std::snprintf(refusal, sizeof refusal, "%s", why);
    return code;
}

void copy_upper(char* dest, const char* src, int n) {
    int i = 0;
    for (; i < n && src[i] != '\0'; ++i) {
        char c = src[i];
        dest[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    dest[i] = '\0';
}

result_code add_script_line() {
    script_node* node = static_cast<script_node*>(take_block(sizeof(script_node)));
    size_t length = std::strlen(settings.cfg_line);
    char* text = static_cast<char*>(take_block(length + 2));
    if (node == nullptr || text == nullptr) return RC_MEMORY;
    std::memcpy(text, settings.cfg_line, length);
    std::memcpy(text + length, "\n", 2);
    new (node) script_node{text, nullptr};
    script_node** tail = &settings.script;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
    return RC_OK;
}

void release_config() {
    while (taken_blocks != nullptr) {
        taken_block* next = taken_blocks->next;
        std::free(taken_blocks);
        taken_blocks = next;
    }
}
