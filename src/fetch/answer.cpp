#include "fetch/answer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fetch/deliver.h"
#include "fetch/mbx_header.h"
#include "config/cmdline.h"
#include "config/config.h"
#include "kinds/bpq.h"
#include "kinds/fbb.h"
#include "kinds/jnos.h"
#include "link/greeting.h"
#include "list/state.h"
#include "serial/prompt.h"

namespace {

bool option(uint16_t bit) { return (cmdline.option_flags & bit) != 0; }

bool write_all(plat_file f, const char* text, size_t len) { return plat_write(f, text, static_cast<long>(len)) == 0; }

bool write_all(plat_file f, const char* text) { return write_all(f, text, std::strlen(text)); }

// Each notes the file and the platform's reason, then gives the code.
result_code temp_failed(const char* doing) { return file_failed(RC_TEMP_OPEN, settings.temp_file, doing); }
result_code temp_write_failed() { return temp_failed("write the temporary file"); }
result_code capture_failed(const char* doing) { return file_failed(RC_CAPTURE_OPEN, settings.capture_file, doing); }

// Closes what is open; false when a close failed.  Both are always closed.
bool close_files(message_files* m) {
    bool ok = true;
    if (m->capture != PLAT_NO_FILE && plat_close(m->capture) != 0) ok = false;
    if (m->temp != PLAT_NO_FILE && plat_close(m->temp) != 0) ok = false;
    m->capture = m->temp = PLAT_NO_FILE;
    return ok;
}

// Closes both after a failure of the temporary (RC_TEMP_OPEN) or the capture
// file (RC_CAPTURE_OPEN) and returns that code.
result_code fail_message(message_files* m, result_code code) {
    close_files(m);
    return code;
}

bool rx_starts(const char* text) { return std::strncmp(rx_text(), text, std::strlen(text)) == 0; }

bool rx_is_blank() { return std::strcmp(rx_text(), "\n") == 0; }

result_code flush_held_blank(message_files* m) {
    for (; m->held_blanks > 0; --m->held_blanks) {
        if (!write_all(m->temp, "\r\n")) return temp_write_failed();
        m->bytes += 2;
        m->sum.add("\r\n", 2);
    }
    return RC_OK;
}

// FBB 7 shows this note before a text it has sent before; it is no part of
// the message, so the sum that tells a message read again leaves it out.
bool is_read_note() { return rx_starts("(This message has been read"); }

// A text item into the temporary file as received, a complete line with
// CR LF.
result_code store_item(message_files* m, bool complete) {
    result_code code = flush_held_blank(m);
    if (code != RC_OK) return code;
    if (complete) line_to_crlf();
    bool starts_record_end = option(OPT_X) && m->line_start && ends_mbx_record(rx_text(), std::strlen(rx_text()));
    m->line_start = complete;
    if (starts_record_end) {
        if (!write_all(m->temp, " ")) return temp_write_failed();
        m->bytes += 1;
        m->sum.add(" ", 1);
    }
    if (!write_all(m->temp, rx_text())) return temp_write_failed();
    m->bytes += receiver.rx_len + 1;
    if (!is_read_note()) m->sum.add(rx_text(), std::strlen(rx_text()));
    return RC_OK;
}

// The answer of a BBS that does not have the message (any more), in place
// of the message, as the kind words it (kinds/).
// A line kept for the header (CR LF already at its end) into the text.
result_code store_text(message_files* m, const std::string& line) {
    result_code code = flush_held_blank(m);
    if (code != RC_OK) return code;
    if (option(OPT_X) && ends_mbx_record(line.data(), line.size())) {
        if (!write_all(m->temp, " ")) return temp_write_failed();
        m->bytes += 1;
        m->sum.add(" ", 1);
    }
    if (!write_all(m->temp, line.data(), line.size())) return temp_write_failed();
    m->bytes += static_cast<int32_t>(line.size());
    m->sum.add(line.data(), line.size());
    return RC_OK;
}

// Where the text begins once the header is done, as the kind frames it.
void text_begins(message_files* m) {
    m->header_state = 0;
    m->text_start = plat_tell(m->temp);
    if (header_in_fbb7_layout()) m->part = TEXT_FBB7_LEAD;
    if (this_kind().form == HEADER_BPQ) m->part = TEXT_BPQ_LEAD;
    if (this_kind().form == HEADER_JNOS) m->part = TEXT_JNOS;
}

// A header that does not end as the kind's does (a key line missing or
// spelt otherwise) is given up at a blank line or at the end of the answer:
// the record gets its header from the list line, and every line taken for
// the header is kept as text, so nothing the BBS sent is lost.
result_code give_up_header(message_files* m, uint32_t number) {
    if (plat_truncate(settings.temp_file, 0) != 0 || plat_seek(m->temp, 0) != 0 ||
        header_from_list_line(m->list_line, number, m->temp) != 0)
        return temp_write_failed();
    text_begins(m);
    std::vector<std::string> lines;
    lines.swap(m->header_lines);
    for (const std::string& line : lines) {
        result_code code = store_text(m, line);
        if (code != RC_OK) return code;
    }
    return RC_OK;
}

bool is_not_found_reply(uint32_t number) { return this_kind().is_not_found(rx_text(), number); }

// The header conversion takes the item.  A not-found answer in place of the
// header gets a header made from the list line and is the record's text, so
// that the MBX file holds a whole record and the reason; the BBS's lines
// after it are not stored.
result_code convert_item(message_files* m, uint32_t number, bool complete) {
    if (m->header_state == 1 && m->not_found) {
        if (header_from_list_line(m->list_line, number, m->temp) != 0) return temp_write_failed();
        m->header_state = 0;
        m->text_start = plat_tell(m->temp);
        if (complete) m->part = TEXT_OVER;
        return store_item(m, complete);
    }
    // The converter takes a header line whole, however long (a subject of
    // hundreds of characters is the subject, none of it text).
    m->header_line += rx_text();
    if (!complete) return RC_OK;
    m->header_state = convert_header(m->header_state, number, m->temp, m->list_line, &m->header_line);
    bool blank = m->header_line == "\n";
    if (!blank) m->header_lines.push_back(m->header_line.substr(0, m->header_line.size() - 1) + "\r\n");
    m->header_line.clear();
    if (m->header_state < 0) return temp_write_failed();
    if (m->header_state == 0) {
        m->header_lines.clear();
        text_begins(m);
    } else if (blank && header_recognised()) {
        return give_up_header(m, number);  // the blank line ends the header
    } else if (blank) {
        m->header_lines.push_back("\r\n");
    }
    return RC_OK;
}

// The lines FBB 7 shows before the text; true when rx_line is one of them.
bool fbb7_lead_line(message_files* m) {
    if (m->part == TEXT_FBB7_LEAD) {
        if (rx_is_blank()) return true;
        if (is_read_note()) {
            m->part = TEXT_FBB7_NOTED;
            return true;
        }
    } else if (m->part == TEXT_FBB7_NOTED) {
        m->part = TEXT_FBB7;
        return rx_is_blank();
    }
    return false;
}

// FBB 7 frames the text: blank lines and its note before it, a blank line
// and the trailer line after it, then more lines of its own; none of that is
// stored.  A blank line of the text is held back until the next line shows
// whether it opens the trailer.
result_code fbb7_item(message_files* m, uint32_t number, bool complete) {
    if (complete && fbb7_lead_line(m)) return RC_OK;
    m->part = TEXT_FBB7;
    if (!complete) return store_item(m, false);
    if (is_fbb7_trailer(rx_text(), number)) {
        m->held_blanks = 0;
        m->part = TEXT_OVER;
        return RC_OK;
    }
    if (!rx_is_blank()) return store_item(m, true);
    result_code code = flush_held_blank(m);
    m->held_blanks = 1;
    return code;
}

// BPQMail frames the text: a blank line after the header, one or two blank
// lines and its "[End of Message" line after the text; none of that is
// stored.  Blank lines of the text are held back until the next line shows
// whether they open the trailer.
result_code bpq_item(message_files* m, uint32_t number, bool complete) {
    bool lead = m->part == TEXT_BPQ_LEAD;
    m->part = TEXT_BPQ;
    if (!complete) return store_item(m, false);
    if (lead && rx_is_blank()) return RC_OK;
    if (is_bpq_trailer(rx_text(), number)) {
        m->held_blanks = 0;
        m->part = TEXT_OVER;
        return RC_OK;
    }
    if (!rx_is_blank()) return store_item(m, true);
    ++m->held_blanks;
    return RC_OK;
}

// A line like the prompt's first one, held, into the file after the blank
// lines held before it.
result_code flush_held_head(message_files* m) {
    result_code code = flush_held_blank(m);
    if (code != RC_OK || m->held_head[0] == '\0') return code;
    size_t len = strnlen(m->held_head, sizeof m->held_head);
    if (len > 0 && m->held_head[len - 1] == '\n') --len;
    if (!write_all(m->temp, m->held_head, len) || !write_all(m->temp, "\r\n")) return RC_TEMP_OPEN;
    m->bytes += static_cast<int32_t>(len + 2);
    m->sum.add(m->held_head, len);
    m->sum.add("\r\n", 2);
    m->held_head[0] = '\0';
    return RC_OK;
}

// JNOS sends no line after the text: a blank line of its own and the
// prompt follow it, and the prompt's first line ("Area: n0tst Current msg#
// 1.") may also be a line of the text.  Blank lines and such a line are
// held until the next line shows whether the prompt has begun; only the
// prompt's second line, with the line like its first before it, ends the
// message (receive_message), and then the held line and the last blank
// line are the BBS's own.  In expert mode the prompt is one line, which
// ends the message right after the blank line: only that line is held.
result_code jnos_item(message_files* m, bool complete) {
    if (!complete) {
        result_code code = flush_held_head(m);
        return code != RC_OK ? code : store_item(m, false);
    }
    bool blank = rx_is_blank();
    bool head = !prompt_is_one_line() && jnos_is_prompt_head(rx_text());
    if ((blank || head) && m->held_head[0] != '\0') {
        result_code code = flush_held_head(m);
        if (code != RC_OK) return code;
    }
    if (blank) {
        ++m->held_blanks;
        return RC_OK;
    }
    if (head) {
        std::snprintf(m->held_head, sizeof m->held_head, "%s", rx_text());
        return RC_OK;
    }
    result_code code = flush_held_head(m);
    return code != RC_OK ? code : store_item(m, true);
}

// At the prompt: the held line was its first line, and the last blank line
// JNOS's own.
void drop_jnos_tail(message_files* m) {
    if (m->part != TEXT_JNOS) return;
    m->held_head[0] = '\0';
    if (m->held_blanks > 0) --m->held_blanks;
}

// One received item (a piece of a cut line, or a complete line) into the
// capture file as received, and into the temporary file: through the header
// conversion while it runs, else as text.
result_code write_item(message_files* m, uint32_t number, bool complete) {
    // Only the first line of the answer can say that there is no such message.
    if (m->items_seen++ == 0 && complete && is_not_found_reply(number)) m->not_found = true;
    if (m->capture != PLAT_NO_FILE && !write_all(m->capture, rx_text()))
        return capture_failed("write the capture file");
    if (m->temp == PLAT_NO_FILE || m->part == TEXT_OVER) return RC_OK;
    if (m->header_state != 0) return convert_item(m, number, complete);
    if (m->part == TEXT_BPQ_LEAD || m->part == TEXT_BPQ) return bpq_item(m, number, complete);
    if (m->part == TEXT_JNOS) return jnos_item(m, complete);
    if (m->part != TEXT_PLAIN) return fbb7_item(m, number, complete);
    return store_item(m, complete);
}

}  // namespace

