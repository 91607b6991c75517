#include "list/state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "config/config.h"
#include "config/results.h"
#include "config/texts.h"
#include "list/areas.h"
#include "list/stored.h"
#include "platform/platform.h"

list_state lists;

namespace {

// Limits of the unprocessed-list file: load_state refuses a larger one, so
// save_state never writes one.
constexpr long PENDING_MAX_BYTES = 65534;
constexpr long PENDING_MAX_LINES = 511;
// Room for the text of one slot before its line feed and NUL.
constexpr long SLOT_TEXT_MAX = LIST_SLOT - 2;
constexpr char CTRL_Z = 0x1A;

// The slots of both lists; lists holds where they are.  Slots taken anew
// give back the ones before them.
struct list_storage {
    std::unique_ptr<list_slot[]> pending;
    std::unique_ptr<list_slot[]> fresh;
};
list_storage storage;

// `count` empty slots into `owner`; nullptr without memory.
list_slot* take_slots(std::unique_ptr<list_slot[]>& owner, size_t count) {
    owner.reset(new (std::nothrow) list_slot[count]());
    return owner.get();
}

// Reads until n bytes are in or the file ends; the count, or -1 on an error.
long read_fully(plat_file f, void* buf, long n) {
    long got = 0;
    while (got < n) {
        long part = plat_read(f, static_cast<char*>(buf) + got, n - got);
        if (part < 0) return -1;
        if (part == 0) break;
        got += part;
    }
    return got;
}

// The record belongs to the BBS of connect_line when its call, as stored (at
// most BBS_CALL_MAX bytes), is the start of the text after "C ".
bool record_is_for_this_bbs() {
    const char* call = lists.control_record.bbs_call;
    size_t len = strnlen(call, BBS_CALL_MAX);
    return call[0] == settings.connect_line[2] && std::memcmp(call, settings.connect_line + 2, len) == 0;
}

// A state file that could not be opened for reading: none (0) when it is
// not there, else `code` with the file's note.
result_code unopened(const char* path, result_code code, const char* doing) {
    char why[160];
    std::snprintf(why, sizeof why, "%s", plat_file_error());
    if (plat_file_missing(path)) return RC_OK;
    return file_refused(code, path, doing, why);
}

result_code read_control_file(bool* found) {
    plat_file f = plat_open_read(settings.control_file);
    // No file: a fresh record.  One that is there but cannot be opened ends
    // the run: a fresh start would overwrite the unprocessed list.
    if (f == PLAT_NO_FILE) return unopened(settings.control_file, RC_CTL_READ, "open the control file");
    *found = true;
    lists.control_record.control_fresh = 0;
    if (plat_size(f) < 0) {
        file_failed(RC_CTL_SIZE, settings.control_file, "find the size of the control file");
        plat_close(f);
        return RC_CTL_SIZE;
    }
    long got = read_fully(f, &lists.control_record, sizeof lists.control_record);
    if (got < 0) file_failed(RC_CTL_READ, settings.control_file, "read the control file");
    plat_close(f);
    // The pass bits belong to the run that sets them: bits read from a
    // damaged file would let save_state leave out lines no pass has seen.
    lists.control_record.pass_flags = 0;
    return got < 0 ? RC_CTL_READ : RC_OK;
}

long count_line_feeds(const char* text, long size) {
    long count = 0;
    for (long i = 0; i < size; ++i)
        if (text[i] == '\n') ++count;
    return count;
}

// pending_list from the text of the file: RC_PENDING_TOO_BIG for 512 lines
// or more (the slots would pass 64 KB), RC_MEMORY without memory.
result_code take_pending_lines(const char* text, long size) {
    long lines = count_line_feeds(text, size);
    if (lines * LIST_SLOT > 65535) return RC_PENDING_TOO_BIG;
    // One slot at least, so that an empty request is not taken for no memory.
    lists.pending_list = take_slots(storage.pending, static_cast<size_t>(lines ? lines : 1));
    if (lists.pending_list == nullptr) return RC_MEMORY;
    lists.control_record.pending_count = static_cast<uint16_t>(lines);
    parse_pending(text, size);
    lists.control_record.pass_skip &= static_cast<uint8_t>(~SKIP_R_PASSES);
    return RC_OK;
}

result_code read_pending_file() {
    lists.control_record.pending_count = 0;
    plat_file f = plat_open_read(settings.pending_file);
    // Lines that are there but cannot be read must not be taken for none:
    // save_state would overwrite them.
    if (f == PLAT_NO_FILE) return unopened(settings.pending_file, RC_PENDING_READ, "open the unprocessed-list file");
    long size = plat_size(f);
    if (size < 0) file_failed(RC_PENDING_SIZE, settings.pending_file, "find the size of the unprocessed-list file");
    result_code code = size < 0 ? RC_PENDING_SIZE : size > PENDING_MAX_BYTES ? RC_PENDING_TOO_BIG : RC_OK;
    if (code != RC_OK || size == 0) {
        plat_close(f);
        return code;
    }
    std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(size)]);
    if (text == nullptr) {
        plat_close(f);
        return RC_MEMORY;
    }
    long got = read_fully(f, text.get(), size);
    if (got < 0) file_failed(RC_PENDING_READ, settings.pending_file, "read the unprocessed-list file");
    plat_close(f);
    return got < 0 ? result_code{RC_PENDING_READ} : take_pending_lines(text.get(), got);
}

