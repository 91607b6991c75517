#include "fetch/store.h"

#include <cstdio>
#include <cstring>

#include "config/cmdline.h"
#include "config/config.h"
#include "config/texts.h"

namespace {

bool write_all(plat_file f, const char* text) { return plat_write(f, text, static_cast<long>(std::strlen(text))) == 0; }

result_code temp_failed(const char* doing) { return file_failed(RC_TEMP_OPEN, settings.temp_file, doing); }

}  // namespace

result_code save_unmatched(const char* line) {
    plat_file f = plat_append(settings.unmatched_file, PLAT_TEXT);
    if (f == PLAT_NO_FILE)
        return file_failed(RC_UNMATCHED_OPEN, settings.unmatched_file, "open the unmatched-list file");
    if (!write_all(f, line)) {
        file_failed(RC_UNMATCHED_OPEN, settings.unmatched_file, "write the unmatched-list file");
        plat_close(f);
        return RC_UNMATCHED_OPEN;
    }
    if (plat_close(f) != 0)
        return file_failed(RC_UNMATCHED_OPEN, settings.unmatched_file, "write the unmatched-list file");
    return RC_OK;
}

namespace {

// mail_dir, '/', the message number; false when it does not fit.
bool message_path(uint32_t msg_number, char* path, size_t size) {
    int n = std::snprintf(path, size, "%s/%lu", settings.mail_dir, static_cast<unsigned long>(msg_number));
    return n > 0 && static_cast<size_t>(n) < size;
}

// Copies the temporary file to the end of `dest` (at `dest_path`).  0,
// `write_failed` with the note `what` (a write to the destination failed)
// or RC_TEMP_OPEN (the temporary could not be read).
result_code copy_temp(plat_file dest, result_code write_failed, const char* dest_path, const char* what) {
    plat_file temp = plat_open_read(settings.temp_file);
    if (temp == PLAT_NO_FILE) return temp_failed("open the temporary file again");
    char buf[512];
    result_code code = RC_OK;
    for (;;) {
        long n = plat_read(temp, buf, sizeof buf);
        if (n < 0) code = temp_failed("read the temporary file");
        if (n <= 0) break;
        if (plat_write(dest, buf, n) != 0) {
            code = file_failed(write_failed, dest_path, what);
            break;
        }
    }
    plat_close(temp);  // only read: nothing to lose
    return code;
}

// Where the last whole record in the open MBX file of `size` bytes ends:
// just after the last "/ex" line that starts the file or follows a line
// end, 0 when there is none, -1 when the file cannot be read.  The file is
// read backwards in blocks that overlap by the marker's length.
long end_of_whole_records(plat_file f, long size) {
    static const char kEnd[] = "/ex\r\n";
    const long mark = sizeof kEnd - 1;
    char block[4096];
    long pos = size;
    for (;;) {
        long start = pos > static_cast<long>(sizeof block) ? pos - static_cast<long>(sizeof block) : 0;
        long want = pos - start;
        if (plat_seek(f, start) != 0 || plat_read(f, block, want) != want) return -1;
        for (long i = want - mark; i >= 0; --i) {
            if (std::memcmp(block + i, kEnd, static_cast<size_t>(mark)) != 0) continue;
            if (i > 0 ? block[i - 1] == '\n' : start == 0) return start + i + mark;
        }
        if (start == 0) return 0;
        pos = start + mark;  // a marker across the block's start is seen in the next one
    }
}

// A run killed in the middle of an append leaves a record without its
// "/ex"; the next record would run into it.  The cut record is taken off
// before anything is appended (its message was never entered as stored and
// is read again) and the console says how much went.  False when the file
// cannot be read.
bool cut_off_broken_record() {
    plat_file f = plat_open_read(settings.mbx_file);
    if (f == PLAT_NO_FILE) return true;  // none yet; one that cannot be opened fails the append
    long size = plat_size(f);
    long end = size > 0 ? end_of_whole_records(f, size) : size;
    plat_close(f);  // only read: nothing to lose
    if (end < 0) return false;
    if (end == size) return true;
    if (plat_truncate(settings.mbx_file, end) != 0) return false;
    char text[160];
    int n = std::snprintf(text, sizeof text, console_text(TXT_MBX_CUT), size - end);
    if (n > 0) plat_console_write(text, std::strlen(text));
    return true;
}

// Seconds a run waits for another run to finish its store: two
// configurations may name the same MBX file or mail directory.
constexpr int STORE_LOCK_WAIT_SECONDS = 120;

// The lock that keeps another run from appending to the MBX file, cutting
// off what looks like a broken record, or installing a message file while
// this run does; -1 when it cannot be had (said on standard error).
int lock_store(const char* path) {
    int lock = plat_lock_path(path, STORE_LOCK_WAIT_SECONDS);
    if (lock == -2) {
        char line[600];
        std::snprintf(line, sizeof line, "boxget: %.500s: another run held its lock for %d seconds; not stored", path,
                      STORE_LOCK_WAIT_SECONDS);
        plat_error(line);
    }
    return lock < 0 ? -1 : lock;
}

// Appends the temporary file as one record; a record that cannot be
// written whole is cut off again, so the file holds whole records only.
// All of it under the file's lock: what another run is appending is no
// broken record, and its bytes are never cut.
result_code store_in_mbx() {
    plat_file mbx = plat_append(settings.mbx_file, PLAT_BINARY);
    if (mbx == PLAT_NO_FILE) return file_failed(RC_MBX_OPEN, settings.mbx_file, "open the MBX file");
    int lock = lock_store(settings.mbx_file);
    long size_before = -1;
    if (lock >= 0 && !cut_off_broken_record()) {
        file_failed(RC_MBX_OPEN, settings.mbx_file, "read the MBX file to check its last record");
    } else if (lock >= 0) {
        size_before = plat_size(mbx);
        if (size_before < 0) file_failed(RC_MBX_OPEN, settings.mbx_file, "find the size of the MBX file");
    }
    result_code code = RC_MBX_OPEN;
    if (size_before >= 0) code = copy_temp(mbx, RC_MBX_OPEN, settings.mbx_file, "write the MBX file");
    if (plat_close(mbx) != 0 && code == RC_OK) code = file_failed(RC_MBX_OPEN, settings.mbx_file, "write the MBX file");
    if (code != RC_OK && size_before >= 0) plat_truncate(settings.mbx_file, size_before);
    plat_unlock(lock);
    return code;
}

// The file being written, beside the message's own name.
bool part_path(uint32_t msg_number, char* path, size_t size) {
    char whole[512];
    if (!message_path(msg_number, whole, sizeof whole)) return false;
    int n = std::snprintf(path, size, "%s.new", whole);
    return n > 0 && static_cast<size_t>(n) < size;
}

// A message file is written beside its name and put in place once whole,
// by a rename that never replaces a file, so a file under a message's name
// always holds the whole message.  A name that is taken (by a file that may
// not even be readable) is kept and the new text goes beside it as
// NUMBER.1, NUMBER.2, ...: a message is read again after a run that could
// not save its state, when the BBS may have killed it and answer with no
// more than "not found", and another message may come under a number that
// was used before (another BBS in the same directory, a BBS whose numbers
// started again from 1).
result_code install_message_file(const char* part, uint32_t msg_number) {
    char path[512];
    if (!message_path(msg_number, path, sizeof path))
        return file_refused(RC_MESSAGE_FILE_OPEN, settings.mail_dir, "name a message file", "the path is too long");
    char taken[512];
    std::snprintf(taken, sizeof taken, "%s", path);
    for (int copy = 1; copy <= 1000; ++copy) {
        if (plat_rename_new(part, path) == 0) return RC_OK;
        file_failed(RC_MESSAGE_FILE_OPEN, path, "put the message file in place");
        if (plat_file_missing(path)) return RC_MESSAGE_FILE_OPEN;  // it failed for another reason than a name taken
        int n = std::snprintf(path, sizeof path, "%s.%d", taken, copy);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof path)
            return file_refused(RC_MESSAGE_FILE_OPEN, taken, "name a copy beside the message file",
                                "the path is too long");
    }
    return file_refused(RC_MESSAGE_FILE_OPEN, taken, "name a copy beside the message file", "1000 copies are there");
}

