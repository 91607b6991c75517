/*
 * Keeps the entries in memory, oldest first, and mirrors them to the text file. load_stored must
 * run before the lookups and before stored_add, because stored_add rewrites the file from the
 * entries in memory and would drop what was not loaded. Lookups read memory alone; an addition
 * goes through the field checks, then hold, then the write. parse_entry and line_of are each
 * other's inverse and have to change together.
 */
#include "list/stored.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "config/config.h"
#include "list/record_file.h"

namespace {

// An empty string or a sum of 0 means the value is not known; the file shows either as "-".
struct stored_entry {
    std::string call;
    uint32_t number = 0;
    std::string bid;
    uint64_t sum = 0;
    std::string key;
};

std::deque<stored_entry> entries;

// Room for the longest line the file can hold, its line feed and a NUL.
constexpr int LINE_ROOM = STORED_CALL_MAX + 11 + STORED_BID_MAX + 17 + STORED_KEY_MAX + 8;

const char* text_or_empty(const char* text) { return text ? text : ""; }

bool is_word(const std::string& text, size_t max) {
    return text.size() <= max && text.find_first_of(" \r\n") == std::string::npos;
}

bool is_key(const std::string& text) {
    return text.size() <= STORED_KEY_MAX && text.find_first_of("\r\n") == std::string::npos;
}

std::string field_of(const std::string& text) { return text.empty() ? "-" : text; }
std::string text_of(const std::string& field) { return field == "-" ? "" : field; }

// The form is checked before strtoull, which would also take a sign, leading blanks or "0x". So
// exactly 16 lower-case digits pass, as sum_field writes them.
bool parse_sum(const std::string& hex, uint64_t* sum) {
    if (hex == "-") {
        *sum = 0;
        return true;
    }
    if (hex.size() != 16 || hex.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
    *sum = std::strtoull(hex.c_str(), nullptr, 16);
    return true;
}

std::string sum_field(uint64_t sum) {
    if (sum == 0) return "-";
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(sum));
    return hex;
}

// One line of the file, without its line feed; false when it does not parse.
bool parse_entry(const std::string& line, stored_entry* e) {
    if (line.empty() || line[0] == '#') return false;
    size_t pos = 0;
    e->call = text_of(next_field(line, &pos));
    if (!parse_decimal(next_field(line, &pos), &e->number)) return false;
    e->bid = text_of(next_field(line, &pos));
    if (!parse_sum(next_field(line, &pos), &e->sum)) return false;
    // A line that ends after SUM is rejected: even an entry without a key has "-" there.
    if (pos >= line.size()) return false;
    e->key = text_of(line.substr(pos));
    return is_word(e->call, STORED_CALL_MAX) && is_word(e->bid, STORED_BID_MAX) && is_key(e->key);
}

// Room is made before the push, so the deque stays at 4000 at most: with 4000 held, the front
// entry goes and the new one becomes the last.
void hold(stored_entry e) {
    while (entries.size() >= STORED_MAX_ENTRIES) entries.pop_front();
    entries.push_back(std::move(e));
}

std::string line_of(const stored_entry& e) {
    return field_of(e.call) + " " + std::to_string(e.number) + " " + field_of(e.bid) + " " + sum_field(e.sum) + " " +
           field_of(e.key) + "\n";
}

// The run goes on without the record: standard error says so at once.
constexpr char kWhat[] = "record of what was stored";
constexpr char kStoredLater[] = "a message stored now may be stored a second time by a later run";

}  // namespace

std::string stored_path() { return std::string(settings.control_file ? settings.control_file : "") + ".stored"; }

// The bytes after "C " up to a blank or the line end, as bbs_call takes them
// but without the line feed and with room for an SSID.
std::string stored_call() {
    std::string call;
    for (const char* p = settings.connect_line + 2; *p != '\0' && *p != ' ' && *p != '\r' && *p != '\n'; ++p) {
        if (call.size() == STORED_CALL_MAX) break;
        call += *p;
    }
    return call;
}

result_code load_stored() {
    entries.clear();
    return read_record_lines(stored_path(), RC_STORED_READ, kWhat, LINE_ROOM, [](const std::string& line) {
        stored_entry e;
        if (parse_entry(line, &e)) hold(std::move(e));
    });
}

void text_sum::add(const char* data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        value ^= static_cast<uint8_t>(data[i]);
        value *= 0x100000001b3ULL;
    }
    // Set even for a piece of length 0, so an empty text has a sum (the starting value) and
    // differs from no text at all.
    any = true;
    if (value == 0) value = 1;  // 0 is no sum
}

bool stored_holds_number(const char* call, uint32_t number) {
    for (const stored_entry& e : entries)
        if (e.number == number && e.call == text_or_empty(call)) return true;
    return false;
}

bool stored_holds_message(const char* call, uint32_t number, const char* bid, uint64_t sum) {
    std::string wanted_bid = text_or_empty(bid);
    for (const stored_entry& e : entries) {
        if (e.number != number || e.call != text_or_empty(call)) continue;
        // When both BIDs are known they decide alone: if they differ, equal sums do not count. The
        // sum is compared where a BID is missing on either side, and the loop goes on after a
        // mismatch because one call and number can have several entries.
        if (!e.bid.empty() && !wanted_bid.empty()) {
            if (e.bid == wanted_bid) return true;
        } else if (e.sum != 0 && sum != 0 && e.sum == sum) {
            return true;
        }
    }
    return false;
}

bool stored_holds_key(const char* key) {
    if (key == nullptr || *key == '\0') return false;
    for (const stored_entry& e : entries)
        if (e.key == key) return true;
    return false;
}

result_code stored_add(const char* call, uint32_t number, const char* bid, uint64_t sum, const char* key) {
    stored_entry e;
    e.call = text_or_empty(call);
    e.number = number;
    e.bid = text_or_empty(bid);
    e.sum = sum;
    e.key = text_or_empty(key);
    // "-" alone is the file's mark for an empty field.
    if (!is_word(e.call, STORED_CALL_MAX) || !is_word(e.bid, STORED_BID_MAX) || !is_key(e.key) || e.call == "-" ||
        e.bid == "-" || e.key == "-")
        return RC_STORED_FIELD;
    // The entry is held before the write, so a failed write still lets this run find it, and the
    // next stored_add writes it out with the rest.
    hold(std::move(e));
    std::string text;
    for (const stored_entry& held : entries) text += line_of(held);
    return write_record_file(stored_path(), text, kWhat, kStoredLater) ? RC_OK : RC_STORED_WRITE;
}

size_t stored_count() { return entries.size(); }

void clear_stored() { entries.clear(); }
