/*
 * Reads and replaces text files of one-line records; the caller supplies the path and the wording
 * of the messages. Lines go to the callback as they are read, so a read error may come after some
 * were already taken. A new text replaces the old file only once it has been written and closed
 * under another name. The field helpers work on a single line and keep no state.
 */
#include "list/record_file.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"

namespace {

std::string doing(const char* verb, const char* what) { return std::string(verb) + " the " + what; }

// False on a read error.
bool read_lines(plat_file f, int room, const std::function<void(const std::string&)>& take) {
    std::vector<char> buf(static_cast<size_t>(room));
    bool overlong = false;
    for (;;) {
        int n = plat_read_line(f, buf.data(), room);
        if (n < 0) return false;
        if (n == 0) return true;
        if (buf[static_cast<size_t>(n - 1)] != '\n') {
            // A piece of room - 1 bytes without a line feed starts an overlong line; the flag
            // stays set until its line feed comes, or the tail would pass for an entry. With room
            // 10, eight characters and the line feed fit, nine do not.
            overlong = overlong || n == room - 1;
            if (n == room - 1) continue;
            return true;  // the last line lacks its line feed: no entry
        }
        if (!overlong) take(std::string(buf.data(), static_cast<size_t>(n - 1)));
        overlong = false;
    }
}

bool write_whole(const std::string& path, const std::string& text, const char* what, const char* consequence) {
    plat_file f = plat_create(path.c_str(), PLAT_BINARY);
    if (f == PLAT_NO_FILE) {
        file_warning(path.c_str(), doing("make", what).c_str(), consequence);
        return false;
    }
    bool written = plat_write(f, text.data(), static_cast<long>(text.size())) == 0;
    // After a failed write the close is left to the line below the warning, so the file is closed
    // once on either path, and before it is removed.
    bool closed = written && plat_close(f) == 0;
    if (written && closed) return true;
    file_warning(path.c_str(), doing("write", what).c_str(), consequence);
    if (!written) plat_close(f);
    plat_remove(path.c_str());
    return false;
}

}  // namespace

result_code read_record_lines(const std::string& path, result_code code, const char* what, int room,
                              const std::function<void(const std::string&)>& take) {
    plat_file f = plat_open_read(path.c_str());
    if (f == PLAT_NO_FILE) {
        char why[160];
        // Copied before plat_file_missing runs, as that call may change the error text.
        std::snprintf(why, sizeof why, "%s", plat_file_error());
        if (plat_file_missing(path.c_str())) return RC_OK;
        return file_refused(code, path.c_str(), doing("open", what).c_str(), why);
    }
    bool read = read_lines(f, room, take);
    if (!read) file_failed(code, path.c_str(), doing("read", what).c_str());
    plat_close(f);  // only read: nothing to lose
    return read ? result_code{RC_OK} : code;
}

bool write_record_file(const std::string& path, const std::string& text, const char* what, const char* consequence) {
    std::string temp = path + ".new";
    if (!write_whole(temp, text, what, consequence)) return false;
    if (plat_rename(temp.c_str(), path.c_str()) == 0) return true;
    file_warning(path.c_str(), ("put the new " + std::string(what) + " in place").c_str(), consequence);
    plat_remove(temp.c_str());
    return false;
}

// Two blanks in a row give an empty field, and so does a call at the end of the line, where *pos
// stays. *pos must not pass line.size(), or substr throws.
std::string next_field(const std::string& line, size_t* pos) {
    size_t end = line.find(' ', *pos);
    if (end == std::string::npos) end = line.size();
    std::string field = line.substr(*pos, end - *pos);
    *pos = end < line.size() ? end + 1 : end;
    return field;
}

bool parse_decimal(const std::string& digits, uint32_t* number) {
    // Ten digits at most keep strtoull far from overflow; 4294967296 gets this far and fails the
    // check below. Signs and blanks, which strtoull would accept, are refused here.
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
    if (value > UINT32_MAX) return false;
    *number = static_cast<uint32_t>(value);
    return true;
}
