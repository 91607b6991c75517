#include "list/areas.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "config/config.h"
#include "list/stored.h"
#include "platform/platform.h"

namespace {

struct mark_entry {
    std::string call;
    std::string area;
    area_mark mark;
};

std::vector<mark_entry> entries;

constexpr int LINE_ROOM = STORED_CALL_MAX + AREA_NAME_MAX + 11 + 5 + AREA_IDENTITY_MAX + 8;

bool is_word(const std::string& text, size_t max) {
    return !text.empty() && text.size() <= max && text.find_first_of(" \r\n") == std::string::npos;
}

bool is_identity(const std::string& text) {
    return !text.empty() && text.size() <= AREA_IDENTITY_MAX && text.find_first_of("\r\n") == std::string::npos;
}

std::string next_field(const std::string& line, size_t* pos) {
    size_t end = line.find(' ', *pos);
    if (end == std::string::npos) end = line.size();
    std::string field = line.substr(*pos, end - *pos);
    *pos = end < line.size() ? end + 1 : end;
    return field;
}

bool parse_number(const std::string& digits, uint32_t* number) {
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
    if (value == 0 || value > UINT32_MAX) return false;
    *number = static_cast<uint32_t>(value);
    return true;
}

bool parse_entry(const std::string& line, mark_entry* e) {
    size_t pos = 0;
    e->call = next_field(line, &pos);
    e->area = next_field(line, &pos);
    if (!parse_number(next_field(line, &pos), &e->mark.number)) return false;
    std::string flag = next_field(line, &pos);
    if (flag != "done" && flag != "next") return false;
    e->mark.done = flag == "done";
    e->mark.identity = pos < line.size() ? line.substr(pos) : "";
    e->mark.known = true;
    return is_word(e->call, STORED_CALL_MAX) && is_word(e->area, AREA_NAME_MAX) && is_identity(e->mark.identity);
}

// A line longer than any mark is passed over whole.
bool read_entries(plat_file f) {
    char buf[LINE_ROOM];
    bool overlong = false;
    for (;;) {
        int n = plat_read_line(f, buf, sizeof buf);
        if (n < 0) return false;
        if (n == 0) return true;
        if (buf[n - 1] != '\n') {
            overlong = overlong || n == LINE_ROOM - 1;
            if (n == LINE_ROOM - 1) continue;
            return true;  // the last line lacks its line feed: no mark
        }
        mark_entry e;
        if (!overlong && parse_entry(std::string(buf, static_cast<size_t>(n - 1)), &e)) entries.push_back(e);
        overlong = false;
    }
}

std::string line_of(const mark_entry& e) {
    return e.call + " " + e.area + " " + std::to_string(e.mark.number) + (e.mark.done ? " done " : " next ") +
           e.mark.identity + "\n";
}

constexpr char kListedAgain[] = "the next run lists that area from where an earlier run stood";

bool write_entries(const std::string& path) {
    plat_file f = plat_create(path.c_str(), PLAT_BINARY);
    if (f == PLAT_NO_FILE) {
        file_warning(path.c_str(), "make the record of the public areas", kListedAgain);
        return false;
    }
    std::string text;
    for (const mark_entry& e : entries) text += line_of(e);
    bool written = plat_write(f, text.data(), static_cast<long>(text.size())) == 0;
    bool closed = written && plat_close(f) == 0;
    if (written && closed) return true;
    file_warning(path.c_str(), "write the record of the public areas", kListedAgain);
    if (!written) plat_close(f);
    plat_remove(path.c_str());
    return false;
}

}  // namespace

std::string area_marks_path() { return std::string(settings.control_file ? settings.control_file : "") + ".areas"; }

result_code load_area_marks() {
    entries.clear();
    std::string path = area_marks_path();
    plat_file f = plat_open_read(path.c_str());
    if (f == PLAT_NO_FILE) {
        char why[160];
        std::snprintf(why, sizeof why, "%s", plat_file_error());
        if (plat_file_missing(path.c_str())) return RC_OK;
        return file_refused(RC_AREAS_READ, path.c_str(), "open the record of the public areas", why);
    }
    bool read = read_entries(f);
    if (!read) file_failed(RC_AREAS_READ, path.c_str(), "read the record of the public areas");
    plat_close(f);  // only read: nothing to lose
    return read ? RC_OK : RC_AREAS_READ;
}

area_mark area_mark_of(const std::string& area) {
    const std::string call = stored_call();
    for (const mark_entry& e : entries)
        if (e.call == call && e.area == area) return e.mark;
    return {};
}

// A mark that cannot stand in the file (a call or area with a blank, an
// identity too long) is not kept: that area is listed as a fresh one.
void set_area_mark(const std::string& area, const area_mark& mark) {
    mark_entry e{stored_call(), area, mark};
    e.mark.known = true;
    if (!is_word(e.call, STORED_CALL_MAX) || !is_word(e.area, AREA_NAME_MAX) || !is_identity(e.mark.identity) ||
        e.mark.number == 0)
        return;
    bool replaced = false;
    for (mark_entry& held : entries) {
        if (held.call != e.call || held.area != e.area) continue;
        if (held.mark.number == e.mark.number && held.mark.done == e.mark.done && held.mark.identity == e.mark.identity)
            return;
        held = e;
        replaced = true;
    }
    if (!replaced) entries.push_back(e);
    std::string path = area_marks_path();
    std::string temp = path + ".new";
    if (!write_entries(temp)) return;
    if (plat_rename(temp.c_str(), path.c_str()) != 0) {
        file_warning(path.c_str(), "put the new record of the public areas in place", kListedAgain);
        plat_remove(temp.c_str());
    }
}

void clear_area_marks() { entries.clear(); }
