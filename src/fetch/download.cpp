#include "fetch/download.h"

#include <cstdio>
#include <cstring>

#include "fetch/mbx_header.h"
#include "fetch/select.h"
#include "frame/cmdline.h"
#include "frame/config.h"
#include "link/greeting.h"
#include "serial/driver.h"
#include "serial/prompt.h"
#include "serial/receiver.h"

uint16_t msg_counter;
int32_t total_bytes;
uint16_t own_mail_count;
uint16_t own_mail_failed;

namespace {

// The files and counts of the message being read.
struct message_files {
    plat_file temp = PLAT_NO_FILE;     // none with option N
    plat_file capture = PLAT_NO_FILE;  // option A only
    int header_state = 0;              // not 0 while convert_header takes the lines
    int32_t bytes = 0;
};

bool option(uint16_t bit) { return (option_flags & bit) != 0; }

bool write_all(plat_file f, const char* text, size_t len) {
    return plat_write(f, text, static_cast<long>(len)) == 0;
}

bool write_all(plat_file f, const char* text) { return write_all(f, text, std::strlen(text)); }

// Closes what is open; false when a close failed.  Both are always closed.
bool close_files(message_files* m) {
    bool ok = true;
    if (m->capture != PLAT_NO_FILE && plat_close(m->capture) != 0) ok = false;
    if (m->temp != PLAT_NO_FILE && plat_close(m->temp) != 0) ok = false;
    m->capture = m->temp = PLAT_NO_FILE;
    return ok;
}

// Closes both after a failure of the temporary (23) or the capture file (26)
// and returns that code.
result_code fail_message(message_files* m, result_code code) {
    close_files(m);
    return code;
}

// The status column of an own-mail line: a 'Y' from column 6 up to the next
// blank says the message was read already.
bool status_says_read(const char* line) {
    size_t len = std::strlen(line);
    for (size_t p = 6; p < len && line[p] != ' '; ++p) {
        if (line[p] == 'Y') return true;
    }
    return false;
}

// One received item (a piece of a cut line, or a complete line) into the
// capture file as received, and into the temporary file: through the header
// conversion while it runs, else as received (a complete line with CR LF).
result_code write_item(message_files* m, uint16_t number, bool complete) {
    if (m->capture != PLAT_NO_FILE && !write_all(m->capture, rx_text())) return RC_CAPTURE_OPEN;
    if (m->temp == PLAT_NO_FILE) return RC_OK;
    if (m->header_state != 0) {
        m->header_state = convert_header(m->header_state, number, m->temp);
        return m->header_state < 0 ? RC_TEMP_OPEN : RC_OK;
    }
    if (complete) line_to_crlf();
    if (!write_all(m->temp, rx_text())) return RC_TEMP_OPEN;
    m->bytes += rx_len + 1;
    return RC_OK;
}

result_code open_files(message_files* m) {
    m->header_state = option(OPT_X) && !option(OPT_N) ? 1 : 0;
    if (!option(OPT_N)) {
        m->temp = plat_create(temp_file, PLAT_BINARY);
        if (m->temp == PLAT_NO_FILE) return RC_TEMP_OPEN;
    }
    if (option(OPT_A)) {
        m->capture = plat_append(capture_file, PLAT_TEXT);
        if (m->capture == PLAT_NO_FILE) return fail_message(m, RC_CAPTURE_OPEN);
    }
    return RC_OK;
}

void send_read_command(uint16_t number) {
    char command[sizeof read_cmd + 16];
    std::snprintf(command, sizeof command, "%s %u", read_cmd, static_cast<unsigned>(number));
    ++msg_counter;
    char console[sizeof command + 32];
    int n = std::snprintf(console, sizeof console, "%s : (%d/%d)\n", command, msg_counter, read_limit);
    plat_console_write(console, static_cast<size_t>(n));
    std::strcat(command, "\n");
    send_text(command, 0);
}

// Escape or a failure text: the message is abandoned, nothing is stored.
result_code abort_message(message_files* m) {
    if (m->capture != PLAT_NO_FILE) write_all(m->capture, "\n/ex\n");
    close_files(m);
    return RC_ESCAPE;
}

// The prompt came back: trailers, then the files are closed.
result_code finish_files(message_files* m) {
    if (m->capture != PLAT_NO_FILE && !write_all(m->capture, "/ex\n")) return fail_message(m, RC_CAPTURE_OPEN);
    if (m->temp != PLAT_NO_FILE && option(OPT_X) && !write_all(m->temp, "/ex\r\n"))
        return fail_message(m, RC_TEMP_OPEN);
    bool capture_closed = m->capture == PLAT_NO_FILE || plat_close(m->capture) == 0;
    m->capture = PLAT_NO_FILE;
    bool temp_closed = m->temp == PLAT_NO_FILE || plat_close(m->temp) == 0;
    m->temp = PLAT_NO_FILE;
    if (!capture_closed) return RC_CAPTURE_OPEN;
    return temp_closed ? RC_OK : RC_TEMP_OPEN;
}

// Lines up to the prompt.  RC_LINE when the prompt came, else the code that
// ends the message.
result_code receive_message(message_files* m, uint16_t number) {
    for (;;) {
        int16_t got = receive_line(0, 1);
        while (got == RC_CUT) {
            result_code code = write_item(m, number, false);
            if (code != RC_OK) return fail_message(m, code);
            got = receive_line(0, 1);
        }
        if (got == RC_ESCAPE) return abort_message(m);
        if (got == RC_TIMEOUT) return fail_message(m, RC_TIMEOUT);
        if (classify_failure() != 0) return abort_message(m);
        if (match_prompt()) return RC_LINE;
        result_code code = write_item(m, number, true);
        if (code != RC_OK) return fail_message(m, code);
    }
}

// Counts the outcome of an own-mail message towards the "KM" decision.
void note_own_mail(bool stored) {
    if (stored) ++own_mail_count;
    else ++own_mail_failed;
}

}  // namespace

