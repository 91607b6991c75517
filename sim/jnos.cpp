/*
 * Simulates a JNOS mailbox at the far end of a telnet connection, from the login prompt to the
 * farewell. jnos_byte takes telnet commands out of the input, data_byte gathers the rest into
 * lines or hands a single key to a waiting question, and line_typed passes a finished line on by
 * login step. In the mailbox, command picks a handler, whose text leaves through answer (pages,
 * then the prompt) or send. The session lives in s.jnos, the messages and the "X" and "XM"
 * settings in s.cfg. A message's number is its position in the open area, so kills are only marked
 * until close_area erases them.
 */
#include "jnos.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "send.h"
#include "store.h"
#include "words.h"

namespace sim {

namespace {

constexpr uint64_t kEchoMs = 1;          // the answer to a login line
constexpr uint64_t kLoginCheckMs = 200;  // the password to the greeting (or the refusal)
constexpr uint64_t kMoreGapMs = 200;     // the key at "--more--" to the rest
constexpr int kLoginTries = 3;
constexpr size_t kMaxTyped = 1024;

constexpr uint8_t IAC = 0xFF, WILL = 0xFB, WONT = 0xFC, DO = 0xFD, DONT = 0xFE;

const char kSid[] = "[JNOS-2.0o.2-B1FHIM$]";
const char kMenu[] = "?,A,B,C,CONV,D,E,F,H,I,IH,IP,J,K,L,M,N,NR,O,P,PI,R,S,T,U,V,W,X,Z >";
// The bytes after the text are IAC WILL ECHO (1) and IAC WILL SGA (3), which ask the client for
// single unechoed keys instead of whole lines.
const char kMore[] = "--more--\xff\xfb\x01\xff\xfb\x03";
// Eight backspaces, eight blanks and eight backspaces wipe the eight characters of "--more--"; IAC
// WONT ECHO and IAC WONT SGA then take back what kMore announced. A changed question text needs a
// changed count here.
const char kMoreErase[] = "\b\b\b\b\b\b\b\b        \b\b\b\b\b\b\b\b\xff\xfc\x01\xff\xfc\x03";
// After the text: one key, as at "--more--"; any key but N sends.  The
// bytes that erase the question once the key came were not recorded; they
// are made as "--more--"'s are.
const char kSendQuestion[] = "Send(N=no)?\xff\xfb\x01\xff\xfb\x03";
const char kSendErase[] = "\b\b\b\b\b\b\b\b\b\b\b           \b\b\b\b\b\b\b\b\b\b\b\xff\xfc\x01\xff\xfc\x03";
const char kListHeader[] = "St.  #  TO            FROM     DATE   SIZE SUBJECT\r\n";

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::string lower(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string crlf(const std::string& line) { return line + "\r\n"; }

// Text starts no earlier than out_end of what is already queued, so several sends in one handler
// keep their order even when their times are equal or run backwards.
void send(LineState& s, uint64_t at, const std::string& text) { out_text(s.out, std::max(at, out_end(s.out)), text); }

// Telnet answers held back go out in front of the next answer.
std::string with_replies(LineState& s, const std::string& text) {
    // The swap empties the store, so held replies go out once only.
    std::string all;
    all.swap(s.jnos.replies);
    return all + text;
}

std::string host(const LineState& s) { return lower(s.cfg.bbs_call); }

// This is both the name the login is checked against and the name of the private area. The typed
// name and the message addresses are lowered before they are compared with it, so a configured
// login has to be in lower case already.
std::string login_name(const Config& cfg) { return cfg.login.empty() ? lower(cfg.user_call) : cfg.login; }

// ---- time: "YYMMDDhhmm[ss]" in UTC

struct Stamp {
    // These defaults are also the date shown for a message whose own date can't be used; see
    // stamp_of.
    int year = 2026, month = 12, day = 20, hour = 0, minute = 0, second = 0;
};

// Days since 1 January 1970. The year is counted from March, so the leap day falls at its end and
// the month lengths follow one formula. For 2026-12-20, era is 5, yoe 26 and doy 294, which gives
// 730485 + 9490 + 6 + 294 - 719468 = 20807.
int64_t days_from_civil(int y, int m, int d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// The inverse of seconds_of, for times from 1970 on: the divisions round toward zero, so a
// negative t would give wrong fields. The years that stamp_of makes, 2000 to 2099, stay within
// that.
Stamp stamp_of_seconds(int64_t t) {
    int64_t z = t / 86400 + 719468;
    int64_t rest = t % 86400;
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    Stamp st;
    st.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    st.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    st.year = static_cast<int>(yoe + era * 400 + (st.month <= 2));
    st.hour = static_cast<int>(rest / 3600);
    st.minute = static_cast<int>(rest / 60 % 60);
    st.second = static_cast<int>(rest % 60);
    return st;
}

int64_t seconds_of(const Stamp& st) {
    return days_from_civil(st.year, st.month, st.day) * 86400 + st.hour * 3600 + st.minute * 60 + st.second;
}

Stamp stamp_of(const Message& m) {
    Stamp st;
    const std::string& d = m.date;
    bool digits = d.find_first_not_of("0123456789") == std::string::npos;
    // An empty date passes the digit test but fails on its length, so it gets the default stamp
    // like a malformed one.
    if (!digits || (d.size() != 10 && d.size() != 12)) return st;
    auto two = [&d](size_t at) { return std::atoi(d.substr(at, 2).c_str()); };
    st.year = 2000 + two(0);
    // The clamp keeps kMonths[month - 1] inside the table for months such as "00" or "13". Hours,
    // minutes and seconds are taken as they are.
    st.month = std::clamp(two(2), 1, 12);
    st.day = std::clamp(two(4), 1, 31);
    st.hour = two(6);
    st.minute = two(8);
    st.second = d.size() == 12 ? two(10) : 0;
    return st;
}

// Day 0 was a Thursday, index 4. Adding 11 instead of 4 keeps the index from going negative for
// days before 1970. Day 20807 leaves 3, and (3 + 11) % 7 = 0 is Sunday.
const char* weekday(const Stamp& st) { return kDays[(days_from_civil(st.year, st.month, st.day) % 7 + 11) % 7]; }

// "Sun, 20 Dec 2026 17:02:53 UTC"
std::string mail_date(const Stamp& st) {
    char text[64];
    std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d UTC", weekday(st), st.day, kMonths[st.month - 1],
                  st.year, st.hour, st.minute, st.second);
    return text;
}

// "Sun Dec 20 17:03:01 2026", as ctime writes it.
std::string ctime_date(const Stamp& st) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %04d", weekday(st), kMonths[st.month - 1], st.day,
                  st.hour, st.minute, st.second, st.year);
    return text;
}

// ---- areas and the messages in them

std::string private_area(const LineState& s) { return login_name(s.cfg); }

std::string area_of(const Message& m) { return lower(m.to); }

// A personal message shows only in the user's own area; one to somebody else is in no area this
// user can open.
bool in_area(const LineState& s, const Message& m, const std::string& area) {
    if (area_of(m) != area) return false;
    return m.type != 'P' || area == private_area(s);
}

bool is_public(const LineState& s, const std::string& area) { return area != private_area(s); }

std::vector<std::string> public_areas(const LineState& s) {
    // "all" exists even without messages; the other areas follow in the order their first bulletin
    // appears, and personal messages create none.
    std::vector<std::string> areas = {"all"};
    for (const Message& m : s.cfg.messages)
        if (m.type != 'P' && std::find(areas.begin(), areas.end(), area_of(m)) == areas.end())
            areas.push_back(area_of(m));
    return areas;
}

// Index + 1 in the result is the number the user types. The pointers lead into s.cfg.messages, so
// they are invalid once anything is erased from or added to it.
std::vector<Message*> area_messages(LineState& s, const std::string& area) {
    std::vector<Message*> found;
    for (Message& m : s.cfg.messages)
        if (in_area(s, m, area)) found.push_back(&m);
    return found;
}

std::vector<Message*> open_messages(LineState& s) { return area_messages(s, s.jnos.area); }

bool deleted(const LineState& s, const Message& m) {
    return std::find(s.jnos.deleted.begin(), s.jnos.deleted.end(), m.number) != s.jnos.deleted.end();
}

std::string shown_to(const Message& m) {
    std::string to = lower(m.to);
    if (m.type != 'P' && !m.at.empty()) to += "@" + lower(m.at);
    return to;
}

std::string from_address(const LineState& s, const Message& m) { return lower(m.from) + "@" + host(s); }

std::vector<std::string> shown_body(const LineState& s, const Message& m) {
    // Both "R" and the stored form use this, so a line "From here" reads ">From here" in either
    // and the added character counts in the listed size.
    std::vector<std::string> body = body_of(s.cfg, m);
    for (std::string& line : body)
        if (line.compare(0, 5, "From ") == 0) line = ">" + line;  // the mailbox file's quoting
    return body;
}

// The message as the mailbox file holds it (what "V" shows); its delivery
// by the mail queue came 7 seconds after it was written.
std::vector<std::string> stored_lines(const LineState& s, const Message& m) {
    Stamp written = stamp_of(m);
    // Adding through seconds carries over day and year: a message written at 23:59:55 on 31
    // December is delivered at 00:00:02 on 1 January.
    Stamp delivered = stamp_of_seconds(seconds_of(written) + 7);
    std::string from = lower(m.from);
    std::vector<std::string> lines = {
        "From " + from_address(s, m) + " " + ctime_date(delivered),
        "Received: from " + host(s) + " by " + host(s) + " (JNOS2.0o.2) with SMTP",
        "\tid AA" + std::to_string(21 + m.number) + " ; " + mail_date(delivered),
        "Date: " + mail_date(written),
        "Message-Id: <" + std::to_string(m.number) + "@" + host(s) + ">",
        "From: " + from_address(s, m),
        "To: " + shown_to(m),
        "Subject: " + m.subject,
        std::string("X-BBS-Msg-Type: ") + m.type,
        "X-JNOS-User-Port: Telnet   (" + from + " @ 10.0.2.2)  ->     Sending message",
        "",
    };
    for (const std::string& line : shown_body(s, m)) lines.push_back(line);
    lines.push_back("");
    return lines;
}

size_t stored_size(const LineState& s, const Message& m) {
    size_t size = 0;
    // The line end counts as one byte here although the line is sent with CR LF, so the SIZE
    // column is smaller than what "V" puts on the wire.
    for (const std::string& line : stored_lines(s, m)) size += line.size() + 1;  // a Unix file
    return size;
}

unsigned count_new(const std::vector<Message*>& messages) {
    unsigned n = 0;
    for (const Message* m : messages)
        if (m->status == 'N') ++n;
    return n;
}

// "5 messages  -  3 new", "1 message  -  1 new", "0 messages".
std::string counts(const std::vector<Message*>& messages) {
    size_t n = messages.size();
    std::string text = std::to_string(n) + (n == 1 ? " message" : " messages");
    unsigned fresh = count_new(messages);
    if (fresh > 0) text += "  -  " + std::to_string(fresh) + " new";
    return text;
}

// ---- answers, with the pages of "--more--"

std::string prompt(const LineState& s) {
    std::string cur = std::to_string(s.jnos.current);
    if (s.cfg.jnos.expert) return crlf("Area: " + s.jnos.area + " (#" + cur + ") >");
    return crlf("Area: " + s.jnos.area + " Current msg# " + cur + ".") + crlf(kMenu);
}

// The lines of an answer, then the prompt; after every more_lines lines
// the rest waits behind "--more--" for a key.
void answer(LineState& s, uint64_t at, const std::string& text) {
    // Zero turns paging off.
    int page = s.cfg.jnos.more_lines;
    if (page > 0) {
        size_t end = 0;
        int lines = 0;
        // Moves end past at most page line ends. With 20 lines a page, 45 lines come as 20, 20,
        // and 5 with the prompt. Exactly 20 lines still stop at "--more--", with nothing held, and
        // the key then brings only the prompt.
        for (size_t nl; lines < page && (nl = text.find("\r\n", end)) != std::string::npos; ++lines) end = nl + 2;
        if (lines == page) {
            send(s, at, with_replies(s, text.substr(0, end) + kMore));
            // The prompt is not part of the held text; the answer call that sends the last page
            // adds it.
            s.jnos.held = text.substr(end);
            s.jnos.paused = true;
            return;
        }
    }
    send(s, at, with_replies(s, text + prompt(s)));
}

void more_key(LineState& s, uint8_t key, uint64_t at) {
    // Cleared first, because answer below sets it again when the rest fills another page. Q drops
    // the rest; any other key, a line end included, shows the next page.
    s.jnos.paused = false;
    send(s, at, kMoreErase);
    std::string rest;
    rest.swap(s.jnos.held);
    if (key == 'q' || key == 'Q')
        send(s, at + kMoreGapMs, prompt(s));
    else
        answer(s, at + kMoreGapMs, rest);
}

bool parse_number(const std::string& word, uint32_t* value) {
    // Nine digits at most, so the value (up to 999999999) fits 32 bits. On failure *value is left
    // untouched, and callers build on that: "K abc" reports number 0.
    if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = static_cast<uint32_t>(std::strtoul(word.c_str(), nullptr, 10));
    return true;
}

// ---- the area

uint32_t first_unread(LineState& s) {
    std::vector<Message*> messages = open_messages(s);
    for (size_t i = 0; i < messages.size(); ++i)
        if (messages[i]->status == 'N') return static_cast<uint32_t>(i + 1);
    // With nothing unread the current message is the first; 0 means the area is empty.
    return messages.empty() ? 0 : 1;
}

// Sets the area before looking for the unread message, since first_unread searches the area named
// in s.jnos.area.
void open_area(LineState& s, const std::string& area) {
    s.jnos.area = area;
    s.jnos.current = first_unread(s);
}

// The killed messages go, and the area's numbers close up.
void close_area(LineState& s) {
    // Runs when the user changes area or says goodbye, not when the link is lost. Positions shift
    // here, so s.jnos.current is stale until open_area sets it again.
    std::vector<uint32_t> gone;
    gone.swap(s.jnos.deleted);
    for (uint32_t id : gone) s.killed.push_back(id);
    std::erase_if(s.cfg.messages,
                  [&gone](const Message& m) { return std::find(gone.begin(), gone.end(), m.number) != gone.end(); });
}

std::string you_have(LineState& s) { return crlf("You have " + counts(open_messages(s)) + "."); }

// "New mail in:" names the public areas that got mail since the user last heard of it.
std::string new_mail_note(LineState& s) {
    std::string names;
    // The highest number is gathered aside and stored after the loop, so one area can't hide
    // another. With 10 announced, 12 in the first area and 11 in the second, both are named and 12
    // is remembered.
    uint32_t newest = s.cfg.jnos.announced;
    for (const std::string& area : public_areas(s)) {
        bool fresh = false;
        for (const Message* m : area_messages(s, area)) {
            fresh = fresh || m->number > s.cfg.jnos.announced;
            newest = std::max(newest, m->number);
        }
        if (fresh) names += area + "  ";
    }
    s.cfg.jnos.announced = newest;
    return names.empty() ? "" : crlf("New mail in: " + names);
}

std::string greeting(LineState& s) {
    // The greeting doesn't pass through answer, so it is never split by "--more--", whatever the
    // page length.
    std::string text = "\r\n" + crlf(s.cfg.sid.empty() ? kSid : s.cfg.sid) + "\r\n" + you_have(s) + new_mail_note(s);
    if (s.cfg.user_name.empty()) text += "\r\n\x07Please type 'REGISTER' at the > prompt.\r\n";
    return text + prompt(s);
}

// ---- list

std::string list_line(LineState& s, const Message& m, uint32_t number) {
    Stamp st = stamp_of(m);
    char date[16];
    std::snprintf(date, sizeof date, "%s %2d", kMonths[st.month - 1], st.day);
    // Cuts the sender at "@" or "%"; without either, find_first_of gives npos and the whole name
    // stays.
    std::string from = lower(m.from).substr(0, lower(m.from).find_first_of("@%"));
    char line[256];
    // Widths with a precision both pad and cut, so a long address or subject can't push the
    // columns apart. The line is 78 characters wide as long as the number has up to three digits
    // and the size up to four.
    std::snprintf(line, sizeof line, "%c%c%c %3u %-13.13s %-8.8s %-6.6s %4zu %-35.35s",
                  number == s.jnos.current ? '>' : ' ', deleted(s, m) ? 'D' : ' ', m.status,
                  static_cast<unsigned>(number), shown_to(m).c_str(), from.c_str(), date, stored_size(s, m),
                  m.subject.c_str());
    return crlf(line);
}

// Someone else kills a message once it has been listed: the area is
// renumbered at once, so the numbers of the list point one further.
void kill_listed_once(LineState& s, const std::vector<uint32_t>& listed_ids) {
    if (s.cfg.fault != Fault::MessageGone || s.jnos.gone_done || listed_ids.empty()) return;
    // Without a named message the last one listed goes. A named one that wasn't in this list
    // leaves the fault waiting for a later list.
    uint32_t victim = s.cfg.fault_message != 0 ? s.cfg.fault_message : listed_ids.back();
    if (std::find(listed_ids.begin(), listed_ids.end(), victim) == listed_ids.end()) return;
    // If message 3 of 5 goes, "R 3" now reads what the list showed as 4. The number isn't put in
    // s.killed, which takes the user's own kills.
    std::erase_if(s.cfg.messages, [victim](const Message& m) { return m.number == victim; });
    s.jnos.gone_done = true;
}

// The link is lost (the connection closes) or the mailbox stalls (it says
// nothing more, the connection stays) after `text`.
void strike(LineState& s, uint64_t at, const std::string& text, bool drop) {
    s.jnos.lost_done = true;
    send(s, at, with_replies(s, text));
    // Gone makes data_byte ignore further input. The area isn't closed, so kills marked so far are
    // not carried out in s.cfg.messages.
    s.jnos.step = JnosStep::Gone;
    if (drop) s.closed = true;
}

// The link is lost or the output stalls halfway through the message the
// fault names (0: the first one read).
bool lose_link_in(LineState& s, uint64_t at, const Message& m, const std::string& before, const std::string& text) {
    bool drop = s.cfg.fault == Fault::LinkLostInMessage;
    if ((!drop && s.cfg.fault != Fault::MessageStalls) || s.jnos.lost_done) return false;
    if (s.cfg.fault_message != 0 && m.number != s.cfg.fault_message) return false;
    // Messages read earlier in the same range go out whole and this one to its half: 300 bytes
    // before and 500 of its own give 550. The text skips answer, so no "--more--" interrupts it.
    std::string all = before + text;
    strike(s, at, all.substr(0, before.size() + text.size() / 2), drop);
    return true;
}

// "L": the unread ones; "L a" and "L a-b": a to the end; "L a b"; "LL n":
// the last n; "LM": all.
void list(LineState& s, uint64_t at, const std::vector<std::string>& words) {
    std::vector<Message*> messages = open_messages(s);
    if (messages.empty()) return answer(s, at, "No messages\r\n");
    // The area isn't empty here, so last is at least 1 and never exceeds the message count, which
    // keeps messages[n - 1] valid below.
    uint32_t first = 1, last = static_cast<uint32_t>(messages.size());
    bool unread_only = words[0] == "L" && words.size() == 1;
    if (words[0] == "LL") {
        uint32_t n = 0;
        // "LL 3" with 10 messages starts at 8. "LL 0" starts at 11 and lists nothing; a missing or
        // unreadable count lists everything.
        if (words.size() > 1 && parse_number(words[1], &n)) first = n >= last ? 1 : last - n + 1;
    } else if (words[0] == "L" && words.size() > 1) {
        // Only the part before the dash counts, so "L 5-9" runs from 5 to the end, whereas "L 5 9"
        // stops at 9.
        std::string a = words[1].substr(0, words[1].find('-'));
        if (!parse_number(a, &first)) first = 1;
        uint32_t b = 0;
        if (words.size() > 2 && parse_number(words[2], &b)) last = std::min(last, b);
    }
    std::string lines;
    std::vector<uint32_t> listed;
    for (uint32_t n = std::max(first, 1u); n <= last; ++n) {
        const Message& m = *messages[n - 1];
        if (unread_only && m.status != 'N') continue;
        lines += list_line(s, m, n);
        listed.push_back(m.number);
    }
    std::string head = crlf("Mail area: " + s.jnos.area) + crlf(counts(messages)) + "\r\n";
    // The link-lost-in-list fault: the connection ends after half the lines.
    if (s.cfg.fault == Fault::LinkLostInList && !s.jnos.lost_done && !listed.empty()) {
        size_t half = 0;
        for (size_t n = 0; n < (listed.size() + 1) / 2; ++n) half = lines.find("\r\n", half) + 2;
        return strike(s, at, head + kListHeader + lines.substr(0, half), true);
    }
    answer(s, at, head + (lines.empty() ? "None to list.\r\n" : kListHeader + lines));
    // Has to stay last, because erasing a message invalidates the pointers in messages.
    kill_listed_once(s, listed);
}

// ---- read

std::string read_text(LineState& s, const Message& m, uint32_t number, bool verbose) {
    std::string text = "Message #" + std::to_string(number) + " " + (deleted(s, m) ? "[Deleted]" : "") + "\r\n";
    if (verbose) {
        for (const std::string& line : stored_lines(s, m)) text += crlf(line);
        return text;
    }
    text += crlf("Date: " + mail_date(stamp_of(m))) + crlf("From: " + from_address(s, m)) + crlf("To: " + shown_to(m)) +
            crlf("Subject: " + m.subject) + "\r\n";
    for (const std::string& line : shown_body(s, m)) text += crlf(line);
    return text + "\r\n";
}

void read_range(LineState& s, uint64_t at, uint32_t first, uint32_t last, bool verbose) {
    std::vector<Message*> messages = open_messages(s);
    std::string text;
    for (uint32_t n = first; n <= last; ++n) {
        // The range ends at the first bad number, but what was gathered is still sent. With 5
        // messages "R 4-7" shows 4 and 5, then "Invalid Message number 6". This also keeps a huge
        // upper bound from looping on.
        if (n == 0 || n > messages.size()) {
            text += crlf("Invalid Message number " + std::to_string(n));
            break;
        }
        Message& m = *messages[n - 1];
        std::string one = read_text(s, m, n, verbose);
        if (lose_link_in(s, at, m, text, one)) return;
        text += one;
        // Reached only if the fault did not cut this message, so an interrupted one stays unread
        // and out of s.read.
        m.status = 'Y';
        s.jnos.current = n;
        s.read.push_back(m.number);
    }
    answer(s, at, text);
}

void read(LineState& s, uint64_t at, const std::vector<std::string>& words) {
    bool verbose = words[0][0] == 'V';
    uint32_t first = 0, last = 0;
    if (words.size() < 2) return answer(s, at, "Usage: Read/Verbose #\r\n");
    size_t dash = words[1].find('-');
    // An unreadable number becomes 0, which read_range reports as invalid.
    if (!parse_number(words[1].substr(0, dash), &first)) first = 0;
    last = first;
    if (dash != std::string::npos && !parse_number(words[1].substr(dash + 1), &last)) last = first;
    // A range that runs backwards reads its first message only: "R 5-3" reads 5.
    read_range(s, at, first, std::max(first, last), verbose);
}

// An empty line reads the current message if it is still unread, else the next one.
void read_next(LineState& s, uint64_t at) {
    std::vector<Message*> messages = open_messages(s);
    uint32_t n = s.jnos.current;
    // If the area opens on unread message 3, the first empty line reads 3 and the next one 4. In
    // an empty area n goes from 0 to 1, which is past the end, so only the prompt comes.
    if (n == 0 || n > messages.size() || messages[n - 1]->status != 'N') ++n;
    if (n > messages.size()) return answer(s, at, "");
    read_range(s, at, n, n, false);
}

// ---- message entry ("SP CALL [@ HOST] [$BID]", "SB AREA ...")

// The answers of message entry; the link lost is the connection closed.
void say(LineState& s, uint64_t at, const SendAnswer& a) {
    // On a drop these lines are discarded. Without a.prompt the entry is still going on, so they
    // are sent without one, and with no lines nothing is sent at all.
    std::string text;
    for (const std::string& line : a.lines) text += crlf(line);
    if (a.drop) {
        s.jnos.step = JnosStep::Gone;
        s.closed = true;
    } else if (a.prompt) {
        answer(s, at, text);
    } else if (!text.empty()) {
        send(s, at, with_replies(s, text));
    }
}

// A line typed in message entry: the title, a text line, or the end of
// the text, which asks the one-key question.
void entry_line(LineState& s, const std::string& line, uint64_t at) {
    if (!send_text_ends(s, line)) return say(s, at, send_entry(s, line));
    // Nothing is stored yet: s.send keeps the entry until the key arrives, and data_byte sends
    // that key to send_key instead of into a line.
    s.jnos.asking = true;
    send(s, at, with_replies(s, kSendQuestion));
}

// The key at "Send(N=no)?": N drops the message; any other stores it
// (the link-lost-after-text fault: stored, and the connection closes
// before "Msg queued").  The rest of the line is the next command.
void send_key(LineState& s, uint8_t key, uint64_t at) {
    s.jnos.asking = false;
    if (key == 'N' || key == 'n') {
        // Ends the entry by hand, since send_store isn't called on this path; otherwise command
        // would take the next line as more of the message.
        s.send.step = EntryStep::None;
        send(s, at, kSendErase);
        return answer(s, at, "");
    }
    SendAnswer stored = send_store(s);
    // On a drop the question is left standing, because the connection closes without another byte.
    if (!stored.drop) send(s, at, kSendErase);
    say(s, at, stored);
}

// ---- kill

void kill_mine(LineState& s, uint64_t at) {
    unsigned n = 0;
    for (Message* m : open_messages(s)) {
        // Only messages already read are killed, and one marked before isn't counted again.
        if (m->status != 'Y' || deleted(s, *m)) continue;
        s.jnos.deleted.push_back(m->number);
        ++n;
    }
    answer(s, at, std::to_string(n) + " messages killed!\r\n");
}

void kill(LineState& s, uint64_t at, const std::vector<std::string>& words) {
    if (is_public(s, s.jnos.area) && s.jnos.area.compare(0, 3, "nts") != 0)
        return answer(s, at, "Permission denied.\r\n");
    if (words[0] == "KM") return kill_mine(s, at);
    if (words[0] != "K" || words.size() < 2) return answer(s, at, "Huh?\r\n");
    std::vector<Message*> messages = open_messages(s);
    std::string text;
    for (size_t w = 1; w < words.size(); ++w) {
        uint32_t n = 0;
        // A range isn't followed: "K 3-5" kills 3 only, while "K 3 5" kills both. Numbers don't
        // shift between the words, because a kill only marks.
        if (!parse_number(words[w].substr(0, words[w].find('-')), &n) || n == 0 || n > messages.size()) {
            text += crlf("Invalid Message number " + std::to_string(n));
            continue;
        }
        // Killing a message twice gives the same answer, but its number is kept once, so s.killed
        // gets no duplicate from it.
        if (!deleted(s, *messages[n - 1])) s.jnos.deleted.push_back(messages[n - 1]->number);
        text += crlf("Msg " + std::to_string(n) + " Killed.");
    }
    answer(s, at, text);
}

// ---- areas, settings, leave

void area(LineState& s, uint64_t at, const std::vector<std::string>& words) {
    std::vector<std::string> areas = public_areas(s);
    areas.insert(areas.begin(), private_area(s));
    if (words.size() < 2) {
        std::string text = crlf("Current message area is: " + s.jnos.area) + "\r\nAvailable areas are:\r\n\r\n";
        for (const std::string& name : areas) {
            char padded[64];
            std::snprintf(padded, sizeof padded, "%-10s", name.c_str());
            text += crlf(padded);
        }
        return answer(
            s, at, text + "\r\nType AF to get description of areas.\r\nAF <name> tells more about that area.\r\n\r\n");
    }
    std::string name = lower(words[1]);
    if (std::find(areas.begin(), areas.end(), name) == areas.end()) return answer(s, at, crlf("No such area: " + name));
    // Past the name check, so a mistyped area leaves the marked kills alone. Closing comes before
    // opening because the current number has to be worked out on the remaining messages. Naming
    // the area already open carries out its kills too.
    close_area(s);
    open_area(s, name);
    if (!is_public(s, name)) return answer(s, at, you_have(s));
    answer(s, at, crlf(name + ": " + counts(open_messages(s)) + "."));
}

void more_setting(LineState& s, uint64_t at, const std::vector<std::string>& words) {
    uint32_t n = 0;
    if (words.size() > 1 && parse_number(words[1], &n)) {
        // Takes effect with the answer on the next line; 0 switches paging off.
        s.cfg.jnos.more_lines = static_cast<int>(n);
        return answer(s, at, "");
    }
    answer(s, at, crlf("-more- after " + std::to_string(s.cfg.jnos.more_lines) + " lines"));
}

void bye(LineState& s, uint64_t at) {
    close_area(s);
    s.jnos.step = JnosStep::Gone;
    std::string name = s.cfg.user_name.empty() ? s.jnos.login : s.cfg.user_name;
    send(s, at, "\r\nThank you " + name + ", for calling " + host(s) + " JNOS.\r\n");
    s.closed = true;  // the connection closes once that is out
}

void command(LineState& s, const std::string& line, uint64_t at) {
    // Comes before any parsing: during entry a line such as "B" or an empty one belongs to the
    // message and must not run as a command.
    if (s.send.step != EntryStep::None) return entry_line(s, line, at);
    std::vector<std::string> words = split_words(line);
    if (words.empty()) return read_next(s, at);
    const std::string& verb = words[0];
    if (send_begins(words)) return say(s, at, send_command(s, words));
    if (verb == "L" || verb == "LL" || verb == "LM") return list(s, at, words);
    if (verb == "R" || verb == "V" || verb == "READ" || verb == "VERBOSE") return read(s, at, words);
    if (verb == "K" || verb == "KM") return kill(s, at, words);
    if (verb == "A" || verb == "AREA") return area(s, at, words);
    if (verb == "XM") return more_setting(s, at, words);
    if (verb == "X") {  // kept for the account, as "XM" is
        s.cfg.jnos.expert = !s.cfg.jnos.expert;
        return answer(s, at, "");
    }
    if (verb == "B" || verb == "BYE") return bye(s, at);
    answer(s, at, "Huh?\r\n");
}

// ---- the login

void password_given(LineState& s, const std::string& password, uint64_t at) {
    // Takes back the IAC WILL ECHO sent with "Password: ", whether or not the password is right.
    send(s, at + kEchoMs, "\xff\xfc\x01");
    if (s.jnos.login == login_name(s.cfg) && password == s.cfg.password) {
        s.jnos.step = JnosStep::Mailbox;
        // The greeting shows the area's counts and current number, so the area has to be open
        // before it is built.
        open_area(s, private_area(s));
        send(s, at + kLoginCheckMs, with_replies(s, greeting(s)));
        return;
    }
    // The first two failures return to the login prompt; the third gets a bare line end and
    // silence.
    if (++s.jnos.failures >= kLoginTries) {
        s.jnos.step = JnosStep::Gone;  // the connection stays, nothing more is said
        send(s, at + kLoginCheckMs, with_replies(s, "\r\n"));
        return;
    }
    s.jnos.step = JnosStep::Login;
    send(s, at + kLoginCheckMs, with_replies(s, "\r\nLogin incorrect\r\nlogin: "));
}

void line_typed(LineState& s, uint64_t at) {
    std::string line;
    // Takes the line out first, so the next one starts empty whichever handler runs.
    line.swap(s.jnos.typed);
    switch (s.jnos.step) {
    case JnosStep::Login:
        s.jnos.login = lower(line);
        s.jnos.step = JnosStep::Password;
        send(s, at + kEchoMs, with_replies(s, "Password: \xff\xfb\x01"));
        break;
    case JnosStep::Password: password_given(s, line, at); break;
    case JnosStep::Mailbox: command(s, line, at); break;
    case JnosStep::Gone: break;
    }
}

// CR LF, CR NUL and LF end a line.  A bare CR ends it only when the next
// byte comes, and that byte is lost; while the password is typed (echo
// off) the CR ends it at once.
void data_byte(LineState& s, uint8_t byte, uint64_t at) {
    JnosState& q = s.jnos;
    if (q.step == JnosStep::Gone) return;
    // Before the line-end handling, so CR or LF also counts as a key. Only that one byte is used:
    // a line end typed after it makes an empty line of its own.
    if (q.paused) return more_key(s, byte, at);
    if (q.asking) return send_key(s, byte, at);
    if (q.cr_waits) {
        q.cr_waits = false;
        // In "L" CR LF the command therefore runs when the LF arrives, with the LF's time, and the
        // LF itself is dropped.
        return line_typed(s, at);
    }
    if (q.after_cr) {
        q.after_cr = false;
        // Without this the LF or NUL after the password's CR would be taken as input to the
        // mailbox or the next login. Any other byte is handled as normal input.
        if (byte == '\n' || byte == '\0') return;
    }
    if (byte == '\r' && q.step == JnosStep::Password) {
        q.after_cr = true;
        return line_typed(s, at);
    }
    if (byte == '\r') {
        q.cr_waits = true;
    } else if (byte == '\n') {
        line_typed(s, at);
    } else if (q.typed.size() < kMaxTyped) {
        q.typed += static_cast<char>(byte);
    }
}

// Every option is refused (DONT ECHO agreed to); the answers wait for the next answer.
void negotiate(LineState& s, uint8_t verb, uint8_t option) {
    // WONT gets no reply, as there is nothing to refuse. DO with option 3, for example, queues FF
    // FC 03.
    uint8_t reply = verb == WILL ? DONT : (verb == DO || verb == DONT) ? WONT : 0;
    // The string is built from three single characters, so an option byte of 0 is kept and doesn't
    // end it.
    if (reply != 0) s.jnos.replies += std::string{char(IAC), char(reply), char(option)};
}

}  // namespace

