#include "send.h"

#include <algorithm>
#include <cctype>

#include "layout.h"
#include "store.h"
#include "words.h"

namespace sim {

namespace {

// The old kinds in their classic form: a "Subject:" prompt, a text prompt
// naming the end, "Msg queued".
const SendTexts kMbl = {
    "Subject:",
    "Enter message--end with /EX or ^Z:",
    "Msg queued",
    "Msg queued",
    "*** Duplicate BID",
    "Msg cancelled.",
    "Invalid command.",
    "*** No route to {to}",
    60,
    false,
    true,
};
const SendTexts kMbx = {
    "Subject:",
    "Enter text, end with /EX or ^Z:",
    "Msg queued",
    "Msg queued",
    "BID already on file.",
    "Message aborted.",
    "Unknown command.",
    "No route to {to}, message not accepted.",
    60,
    false,
    true,
};
const SendTexts kRli = {
    "Subject:",
    "Enter message, end with ^Z or /EX:",
    "Msg queued",
    "Msg queued",
    "Duplicate BID - message rejected.",
    "Message cancelled.",
    "What?",
    "No route for {to}.",
    60,
    false,
    true,
};
const SendTexts kMsys = {
    "Subject:",
    "Enter text. End with ^Z or /EX:",
    "Msg queued",
    "Msg queued",
    "Duplicate BID.",
    "Aborted.",
    "Huh?",
    "Cannot route to {to}.",
    60,
    false,
    true,
};
// As the real FBB 7 answers (tests/peers/fbb).
const SendTexts kFbb = {
    "Enter the title for this message to {to} : ",
    "Enter the text for this message, end with Ctrl-Z or /EX on a blank line) : ",
    "Mid: {bid}  Size: {size} bytes",
    "Bid: {bid}  Size: {size} bytes",
    "Message for {to} has been cancelled (message has no title).",
    "Message for {to} has been cancelled (message has no title).",
    "*** Error : The destination callsign is missing.",
    "*** Error : The address for {at} is incorrect.",
    60,
    true,
    false,
};
// JNOS 2.0: the prompts as its README of the recordings gives them; its
// refusals were not recorded (the model's own words, "Huh?" as for any
// command it does not know).  Its question after the text is JNOS's own
// (sim/jnos.cpp).  Subjects of 75 characters were kept whole.
const SendTexts kJnos = {
    "Subject:",
    "Enter message.  End with /EX or ^Z in first column (^A aborts):",
    "Msg queued",
    "Msg queued",
    "Duplicate BID",
    "Msg aborted",
    "Huh?",
    "No route to {to}",
    79,
    true,
    false,
};
// As the recorded LinBPQ answers (tests/peers/linbpq, t09b and t16).
const SendTexts kBpq = {
    "Enter Title (only):",
    "Enter Message Text (end with /ex or ctrl/z)",
    "Message: {n} Bid:  {bid} Size: {size}",
    "Message: {n} Bid:  {bid} Size: {size}",
    "*** Error- Duplicate BID",
    "*** Message Cancelled",
    "*** Error: The 'TO' callsign is missing",
    "*** Error: No route to {to}",
    59,
    true,
    true,
};

std::string replace_all(std::string text, const std::string& key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

std::string fill(const char* templ, const Message& m, size_t size = 0) {
    std::string text = replace_all(templ, "{to}", m.to);
    text = replace_all(text, "{at}", m.at);
    text = replace_all(text, "{bid}", m.bid);
    text = replace_all(text, "{n}", std::to_string(m.number));
    return replace_all(text, "{size}", std::to_string(size));
}

const SendTexts& texts(const LineState& s) { return send_texts(s.cfg.kind); }

// Whether a send fault hits the send command now being taken.
bool hits(const LineState& s, Fault fault) {
    if (s.cfg.fault != fault) return false;
    return s.cfg.fault_message == 0 || s.cfg.fault_message == s.cfg.sends_before + s.send.commands;
}

bool bid_known(const LineState& s, const std::string& bid) {
    for (const Message& m : s.cfg.messages)
        if (upper(bid_of(m, s.cfg.bbs_call)) == upper(bid)) return true;
    return false;
}

// A call the BBS's white pages know: the caller, the BBS and every sender
// and addressee in its store.
bool call_known(const LineState& s, const std::string& call) {
    if (same_call(call, s.cfg.user_call) || same_call(call, s.cfg.bbs_call)) return true;
    for (const Message& m : s.cfg.messages)
        if (same_call(m.to, call) || same_call(m.from, call)) return true;
    return false;
}

// "SP CALL @ ROUTE $BID", "SP CALL@ROUTE", "SB AREA"; false without an
// addressee.
bool parse_command(const std::vector<std::string>& words, Message* m) {
    m->type = words[0][1];
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w[0] == '$') {
            m->bid = w.substr(1);
        } else if (w == "@" && i + 1 < words.size()) {
            m->at = words[++i];
        } else if (w[0] == '@') {
            m->at = w.substr(1);
        } else if (m->to.empty()) {
            size_t at = w.find('@');
            m->to = w.substr(0, at);
            if (at != std::string::npos) m->at = w.substr(at + 1);
        }
    }
    return !m->to.empty();
}

// What the FBB says of the address before it asks for the title; true
// when it asks whether to abort (a call its white pages do not know).
bool fbb_routing(const LineState& s, const Message& m, std::vector<std::string>* lines) {
    if (!m.at.empty() && !same_call(m.at, s.cfg.bbs_call)) {
        lines->push_back("We have no forwarding route for " + m.at + ". SYSOP will be advised.");
        return false;
    }
    if (m.type != 'P') return false;
    if (call_known(s, m.to)) {
        lines->push_back("Routing (from WP) to " + s.cfg.bbs_call + ".");
        return false;
    }
    lines->push_back("WP has no routing to " + m.to + ". Press ENTER to abort and re-address.");
    return true;
}

// BPQ numbers on from its "Latest Message", the others from their highest.
uint32_t next_number(LineState& s) {
    if (s.cfg.kind == Kind::BPQ && s.cfg.bpq.latest != 0) return s.cfg.bpq.latest + 1;
    uint32_t n = 0;
    for (const Message& m : s.cfg.messages) n = std::max(n, m.number);
    return n + 1;
}

size_t draft_size(const LineState& s) {
    size_t size = 0;
    for (const std::string& line : s.send.draft.body) size += line.size() + (texts(s).size_counts_crlf ? 2 : 1);
    return size;
}

bool ends_text(const LineState& s, const std::string& line) {
    if (line.find('\x1a') != std::string::npos) return true;
    if (line.size() < 3 || line[0] != '/' || std::tolower(static_cast<unsigned char>(line[1])) != 'e' ||
        std::tolower(static_cast<unsigned char>(line[2])) != 'x')
        return false;
    return texts(s).ex_anywhere_at_start || line.size() == 3;
}

// The text has ended: the message is stored and the BBS says so.
SendAnswer store_draft(LineState& s) {
    SendAnswer a;
    Message m = s.send.draft;
    s.send.step = EntryStep::None;
    m.number = next_number(s);
    if (m.bid.empty()) m.bid = std::to_string(m.number) + "_" + s.cfg.bbs_call;
    if (s.cfg.kind == Kind::BPQ) s.cfg.bpq.latest = m.number;
    size_t size = draft_size(s);
    s.cfg.messages.push_back(m);
    s.sent.push_back(m.number);
    if (hits(s, Fault::LinkLostAfterText)) {
        a.drop = true;
        return a;
    }
    a.lines.push_back(fill(m.type == 'P' ? texts(s).accepted_p : texts(s).accepted_b, m, size));
    if (s.cfg.kind == Kind::BPQ && !m.at.empty() && !same_call(m.at, s.cfg.bbs_call))
        a.lines.push_back("@BBS specified, but no forwarding info is available - msg may not be delivered");
    a.prompt = true;
    return a;
}

SendAnswer refuse(LineState& s, const std::string& line, std::vector<std::string> before = {}) {
    s.send.step = EntryStep::None;
    SendAnswer a;
    a.lines = std::move(before);
    a.lines.push_back(line);
    a.prompt = true;
    return a;
}

SendAnswer ask_title(LineState& s, std::vector<std::string> lines) {
    s.send.step = EntryStep::Title;
    SendAnswer a;
    a.lines = std::move(lines);
    a.lines.push_back(fill(texts(s).title_prompt, s.send.draft));
    return a;
}

}  // namespace

