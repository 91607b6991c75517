/*
 * Keeps marks, each tied to a call and a mail area, in memory and in a text file named after the
 * control file. load_area_marks must come first: lookups read memory alone, and a changed or
 * removed mark rewrites the whole file from memory, so a change made before loading would drop the
 * marks already stored.
 */
#include "list/areas.h"

#include <vector>

#include "config/config.h"
#include "list/stored.h"
#include "list/record_file.h"

namespace {

struct mark_entry {
    std::string call;
    std::string area;
    area_mark mark;
};

// Holds the marks of all calls in the file, not just the current one, so that a rewrite keeps the
// others.
std::vector<mark_entry> entries;

// Besides call, area and identity this leaves 24 characters for the number, the blanks, the flag
// and the line end.
constexpr int LINE_ROOM = STORED_CALL_MAX + AREA_NAME_MAX + 11 + 5 + AREA_IDENTITY_MAX + 8;

bool is_word(const std::string& text, size_t max) {
    return !text.empty() && text.size() <= max && text.find_first_of(" \r\n") == std::string::npos;
}

bool is_identity(const std::string& text) {
    return !text.empty() && text.size() <= AREA_IDENTITY_MAX && text.find_first_of("\r\n") == std::string::npos;
}

bool parse_entry(const std::string& line, mark_entry* e) {
    size_t pos = 0;
    e->call = next_field(line, &pos);
    e->area = next_field(line, &pos);
    if (!parse_decimal(next_field(line, &pos), &e->mark.number) || e->mark.number == 0) return false;
    std::string flag = next_field(line, &pos);
    if (flag != "done" && flag != "next") return false;
    e->mark.done = flag == "done";
    // The identity comes last and takes the rest of the line because, unlike call and area, it may
    // contain blanks.
    e->mark.identity = pos < line.size() ? line.substr(pos) : "";
    e->mark.known = true;
    return is_word(e->call, STORED_CALL_MAX) && is_word(e->area, AREA_NAME_MAX) && is_identity(e->mark.identity);
}

std::string line_of(const mark_entry& e) {
    return e.call + " " + e.area + " " + std::to_string(e.mark.number) + (e.mark.done ? " done " : " next ") +
           e.mark.identity + "\n";
}

constexpr char kWhat[] = "record of the public areas";
constexpr char kListedAgain[] = "the next run lists that area from where an earlier run stood";

void write_marks() {
    std::string text;
    for (const mark_entry& held : entries) text += line_of(held);
    write_record_file(area_marks_path(), text, kWhat, kListedAgain);
}

}  // namespace

std::string area_marks_path() { return std::string(settings.control_file ? settings.control_file : "") + ".areas"; }

result_code load_area_marks() {
    // Loading again replaces the list instead of doubling it.
    entries.clear();
    return read_record_lines(area_marks_path(), RC_AREAS_READ, kWhat, LINE_ROOM, [](const std::string& line) {
        mark_entry e;
        // A line that does not parse is skipped without an error, and the next rewrite leaves it
        // out of the file.
        if (parse_entry(line, &e)) entries.push_back(e);
    });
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
        // An unchanged mark returns here, which spares a rewrite of the file.
        if (held.mark.number == e.mark.number && held.mark.done == e.mark.done && held.mark.identity == e.mark.identity)
            return;
        held = e;
        replaced = true;
    }
    if (!replaced) entries.push_back(e);
    write_marks();
}

void forget_area_mark(const std::string& area) {
    const std::string call = stored_call();
    auto gone = std::erase_if(entries, [&](const mark_entry& e) { return e.call == call && e.area == area; });
    if (gone > 0) write_marks();
}

// Empties memory only; the file stays, and load_area_marks can read it back.
void clear_area_marks() { entries.clear(); }
