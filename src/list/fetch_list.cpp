#include "list/fetch_list.h"

#include <cstdio>
#include <cstring>

#include "config/cmdline.h"
#include "config/config.h"
#include "config/texts.h"
#include "kinds/kind.h"
#include "link/greeting.h"
#include "list/msg_number.h"
#include "platform/platform.h"
#include "serial/driver.h"
#include "serial/prompt.h"
#include "serial/receiver.h"

namespace {

// "LL n" without a usable record (or afresh), else "L first last" (with
// the kind's gap between the numbers); the sums stop at the highest message
// number rather than wrap.  A BBS whose numbers hold for one session only
// gets "LM", all the user's own mail (a message read in a run that was cut
// short is read again), or the command given (plain "L" in a public area).
void send_list_command(bool afresh, const char* area_command) {
    const uint32_t count = static_cast<uint16_t>(settings.list_count);
    const uint32_t last = last_number();
    char command[40];
    if (area_command != nullptr)
        std::snprintf(command, sizeof command, "%s\n", area_command);
    else if (this_kind().numbers_for_one_session)
        std::snprintf(command, sizeof command, "LM\n");
    else if (lists.control_record.control_fresh == 1 || afresh)
        std::snprintf(command, sizeof command, "LL %lu\n", static_cast<unsigned long>(count));
    else
        std::snprintf(command, sizeof command, "L %lu%s%lu\n", static_cast<unsigned long>(clamped_sum(last, 1)),
                      this_kind().range_gap, static_cast<unsigned long>(clamped_sum(last, count)));
    send_text(command, 1);
}

// A list line cut at 80 columns, put together again: its first piece,
// which holds the number and the columns of the fields, and on a BPQ, whose
// lines pass 80 columns with a subject of more than 33 characters, the
// pieces after it too.
struct cut_line {
    char text[2 * sizeof receiver.rx_line];
    size_t len = 0;