void jnos_open(LineState& s) { send(s, 2, "\r\nJNOS (" + host(s) + ")\r\n\r\nlogin: "); }

void jnos_byte(LineState& s, uint8_t byte, uint64_t at) {
    JnosState& q = s.jnos;
    // q.telnet is 0 between commands, IAC after an FF, and the verb while its option is awaited.
    // The verbs are FB to FE, so one field can hold all these states, even across calls.
    if (q.telnet == IAC) {
        q.telnet = (byte >= WILL && byte <= DONT) ? byte : 0;
        // A doubled IAC stands for the data byte FF.
        if (byte == IAC) data_byte(s, byte, at);
        return;
    }
    if (q.telnet != 0) {
        // Options are handled before data_byte sees anything, so a client's DO ECHO in reply to
        // "--more--" isn't mistaken for the key.
        negotiate(s, q.telnet, byte);
        q.telnet = 0;
        return;
    }
    if (byte == IAC) {
        q.telnet = IAC;
        return;
    }
    data_byte(s, byte, at);
}

std::vector<Message> jnos_alive(const LineState& s) {
    // Works on a copy: messages marked as killed are left out here although they may still be in
    // s.cfg.messages until the area is closed.
    std::vector<Message> alive = s.cfg.messages;
    std::erase_if(alive, [&s](const Message& m) { return deleted(s, m); });
    return alive;
}

}  // namespace sim
