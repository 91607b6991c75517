#include "bpq.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "layout.h"
#include "send.h"
#include "store.h"
#include "words.h"

namespace sim {

namespace {

constexpr size_t kChunk = 236;          // the BBS's paclen, counted in its own CR-ended text
constexpr uint64_t kChunkGapMs = 42;    // the rest of an answer follows its first send
constexpr uint64_t kLoginStepMs = 100;  // "password:" after the user name, and so on
constexpr uint64_t kNodeToBbsMs = 260;  // "BBS" to "Connected to BBS"
constexpr uint64_t kGreetingMs = 100;   // "Connected to BBS" to the SID
constexpr uint64_t kByeMs = 1400;       // "B" to "*** Disconnected from Stream 1"
constexpr size_t kTitleMax = 59;        // what BPQMail keeps of a subject
constexpr uint32_t kHighest = 100000;   // ranges and reads refuse numbers above
constexpr size_t kMaxTyped = 1024;

constexpr uint8_t IAC = 0xFF, WILL = 0xFB, WONT = 0xFC, DO = 0xFD, DONT = 0xFE;
constexpr uint8_t OPT_ECHO = 0x01, OPT_SGA = 0x03;

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char kSid[] = "[BPQ-6.0.25.23-B2FWIHJM$]";

// Queues text from `at` on (or when the line is free): its first kChunk
// bytes, not counting the LF that the telnet port adds to each CR, at once,
// and the rest kChunkGapMs later in one piece.
void send(LineState& s, uint64_t at, const std::string& text) {
    uint64_t t = std::max(at, out_end(s.out));
    size_t end = 0;
    for (size_t counted = 0; end < text.size() && counted < kChunk; ++end)
        if (text[end] != '\n') ++counted;
    while (end < text.size() && text[end] == '\n') ++end;  // a CR's LF goes with it
    out_text(s.out, t, text.substr(0, end));
    if (end < text.size()) out_text(s.out, t + kChunkGapMs, text.substr(end));
}

std::string crlf(const std::string& line) { return line + "\r\n"; }

std::string node_name(const LineState& s) { return s.cfg.node_alias + ":" + s.cfg.bbs_call + "} "; }

std::string prompt(const LineState& s) { return crlf(prompt_text(s.cfg)); }

// An answer of the BBS, and its prompt.
void answer(LineState& s, uint64_t at, const std::string& text) {
    send(s, at + s.cfg.reply_delay_ms, text + prompt(s));
}

std::string login_name(const Config& cfg) {
    if (!cfg.login.empty()) return cfg.login;
    std::string name = cfg.user_call;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// ---- the message store as BPQMail shows it

bool to_user(const LineState& s, const Message& m) { return same_call(m.to, s.cfg.user_call); }

// Killed messages keep their number; only the sysop lists them.
bool shown(const LineState& s, const Message& m) {
    if (m.status == 'K') return false;
    return m.type != 'P' || to_user(s, m) || same_call(m.from, s.cfg.user_call);
}

uint32_t latest(const LineState& s) {
    if (s.cfg.bpq.latest != 0) return s.cfg.bpq.latest;
    uint32_t n = 0;
    for (const Message& m : s.cfg.messages) n = std::max(n, m.number);
    return n;
}

Message* find(LineState& s, uint32_t number) {
    for (Message& m : s.cfg.messages)
        if (m.number == number) return &m;
    return nullptr;
}

// "YYMMDDhhmm" as "DD-Mon" and "hh:mm"; any other text as it is.
bool date_parts(const std::string& date, std::string* day, std::string* time) {
    if (date.size() != 10 || date.find_first_not_of("0123456789") != std::string::npos) return false;
    int month = std::stoi(date.substr(2, 2));
    if (month < 1 || month > 12) return false;
    *day = date.substr(4, 2) + "-" + kMonths[month - 1];
    *time = date.substr(6, 2) + ":" + date.substr(8, 2);
    return true;
}

std::string list_date(const Message& m) {
    std::string day, time;
    return date_parts(m.date, &day, &time) ? day : m.date;
}

std::string title(const Message& m) { return m.subject.substr(0, kTitleMax); }

// "70006  20-Dec PN      22 N0TST  @N0BPQ  N0TST  Note to self": the
// number in 6, the size right-aligned to column 23, To in 7, '@' or a blank,
// the first element of the @BBS in 6, From in 6; longer fields push on.
std::string list_line(const LineState& s, const Message& m) {
    std::string at = m.at.substr(0, m.at.find('.'));
    char line[512];
    std::snprintf(line, sizeof line, "%-6u %-6s %c%c%8zu %-7s%c%-6s %-6s %s", static_cast<unsigned>(m.number),
                  list_date(m).c_str(), m.type, m.status, size_of(s.cfg, m), m.to.c_str(), at.empty() ? ' ' : '@',
                  at.c_str(), m.from.c_str(), title(m).c_str());
    return line;
}

// Message fault_message (or the newest one listed) is killed by someone
// else once it has been listed.
void kill_listed_once(LineState& s, const std::vector<Message*>& listed) {
    if (s.cfg.fault != Fault::MessageGone || s.bpq.gone_done || listed.empty()) return;
    for (Message* m : listed) {
        if (s.cfg.fault_message != 0 && m->number != s.cfg.fault_message) continue;
        m->status = 'K';
        s.bpq.gone_done = true;
        return;
    }
}

// The connection ends (the link lost) or the BBS says nothing more (a
// stall), after `text`.
void strike(LineState& s, uint64_t at, const std::string& text, bool drop) {
    s.bpq.lost_done = true;
    s.bpq.step = BpqStep::Gone;
    send(s, at + s.cfg.reply_delay_ms, text);
    if (drop) s.closed = true;
}

// Newest first: the messages are listed from the last one stored back.  The
// link-lost-in-list fault ends the connection after half the lines.
void send_list(LineState& s, uint64_t at, const std::vector<Message*>& chosen) {
    std::string text;
    if (s.cfg.fault == Fault::LinkLostInList && !s.bpq.lost_done && !chosen.empty()) {
        for (size_t i = 0; i < (chosen.size() + 1) / 2; ++i) text += crlf(list_line(s, *chosen[i]));
        return strike(s, at, text, true);
    }
    for (const Message* m : chosen) text += crlf(list_line(s, *m));
    answer(s, at, text);
    kill_listed_once(s, chosen);
}

template <typename Wanted>
std::vector<Message*> newest_first(LineState& s, Wanted wanted, size_t count = SIZE_MAX) {
    std::vector<Message*> chosen;
    for (auto m = s.cfg.messages.rbegin(); m != s.cfg.messages.rend() && chosen.size() < count; ++m)
        if (shown(s, *m) && wanted(*m)) chosen.push_back(&*m);
    return chosen;
}

bool parse_number(const std::string& word, uint32_t* value) {
    if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = static_cast<uint32_t>(std::strtoul(word.c_str(), nullptr, 10));
    return true;
}

void invalid(LineState& s, uint64_t at) { answer(s, at, "Invalid Command\r\n"); }

// Plain "L": what is newer than the user's last listed; it moves on.
void list_new(LineState& s, uint64_t at) {
    uint32_t since = s.cfg.bpq.last_listed;
    std::vector<Message*> chosen = newest_first(s, [since](const Message& m) { return m.number > since; });
    if (chosen.empty()) {
        answer(s, at, "No New Messages\r\n");
        return;
    }
    for (const Message* m : chosen) s.cfg.bpq.last_listed = std::max(s.cfg.bpq.last_listed, m->number);
    send_list(s, at, chosen);
}

// "L a", "L a-", "L a-b", "L a b".
void list_range(LineState& s, uint64_t at, const std::vector<std::string>& words) {
    const std::string& arg = words[1];
    size_t dash = arg.find('-');
    uint32_t first = 0, last = 0;
    bool ok = parse_number(arg.substr(0, dash), &first);
    if (dash != std::string::npos) {
        std::string rest = arg.substr(dash + 1);
        if (rest.empty())
            last = latest(s);
        else
            ok = ok && parse_number(rest, &last);
    } else if (words.size() >= 3) {
        ok = ok && parse_number(words[2], &last);
    } else {
        last = first;
    }
    if (!ok) {
        invalid(s, at);
        return;
    }
    if (first > kHighest || last > kHighest) {
        answer(s, at, "Message Number too high\r\n");
        return;
    }
    send_list(s, at,
              newest_first(s, [first, last](const Message& m) { return m.number >= first && m.number <= last; }));
}

void list(LineState& s, uint64_t at, const std::vector<std::string>& words) {
    const std::string& verb = words[0];
    if (verb == "L" && words.size() == 1) {
        list_new(s, at);
    } else if (verb == "L") {
        list_range(s, at, words);
    } else if (verb == "LL") {
        uint32_t count = 10;
        if (words.size() > 1 && !parse_number(words[1], &count)) return invalid(s, at);
        send_list(s, at,
                  newest_first(
                      s, [](const Message&) { return true; }, count));
    } else if (verb == "LM") {
        send_list(s, at, newest_first(s, [&s](const Message& m) { return to_user(s, m); }));
    } else if (verb == "LB") {
        send_list(s, at, newest_first(s, [](const Message& m) { return m.type == 'B'; }));
    } else if (verb == "L<" && words.size() > 1) {
        std::string from = words[1];
        send_list(s, at, newest_first(s, [&from](const Message& m) { return same_call(m.from, from); }));
    } else {
        invalid(s, at);
    }
}

std::string message_text(LineState& s, const Message& m) {
    std::string day, time;
    std::string when = date_parts(m.date, &day, &time) ? day + " " + time + "Z" : m.date;
    std::string text = crlf("From: " + m.from) + crlf("To: " + m.to) +
                       crlf(std::string("Type/Status: ") + m.type + m.status) + crlf("Date/Time: " + when) +
                       crlf("Bid: " + bid_of(m, s.cfg.bbs_call)) + crlf("Title: " + title(m)) + "\r\n";
    for (const std::string& line : body_of(s.cfg, m)) text += crlf(line);
    return text + "\r\n\r\n" + crlf("[End of Message #" + std::to_string(m.number) + " from " + m.from + "]");
}

// The message that the link-lost-in-message or the stall fault hits:
// fault_message, or (0) the first one read.
bool faulted_read(const LineState& s, uint32_t number) {
    if (s.cfg.fault != Fault::LinkLostInMessage && s.cfg.fault != Fault::MessageStalls) return false;
    if (s.bpq.lost_done) return false;
    return s.cfg.fault_message == 0 ? s.read.size() == 1 : number == s.cfg.fault_message;
}

void read(LineState& s, uint64_t at, const std::vector<std::string>& words) {
    uint32_t number = 0;
    if (words.size() < 2 || !parse_number(words[1], &number)) return invalid(s, at);
    if (number > kHighest) return answer(s, at, "Message Number too high\r\n");
    Message* m = find(s, number);
    std::string n = std::to_string(number);
    if (m == nullptr) return answer(s, at, "Message " + n + " not found\r\n");
    if (!shown(s, *m)) return answer(s, at, "Message " + n + " not for you\r\n");
    s.read.push_back(number);
    if (faulted_read(s, number)) {
        std::string text = message_text(s, *m);
        size_t half = text.find("\r\n\r\n") + 4;  // the header and its blank line
        size_t body = text.rfind("\r\n\r\n\r\n") + 2 - half;
        return strike(s, at, text.substr(0, half + body / 2), s.cfg.fault == Fault::LinkLostInMessage);
    }
    answer(s, at, message_text(s, *m));
    if (m->type == 'P' && m->status == 'N' && to_user(s, *m)) m->status = 'Y';
}

std::string killed(LineState& s, Message& m) {
    m.status = 'K';
    s.killed.push_back(m.number);
    return crlf("Message #" + std::to_string(m.number) + " Killed");
}

void kill(LineState& s, uint64_t at, const std::vector<std::string>& words) {
    if (words[0] == "KM") {
        std::string text;
        for (Message& m : s.cfg.messages)
            if (m.type == 'P' && m.status == 'Y' && to_user(s, m)) text += killed(s, m);
        return answer(s, at, text);
    }
    uint32_t number = 0;
    if (words[0] != "K" || words.size() < 2 || !parse_number(words[1], &number)) return invalid(s, at);
    Message* m = find(s, number);
    if (m == nullptr || m->status == 'K') return answer(s, at, "Message " + std::to_string(number) + " not found\r\n");
    if (!to_user(s, *m) && !same_call(m->from, s.cfg.user_call)) return answer(s, at, "Not your message\r\n");
    answer(s, at, killed(s, *m));
}

void bye(LineState& s, uint64_t at) {
    s.bpq.step = BpqStep::Gone;
    send(s, at + kByeMs, "*** Disconnected from Stream 1\r\n");
    s.closed = true;  // the connection closes once that is out
}

// Message entry's answers; the link lost is the connection closed.
void say(LineState& s, uint64_t at, const SendAnswer& a) {
    std::string text;
    for (const std::string& line : a.lines) text += crlf(line);
    if (a.drop) {
        s.bpq.step = BpqStep::Gone;
        s.closed = true;
    } else if (a.prompt) {
        answer(s, at, text);
    } else if (!text.empty()) {
        send(s, at + s.cfg.reply_delay_ms, text);
    }
}

void bbs_command(LineState& s, const std::string& line, uint64_t at) {
    if (s.send.step != EntryStep::None) return say(s, at, send_entry(s, line));
    std::vector<std::string> words = split_words(line);
    if (words.empty()) return answer(s, at, "");
    const std::string& verb = words[0];
    if (send_begins(words)) {
        say(s, at, send_command(s, words));
    } else if (verb[0] == 'S') {
        answer(s, at, std::string("*** Error: Invalid Send option ") + (line.size() > 1 ? line[1] : ' ') + "\r\n");
    } else if (verb[0] == 'L') {
        list(s, at, words);
    } else if (verb == "R") {
        read(s, at, words);
    } else if (verb[0] == 'K') {
        kill(s, at, words);
    } else if (verb == "B" || verb == "BYE") {
        bye(s, at);
    } else if (verb[0] == 'V') {
        answer(s, at, "BBS Version 6.0.25.23\r\nNode Version 6.0.25.23\r\n");
    } else if (verb[0] == 'X') {
        s.bpq.expert = !s.bpq.expert;
        answer(s, at, s.bpq.expert ? "Expert Mode\r\n" : "Expert Mode off\r\n");
    } else if (verb == "OP") {
        answer(s, at, "Page Length is " + (words.size() > 1 ? words[1] : std::string("0")) + "\r\n");
    } else {
        invalid(s, at);
    }
}

// BPQMail numbers up to its MaxMsgno and then starts again from 1: three
// new messages, numbered 1 to 3, arrived after the wrap.
void wrap_numbers(LineState& s) {
    if (s.cfg.fault != Fault::NumbersWrap || find(s, 1) != nullptr) return;
    const std::string& user = s.cfg.user_call;
    struct Fresh {
        char type;
        std::string to, at, subject;
    };
    const Fresh fresh[] = {
        {'P', user, s.cfg.bbs_call, "First mail after the wrap"},
        {'B', "ALL", "WW", "Bulletin after the wrap"},
        {'P', "N0XYZ", "", "Not for you after the wrap"},
    };
    uint32_t number = 0;
    for (const Fresh& f : fresh) {
        Message m;
        m.number = ++number;
        m.type = f.type;
        m.to = f.to;
        m.at = f.at;
        m.from = "N0ABC";
        m.date = "2612201300";
        m.subject = f.subject;
        m.body = {"Message " + std::to_string(number) + " of the new numbering.", "73 de N0ABC"};
        s.cfg.messages.push_back(m);
    }
    s.cfg.bpq.latest = number;
}

void enter_bbs(LineState& s, uint64_t at) {
    s.bpq.step = BpqStep::Bbs;
    send(s, at, crlf(node_name(s) + "Connected to BBS"));
    wrap_numbers(s);
    std::string hello = "Hello " + s.cfg.user_name + ". Latest Message is " + std::to_string(latest(s)) +
                        ", Last listed is " + std::to_string(s.cfg.bpq.last_listed);
    send(s, at + kGreetingMs, crlf(kSid) + (s.bpq.expert ? "" : crlf(hello)) + prompt(s));
}

void node_command(LineState& s, const std::string& line, uint64_t at) {
    std::vector<std::string> words = split_words(line);
    if (words.empty()) return;
    if (words[0] == "BBS") {
        enter_bbs(s, at + kNodeToBbsMs);
    } else if (words[0] == "BYE" || words[0] == "B") {
        bye(s, at);
    } else {
        send(s, at + kLoginStepMs, crlf(node_name(s) + "BBS CONNECT BYE INFO NODES PORTS ROUTES USERS MHEARD"));
    }
}

void logged_in(LineState& s, uint64_t at) {
    send(s, at + kLoginStepMs, "\r\n");
    send(s, at + kLoginStepMs + 40, "Connected to " + s.cfg.bbs_call + "'s Telnet Server\r\n\r\n");
    s.bpq.step = BpqStep::Node;
    if (s.cfg.bbs_default) enter_bbs(s, at + kLoginStepMs + 200);
}

void line_typed(LineState& s, uint64_t at) {
    BpqState& q = s.bpq;
    std::string line;
    line.swap(q.typed);
    switch (q.step) {
    case BpqStep::User:
        if (line == login_name(s.cfg)) {
            q.step = BpqStep::Password;
            q.drop_same_write = true;
            send(s, at + kLoginStepMs, "password:");
        } else {
            send(s, at + kLoginStepMs, "user:");
        }
        break;
    case BpqStep::Password:
        if (line == s.cfg.password) {
            logged_in(s, at);
        } else {
            send(s, at + kLoginStepMs, "\r\n");
            send(s, at + kLoginStepMs + 43, "password:");
        }
        break;
    case BpqStep::Node: node_command(s, line, at); break;
    case BpqStep::Bbs: bbs_command(s, line, at); break;
    case BpqStep::Gone: break;
    }
}

// Lines end in CR; an LF or a NUL right after the CR belongs to it.  Of
// several CR-only lines in one write, the first byte of every line after
// the first is lost, as on the real BBS.
void data_byte(LineState& s, uint8_t byte, uint64_t at) {
    BpqState& q = s.bpq;
    if (q.step == BpqStep::Gone) return;
    bool same_write = at == q.last_line_at;
    if (q.drop_same_write && same_write) return;
    q.drop_same_write = false;
    if (q.after_cr) {
        q.after_cr = false;
        if (byte == '\n' || byte == '\0') return;
        if (same_write) return;
    }
    if (q.echo && q.step != BpqStep::Password) send(s, at, byte == '\r' ? "\r\n" : std::string(1, char(byte)));
    if (byte == '\r') {
        q.after_cr = true;
        q.last_line_at = at;
        line_typed(s, at);
    } else if (byte != '\n' && q.typed.size() < kMaxTyped) {
        q.typed += static_cast<char>(byte);
    }
}

// DO SGA and DO ECHO are agreed to, DONT is answered WONT, WILL DONT.
void negotiate(LineState& s, uint8_t verb, uint8_t option, uint64_t at) {
    uint8_t reply = 0;
    if (verb == DO) {
        reply = (option == OPT_SGA || option == OPT_ECHO) ? WILL : WONT;
        if (option == OPT_ECHO) s.bpq.echo = true;
    } else if (verb == DONT) {
        reply = WONT;
        if (option == OPT_ECHO) s.bpq.echo = false;
    } else if (verb == WILL) {
        reply = DONT;
    }
    if (reply != 0) send(s, at + kLoginStepMs, std::string{char(IAC), char(reply), char(option)});
}

}  // namespace

void bpq_open(LineState& s) {
    send(s, 90, std::string{char(IAC), char(WILL), char(OPT_SGA), char(IAC), char(WILL), char(OPT_ECHO)} + "user:");
}

void bpq_byte(LineState& s, uint8_t byte, uint64_t at) {
    BpqState& q = s.bpq;
    if (q.telnet == IAC) {
        q.telnet = (byte >= WILL && byte <= DONT) ? byte : 0;
        if (byte == IAC) data_byte(s, byte, at);
        return;
    }
    if (q.telnet != 0) {
        negotiate(s, q.telnet, byte, at);
        q.telnet = 0;
        return;
    }
    if (byte == IAC) {
        q.telnet = IAC;
        return;
    }
    data_byte(s, byte, at);
}

}  // namespace sim