result_code open_files(message_files* m) {
    // A mail is made from the converted header as the MBX record is.
    m->header_state = (option(OPT_X) || mail_way()) && !option(OPT_N) ? 1 : 0;
    if (this_kind().form == HEADER_JNOS) m->part = TEXT_JNOS;  // also before the header ends
    if (!option(OPT_N)) {
        m->temp = plat_create(settings.temp_file, PLAT_BINARY);
        if (m->temp == PLAT_NO_FILE) return temp_failed("make the temporary file");
    }
    if (option(OPT_A)) {
        m->capture = plat_append(settings.capture_file, PLAT_TEXT);
        if (m->capture == PLAT_NO_FILE) return fail_message(m, capture_failed("open the capture file"));
    }
    return RC_OK;
}

namespace {

// Escape or a failure text: the message is abandoned, nothing is stored.
result_code abort_message(message_files* m) {
    if (m->capture != PLAT_NO_FILE) write_all(m->capture, "\n/ex\n");
    close_files(m);
    return RC_ESCAPE;
}

// The prompt came while the header was still being converted.  An answer
// in which no line of the kind's header came is no message but words of the
// BBS the program does not know (a refusal: "Sorry, message N is being
// forwarded, try again later."): RC_READ_REFUSED, nothing is stored.
// Otherwise the header is given up and the lines are the text.
result_code end_of_open_header(message_files* m, uint32_t number) {
    if (!m->header_line.empty()) {  // a last line without its line end
        m->header_lines.push_back(m->header_line + "\r\n");
        m->header_line.clear();
    }
    if (!header_recognised()) {
        m->answer.clear();
        for (const std::string& line : m->header_lines) m->answer += line.substr(0, line.size() - 2) + " ";
        while (!m->answer.empty() && m->answer.back() == ' ') m->answer.pop_back();
        return RC_READ_REFUSED;
    }
    return give_up_header(m, number);
}

}  // namespace