// ---- saving

// The lines of one list that save_state writes: slots [first, end) that are
// not marked '%'.
struct list_span {
    list_slot* slots;
    long first;
    long end;
};

bool is_open_line(const list_span& span, long i) { return span.slots[i][0] != '%'; }

long slot_length(const list_slot& slot) { return static_cast<long>(strnlen(slot, LIST_SLOT - 1)); }

// A NUL received inside a line ends its text before the line feed; the file
// gets a line feed after such a text, or the next line would be joined to it.
bool lacks_line_feed(const list_slot& slot) {
    long len = slot_length(slot);
    return len == 0 || slot[len - 1] != '\n';
}

// Lines and bytes that the slot takes in the file (each line feed there is
// a carriage return and a line feed).
void add_slot_cost(const list_slot& slot, long sign, long* lines, long* bytes) {
    long added = lacks_line_feed(slot) ? 1 : 0;
    long len = slot_length(slot) + added;
    long feeds = count_line_feeds(slot, slot_length(slot)) + added;
    *lines += sign * feeds;
    *bytes += sign * (len + feeds);
}

// The message number a list line starts with (blanks before it skipped),
// or 0.
uint32_t number_of_slot(const list_slot& slot) {
    uint32_t n = 0;
    for (size_t i = 0; i < LIST_SLOT && slot[i] != '\0'; ++i) {
        if (slot[i] == ' ' && n == 0) continue;
        if (slot[i] < '0' || slot[i] > '9') break;
        n = n * 10 + static_cast<uint32_t>(slot[i] - '0');
    }
    return n;
}

// The slot of this run's list to leave out next: the end of the span with
// the lower number.  fetch_list leaves the lowest number in front for a BBS
// that lists the newest first, as they do; one that lists the oldest first
// has it at the end.
long oldest_fresh_slot(list_span* fresh) {
    bool front = number_of_slot(fresh->slots[fresh->first]) <= number_of_slot(fresh->slots[fresh->end - 1]);
    return front ? fresh->first++ : --fresh->end;
}

// Narrows the two spans until the file stays within its limits.  The older
// lines go first: those of earlier runs from the front of pending_list,
// then the lowest numbers of this run's list.
long drop_oldest_lines(list_span* pending, list_span* fresh) {
    long lines = 0;
    long bytes = 0;
    for (const list_span* span : {pending, fresh})
        for (long i = span->first; i < span->end; ++i)
            if (is_open_line(*span, i)) add_slot_cost(span->slots[i], 1, &lines, &bytes);

    long dropped = 0;
    while (lines > PENDING_MAX_LINES || bytes > PENDING_MAX_BYTES) {
        bool from_pending = pending->first < pending->end;
        list_span* span = from_pending ? pending : fresh;
        long i = from_pending ? pending->first++ : oldest_fresh_slot(fresh);
        if (!is_open_line(*span, i)) continue;
        add_slot_cost(span->slots[i], -1, &lines, &bytes);
        ++dropped;
    }
    return dropped;
}