    void add_piece() {
        size_t n = strnlen(rx_text(), sizeof receiver.rx_line);
        if (n > sizeof text - len) n = sizeof text - len;
        std::memcpy(text + len, receiver.rx_line, n);
        len += n;
    }
    // Into rx_line with a line feed, cut to the room of a list slot.
    void put_back() {
        if (len > 0 && text[len - 1] == '\n') --len;
        if (len > LIST_SLOT - 2) len = LIST_SLOT - 2;
        std::memcpy(receiver.rx_line, text, len);
        receiver.rx_line[len] = '\n';
        receiver.rx_line[len + 1] = '\0';
        receiver.rx_len = static_cast<int16_t>(len + 1);
    }
};

// The rest of a line cut at 80 columns, up to its end: RC_LINE with its
// last piece in rx_line, or RC_ESCAPE/RC_TIMEOUT; with `keep`, each piece
// is added to *line.
// While the rest is awaited a time-out gives one new period; a second one
// ends the list, so that a line that never ends cannot hold the run.
int16_t rest_of_line(cut_line* line, bool keep) {
    bool timed_out_once = false;
    for (;;) {
        int16_t got = receive_line(0, 1);
        if (keep && (got == RC_CUT || got == RC_LINE)) line->add_piece();
        if (got == RC_LINE || got == RC_ESCAPE) return got;
        if (got == RC_TIMEOUT) {
            if (timed_out_once) return got;
            timed_out_once = true;
        }
    }
}

// A line, or 101/103.  Of a line cut at 80 columns the first piece is kept,
// with a line feed, and the pieces after it are dropped, except on a BPQ,
// where they are joined to it.  A failure text in the last piece is left in
// rx_line for the classifier, as a line of its own would be.
int16_t receive_list_line() {
    int16_t got = receive_line(0, 1);
    if (got != RC_CUT) return got;
    cut_line whole;
    whole.add_piece();
    got = rest_of_line(&whole, this_kind().joins_cut_list_lines);
    if (got != RC_LINE || classify_failure() != RC_OK) return got;
    whole.put_back();
    return RC_LINE;
}

// BPQMail numbers its messages up to its MaxMsgno and then from 1 again.
// Its greeting names the newest number ("Latest Message is N"); below the
// last number listed here, a range after that one would list nothing for
// ever.
bool numbers_wrapped() {
    return this_kind().greeting_names_latest && session.latest_seen != 0 && lists.control_record.control_fresh == 0 &&
           session.latest_number < last_number();
}

void say_numbers_wrapped() {
    const char* text = console_text(TXT_NUMBERS_WRAPPED);
    plat_console_write(text, std::strlen(text));
}

// After a wrap the newest message is the one the greeting named, wherever
// the BBS lists it.  A wrap counts only when the list bears it out (it shows
// a number at or below the greeting's); a list whose numbers all lie above
// it says that the greeting was wrong, and the run goes on from the highest
// number listed, or no later run would list anything again.
uint32_t number_after_wrap(uint32_t last, bool listed, bool confirmed, uint32_t highest) {
    if (!listed) {
        say_numbers_wrapped();
        return last;
    }
    if (confirmed) {
        say_numbers_wrapped();
        return session.latest_number;
    }
    char line[200];
    std::snprintf(line, sizeof line,
                  "boxget: the greeting's \"Latest Message is %lu\" is below every number listed; going on from %lu",
                  static_cast<unsigned long>(session.latest_number), static_cast<unsigned long>(highest));
    plat_error(line);
    return highest;
}

// Calls in a list that shows them in lower case are stored in upper case,
// as the rules and the other kinds write them: the To and From columns,
// up to the date.
void upper_case_calls(list_slot& slot) {
    const list_columns& col = this_kind().columns;
    for (size_t i = col.to; i < col.date && slot[i] != '\0'; ++i)
        if (slot[i] >= 'a' && slot[i] <= 'z') slot[i] = static_cast<char>(slot[i] - 'a' + 'A');
}

// A full list of a BBS that lists everything every run (JNOS: the whole
// own area, oldest first) makes room for a line some pass would read by
// giving up the first line no pass would read: otherwise mail that no
// rule reads, which is never killed, would keep every newer line out once
// it fills the list.  False when there is no such line.
bool make_room_for(const list_slot& line) {
    bool (*wanted)(const char*) = lists.line_wanted;
    if (!this_kind().numbers_for_one_session || wanted == nullptr || !wanted(line)) return false;
    uint16_t count = lists.control_record.new_count;
    for (uint16_t i = 0; i < count; ++i) {
        if (wanted(lists.new_list[i])) continue;
        std::memmove(lists.new_list[i], lists.new_list[i + 1], (count - i - 1) * sizeof(list_slot));
        --lists.control_record.new_count;
        return true;
    }
    return false;
}

// Lines beyond the list_count slots of new_list are not stored (but see
// make_room_for); the list goes on to its prompt.
void store_list_line() {
    uint16_t capacity = settings.list_count > 0 ? static_cast<uint16_t>(settings.list_count) : 0;
    if (capacity == 0) return;
    list_slot line;
    size_t len = strnlen(rx_text(), LIST_SLOT - 1);
    std::memcpy(line, receiver.rx_line, len);
    line[len] = '\0';
    if (this_kind().calls_in_lower_case) upper_case_calls(line);
    if (lists.control_record.new_count >= capacity && !make_room_for(line)) return;
    std::memcpy(lists.new_list[lists.control_record.new_count++], line, sizeof line);
}

// The line the anchor names: everything listed before it is dropped, and
// it too when it was dealt with.  False when the line is to be stored.
bool drops_anchor_line(list_anchor* anchor, uint32_t number) {
    auto identity_of = this_kind().list_identity;
    if (anchor == nullptr || identity_of == nullptr || number > anchor->number) return false;
    char identity[256];
    if (!identity_of(rx_text(), identity, sizeof identity) || anchor->identity != identity) return false;
    anchor->found_at = number;
    lists.control_record.new_count = 0;
    return anchor->done;
}

bool is_notice_line() { return std::strncmp(rx_text(), "***", 3) == 0; }

// The whole answer when nothing is new (BPQMail's, FBB's): only notices
// and the prompt follow it.
bool is_empty_list_answer(bool lines_seen) {
    auto is_empty_list = this_kind().is_empty_list;
    return !lines_seen && is_empty_list != nullptr && is_empty_list(rx_text());
}

// A kind's header may name a layout of its own (FBB 7's "@Route"); a
// kind without header (BPQMail) or with columns of its own (JNOS) has its
// layout all the same.
uint8_t layout_without_header() { return this_kind().layout_without_header; }

uint8_t layout_of_header() {
    const kind_traits& kind = this_kind();
    if (kind.layout_of_header != nullptr) return kind.layout_of_header(rx_text());
    return kind.layout_without_header;
}

// The call after "C ", up to a blank or the end of connect_line (its line
// feed included when no blank follows), cut to the room of bbs_call; the
// loader compares the stored bytes the same way.
void store_bbs_call() {
    char* call = lists.control_record.bbs_call;
    std::memset(call, 0, sizeof lists.control_record.bbs_call);
    const char* from = settings.connect_line + 2;
    for (size_t i = 0; i < BBS_CALL_MAX && from[i] != '\0' && from[i] != ' '; ++i) call[i] = from[i];
}

}  // namespace