// The prompt came back: trailers, then the files are closed.
result_code finish_files(message_files* m, uint32_t number) {
    if (m->capture != PLAT_NO_FILE && !write_all(m->capture, "/ex\n"))
        return fail_message(m, capture_failed("write the capture file"));
    if (m->temp != PLAT_NO_FILE && m->header_state != 0) {
        result_code code = end_of_open_header(m, number);
        if (code != RC_OK) return fail_message(m, code);
    }
    if (m->temp != PLAT_NO_FILE && flush_held_blank(m) != RC_OK) return fail_message(m, RC_TEMP_OPEN);
    if (m->temp != PLAT_NO_FILE && option(OPT_X) && !write_all(m->temp, "/ex\r\n"))
        return fail_message(m, temp_write_failed());
    if (m->capture != PLAT_NO_FILE && plat_close(m->capture) != 0) {
        m->capture = PLAT_NO_FILE;
        return fail_message(m, capture_failed("write the capture file"));
    }
    m->capture = PLAT_NO_FILE;
    bool temp_closed = m->temp == PLAT_NO_FILE || plat_close(m->temp) == 0;
    m->temp = PLAT_NO_FILE;
    if (!temp_closed) return temp_write_failed();
    return RC_OK;
}

namespace {

// The header line that names the bulletin ID, as the kind has it ("Bid   :"
// on an FBB, "Bid:" on a BPQ).  Only the first lines of a message are
// looked at, so a text that quotes a header does not give its BID.
constexpr int BID_LINES = 12;

// JNOS's "Message-Id:", which names the message for good, is looked for
// in its header only, which a blank line ends (with "V" a forwarded
// message has a "Received:" line for every hop before it); a header that
// never ends is given up after this many lines.
constexpr int MAIL_HEADER_LINES = 200;

void note_bid(message_files* m) {
    if (m->lines_seen > BID_LINES) return;
    const char* (*bid_of_line)(const char*) = this_kind().bid_of_line;
    const char* p = bid_of_line != nullptr && m->bid[0] == '\0' ? bid_of_line(rx_text()) : nullptr;
    if (p == nullptr) return;
    while (*p == ' ') ++p;
    size_t len = std::strcspn(p, " \r\n");
    if (len == 0 || len > STORED_BID_MAX) return;
    std::memcpy(m->bid, p, len);
    m->bid[len] = '\0';
}

// The value of a header line that begins with `key`, without its line end
// and at most HEADER_VALUE_MAX long, into *value.  The receiver may have
// cut the line: `first_piece` is its first piece (rx_text() when it came
// whole).
constexpr size_t HEADER_VALUE_MAX = 256;

void note_header_value(const char* first_piece, const char* key, std::string* value) {
    size_t key_len = std::strlen(key);
    if (!value->empty() || std::strncmp(first_piece, key, key_len) != 0) return;
    const char* p = first_piece + key_len;
    *value = std::string(p, strnlen(p, HEADER_VALUE_MAX));
    value->erase(std::min(value->size(), value->find_first_of("\r\n")));
}

void note_message_id(message_files* m) {
    if (this_kind().form != HEADER_JNOS || m->headers_over || m->lines_seen > MAIL_HEADER_LINES) return;
    if (rx_is_blank() && m->lines_seen > 1) m->headers_over = true;
    if (m->message_id[0] == '\0') jnos_message_id(rx_text(), m->message_id, sizeof m->message_id);
    const char* first_piece = m->first_piece.empty() ? rx_text() : m->first_piece.c_str();
    note_header_value(first_piece, "From: ", &m->header_from);
    note_header_value(first_piece, "Subject: ", &m->header_subject);
}

// What the header lines name: the BID, the Message-Id.
void note_header_line(message_files* m) {
    ++m->lines_seen;
    note_bid(m);
    note_message_id(m);
    m->first_piece.clear();
}

// JNOS's prompt ends a message only where JNOS puts it: the two-line form
// right after a line like its first, the one line of expert mode right
// after JNOS's blank line and naming the message read as the current one
// ("V 3" ends with "Area: n0tst (#3) >"), so that a text line like it is
// text unless it also stands after a blank line, names this message and
// the line then falls silent.  After an answer that is no message
// ("Invalid Message number 4") it ends the answer as it comes.
bool jnos_prompt_in_place(const message_files* m, uint32_t number) {
    if (!prompt_is_one_line()) return m->after_prompt_head;
    if (!m->opened_as_message) return true;
    uint32_t current = 0;
    return m->after_blank && jnos_one_line_prompt(rx_text(), &current) && current == number;
}

bool prompt_reached(message_files* m, uint32_t number) {
    if (!match_prompt()) return false;
    return this_kind().form != HEADER_JNOS || jnos_prompt_in_place(m, number);
}

// A reply that grows past this is no message but a BBS (or a line) that
// never stops sending; no real text comes near it.
constexpr int32_t MESSAGE_SIZE_MAX = 8 * 1024 * 1024;

bool reply_too_long(message_files* m) {
    m->received += receiver.rx_len;
    return m->received > MESSAGE_SIZE_MAX;
}

}  // namespace

