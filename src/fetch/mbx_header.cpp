#include "fetch/mbx_header.h"

#include <cstdio>
#include <cstring>

#include "fetch/select.h"

#include "config/config.h"
#include "link/greeting.h"
#include "list/fetch_list.h"
#include "serial/driver.h"
#include "serial/receiver.h"

namespace {

// A text built up to a fixed capacity; appends past it are cut, never
// written beyond the buffer.  The capacities below are chosen so that no
// line the receiver can return fills them.
template <size_t N>
struct bounded_text {
    char text[N];
    size_t len;

    void clear() {
        len = 0;
        text[0] = '\0';
    }
    void append(const char* s, size_t n) {
        size_t room = N - 1 - len;
        if (n > room) n = room;
        std::memcpy(text + len, s, n);
        len += n;
        text[len] = '\0';
    }
    void append(const char* s) { append(s, std::strlen(s)); }
};

// The "S" line under construction (FBB form), the sender (line form and
// FBB 7), FBB 7's recipient ("CALL" or "CALL@ROUTE") and bulletin ID, and
// whether the message came in FBB 7's layout; all live from one header line
// to the next of the same message.
bounded_text<512> s_line;
bounded_text<sizeof receiver.rx_line> sender;
bounded_text<sizeof receiver.rx_line> recipient;
bounded_text<sizeof receiver.rx_line> bid;
bool fbb7_layout;
header_facts facts;
const char* message_list_line;  // the list line of the message, when the caller gave it
// The header line being converted: the received line, or the pieces of a
// line longer than the receiver's 80 columns joined.
const char* header_line = "";
size_t header_line_len = 0;
// A line of the kind's header has been seen in the answer being converted.
bool header_seen = false;

struct token {
    const char* start;
    size_t len;
    bool found;
};

// Splits `text` from `*pos`: skips delimiters, takes the run of other
// characters and consumes the one delimiter that ends it.
struct splitter {
    const char* text;
    size_t len;
    size_t pos;