bool write_slot(plat_file f, const list_slot& slot) {
    if (plat_write(f, slot, slot_length(slot)) != 0) return false;
    return !lacks_line_feed(slot) || plat_write(f, "\n", 1) == 0;
}

bool write_span(plat_file f, const list_span& span) {
    for (long i = span.first; i < span.end; ++i)
        if (is_open_line(span, i) && !write_slot(f, span.slots[i])) return false;
    return true;
}

std::string temp_path_for(const char* path) { return std::string(path) + ".new"; }

// Writes the temporary file completely, or removes it and returns false
// after the note of `code`.
bool write_control_temp(const std::string& path) {
    plat_file f = plat_create(path.c_str(), PLAT_BINARY);
    if (f == PLAT_NO_FILE) {
        file_failed(RC_CTL_WRITE, path.c_str(), "make the control file");
        return false;
    }
    bool written = plat_write(f, &lists.control_record, sizeof lists.control_record) == 0;
    if (!written) file_failed(RC_CTL_WRITE, path.c_str(), "write the control file");
    bool closed = plat_close(f) == 0;
    if (written && !closed) file_failed(RC_CTL_WRITE, path.c_str(), "write the control file");
    if (written && closed) return true;
    plat_remove(path.c_str());
    return false;
}

bool write_pending_temp(const std::string& path, const list_span& pending, const list_span& fresh) {
    plat_file f = plat_create(path.c_str(), PLAT_TEXT);
    if (f == PLAT_NO_FILE) {
        file_failed(RC_PENDING_WRITE, path.c_str(), "make the unprocessed-list file");
        return false;
    }
    bool written = write_span(f, pending) && write_span(f, fresh);
    if (!written) file_failed(RC_PENDING_WRITE, path.c_str(), "write the unprocessed-list file");
    bool closed = plat_close(f) == 0;
    if (written && !closed) file_failed(RC_PENDING_WRITE, path.c_str(), "write the unprocessed-list file");
    if (written && closed) return true;
    plat_remove(path.c_str());
    return false;
}

void report_dropped_lines(long dropped) {
    char text[160];
    int n = std::snprintf(text, sizeof text, console_text(TXT_PENDING_DROPPED), dropped);
    if (n > 0) plat_console_write(text, std::strlen(text));
}

uint8_t skip_bits_of(uint8_t done) {
    uint8_t skip = 0;
    if ((done & (PASS1_DONE | PASS2_DONE)) == (PASS1_DONE | PASS2_DONE)) skip |= SKIP_E_PASSES;
    if ((done & (PASS3_DONE | PASS4_DONE)) == (PASS3_DONE | PASS4_DONE)) skip |= SKIP_R_PASSES;
    return skip;
}

}  // namespace

void clear_control_record() {
    std::memset(&lists.control_record, 0, sizeof lists.control_record);
    lists.control_record.control_fresh = 1;
}

// A record of a version that kept 16 bits has 0 in the high half, so its
// number reads as it always meant.
uint32_t last_number() {
    return uint32_t{lists.control_record.last_number_high} << 16 | lists.control_record.last_number_low;
}

void set_last_number(uint32_t number) {
    lists.control_record.last_number_low = static_cast<uint16_t>(number & 0xFFFFu);
    lists.control_record.last_number_high = static_cast<uint16_t>(number >> 16);
}

result_code take_new_list(int count) {
    lists.new_list = take_slots(storage.fresh, static_cast<size_t>(count > 0 ? count : 1));
    return lists.new_list == nullptr ? RC_MEMORY : RC_OK;
}