// A message whose own lines hold a failure text ("*** DISCONNECTED" in a
// bulletin that quotes a TNC log) ends the run as a lost link does.  The
// control record remembers it until it is stored: later runs read it with
// the failure texts not applied, so that only a real loss of the link (the
// receive time-out, then the link-state query of the disconnection) ends
// them there, and the message holds collection up for one run at most.
// Passing it over would be no safer: independent faults in two runs in a
// row would then lose a message that has nothing wrong with it.
bool is_blocked(uint32_t number) { return number != 0 && lists.control_record.blocked_number == number; }

namespace {

void note_blocked(uint32_t number) { lists.control_record.blocked_number = number; }

}  // namespace

void clear_blocked(uint32_t number) {
    if (is_blocked(number)) lists.control_record.blocked_number = 0;
}

namespace {

// The header's first line of a message from a BBS that ends its messages
// with a line of its own: FBB 7's "From        :", BPQ's "From:".
bool opens_framed_message() {
    const char* head = this_kind().framed_head;
    return head != nullptr && rx_starts(head);
}

// Follows the answer to its end line.  Any other first line (a "no such
// message" answer) leaves the answer to the settle test, and so does a
// message that ended the last run (below).
void follow_answer(message_files* m, uint32_t number) {
    if (m->lines_seen == 0) m->end_awaited = opens_framed_message() && !m->failure_texts_off;
    if (!m->end_awaited || m->end_seen) return;
    m->end_seen = this_kind().is_message_end(rx_text(), number);
}

// The BBS waits for the next command.  Before the end line of a framed
// message a line that looks like the prompt is text; after it the prompt
// needs no settle.
bool prompt_came(message_files* m, uint32_t number) {
    if (m->end_seen) return match_prompt_after_end() == 1;
    if (!m->end_awaited) return prompt_reached(m, number);
    if (is_prompt_text(rx_text())) m->prompt_in_text = true;
    return false;
}

// A framed message whose end line never came after a line like the prompt
// ends the run in the time-out.  Should the BBS have sent no end line at
// all, the message would end every run there: the control record
// remembers it, and the next run reads it as a message of a BBS without
// end lines, whose prompt the settle test finds.
result_code message_timed_out(message_files* m, uint32_t number) {
    if (m->end_awaited && !m->end_seen && m->prompt_in_text) note_blocked(number);
    return fail_message(m, RC_TIMEOUT);
}

}  // namespace