result_code download_message(char* slot, char mode) {
    skip_flag = 0;
    timer_start = plat_time_seconds();
    uint16_t number = select_line(slot, mode);
    bool own_mail = own_mail_flag != 0;
    if (number == 0) {
        if (skip_flag == 0 && option(OPT_U) && mode == 'R' && save_unmatched(slot) != RC_OK)
            return RC_UNMATCHED_OPEN;
        return RC_NOT_SELECTED;
    }
    if (own_mail && status_says_read(slot)) return RC_NOT_SELECTED;

    message_files m;
    result_code code = open_files(&m);
    if (code != RC_OK) return code;
    send_read_command(number);
    code = receive_message(&m, number);
    if (code != RC_LINE) return code;
    code = finish_files(&m);
    if (code == RC_OK && !option(OPT_N)) code = store_message(number);
    if (own_mail) note_own_mail(code == RC_OK && !option(OPT_N));
    if (code != RC_OK) return code;  // the line stays unmarked: read again next run
    slot[0] = '%';
    total_bytes += m.bytes;
    return RC_OK;
}

result_code save_unmatched(const char* line) {
    plat_file f = plat_append(unmatched_file, PLAT_TEXT);
    if (f == PLAT_NO_FILE) return RC_UNMATCHED_OPEN;
    bool written = write_all(f, line);
    bool closed = plat_close(f) == 0;
    return written && closed ? RC_OK : RC_UNMATCHED_OPEN;
}

namespace {

// mail_dir, '/', the message number; false when it does not fit.
bool message_path(uint16_t msg_number, char* path, size_t size) {
    int n = std::snprintf(path, size, "%s/%u", mail_dir, static_cast<unsigned>(msg_number));
    return n > 0 && static_cast<size_t>(n) < size;
}

// Copies the temporary file to the end of `dest`.  0, 20 (a write to the
// destination failed) or 23 (the temporary could not be read).
result_code copy_temp(plat_file dest) {
    plat_file temp = plat_open_read(temp_file);
    if (temp == PLAT_NO_FILE) return RC_TEMP_OPEN;
    char buf[512];
    result_code code = RC_OK;
    for (;;) {
        long n = plat_read(temp, buf, sizeof buf);
        if (n < 0) code = RC_TEMP_OPEN;
        if (n <= 0) break;
        if (plat_write(dest, buf, n) != 0) {
            code = RC_MBX_OPEN;
            break;
        }
    }
    plat_close(temp);  // only read: nothing to lose
    return code;
}

// Appends the temporary file as one record; a record that cannot be
// written whole is cut off again, so the file holds whole records only.
result_code store_in_mbx() {
    plat_file mbx = plat_append(mbx_file, PLAT_BINARY);
    if (mbx == PLAT_NO_FILE) return RC_MBX_OPEN;
    long size_before = plat_size(mbx);
    if (size_before < 0) {
        plat_close(mbx);
        return RC_MBX_OPEN;
    }
    result_code code = copy_temp(mbx);
    if (plat_close(mbx) != 0 && code == RC_OK) code = RC_MBX_OPEN;
    if (code != RC_OK) plat_truncate(mbx_file, size_before);
    return code;
}

// A message file that cannot be written whole is removed again.
result_code store_in_own_file(uint16_t msg_number) {
    plat_file dest = open_message_file(msg_number);
    if (dest == PLAT_NO_FILE) return RC_MBX_OPEN;
    result_code code = copy_temp(dest);
    if (plat_close(dest) != 0 && code == RC_OK) code = RC_MBX_OPEN;
    if (code != RC_OK) {
        char path[512];
        if (message_path(msg_number, path, sizeof path)) plat_remove(path);
    }
    return code;
}

}  // namespace

plat_file open_message_file(uint16_t msg_number) {
    char path[512];
    if (!message_path(msg_number, path, sizeof path)) return PLAT_NO_FILE;
    return plat_create(path, PLAT_BINARY);
}

result_code store_message(uint16_t msg_number) {
    return option(OPT_X) ? store_in_mbx() : store_in_own_file(msg_number);
}
