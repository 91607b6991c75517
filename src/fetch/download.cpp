#include "fetch/download.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fetch/answer.h"
#include "fetch/deliver.h"
#include "fetch/select.h"
#include "fetch/store.h"
#include "config/cmdline.h"
#include "config/config.h"
#include "config/texts.h"
#include "kinds/jnos.h"
#include "kinds/kind.h"
#include "link/greeting.h"
#include "list/state.h"
#include "list/stored.h"
#include "serial/driver.h"
#include "serial/receiver.h"

download_totals totals;

namespace {

bool option(uint16_t bit) { return (cmdline.option_flags & bit) != 0; }

// The status column of an own-mail line: a 'Y' from there up to the next
// blank says the message was read already.
bool status_says_read(const char* line) {
    size_t len = std::strlen(line);
    for (size_t p = columns_of_line(line).status; p < len && line[p] != ' '; ++p) {
        if (line[p] == 'Y') return true;
    }
    return false;
}

void send_read_command(uint32_t number) {
    char command[sizeof settings.read_cmd + 16];
    std::snprintf(command, sizeof command, "%s %lu", settings.read_cmd, static_cast<unsigned long>(number));
    ++totals.msg_counter;
    char console[sizeof command + 32];
    int n = std::snprintf(console, sizeof console, "%s : (%d/%d)\n", command, totals.msg_counter, settings.read_limit);
    plat_console_write(console, static_cast<size_t>(n));
    std::strcat(command, "\n");
    send_text(command, 0);
}

// Counts the outcome of an own-mail message towards the "KM" decision.
void note_own_mail(bool stored) {
    if (stored)
        ++totals.own_mail_count;
    else
        ++totals.own_mail_failed;
}

// The BBS said it has no such message: its answer is stored as the
// message, but the console and the end of the run count it as not found.
void note_not_found(uint32_t number) {
    ++totals.not_found_count;
    char text[96];
    int n = std::snprintf(text, sizeof text, console_text(TXT_NOT_FOUND), static_cast<unsigned long>(number));
    if (n > 0) plat_console_write(text, std::strlen(text));
}

// A message that the record of what was stored holds: the line is marked
// and the message counts as stored, but nothing is written again.
result_code pass_stored_message(char* slot, uint32_t number, bool own_mail) {
    char text[160];
    int n = std::snprintf(text, sizeof text, console_text(TXT_ALREADY_STORED), static_cast<unsigned long>(number));
    if (n > 0) plat_console_write(text, std::strlen(text));
    if (own_mail) note_own_mail(true);
    clear_blocked(number);
    slot[0] = '%';
    return RC_OK;
}

// Where numbers hold for one session, a message killed by another between
// the list and the read renumbers the area: a read then answers for
// another message than its list line shows, or for none.  A message read
// in an earlier run and never stored may then stand under a number this
// run took for another, and KM would kill it unstored: the run sends no KM
// (the next one lists afresh).
bool read_brought_another(const message_files& m, const char* slot) {
    return this_kind().numbers_for_one_session && this_kind().form == HEADER_JNOS && !m.not_found &&
           !jnos_read_is_listed(slot, m.header_from, m.header_subject);
}

// The message read is another than its list line's, or none: the line's
// own message was not read, and the line stays open (not read again in
// this run, offered again in the next, whose list from the area's mark
// finds it where it went).
result_code keep_line_open(char* slot) {
    totals.undelivered_slots.push_back(slot);
    return RC_OK;
}

// A read the BBS answered with words the program does not know: its line
// stays open for the next run (and is not read again in this one), the
// console and standard error say so with the BBS's words, own mail counts as
// not stored (no KM), and the run ends as a failure.
result_code leave_refused_read(char* slot, uint32_t number, bool own_mail, const std::string& answer) {
    ++lists.refused_lines;
    totals.undelivered_slots.push_back(slot);
    if (own_mail) note_own_mail(false);
    char text[200];
    int n = std::snprintf(text, sizeof text, console_text(TXT_READ_REFUSED), static_cast<unsigned long>(number));
    if (n > 0) plat_console_write(text, std::strlen(text));
    char line[400];
    std::snprintf(line, sizeof line, "boxget: message %lu not read: the BBS answered \"%.300s\"",
                  static_cast<unsigned long>(number), answer.empty() ? "" : answer.c_str());
    plat_error(line);
    return RC_READ_REFUSED;
}

}  // namespace