    token next(const char* delims) {
        while (pos < len && std::strchr(delims, text[pos]) != nullptr) ++pos;
        size_t start = pos;
        while (pos < len && std::strchr(delims, text[pos]) == nullptr) ++pos;
        token t{text + start, pos - start, pos > start};
        if (pos < len) ++pos;
        return t;
    }
};

constexpr const char* kBlank = " ";
constexpr const char* kBlankCrLf = " \r\n";

splitter line_splitter() { return splitter{header_line, header_line_len, 0}; }

std::string text_of(const token& t) { return t.found ? std::string(t.start, t.len) : std::string(); }

// A field of fixed width without the blanks that pad it.
std::string trimmed(const char* text, size_t len) {
    while (len > 0 && text[len - 1] == ' ') --len;
    while (len > 0 && *text == ' ') ++text, --len;
    return std::string(text, len);
}

// The rest of the line from `pos`, leading blanks and the line end left out.
std::string rest_of_line(const splitter& line) {
    size_t start = line.pos;
    while (start < line.len && line.text[start] == ' ') ++start;
    size_t end = start;
    while (end < line.len && line.text[end] != '\r' && line.text[end] != '\n') ++end;
    return trimmed(line.text + start, end - start);
}

bool token_is(const token& t, const char* word) {
    return t.found && t.len == std::strlen(word) && std::memcmp(t.start, word, t.len) == 0;
}

bool token_starts(const token& t, const char* prefix) {
    size_t n = std::strlen(prefix);
    return t.found && t.len >= n && std::memcmp(t.start, prefix, n) == 0;
}

bool write_text(plat_file temp, const char* text, size_t len) {
    return plat_write(temp, text, static_cast<long>(len)) == 0;
}

bool write_text(plat_file temp, const char* text) { return write_text(temp, text, std::strlen(text)); }

// A subject line that would read as the record's end gets a blank in front.
bool write_line(plat_file temp, const char* text, size_t len) {
    if (ends_mbx_record(text, len) && !write_text(temp, " ")) return false;
    return write_text(temp, text, len) && write_text(temp, "\r\n");
}

bool write_r_line(plat_file temp, const plat_date_time& when, uint32_t msg_number, const char* bbs, size_t bbs_len) {
    char name[sizeof settings.rline_bbs];
    if (bbs_len >= sizeof name) bbs_len = sizeof name - 1;
    std::memcpy(name, bbs, bbs_len);
    name[bbs_len] = '\0';
    char line[sizeof name + 64];
    int n = std::snprintf(line, sizeof line, "R:%02d%02d%02d/%02d%02di %lu@%6s [BOXGET V1.45 DUMMY]\r\n",
                          when.year_1900 % 100, when.month, when.day, when.hour, when.minute,
                          static_cast<unsigned long>(msg_number), name);
    if (n < 0) return false;
    return write_text(temp, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

token connect_line_call() {
    size_t connect_len = strnlen(settings.connect_line, sizeof settings.connect_line);
    splitter own{settings.connect_line, connect_len, connect_len < 2 ? connect_len : 2};
    return own.next("- \r\n");
}

// The "R:" line of the BBS connected to (its call without SSID, taken from
// connect_line after the command letter and its blank), then one for each
// word of rline_bbs.
bool write_r_lines(plat_file temp, uint32_t msg_number) {
    int16_t year, month, day, hour, minute;
    get_date_time(&year, &month, &day, &hour, &minute);
    plat_date_time when{year, month, day, hour, minute};

    token call = connect_line_call();
    if (!write_r_line(temp, when, msg_number, call.start, call.len)) return false;

    splitter more{settings.rline_bbs, strnlen(settings.rline_bbs, sizeof settings.rline_bbs), 0};
    for (token word = more.next(kBlank); word.found; word = more.next(kBlank)) {
        if (!write_r_line(temp, when, msg_number, word.start, word.len)) return false;
    }
    return true;
}

// ---- column form (MBX and MSYS with "RH"): one header line laid out like
// the list lines.

struct header_columns {
    size_t to, from, at, subject;
};

void append_column(const char* line, size_t len, size_t column, size_t width, std::string* fact) {
    if (column >= len) return;
    size_t n = len - column < width ? len - column : width;
    s_line.append(line + column, n);
    *fact = trimmed(line + column, n);
}

bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The line starts as a list line does: blanks, then a message number (not
// 0) ended by a blank.
bool starts_with_number(const char* line, size_t len) {
    size_t i = 0;
    while (i < len && line[i] == ' ') ++i;
    bool nonzero = false;
    size_t digits = i;
    for (; i < len && line[i] >= '0' && line[i] <= '9'; ++i) nonzero = nonzero || line[i] != '0';
    return nonzero && i > digits && i < len && line[i] == ' ';
}

int column_form(uint32_t msg_number, plat_file temp) {
    const char* line = header_line;
    size_t len = header_line_len;
    if (!starts_with_number(line, len)) return 1;  // the header line starts like a list line
    if (len > 0 && line[len - 1] == '\n') --len;   // the fields stop at the line end

    const size_t* at = this_kind().header_columns;
    header_columns col = {at[0], at[1], at[2], at[3]};
    s_line.append("S ");
    append_column(line, len, col.to, 6, &facts.to);
    if (col.at < len && ascii_alnum(line[col.at])) {
        s_line.append(" @ ");
        append_column(line, len, col.at, 6, &facts.at);
    }
    s_line.append(" < ");
    append_column(line, len, col.from, 6, &facts.from);
    s_line.append("\r\n");

    size_t subject_len = col.subject < len ? len - col.subject : 0;
    facts.subject = trimmed(line + (subject_len ? col.subject : 0), subject_len);
    bool ok = write_text(temp, s_line.text, s_line.len) &&
              write_line(temp, line + (subject_len ? col.subject : 0), subject_len) && write_r_lines(temp, msg_number);
    return ok ? 0 : -1;
}

// ---- FBB form: "To:", "@" and "From:" tokens, then "Bid   :", a dropped
// line, then "Subject :".

void fbb_addresses() {
    s_line.append("S ");
    splitter line = line_splitter();
    // The line end is a delimiter of the first token too: a line holding
    // one token alone must not carry its line feed into the "S" line.
    for (token t = line.next(kBlankCrLf); t.found; t = line.next(kBlankCrLf)) {
        bool address = token_starts(t, "To:") || token_starts(t, "@") || token_starts(t, "From:");
        header_seen = header_seen || address;
        if (token_starts(t, "To:")) {
            s_line.append(t.start + 3, t.len - 3);
            facts.to.assign(t.start + 3, t.len - 3);
        } else if (token_starts(t, "@")) {
            s_line.append(" @ ");
            s_line.append(t.start + 1, t.len - 1);
            facts.at.assign(t.start + 1, t.len - 1);
        } else if (token_starts(t, "From:")) {
            s_line.append(" < ");
            s_line.append(t.start + 5, t.len - 5);
            facts.from.assign(t.start + 5, t.len - 5);
            break;
        }
    }
}

int fbb_form(int state, uint32_t msg_number, plat_file temp) {
    if (state == 1) {
        fbb_addresses();
        return 2;
    }
    if (state == 3) return 4;

    splitter line = line_splitter();
    token key = line.next(":");
    if (state == 2) {
        if (!token_is(key, "Bid   ")) return 2;
        token bid = line.next(kBlankCrLf);
        if (bid.found) {
            s_line.append(" $");
            s_line.append(bid.start, bid.len);
            facts.bid = text_of(bid);
        }
        s_line.append("\r\n");
        return write_text(temp, s_line.text, s_line.len) ? 3 : -1;
    }
    if (!token_is(key, "Subject ")) return 4;
    facts.subject = rest_of_line(line);  // the record keeps one word, a mail the whole subject
    token subject = line.next(kBlankCrLf);
    bool ok = write_line(temp, subject.start, subject.len) && write_r_lines(temp, msg_number);
    return ok ? 0 : -1;
}

// "S TO @ AT < FROM" into s_line, the " @ " part only when there is an AT.
void append_addresses(const token& to, const token& at, const char* from, size_t from_len) {
    s_line.append("S ");
    s_line.append(to.start, to.len);
    if (at.found) {
        s_line.append(" @ ");
        s_line.append(at.start, at.len);
    }
    s_line.append(" < ");
    s_line.append(from, from_len);
}

// ---- FBB 7's layout: "From        : CALL" first, then among display-only
// lines "To          : CALL@ROUTE", "BID (MID)   : BID" and, last,
// "Subject     : TEXT".  The keys are twelve characters wide.

constexpr char kFbb7From[] = "From        :";
constexpr size_t kFbb7KeyLen = sizeof kFbb7From - 1;

bool line_starts(const char* key) {
    size_t len = std::strlen(key);
    return header_line_len >= len && std::memcmp(header_line, key, len) == 0;
}

// The value after the key, from its first non-blank character.
splitter fbb7_value() {
    splitter line = line_splitter();
    line.pos = line.len < kFbb7KeyLen ? line.len : kFbb7KeyLen;
    while (line.pos < line.len && line.text[line.pos] == ' ') ++line.pos;
    return line;
}

void append_token(bounded_text<sizeof receiver.rx_line>* to, const token& t) { to->append(t.start, t.len); }

// " $" and the bulletin ID when there is one, then the line end.
void end_s_line_with_bid() {
    if (bid.len > 0) {
        s_line.append(" $");
        s_line.append(bid.text, bid.len);
    }
    s_line.append("\r\n");
}

// "S CALL @ ROUTE < SENDER $BID" from the recipient given and the sender
// and BID held, and the same facts for a mail.
void held_s_line(const token& call, const token& route) {
    append_addresses(call, route, sender.text, sender.len);
    facts.to = text_of(call);
    facts.at = text_of(route);
    facts.from.assign(sender.text, sender.len);
    facts.bid.assign(bid.text, bid.len);
    end_s_line_with_bid();
}

// "S CALL @ ROUTE < SENDER $BID": the same "S" line as the FBB form gives.
void fbb7_s_line() {
    splitter to{recipient.text, recipient.len, 0};
    token call = to.next("@");
    token route = to.next("@");
    held_s_line(call, route);
}

int fbb7_form(int state, uint32_t msg_number, plat_file temp) {
    if (state == 1) {
        append_token(&sender, fbb7_value().next(" @\r\n"));
        return 2;
    }
    if (line_starts("To          :")) append_token(&recipient, fbb7_value().next(kBlankCrLf));
    if (line_starts("BID (MID)   :")) append_token(&bid, fbb7_value().next(kBlankCrLf));
    if (!line_starts("Subject     :")) return 2;
    token subject = fbb7_value().next("\r\n");  // the whole subject, blanks kept
    fbb7_s_line();
    facts.subject = trimmed(subject.start, subject.len);
    bool ok = write_text(temp, s_line.text, s_line.len) && write_line(temp, subject.start, subject.len) &&
              write_r_lines(temp, msg_number);
    return ok ? 0 : -1;
}

// ---- line form: "From:", "To:" and "Subject:" lines (MBL, RLI, and MBX
// and MSYS with another read command).

int line_form(int state, uint32_t msg_number, plat_file temp) {
    if (state == 4) return write_r_lines(temp, msg_number) ? 0 : -1;

    splitter line = line_splitter();
    if (state == 1) {
        if (!token_is(line.next(kBlank), "From:")) return 1;
        token from = line.next(" @\r\n");
        sender.append(from.start, from.len);
        facts.from = text_of(from);
        return 2;
    }
    if (state == 2) {
        if (!token_is(line.next(kBlank), "To:")) return 2;
        token to = line.next("@\r\n");
        token at = line.next(kBlankCrLf);
        append_addresses(to, at, sender.text, sender.len);
        facts.to = trimmed(to.start, to.found ? to.len : 0);
        facts.at = text_of(at);
        s_line.append("\r\n");
        return write_text(temp, s_line.text, s_line.len) ? 3 : -1;
    }
    if (!token_is(line.next(kBlankCrLf), "Subject:")) return 3;
    token subject = line.next("\r\n");
    facts.subject = trimmed(subject.start, subject.found ? subject.len : 0);
    if (!write_line(temp, subject.start, subject.len)) return -1;
    if (this_kind().header_extra_line) return 4;  // MBL sends one more header line
    return write_r_lines(temp, msg_number) ? 0 : -1;
}

// The word that starts at `column` of the list line and ends at one of
// `ends`; none where the column holds one of them or lies past the line.
token list_word(const char* line, size_t len, size_t column, const char* ends) {
    if (column >= len || std::strchr(ends, line[column]) != nullptr) return token{line, 0, false};
    splitter word{line, len, column};
    return word.next(ends);
}

// The @BBS of a list line, when it names one.
token list_route(const char* line, size_t len, const list_columns& col) {
    if (col.at < len && ascii_alnum(line[col.at])) return list_word(line, len, col.at, " ");
    return token{line, 0, false};
}

// ---- BPQMail: "From: CALL", "To: CALL", "Type/Status: PN", "Date/Time:
// 20-Dec 12:11Z", "Bid: BID", then "Title: TEXT" ends the header.  Its "To:"
// has no route: the list line's @BBS gives it.

// The value after `key` and the blanks that follow it.
splitter value_after(const char* key) {
    splitter line = line_splitter();
    size_t key_len = std::strlen(key);
    line.pos = line.len < key_len ? line.len : key_len;
    while (line.pos < line.len && line.text[line.pos] == ' ') ++line.pos;
    return line;
}

void bpq_s_line() {
    const char* list = message_list_line != nullptr ? message_list_line : "";
    size_t len = strnlen(list, LIST_SLOT);
    if (len > 0 && list[len - 1] == '\n') --len;
    list_columns col = columns_of_line(list);
    splitter to{recipient.text, recipient.len, 0};
    token call = to.next("@");
    if (!call.found) call = list_word(list, len, col.to, " @");
    token route = list_route(list, len, col);
    held_s_line(call, route);
}

int bpq_form(int state, uint32_t msg_number, plat_file temp) {
    if (state == 1) {
        if (!line_starts("From:")) return 1;
        append_token(&sender, value_after("From:").next(" @\r\n"));
        return 2;
    }
    if (line_starts("To:")) append_token(&recipient, value_after("To:").next(kBlankCrLf));
    if (line_starts("Bid:")) append_token(&bid, value_after("Bid:").next(kBlankCrLf));
    if (!line_starts("Title:")) return 2;
    token subject = value_after("Title:").next("\r\n");  // the whole subject, blanks kept
    bpq_s_line();
    facts.subject = trimmed(subject.start, subject.len);
    bool ok = write_text(temp, s_line.text, s_line.len) && write_line(temp, subject.start, subject.len) &&
              write_r_lines(temp, msg_number);
    return ok ? 0 : -1;
}

// ---- JNOS: "Message #N " first, then RFC 822 header lines ("From:
// call@host", "To: call" or "To: all@ww", "Subject: TEXT", and with "V" the
// mailbox file's "From " line, "Received:", "Message-Id:" and the rest) up to
// a blank line, which ends the header.  Its calls are in lower case; the
// record has them in upper case.

std::string jnos_subject;
bool jnos_started;

void upper_case(bounded_text<sizeof receiver.rx_line>* text) {
    for (size_t i = 0; i < text->len; ++i)
        if (text->text[i] >= 'a' && text->text[i] <= 'z') text->text[i] = static_cast<char>(text->text[i] - 'a' + 'A');
}

int jnos_form(int state, uint32_t msg_number, plat_file temp) {
    if (state == 1 && !jnos_started) {
        if (!line_starts("Message #")) return 1;
        jnos_started = true;
        return 2;
    }
    if (line_starts("From:")) append_token(&sender, value_after("From:").next(" @%\r\n"));
    if (line_starts("To:")) append_token(&recipient, value_after("To:").next(kBlankCrLf));
    if (line_starts("Subject:")) jnos_subject = text_of(value_after("Subject:").next("\r\n"));  // blanks kept
    if (header_line_len != 1 || header_line[0] != '\n') return 2;
    upper_case(&sender);
    upper_case(&recipient);
    fbb7_s_line();
    facts.subject = trimmed(jnos_subject.data(), jnos_subject.size());
    bool ok = write_text(temp, s_line.text, s_line.len) && write_line(temp, jnos_subject.data(), jnos_subject.size()) &&
              write_r_lines(temp, msg_number);
    return ok ? 0 : -1;
}

int convert_line(int state, uint32_t msg_number, plat_file temp, const char* list_line) {
    if (state == 1) {  // a new message: nothing carried over from the last one
        s_line.clear();
        sender.clear();
        recipient.clear();
        bid.clear();
        facts = header_facts();
        header_seen = false;
        jnos_subject.clear();
        jnos_started = false;
        fbb7_layout = this_kind().form == HEADER_FBB && line_starts(kFbb7From);
        message_list_line = list_line;
    }
    const kind_traits& kind = this_kind();
    bool rh = std::strcmp(settings.read_cmd, "RH") == 0;
    if (kind.column_header_on_rh && rh) return column_form(msg_number, temp);
    switch (kind.form) {
    case HEADER_FBB: return fbb7_layout ? fbb7_form(state, msg_number, temp) : fbb_form(state, msg_number, temp);
    case HEADER_BPQ: return bpq_form(state, msg_number, temp);
    case HEADER_JNOS: return jnos_form(state, msg_number, temp);
    case HEADER_LINES: break;
    }
    return line_form(state, msg_number, temp);
}

}  // namespace

int convert_header(int state, uint32_t msg_number, plat_file temp, const char* list_line, const std::string* line) {
    header_line = line != nullptr ? line->c_str() : rx_text();
    header_line_len = line != nullptr ? line->size() : strnlen(rx_text(), sizeof receiver.rx_line);
    int next = convert_line(state, msg_number, temp, list_line);
    // FBB's first line is taken whatever it holds: only its addresses (or
    // FBB 7's first key) say that it was a header.
    if (next == 0 || (next != 1 && (this_kind().form != HEADER_FBB || fbb7_layout))) header_seen = true;
    return next;
}

bool header_recognised() { return header_seen; }

bool header_in_fbb7_layout() { return fbb7_layout; }

const header_facts& converted_header() { return facts; }

std::string connected_call() { return text_of(connect_line_call()); }

bool ends_mbx_record(const char* text, size_t len) {
    if (len < 3 || text[0] != '/') return false;
    return (text[1] == 'e' || text[1] == 'E') && (text[2] == 'x' || text[2] == 'X');
}

int header_from_list_line(const char* list_line, uint32_t msg_number, plat_file temp) {
    const list_columns col = columns_of_line(list_line);
    size_t len = strnlen(list_line, LIST_SLOT);
    if (len > 0 && list_line[len - 1] == '\n') --len;
    token to = list_word(list_line, len, col.to, " @");
    token at = list_route(list_line, len, col);
    token from = list_word(list_line, len, col.from, " ");
    s_line.clear();
    append_addresses(to, at, from.start, from.len);
    s_line.append("\r\n");
    size_t subject_len = col.subject != 0 && col.subject < len ? len - col.subject : 0;
    const char* subject = subject_len != 0 ? list_line + col.subject : "";
    while (subject_len > 0 && subject[subject_len - 1] == ' ') --subject_len;  // JNOS pads it to its column's width
    facts = header_facts();
    facts.to = text_of(to);
    facts.at = text_of(at);
    facts.from = text_of(from);
    facts.subject = trimmed(subject, subject_len);
    bool ok = write_text(temp, s_line.text, s_line.len) && write_line(temp, subject, subject_len) &&
              write_r_lines(temp, msg_number);
    return ok ? 0 : -1;
}