void release_lists() {
    if (lists.pending_list == storage.pending.get()) lists.pending_list = nullptr;
    if (lists.new_list == storage.fresh.get()) lists.new_list = nullptr;
    storage = {};
}

result_code load_state() {
    clear_control_record();
    result_code code = load_stored();
    if (code != RC_OK) return code;
    code = load_area_marks();
    if (code != RC_OK) return code;
    bool found = false;
    code = read_control_file(&found);
    if (code != RC_OK || !found) return code;
    if (!record_is_for_this_bbs()) {
        clear_control_record();
        return RC_OK;
    }
    lists.control_record.control_fresh = 0;
    return read_pending_file();
}

// One slot per line feed of the text.  The text of a line ends at its first
// carriage return (normally the one before the line feed; a line feed
// without one ends the line just as well), one 0x1A at its start is dropped,
// and a line longer than a slot holds is cut to its first SLOT_TEXT_MAX
// bytes, so that the message number at its start is kept.  Bytes after the
// last line feed are no line.
void parse_pending(const char* text, long size) {
    long pos = 0;
    for (uint16_t slot = 0; slot < lists.control_record.pending_count && pos < size; ++slot) {
        if (text[pos] == CTRL_Z) ++pos;
        const char* line = text + pos;
        const char* feed = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(size - pos)));
        long line_len = feed ? feed - line : size - pos;
        const char* cr = static_cast<const char*>(std::memchr(line, '\r', static_cast<size_t>(line_len)));
        long text_len = cr ? cr - line : line_len;
        if (text_len > SLOT_TEXT_MAX) text_len = SLOT_TEXT_MAX;
        std::memcpy(lists.pending_list[slot], line, static_cast<size_t>(text_len));
        lists.pending_list[slot][text_len] = '\n';
        lists.pending_list[slot][text_len + 1] = '\0';
        pos += line_len + 1;
    }
}

// Both files are written to temporary files beside them and then renamed
// into place, the unprocessed list first: a crash or a full disk leaves the
// previous state, or at worst the new list with the old record, which asks
// the BBS for the same messages again; never a record that has moved past
// lines that were not saved.
result_code save_state() {
    uint8_t done = lists.control_record.pass_flags;
    bool undelivered = lists.undelivered_lines != 0 || lists.refused_lines != 0;
    lists.control_record.pass_skip = undelivered ? 0 : skip_bits_of(done);
    lists.control_record.pass_flags = 0;

    bool keep_pending = lists.control_record.pending_count != 0 &&
                        (undelivered || (done & (PASS1_DONE | PASS3_DONE)) != (PASS1_DONE | PASS3_DONE));
    bool keep_new = undelivered || (done & (PASS2_DONE | PASS4_DONE)) != (PASS2_DONE | PASS4_DONE);
    list_span pending = {lists.pending_list, 0, keep_pending ? lists.control_record.pending_count : 0};
    list_span fresh = {lists.new_list, 0, keep_new ? lists.control_record.new_count : 0};
    long dropped = drop_oldest_lines(&pending, &fresh);

    std::string control_temp = temp_path_for(settings.control_file);
    std::string pending_temp = temp_path_for(settings.pending_file);
    if (!write_control_temp(control_temp)) return RC_CTL_WRITE;
    if (!write_pending_temp(pending_temp, pending, fresh)) {
        plat_remove(control_temp.c_str());
        return RC_PENDING_WRITE;
    }
    if (plat_rename(pending_temp.c_str(), settings.pending_file) != 0) {
        file_failed(RC_PENDING_WRITE, settings.pending_file, "put the new unprocessed-list file in place");
        plat_remove(pending_temp.c_str());
        plat_remove(control_temp.c_str());
        return RC_PENDING_WRITE;
    }
    if (plat_rename(control_temp.c_str(), settings.control_file) != 0) {
        file_failed(RC_CTL_WRITE, settings.control_file, "put the new control file in place");
        plat_remove(control_temp.c_str());
        return RC_CTL_WRITE;
    }
    if (dropped > 0) report_dropped_lines(dropped);
    return RC_OK;
}