const SendTexts& send_texts(Kind kind) {
    switch (kind) {
    case Kind::MBL: return kMbl;
    case Kind::MBX: return kMbx;
    case Kind::RLI: return kRli;
    case Kind::FBB: return kFbb;
    case Kind::MSYS: return kMsys;
    case Kind::BPQ: return kBpq;
    case Kind::JNOS: return kJnos;
    }
    return kMbl;
}

bool send_begins(const std::vector<std::string>& words) {
    if (words.empty()) return false;
    const std::string& verb = words[0];
    return verb == "SP" || verb == "SB" || verb == "ST";
}

SendAnswer send_command(LineState& s, const std::vector<std::string>& words) {
    ++s.send.commands;
    Message m;
    m.status = 'N';
    m.from = s.cfg.user_call;
    m.date = s.cfg.send_date;
    if (!parse_command(words, &m)) return refuse(s, texts(s).no_address);
    std::vector<std::string> lines;
    if (s.cfg.kind == Kind::BPQ && m.type == 'P' && m.at.empty()) {
        m.at = s.cfg.bbs_call;
        lines.push_back("Address @" + m.at + " added from HomeBBS");
    }
    s.send.draft = m;
    s.send.question = false;
    if (hits(s, Fault::SendRefused)) return refuse(s, fill(texts(s).refused, m), lines);
    // JNOS: how it answers a BID it holds was not recorded; the model takes
    // the copy, the harsher case for a program that must not send twice.
    bool accepts_copy = s.cfg.fault == Fault::DuplicatesAccepted || (s.cfg.kind == Kind::BPQ && m.type == 'P') ||
                        s.cfg.kind == Kind::JNOS;
    bool fbb = s.cfg.kind == Kind::FBB;
    if (fbb) s.send.question = fbb_routing(s, m, &lines);
    if (!m.bid.empty() && bid_known(s, m.bid) && !accepts_copy) {
        if (fbb && s.send.question) lines.pop_back();  // the BID is looked at first
        return refuse(s, fill(texts(s).duplicate, m), lines);
    }
    return ask_title(s, lines);
}

bool send_text_ends(const LineState& s, const std::string& line) {
    return s.send.step == EntryStep::Text && ends_text(s, line);
}

SendAnswer send_store(LineState& s) { return store_draft(s); }

SendAnswer send_entry(LineState& s, const std::string& line) {
    SendAnswer a;
    if (s.send.step == EntryStep::Title) {
        std::string title = line.substr(0, texts(s).title_max);
        if (title.find_first_not_of(' ') == std::string::npos) return refuse(s, fill(texts(s).cancelled, s.send.draft));
        s.send.draft.subject = title;
        s.send.step = EntryStep::Text;
        s.send.text_lines = 0;
        a.lines.push_back(texts(s).text_prompt);
        return a;
    }
    if (ends_text(s, line)) return store_draft(s);
    s.send.draft.body.push_back(line);
    if (++s.send.text_lines == 1 && hits(s, Fault::LinkLostInText)) {
        s.send.step = EntryStep::None;
        a.drop = true;
    }
    return a;
}

}  // namespace sim