// Lines up to the prompt.  RC_LINE when the prompt came, else the code that
// ends the message: RC_SIZE_LIMIT for a reply past MESSAGE_SIZE_MAX.
result_code receive_message(message_files* m, uint32_t number) {
    for (;;) {
        int16_t got = receive_line(0, 1);
        while (got == RC_CUT) {
            if (reply_too_long(m)) return fail_message(m, RC_SIZE_LIMIT);
            if (m->first_piece.empty()) m->first_piece = rx_text();
            result_code code = write_item(m, number, false);
            if (code != RC_OK) return fail_message(m, code);
            got = receive_line(0, 1);
        }
        if (got == RC_ESCAPE) return abort_message(m);
        if (got == RC_TIMEOUT) return message_timed_out(m, number);
        if (!m->failure_texts_off && classify_failure() != 0) {
            note_blocked(number);
            return abort_message(m);
        }
        if (prompt_came(m, number)) {
            drop_jnos_tail(m);
            return RC_LINE;
        }
        m->after_prompt_head = jnos_is_prompt_head(rx_text());
        m->after_blank = rx_is_blank();
        if (m->lines_seen == 0) m->opened_as_message = jnos_opens_message(rx_text());
        if (reply_too_long(m)) return fail_message(m, RC_SIZE_LIMIT);
        follow_answer(m, number);
        note_header_line(m);
        result_code code = write_item(m, number, true);
        if (code != RC_OK) return fail_message(m, code);
    }
}