result_code write_own_file(const char* part, uint32_t msg_number) {
    plat_file dest = open_message_file(msg_number);
    if (dest == PLAT_NO_FILE) return file_failed(RC_MESSAGE_FILE_OPEN, part, "make the message file");
    result_code code = copy_temp(dest, RC_MESSAGE_FILE_OPEN, part, "write the message file");
    if (plat_close(dest) != 0 && code == RC_OK)
        code = file_failed(RC_MESSAGE_FILE_OPEN, part, "write the message file");
    if (code == RC_OK) code = install_message_file(part, msg_number);
    if (code != RC_OK) plat_remove(part);
    return code;
}

// Under the mail directory's lock: another run storing the same number
// there would make its NUMBER.new anew under this one's feet.
result_code store_in_own_file(uint32_t msg_number) {
    char part[520];
    if (!part_path(msg_number, part, sizeof part))
        return file_refused(RC_MESSAGE_FILE_OPEN, settings.mail_dir, "name a message file", "the path is too long");
    int lock = lock_store(settings.mail_dir);
    if (lock < 0) return RC_MESSAGE_FILE_OPEN;
    result_code code = write_own_file(part, msg_number);
    plat_unlock(lock);
    return code;
}

}  // namespace

plat_file open_message_file(uint32_t msg_number) {
    char part[520];
    if (!part_path(msg_number, part, sizeof part)) return PLAT_NO_FILE;
    return plat_create(part, PLAT_BINARY);
}

result_code store_message(uint32_t msg_number) {
    return (cmdline.option_flags & OPT_X) != 0 ? store_in_mbx() : store_in_own_file(msg_number);
}
