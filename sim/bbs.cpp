/*
 * Plays the BBS's side of a session, turning each input line into output queued with its due time.
 * On a direct line, bytes are gathered into lines, and the connection notice starts the greeting;
 * after that each line goes to message entry, to a paused list or to a command, in that order. The
 * handlers share LineState: held list lines, the numbers read and killed, and the message store,
 * whose status changes as mail is read. Answers normally end with a prompt, and the scenario's
 * faults cut in by dropping the link or by making the BBS silent.
 */
#include "bbs.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "kinds.h"
#include "layout.h"
#include "send.h"
#include "store.h"
#include "words.h"

namespace sim {

namespace {

constexpr size_t kMaxTyped = 1024;  // a direct line's input buffer; more is dropped
constexpr unsigned kDefaultListCount = 10;

const KindTable& table(const LineState& s) { return kind_table(s.cfg.kind); }

// Fills the user's call, the BBS call and a number into one of the kind's text templates.
std::string text(const LineState& s, const char* templ, uint32_t n = 0) {
    return expand(templ, s.cfg.user_call, s.cfg.bbs_call, n);
}

void send(LineState& s, uint64_t at, const std::string& line) { out_line(s.out, at, line); }

void send_prompt(LineState& s, uint64_t at) { send(s, at, prompt_text(s.cfg)); }

void send_invalid(LineState& s, uint64_t at) {
    send(s, at, table(s).invalid);
    send_prompt(s, at);
}

constexpr unsigned long kHighestNumber = 4294967295ul;

// A decimal number up to kHighestNumber (leading zeros allowed); false for
// anything else.
bool parse_number(const std::string& word, unsigned long* value) {
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return false;
    // Leading zeros do not count towards the length, so "00000000000012" is 12. A word of zeros
    // only has no significant digit and gives 0.
    size_t digits = word.find_first_not_of('0');
    if (digits != std::string::npos && word.size() - digits > 10) return false;
    unsigned long long n = std::strtoull(word.c_str(), nullptr, 10);
    // Ten digits can still be too many: 4294967296 passes the length test and is refused here.
    if (n > kHighestNumber) return false;
    *value = static_cast<unsigned long>(n);
    return true;
}

// A negative setting takes the kind's own page length; 0 means no pauses.
int page_length(const LineState& s) { return s.cfg.page_lines < 0 ? table(s).page_lines : s.cfg.page_lines; }

// Sends held list lines up to the next pause, the end of the list (and the
// prompt) or the loss of the link.
void send_list_rest(LineState& s, uint64_t at) {
    BbsState& bbs = s.bbs;
    int page = page_length(s);
    int sent = 0;
    while (!bbs.list_rest.empty()) {
        // The link loss is tested before the page limit, so a drop that falls on a page end comes
        // instead of the "more" line.
        if (bbs.lines_before_drop == 0) {
            far_drop(s, out_end(s.out));
            return;
        }
        // Tested only while lines are left, so a list that exactly fills the page ends without a
        // pause. With pages of 20, 45 lines come as 20, 20 and 5, with a pause after each of the
        // first two.
        if (page > 0 && sent == page) {
            send(s, at, table(s).more);
            bbs.paused = true;
            return;
        }
        send(s, at, bbs.list_rest.front());
        bbs.list_rest.erase(bbs.list_rest.begin());
        ++sent;
        // A negative count means no drop is planned and stays as it is. The count is kept in the
        // session, so it runs on across pauses.
        if (bbs.lines_before_drop > 0) --bbs.lines_before_drop;
    }
    bbs.paused = false;
    send_prompt(s, at);
}

// The visible messages numbered first to last, newest first, at most count.
void send_list(LineState& s, uint64_t at, unsigned long first, unsigned long last, size_t count) {
    std::vector<const Message*> chosen;
    for (const Message& m : s.cfg.messages)
        if (m.number >= first && m.number <= last && visible(m, s.cfg.user_call)) chosen.push_back(&m);
    // The store's order is not relied on. Sorting comes before the cut to `count`, which therefore
    // keeps the newest.
    std::sort(chosen.begin(), chosen.end(), [](const Message* a, const Message* b) { return a->number > b->number; });
    if (chosen.size() > count) chosen.resize(count);
    if (chosen.empty()) {
        send(s, at, table(s).empty_list);
        send_prompt(s, at);
        return;
    }
    send(s, at, list_header(s.cfg.kind));
    s.bbs.list_rest.clear();
    // The lines are formatted now and held as text, so a pause needs no pointers into the message
    // store.
    for (const Message* m : chosen) s.bbs.list_rest.push_back(list_line(s.cfg.kind, *m, size_of(s.cfg, *m)));
    // Half the lines, rounded up: of 5 messages 3 are listed, then the link drops.
    if (s.cfg.fault == Fault::LinkLostInList) s.bbs.lines_before_drop = static_cast<long>((chosen.size() + 1) / 2);
    send_list_rest(s, at);
}

void list_last(LineState& s, uint64_t at, const std::vector<std::string>& words) {
    // Used for "LL" without a number. "LL 0" selects nothing and gets the empty-list answer.
    unsigned long count = kDefaultListCount;
    if (words.size() > 1 && !parse_number(words[1], &count)) {
        send_invalid(s, at);
        return;
    }
    send_list(s, at, 0, kHighestNumber, count);
}

// "L", "L a", "L a-", "L a-b" and "L a b"; an FBB lists only message a for "L a b".
void list_range(LineState& s, uint64_t at, const std::vector<std::string>& words) {
    // The defaults cover all numbers, so plain "L" lists everything and "L a" everything from a
    // on.
    unsigned long first = 0;
    unsigned long last = kHighestNumber;
    bool ok = true;
    if (words.size() >= 2) {
        const std::string& arg = words[1];
        size_t dash = arg.find('-');
        if (dash == std::string::npos) {
            ok = parse_number(arg, &first);
        } else {
            // "L 5-" keeps the open end, "L 5-9" sets both ends, and "L -9" is invalid because
            // nothing stands before the dash.
            ok = parse_number(arg.substr(0, dash), &first) &&
                 (dash + 1 == arg.size() || parse_number(arg.substr(dash + 1), &last));
        }
        // A third word counts only when the second has no dash; after "L 5-9" it is ignored.
        if (ok && words.size() >= 3 && dash == std::string::npos) {
            if (s.cfg.kind == Kind::FBB)
                last = first;
            else
                ok = parse_number(words[2], &last);
        }
    }
    if (!ok) {
        send_invalid(s, at);
        return;
    }
    send_list(s, at, first, last, SIZE_MAX);
}

bool faulted_read(const LineState& s, uint32_t number) {
    if (s.cfg.fault != Fault::LinkLostInMessage && s.cfg.fault != Fault::MessageStalls) return false;
    // Without a given message number the fault hits the first one read. read_one must have added
    // the number to s.read before it asks, or the size would not be 1.
    return s.cfg.fault_message == 0 ? s.read.size() == 1 : number == s.cfg.fault_message;
}

// Sends one message; false when a fault ended the session in it.
bool read_one(LineState& s, uint64_t at, ReadForm form, uint32_t number) {
    Message* m = find_visible(s.cfg.messages, number, s.cfg.user_call);
    if (!m) {
        send(s, at, text(s, table(s).no_such, number));
        // True, so the other numbers of the same command are still answered.
        return true;
    }
    // Recorded before the faults are looked at, so a refused or interrupted read is listed too.
    s.read.push_back(number);
    if (s.cfg.fault == Fault::ReadRefused && (s.cfg.fault_message == 0 || number == s.cfg.fault_message)) {
        send(s, at, "Sorry, message " + std::to_string(number) + " is being forwarded, try again later.");
        return true;
    }
    for (const std::string& line : read_header(s.cfg.kind, form, *m, size_of(s.cfg, *m), s.cfg.bbs_call))
        send(s, at, line);
    std::vector<std::string> body = body_of(s.cfg, *m);
    // The path line becomes part of the body and counts when a fault halves it.
    if (form == ReadForm::LinesWithPath || form == ReadForm::FbbWithPath)
        body.insert(body.begin(), path_line(*m, s.cfg.bbs_call));
    if (faulted_read(s, number)) {
        // Half the body, rounded up: 3 of 5 lines go out before the link drops or the BBS falls
        // silent.
        for (size_t i = 0; i < (body.size() + 1) / 2; ++i) send(s, at, body[i]);
        if (s.cfg.fault == Fault::LinkLostInMessage)
            far_drop(s, out_end(s.out));
        else
            s.bbs.silent = true;
        return false;
    }
    for (const std::string& line : body) send(s, at, line);
    // Reached only after the whole body, so a refused or broken read leaves the mail unread.
    // Bulletins and mail to others keep their status.
    if (m->type == 'P' && m->status == 'N' && same_call(m->to, s.cfg.user_call)) m->status = 'Y';
    return true;
}

void read_messages(LineState& s, uint64_t at, const std::vector<std::string>& words) {
    ReadForm form;
    std::vector<uint32_t> numbers;
    // Every number is checked before anything is sent: "R 5 x" gets the invalid answer and no
    // message.
    for (size_t i = 1; i < words.size(); ++i) {
        unsigned long n;
        if (!parse_number(words[i], &n)) {
            send_invalid(s, at);
            return;
        }
        numbers.push_back(static_cast<uint32_t>(n));
    }
    // The verb may not exist for this kind of BBS, and a read needs at least one number.
    if (!read_form(s.cfg.kind, words[0], &form) || numbers.empty()) {
        send_invalid(s, at);
        return;
    }
    for (uint32_t n : numbers)
        if (!read_one(s, at, form, n)) return;
    send_prompt(s, at);
}

void kill_mine(LineState& s, uint64_t at) {
    std::vector<uint32_t> gone = kill_read_mail(s.cfg.messages, s.cfg.user_call);
    if (gone.empty()) send(s, at, table(s).none_killed);
    for (uint32_t n : gone) send(s, at, text(s, table(s).killed, n));
    // Adds to the kills of earlier commands in the same session.
    s.killed.insert(s.killed.end(), gone.begin(), gone.end());
    send_prompt(s, at);
}

void answer_pause(LineState& s, const std::vector<std::string>& words, uint64_t at) {
    // Cleared first, since send_list_rest sets it again when another page is full.
    s.bbs.paused = false;
    // A or N abandons the list; any other answer, an empty line included, brings the next page.
    if (!words.empty() && (words[0][0] == 'A' || words[0][0] == 'N')) {
        s.bbs.list_rest.clear();
        // The planned drop belonged to the abandoned list and must not strike a later one.
        s.bbs.lines_before_drop = -1;
        send_prompt(s, at);
        return;
    }
    send_list_rest(s, at);
}

void say(LineState& s, uint64_t at, const SendAnswer& a) {
    for (const std::string& line : a.lines) send(s, at, line);
    // A drop wins over a prompt. With neither, message entry is still waiting for input and the
    // line stays open.
    if (a.drop)
        far_drop(s, out_end(s.out));
    else if (a.prompt)
        send_prompt(s, at);
}

void greet_direct(LineState& s, const std::string& line, uint64_t at) {
    if (line.find("*** CONNECTED TO") == std::string::npos) return;
    Fault fault = s.cfg.fault;
    // The session stays ungreeted, so later commands get no answer.
    if (fault == Fault::TncSilent || fault == Fault::ConnectHangs) return;
    if (fault == Fault::Busy || fault == Fault::BusyFrom) {
        send(s, at, "Sorry, " + s.cfg.bbs_call + " is busy. Please try later.");
        // The busy notice is all the caller gets; no prompt follows.
        s.closed = true;
        return;
    }
    bbs_greet(s, at);
}

}  // namespace

void bbs_greet(LineState& s, uint64_t at) {
    if (s.cfg.fault == Fault::BbsSilent) {
        s.bbs.silent = true;
        return;
    }
    const KindTable& k = table(s);
    // From here on bbs_line accepts commands.
    s.bbs.greeted = true;
    if (k.greeting_before_sid) send(s, at, text(s, k.greeting_before_sid));
    if (!s.cfg.no_sid) {
        std::string sid = s.cfg.sid.empty() ? k.sid : s.cfg.sid;
        // Applies to the scenario's own SID as well as to the kind's.
        if (s.cfg.lower_case_sid)
            for (char& c : sid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        send(s, at, sid);
    }
    for (const char* line : k.greeting)
        if (line) send(s, at, text(s, line));
    send_prompt(s, at);
}

void bbs_line(LineState& s, const std::string& line, uint64_t at) {
    if (s.bbs.silent || !s.bbs.greeted) return;
    // Message entry comes first and gets the raw line, because a line of message text may look
    // like a command or be empty.
    if (s.send.step != EntryStep::None) {
        say(s, at, send_entry(s, line));
        return;
    }
    std::vector<std::string> words = split_words(line);
    // Must come before the test for an empty line, which here means "go on".
    if (s.bbs.paused) {
        answer_pause(s, words, at);
        return;
    }
    if (words.empty()) return;
    const std::string& verb = words[0];
    if (verb == "LL") {
        list_last(s, at, words);
    } else if (verb == "L") {
        list_range(s, at, words);
    } else if (verb == "R" || verb == "RH" || verb == "V") {
        read_messages(s, at, words);
    } else if (verb == "KM") {
        kill_mine(s, at);
    } else if (send_begins(words)) {
        say(s, at, send_command(s, words));
    } else if (verb == "B" || verb == "BYE") {
        send(s, at, text(s, table(s).bye));
        // Timed at the end of the queued output, so the goodbye goes out before the link closes.
        far_hangup(s, out_end(s.out));
    } else {
        send_invalid(s, at);
    }
}

void bbs_direct_byte(LineState& s, uint8_t byte, uint64_t at) {
    BbsState& bbs = s.bbs;
    if (byte != '\r') {
        // A line ends at CR alone; LF is dropped, so CR LF does not leave a stray character in the
        // next line.
        if (byte != '\n' && bbs.typed.size() < kMaxTyped) bbs.typed += static_cast<char>(byte);
        return;
    }
    std::string line;
    // Empties the buffer before the line is handled, so the next line starts clean.
    line.swap(bbs.typed);
    // Looked for first, so the notice ends the session even when the BBS is silent, paused or in
    // message entry.
    if (line.find("*** DISCONNECTED") != std::string::npos) {
        s.closed = true;
    } else if (!bbs.greeted && !bbs.silent) {
        greet_direct(s, line, at);
    } else {
        bbs_line(s, line, at);
    }
}

}  // namespace sim
