#include "fetch/send.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "config/config.h"
#include "config/texts.h"
#include "kinds/jnos.h"
#include "link/area.h"
#include "link/greeting.h"
#include "outbox/bid.h"
#include "outbox/outbox.h"
#include "platform/platform.h"
#include "serial/driver.h"
#include "serial/prompt.h"
#include "serial/receiver.h"

namespace {

unsigned failures_this_run = 0;

// A line from the BBS that outgrows this is kept only this far; the BBS's
// words for a refusal only this far too.
constexpr size_t LINE_KEPT = 512;
constexpr size_t WORDS_KEPT = 2048;
constexpr size_t LISTED_KEPT = 4000;

const send_dialogue& dialogue() { return *this_kind().send; }

bool line_has(const char* line, const char* text) { return text != nullptr && std::strstr(line, text) != nullptr; }

// One whole line (the pieces of a line cut at 80 columns joined, its line
// feed dropped): RC_LINE, RC_ESCAPE or RC_TIMEOUT.
int16_t next_line(std::string* line) {
    line->clear();
    for (;;) {
        int16_t got = receive_line(0, 1);
        if (got != RC_LINE && got != RC_CUT) return got;
        size_t len = std::strlen(rx_text());
        if (got == RC_LINE && len > 0 && rx_text()[len - 1] == '\n') --len;
        if (line->size() < LINE_KEPT) line->append(rx_text(), std::min(len, LINE_KEPT - line->size()));
        if (got == RC_LINE) return RC_LINE;
    }
}

void send_line(const std::string& text) {
    receiver.timer_start = plat_time_seconds();
    for (char c : text) send_char(static_cast<uint8_t>(c), 0);
    send_char('\n', 0);
}

enum wait_end { WAIT_FOUND, WAIT_PROMPT, WAIT_LINE_ENDED };

// What came before the line waited for.
struct answer {
    std::string words;  // the BBS's lines, blank ones left out
    std::string found;  // the line waited for
    result_code code = RC_OK;
};

void keep_words(answer* a, const std::string& line) {
    if (line.find_first_not_of(' ') == std::string::npos || a->words.size() >= WORDS_KEPT) return;
    if (line_has(line.c_str(), dialogue().noise)) return;
    a->words += line.substr(0, WORDS_KEPT - a->words.size());
    a->words += '\n';
}

// Lines up to one that holds `wanted` (either of two texts) or up to the
// prompt: after the BBS has said what the step waited for, the prompt's
// text is enough (`settled` false); else it must settle as at every
// prompt, so that a line that only looks like it does not end the wait.
wait_end await(const char* wanted, const char* also, bool settled, answer* a) {
    std::string line;
    for (;;) {
        int16_t got = next_line(&line);
        if (got != RC_LINE) {
            a->code = got;
            return WAIT_LINE_ENDED;
        }
        result_code failure = classify_failure();
        if (failure != RC_OK) {
            a->code = failure;
            return WAIT_LINE_ENDED;
        }
        if (line_has(line.c_str(), wanted) || line_has(line.c_str(), also)) {
            a->found = line;
            return WAIT_FOUND;
        }
        bool prompt = settled ? match_prompt() == 1 : is_prompt_text(rx_text());
        if (prompt) return WAIT_PROMPT;
        keep_words(a, line);
    }
}

// A line taken byte by byte becomes rx_line, for the tests that read it.
void set_rx_line(const std::string& line) {
    size_t len = std::min(line.size(), sizeof receiver.rx_line - 2);
    std::memcpy(receiver.rx_line, line.data(), len);
    receiver.rx_line[len] = '\n';
    receiver.rx_line[len + 1] = 0;
    receiver.rx_len = static_cast<int16_t>(len + 1);
}

// A question without a line end: the bytes are taken one by one until
// the line so far ends with it, or until a whole line is the prompt.
wait_end await_question(const char* question, answer* a) {
    std::string line;
    const size_t question_len = std::strlen(question);
    for (;;) {
        int16_t got = receive_line(1, 1);
        if (got != RC_LINE) {
            a->code = got;
            return WAIT_LINE_ENDED;
        }
        char c = rx_text()[0];
        if (c != '\n') {
            if (line.size() < LINE_KEPT) line += c;
            if (line.size() >= question_len && line.compare(line.size() - question_len, question_len, question) == 0)
                return WAIT_FOUND;
            continue;
        }
        if (line.empty()) continue;
        set_rx_line(line);
        result_code failure = classify_failure();
        if (failure != RC_OK) {
            a->code = failure;
            return WAIT_LINE_ENDED;
        }
        if (is_prompt_text(rx_text())) return WAIT_PROMPT;
        keep_words(a, line);
        line.clear();
    }
}

send_outcome ended(const answer& a, send_outcome_kind kind, const char* why) {
    send_outcome o;
    o.kind = kind;
    o.code = a.code;
    o.words = why != nullptr ? std::string(why) : a.words;
    return o;
}

const char* why_line_ended(result_code code) {
    if (code == RC_TIMEOUT) return "the BBS did not answer in time";
    if (code == RC_ESCAPE) return "the run was abandoned";
    return "the link was lost";
}

// The number in the accepted line after the kind's text, 0 when none.
uint32_t number_in(const std::string& line) {
    const char* after = dialogue().number_after;
    if (after == nullptr) return 0;
    size_t at = line.find(after);
    if (at == std::string::npos) return 0;
    uint64_t n = 0;
    for (size_t i = at + std::strlen(after); i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        n = n * 10 + static_cast<uint64_t>(line[i] - '0');
        if (n > UINT32_MAX) return 0;
    }
    return static_cast<uint32_t>(n);
}

void show_title_cut(size_t limit) {
    char text[128];
    int n = std::snprintf(text, sizeof text, console_text(TXT_SUBJECT_CUT), static_cast<unsigned>(limit));
    if (n > 0) plat_console_write(text, std::strlen(text));
}

// An answer that does not say "stored": unknown the first time, so that
// the next run looks; the second time it is taken as the BBS's refusal, or
// no run would ever be done with the message.
send_outcome not_stored(const answer& a, bool after_unknown) {
    return ended(a, after_unknown ? SEND_REFUSED : SEND_UNKNOWN, nullptr);
}

// The key and the command after it in one line; the answer says "stored",
// the prompt follows, then the command's answer and the prompt again.
send_outcome answer_key_question(bool after_unknown) {
    const send_dialogue& k = dialogue();
    answer asked;
    wait_end e = await_question(k.key_question, &asked);
    if (e == WAIT_LINE_ENDED) return ended(asked, SEND_UNKNOWN, why_line_ended(asked.code));
    if (e == WAIT_PROMPT) return not_stored(asked, after_unknown);
    send_line(k.key_line);
    answer stored;
    e = await(k.accepted[0], k.accepted[1], false, &stored);
    if (e == WAIT_LINE_ENDED) return ended(stored, SEND_UNKNOWN, why_line_ended(stored.code));
    if (e == WAIT_PROMPT) return not_stored(stored, after_unknown);
    send_outcome o;
    o.kind = SEND_ACCEPTED;
    answer rest;
    // it was stored all the same when the line ends now
    bool done = await(nullptr, nullptr, false, &rest) == WAIT_PROMPT &&
                await(k.key_line_done, nullptr, false, &rest) == WAIT_FOUND &&
                await(nullptr, nullptr, false, &rest) == WAIT_PROMPT;
    if (!done) o.code = rest.code;
    return o;
}

// The title was answered: the text prompt, the text, the end line, the
// answer that says it is stored.
send_outcome send_text_part(const packet_message& m, bool after_unknown) {
    const send_dialogue& k = dialogue();
    answer a;
    wait_end e = await(k.text_prompt, nullptr, true, &a);
    if (e == WAIT_LINE_ENDED) return ended(a, SEND_UNKNOWN, why_line_ended(a.code));
    if (e == WAIT_PROMPT) return ended(a, SEND_REFUSED, nullptr);
    for (const std::string& line : m.lines) send_line(line);
    send_line(k.text_end);
    if (k.key_question != nullptr) return answer_key_question(after_unknown);
    answer stored;
    e = await(k.accepted[0], k.accepted[1], true, &stored);
    if (e == WAIT_LINE_ENDED) return ended(stored, SEND_UNKNOWN, why_line_ended(stored.code));
    if (e == WAIT_PROMPT) return not_stored(stored, after_unknown);
    send_outcome o;
    o.kind = SEND_ACCEPTED;
    o.number = number_in(stored.found);
    answer rest;
    if (await(nullptr, nullptr, false, &rest) == WAIT_LINE_ENDED) o.code = rest.code;  // it was stored all the same
    return o;
}

// FBB asked whether to abort: the empty line aborts, and its answer up to
// the prompt is the refusal.
send_outcome abort_at_question(answer before) {
    send_line("");
    answer a;
    a.words = before.words;
    wait_end e = await(nullptr, nullptr, true, &a);
    if (e == WAIT_LINE_ENDED) return ended(a, SEND_UNKNOWN, why_line_ended(a.code));
    return ended(a, SEND_REFUSED, nullptr);
}

// Lines of "L< CALL" (after `command`) up to the prompt.
bool listed_lines(const std::string& command, std::vector<std::string>* lines, result_code* code) {
    std::string shown = command.substr(0, 200) + "\n";
    plat_console_write(shown.c_str(), shown.size());
    send_line(command);
    std::string line;
    for (;;) {
        int16_t got = next_line(&line);
        result_code failure = got == RC_LINE ? classify_failure() : got;
        if (failure != RC_OK) {
            *code = failure;
            return false;
        }
        if (match_prompt() == 1) return true;
        if (lines->size() < LISTED_KEPT) lines->push_back(line);
    }
}

bool same_text_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

std::string trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A BPQ list line, "70010  20-Dec PN       6 N0ABC  @N0BPQ  N0TST  Title":
// the number, the addressee (the fifth field) and the title from column 47.
bool listed_as(const std::string& line, const std::string& to, const std::string& title, uint32_t* number) {
    constexpr size_t TITLE_COLUMN = 47;
    char words[5][16] = {};
    if (std::sscanf(line.c_str(), "%15s %15s %15s %15s %15s", words[0], words[1], words[2], words[3], words[4]) != 5)
        return false;
    unsigned long n = std::strtoul(words[0], nullptr, 10);
    if (n == 0 || n > UINT32_MAX || !same_text_ignoring_case(words[4], to)) return false;
    if (line.size() <= TITLE_COLUMN || trimmed(line.substr(TITLE_COLUMN)) != trimmed(title)) return false;
    *number = static_cast<uint32_t>(n);
    return true;
}

// "R n" and whether its "Bid:" line names `bid`; false with `code` set
// when the line failed.
bool read_has_bid(uint32_t number, const std::string& bid, bool* has, result_code* code) {
    std::vector<std::string> lines;
    if (!listed_lines("R " + std::to_string(number), &lines, code)) return false;
    constexpr size_t HEADER_LINES = 8;
    *has = false;
    for (size_t i = 0; i < lines.size() && i < HEADER_LINES; ++i)
        if (lines[i].compare(0, 4, "Bid:") == 0) *has = same_text_ignoring_case(trimmed(lines[i].substr(4)), bid);
    return true;
}

std::string lower_case(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// "A NAME", with its wait counted from the command as every wait here is;
// true when the answer came, *entered when it names the area.
bool enter_area(const std::string& name, bool* entered, result_code* code) {
    receiver.timer_start = plat_time_seconds();
    result_code got = ::enter_area(name, entered);
    if (got != RC_OK) *code = got;
    return got == RC_OK;
}

// A list line of a message from `call` to `to` with `title` (the list
// shows the part of the From before '@', cut at 8, and 35 of the title).
bool listed_from(const std::string& line, const std::string& call, const std::string& to, const std::string& title,
                 uint32_t* number) {
    constexpr size_t FROM_WIDTH = 8;
    constexpr size_t SUBJECT_WIDTH = 35;
    jnos_listed l;
    if (!jnos_listed_fields(line, &l)) return false;
    if (l.from != call.substr(0, FROM_WIDTH)) return false;
    if (l.to.compare(0, to.size(), to) != 0 || (l.to.size() > to.size() && l.to[to.size()] != '@')) return false;
    if (l.subject != trimmed(title.substr(0, SUBJECT_WIDTH))) return false;
    *number = l.number;
    return true;
}

std::string without_trailing_blanks(const std::string& text) {
    size_t last = text.find_last_not_of(' ');
    return last == std::string::npos ? "" : text.substr(0, last + 1);
}

// What "V n" shows of a message: its whole title and the text as sent (a
// line that starts "From " is stored as ">From ").  The answer ends with
// the text, JNOS's blank line and the prompt's first line (none in expert
// mode, whose prompt is one line).
bool shows_message(const std::vector<std::string>& lines, const std::string& title,
                   const std::vector<std::string>& text) {
    size_t i = 1;  // after "Message #n "
    bool same_title = false;
    for (; i < lines.size() && !lines[i].empty(); ++i)
        if (lines[i].compare(0, 9, "Subject: ") == 0) same_title = trimmed(lines[i].substr(9)) == trimmed(title);
    size_t end = lines.size();
    if (end > i && !prompt_is_one_line() && jnos_is_prompt_head(lines[end - 1].c_str())) --end;
    if (end > i && lines[end - 1].empty()) --end;
    if (!same_title || end < i + 1 || end - (i + 1) != text.size()) return false;
    for (size_t k = 0; k < text.size(); ++k) {
        std::string sent = text[k].compare(0, 5, "From ") == 0 ? ">" + text[k] : text[k];
        if (without_trailing_blanks(lines[i + 1 + k]) != without_trailing_blanks(sent)) return false;
    }
    return true;
}

// The newest messages of the open area: each listed from the user with the
// message's addressee and title is read whole and compared.
find_result find_in_area(const packet_message& m, const std::string& call, uint32_t* number, result_code* code) {
    std::vector<std::string> lines;
    if (!listed_lines("LL " + std::to_string(SEND_LOOK_LISTED), &lines, code)) return FIND_FAILED;
    std::string title = packet_title(m.title, dialogue().title_max).title;
    int reads = 0;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        uint32_t listed = 0;
        if (!listed_from(*line, call, lower_case(m.to), title, &listed)) continue;
        if (++reads > SEND_CHECK_READS) break;
        std::vector<std::string> shown;
        if (!listed_lines("V " + std::to_string(listed), &shown, code)) return FIND_FAILED;
        if (!shows_message(shown, title, m.lines)) continue;
        *number = listed;
        return FIND_ON_BBS;
    }
    return FIND_NOT_THERE;
}

// JNOS: a bulletin is in the public area of its addressee, mail to the user
// himself in his own area (named after his login, his call); a private
// message to another call, or to himself by way of a route, in no area he
// can read.  The own area is open again afterwards, for the collection.
find_result find_in_areas(const packet_message& m, uint32_t* number, result_code* code) {
    std::string call = lower_case(own_call());
    if (call.empty()) return FIND_FAILED;
    std::string area;
    if (m.kind == PACKET_BULLETIN)
        area = lower_case(m.to);
    else if (lower_case(m.to) == call && m.route.empty())
        area = call;
    else
        return FIND_NOT_VISIBLE;
    bool entered = true;
    if (area != call && (!enter_area(area, &entered, code) || !entered)) return FIND_FAILED;
    find_result found = find_in_area(m, call, number, code);
    if (found == FIND_FAILED || area == call) return found;
    bool back = false;
    if (!enter_area(call, &back, code) || !back) return FIND_FAILED;
    return found;
}

// A notice of the table that takes a BID and, where its text says so, a number.
void console_line(text_id notice, const char* bid, unsigned long n = 0) {
    char text[320];
    int len = std::snprintf(text, sizeof text, console_text(notice), bid, n);
    if (len > 0) plat_console_write(text, std::strlen(text));
}

void show_time_over(size_t left) {
    char text[160];
    int len = std::snprintf(text, sizeof text, console_text(TXT_SEND_TIME_OVER), static_cast<unsigned long>(left));
    if (len > 0) plat_console_write(text, std::strlen(text));
}

void error_line(const std::string& text) { plat_error(("boxget: " + text).c_str()); }

// The BBS's words on one line, for standard error.
std::string one_line(const std::string& words) {
    std::string line = trimmed(words);
    for (char& c : line)
        if (c == '\n') c = ' ';
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line.empty() ? "no reason given" : line;
}

std::string message_name(const packet_message& m) { return "the message to " + m.to + " (BID " + m.bid + ")"; }

// Writes what came of one message; false when the outbox could not be
// written (the phase ends: nothing may go out that is not recorded).
bool record_outcome(const outbox_entry& e, const send_outcome& o) {
    const packet_message& m = e.packet;
    outbox_result r = OUTBOX_OK;
    switch (o.kind) {
    case SEND_ACCEPTED:
    case SEND_ON_BBS:
        r = outbox_mark_sent(e, o.number);
        if (o.kind == SEND_ON_BBS)
            console_line(TXT_SENT_BEFORE, m.bid.c_str());
        else
            console_line(TXT_SENT, m.bid.c_str(), o.number);
        break;
    case SEND_REFUSED:
        ++failures_this_run;
        r = outbox_mark_refused(e, o.words);
        console_line(TXT_SEND_REFUSED, m.bid.c_str());
        error_line("the BBS refused " + message_name(m) + ": " + one_line(o.words));
        break;
    case SEND_UNCHECKABLE:
        ++failures_this_run;
        r = outbox_mark_refused(e, o.words);
        console_line(TXT_SEND_UNCHECKABLE, m.bid.c_str());
        error_line("whether " + message_name(m) + " reached the BBS cannot be checked (" + m.to +
                   "'s mail is not shown to its sender); it is not sent again and was moved to the failed folder");
        break;
    case SEND_UNKNOWN:
        ++failures_this_run;
        console_line(TXT_SEND_UNKNOWN, m.bid.c_str());
        error_line("the outcome of " + message_name(m) + " is unknown (" + one_line(o.words) +
                   "); the next run checks the BBS for it before it sends it again");
        break;
    }
    if (r == OUTBOX_OK) return true;
    error_line("the outbox " + outbox_dir() + " could not record what came of " + message_name(m) +
               "; the next run checks the BBS for it");
    return false;
}

void show_send_command(const std::string& command, size_t index, size_t count) {
    char text[256];
    int n = std::snprintf(text, sizeof text, "%.200s : (%u/%u)\n", command.c_str(), static_cast<unsigned>(index),
                          static_cast<unsigned>(count));
    if (n > 0) plat_console_write(text, std::strlen(text));
}

// A message whose last try has no known outcome, on a BBS that takes a BID
// it holds again: looked for first.  True when it is not there and is to
// be sent; else `o` says SEND_ON_BBS, or SEND_UNKNOWN when the look failed
// (it stays as it is).
bool not_on_bbs(const packet_message& m, send_outcome* o) {
    uint32_t number = 0;
    result_code code = RC_OK;
    find_result found = find_sent(m, &number, &code);
    if (found == FIND_NOT_THERE) return true;
    o->code = code;
    o->number = number;
    o->kind = found == FIND_ON_BBS ? SEND_ON_BBS : found == FIND_NOT_VISIBLE ? SEND_UNCHECKABLE : SEND_UNKNOWN;
    if (found == FIND_NOT_VISIBLE)
        o->words =
            "The link was lost after the text of this message, before the BBS said whether it took it. "
            "The BBS shows a sender no copy of a private message to another call, so whether it arrived "
            "cannot be checked. It was not sent again, so that it cannot arrive twice: send it again if " +
            m.to + " did not get it.";
    else if (found == FIND_FAILED && code != RC_OK)
        o->words = why_line_ended(code);
    else if (found == FIND_FAILED)
        o->words = own_call().empty() ? "the user's call is not set (BOXGET_CALL)"
                                      : "the BBS did not open the area to look in";
    return false;
}

bool phase_time_over(int32_t started) {
    int32_t spent = static_cast<int32_t>(static_cast<uint32_t>(plat_time_seconds()) - static_cast<uint32_t>(started));
    return spent > SEND_PHASE_SECONDS;
}

// One message of the queue; false when the phase must end (the line or
// the outbox failed).
bool send_entry(const outbox_entry& e, size_t index, size_t count, result_code* code) {
    bool after_unknown = e.state == OUTBOX_UNKNOWN;
    send_outcome o;
    if (after_unknown && !dialogue().refuses_every_known_bid && !not_on_bbs(e.packet, &o)) {
        *code = o.code;
        return record_outcome(e, o) && o.code == RC_OK;
    }
    if (outbox_mark_sending(e) != OUTBOX_OK) {
        ++failures_this_run;
        error_line("the outbox " + outbox_dir() + " could not record that " + message_name(e.packet) +
                   " is being sent; it was not sent");
        return false;
    }
    show_send_command(packet_command(e.packet), index, count);
    o = send_packet(e.packet, after_unknown);
    *code = o.code;
    return record_outcome(e, o) && o.code == RC_OK;
}

}  // namespace