result_code fetch_list(const char* area_command, list_anchor* anchor) {
    // The lines left by the last run name numbers of another session.
    if (this_kind().numbers_for_one_session) lists.control_record.pending_count = 0;
    if (anchor != nullptr) anchor->found_at = 0;
    uint32_t last = last_number();
    const bool wrapped = numbers_wrapped();
    set_awaiting("the message list");
    send_list_command(wrapped, area_command);
    uint32_t highest = 0;            // the highest number listed
    bool wrap_confirmed = !wrapped;  // a number at or below the greeting's newest came
    lists.control_record.new_count = 0;
    bool first_line_seen = false;
    // The layout is this list's: an answer with neither header nor lines
    // leaves the one of the lines still pending from the last run.
    bool layout_seen = false;
    bool answer_over = false;  // the BBS said its last line: no settle for the prompt
    for (;;) {
        int16_t got = receive_list_line();
        if (got != RC_LINE) return got;
        result_code failure = classify_failure();
        if (failure != RC_OK) return failure;
        if ((answer_over ? match_prompt_after_end() : match_prompt()) == 1) break;
        if (is_empty_list_answer(first_line_seen)) {
            answer_over = true;
            continue;
        }
        uint32_t number = list_number();
        if (number != 0) {
            if (!first_line_seen) last = number;
            if (number > highest) highest = number;
            if (number <= session.latest_number) wrap_confirmed = true;
            first_line_seen = true;
            if (!layout_seen) {
                lists.control_record.list_layout = layout_without_header();
                layout_seen = true;
            }
            if (!drops_anchor_line(anchor, number)) store_list_line();
            continue;
        }
        if (is_list_header() == 1) {
            lists.control_record.list_layout = layout_of_header();
            layout_seen = true;
            continue;
        }
        if (is_notice_line()) continue;
        if (this_kind().answers_list_text) send_char('\n', 0);  // a lone carriage return, not echoed
    }
    if (wrapped) last = number_after_wrap(last, first_line_seen, wrap_confirmed, highest);
    set_last_number(last);
    if (lists.control_record.new_count == 0) return RC_NO_NEW;
    if (!this_kind().lists_oldest_first) reverse_new_list();
    if (cmdline.option_flags & OPT_L) {
        result_code code = append_msg_list();
        if (code != RC_OK) return code;
    }
    store_bbs_call();
    lists.control_record.last_bbs_type = session.bbs_type;
    return RC_OK;
}

uint32_t list_number() {
    const kind_traits& kind = this_kind();
    return kind.list_number != nullptr ? kind.list_number(rx_text()) : number_at_start(rx_text());
}

int is_list_header() { return this_kind().is_list_header(rx_text()) ? 1 : 0; }

void reverse_new_list() {
    list_slot held;
    for (int i = 0, j = lists.control_record.new_count - 1; i < j; ++i, --j) {
        std::memcpy(held, lists.new_list[i], sizeof held);
        std::memcpy(lists.new_list[i], lists.new_list[j], sizeof held);
        std::memcpy(lists.new_list[j], held, sizeof held);
    }
}

// Text mode: each line feed goes to the file as CR LF.  An empty line closes
// this run's list.  A failed write or close is reported like a failed open.
result_code append_msg_list() {
    plat_file f = plat_append(settings.Msg_list_file, PLAT_TEXT);
    if (f == PLAT_NO_FILE) return file_failed(RC_MSGLIST_OPEN, settings.Msg_list_file, "open the message-list file");
    bool written = true;
    for (uint16_t i = 0; i < lists.control_record.new_count && written; ++i)
        written = plat_write(f, lists.new_list[i], static_cast<long>(strnlen(lists.new_list[i], LIST_SLOT - 1))) == 0;
    if (written) written = plat_write(f, "\n", 1) == 0;
    if (!written) file_failed(RC_MSGLIST_OPEN, settings.Msg_list_file, "write the message-list file");
    bool closed = plat_close(f) == 0;
    if (written && !closed) file_failed(RC_MSGLIST_OPEN, settings.Msg_list_file, "write the message-list file");
    return written && closed ? RC_OK : RC_MSGLIST_OPEN;
}