result_code download_message(char* slot, char mode) {
    for (const char* open_slot : totals.undelivered_slots)
        if (open_slot == slot) return RC_NOT_DELIVERED;
    receiver.timer_start = plat_time_seconds();
    const line_selection found = select_line(slot, mode);
    const uint32_t number = found.number;
    const bool own_mail = found.own_mail;
    if (number == 0) {
        if (!found.skipped && option(OPT_U) && mode == 'R' && save_unmatched(slot) != RC_OK) return RC_UNMATCHED_OPEN;
        return RC_NOT_SELECTED;
    }
    const std::string call = stored_call();
    // Own mail the BBS has sent already is read again unless it was stored:
    // a run killed in between would otherwise leave it to KM.
    if (own_mail && status_says_read(slot) && stored_holds_number(call.c_str(), number)) {
        note_own_mail(true);
        slot[0] = '%';
        return RC_NOT_SELECTED;
    }

    message_files m;
    m.list_line = slot;
    m.failure_texts_off = is_blocked(number);
    result_code code = open_files(&m);
    if (code != RC_OK) return code;
    char awaited[40];
    std::snprintf(awaited, sizeof awaited, "message %lu", static_cast<unsigned long>(number));
    set_awaiting(awaited);
    send_read_command(number);
    code = receive_message(&m, number);
    // A reply without end would end every run here: it is not read again.
    if (code == RC_SIZE_LIMIT) slot[0] = '%';
    if (code != RC_LINE) return code;
    code = finish_files(&m, number);
    if (code == RC_READ_REFUSED) return leave_refused_read(slot, number, own_mail, m.answer);
    if (code == RC_OK && m.not_found) note_not_found(number);
    bool storing = !option(OPT_N);
    // Where numbers hold for one session only, the record is keyed by what
    // names the message for good: its Message-Id, else the sum of its text.
    const bool session_numbers = this_kind().numbers_for_one_session;
    const bool another = code == RC_OK && read_brought_another(m, slot);
    if (code == RC_OK && (another || (session_numbers && m.not_found))) note_own_mail(false);
    const uint32_t record_number = session_numbers ? 0 : number;
    bool held = session_numbers && m.message_id[0] != '\0'
                    ? stored_holds_key(m.message_id)
                    : stored_holds_message(call.c_str(), record_number, m.bid, m.sum.result());
    if (code == RC_OK && storing && held)
        return another ? keep_line_open(slot) : pass_stored_message(slot, number, own_mail);
    // There, a number the BBS does not have means the area moved since the
    // list (a message killed in between): the list line may name a message
    // read under another number, so no record is made from it, and it may
    // name one that moved down, so the line stays open.
    if (code == RC_OK && session_numbers && m.not_found) return keep_line_open(slot);
    delivery mail;
    if (code == RC_OK && storing)
        code = mail_way() ? deliver_message(slot, number, m.text_start, &mail) : store_message(number);
    if (code == RC_OK && mail.before)
        return another ? keep_line_open(slot) : pass_stored_message(slot, number, own_mail);
    if (own_mail) note_own_mail(code == RC_OK && storing);
    if (code == RC_NOT_DELIVERED) {
        ++lists.undelivered_lines;
        totals.undelivered_slots.push_back(slot);
    }
    if (code != RC_OK) return code;  // the line stays unmarked: read again next run
    // Not being able to write the record costs at most a second copy of
    // this message later, never the message.
    const char* key = m.message_id[0] != '\0'   ? m.message_id
                      : mail.message_id.empty() ? nullptr
                                                : mail.message_id.c_str();
    if (storing) stored_add(call.c_str(), record_number, m.bid, m.sum.result(), key);
    clear_blocked(number);
    totals.total_bytes += m.bytes;
    if (another) return keep_line_open(slot);
    slot[0] = '%';
    return RC_OK;
}

void clear_undelivered() {
    totals.undelivered_slots.clear();
    lists.refused_lines = 0;
    lists.undelivered_lines = 0;
}