send_outcome send_packet(const packet_message& m, bool after_unknown) {
    const send_dialogue& k = dialogue();
    packet_title_cut title = packet_title(m.title, k.title_max);
    if (title.cut) show_title_cut(k.title_max);
    send_line(packet_command(m));
    answer a;
    wait_end e = await(k.title_prompt, nullptr, true, &a);
    if (e == WAIT_LINE_ENDED) return ended(a, SEND_UNKNOWN, why_line_ended(a.code));
    if (e == WAIT_PROMPT) {
        bool holds_it = after_unknown && k.refuses_every_known_bid && line_has(a.words.c_str(), k.duplicate);
        return ended(a, holds_it ? SEND_ON_BBS : SEND_REFUSED, nullptr);
    }
    if (line_has(a.words.c_str(), k.question)) return abort_at_question(a);
    send_line(title.title);
    return send_text_part(m, after_unknown);
}

find_result find_sent(const packet_message& m, uint32_t* number, result_code* code) {
    *code = RC_OK;
    if (dialogue().looks_in_areas) return find_in_areas(m, number, code);
    std::string call = own_call();
    if (call.empty()) return FIND_FAILED;
    std::vector<std::string> lines;
    if (!listed_lines("L< " + call, &lines, code)) return FIND_FAILED;
    std::string title = packet_title(m.title, dialogue().title_max).title;
    int reads = 0;
    for (const std::string& line : lines) {
        uint32_t listed = 0;
        if (!listed_as(line, m.to, title, &listed)) continue;
        if (++reads > SEND_CHECK_READS) break;
        bool has = false;
        if (!read_has_bid(listed, m.bid, &has, code)) return FIND_FAILED;
        if (!has) continue;
        *number = listed;
        return FIND_ON_BBS;
    }
    return FIND_NOT_THERE;
}

result_code send_phase() {
    failures_this_run = 0;
    std::vector<outbox_entry> queue;
    std::string why;
    outbox_result loaded = outbox_load(&queue, &why);
    if (loaded == OUTBOX_NOT_SET) return RC_OK;
    if (loaded != OUTBOX_OK) {
        ++failures_this_run;
        error_line("the outbox " + outbox_dir() + " was not sent: " + why);
        return RC_OK;
    }
    int32_t started = plat_time_seconds();
    for (size_t i = 0; i < queue.size(); ++i) {
        if (phase_time_over(started)) {
            show_time_over(queue.size() - i);
            break;
        }
        result_code code = RC_OK;
        if (!send_entry(queue[i], i + 1, queue.size(), &code))
            return code == RC_TIMEOUT ? static_cast<result_code>(RC_OK) : code;
    }
    return RC_OK;
}

unsigned send_failures() { return failures_this_run; }
