/*
 * Answers what one caller sees of the message store. body_of adds the scenario's awkward lines to
 * a copy of the stored body, and size_of measures that result, so the size counts those lines too.
 * visible decides access both for find_visible and for the count in prompt_text. Only
 * kill_read_mail removes messages, and it shifts the rest, so a pointer from find_visible must not
 * be kept across it.
 */
#include "store.h"

#include <algorithm>
#include <cctype>

#include "kinds.h"
#include "layout.h"

namespace sim {

namespace {

std::string sjis_line(size_t ascii_before) {
    // "日本語" in Shift-JIS, its first lead byte at column ascii_before.
    return std::string(ascii_before, 'x') + "\x93\xfa\x96\x7b\x8c\xea end";
}

void add_awkward_lines(const Config& cfg, std::vector<std::string>& body) {
    if (cfg.long_line) {
        std::string line = "This line is longer than eighty columns:";
        while (line.size() < 120) line += " 0123456789";
        // Groups of 11 characters take the 40-character start to 128, so this cut makes the line
        // exactly 120.
        body.push_back(line.substr(0, 120));
    }
    if (cfg.sjis_at_80) {
        // After 79 single bytes the first lead byte is in column 80 and its trail byte in column
        // 81; after 78 the pair just fits.
        body.push_back(sjis_line(79));
        body.push_back(sjis_line(78));
    }
    if (cfg.control_bytes) body.push_back(std::string("DEL \x7f and NUL \0 in a line", 24));
    if (cfg.prompt_in_body) body.push_back(prompt_text(cfg));
    if (cfg.busy_in_body) body.push_back("The frequency was busy all evening.");
    if (cfg.disconne_in_body) body.push_back("Then the screen said *** DISCONNECTED and went dark.");
}

unsigned visible_count(const Config& cfg) {
    unsigned n = 0;
    for (const Message& m : cfg.messages)
        if (visible(m, cfg.user_call)) ++n;
    return n;
}

}  // namespace

bool same_call(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

bool visible(const Message& msg, const std::string& user) {
    return msg.type != 'P' || same_call(msg.to, user) || same_call(msg.from, user);
}

Message* find_visible(std::vector<Message>& store, uint32_t number, const std::string& user) {
    for (Message& m : store)
        if (m.number == number && visible(m, user)) return &m;
    return nullptr;
}

std::vector<std::string> body_of(const Config& cfg, const Message& msg) {
    std::vector<std::string> body = msg.body;
    add_awkward_lines(cfg, body);
    return body;
}

size_t size_of(const Config& cfg, const Message& msg) {
    size_t size = 0;
    for (const std::string& line : body_of(cfg, msg)) size += line.size() + 2;  // stored with CR LF
    return size;
}

std::string prompt_text(const Config& cfg) {
    if (!cfg.prompt.empty()) return cfg.prompt;
    if (cfg.kind == Kind::BPQ) return "de " + cfg.bbs_call + ">";
    if (cfg.kind == Kind::JNOS) return "?,A,B,C,CONV,D,E,F,H,I,IH,IP,J,K,L,M,N,NR,O,P,PI,R,S,T,U,V,W,X,Z >";
    const KindTable& k = kind_table(cfg.kind);
    return expand(k.prompt, cfg.user_call, cfg.bbs_call, k.prompt_counts_minutes ? 60 : visible_count(cfg));
}

std::vector<uint32_t> kill_read_mail(std::vector<Message>& store, const std::string& user) {
    std::vector<uint32_t> killed;
    // Both passes use this one test, so the numbers returned are those of the messages erased.
    // Mail the user only sent stays.
    auto own_read = [&](const Message& m) { return m.type == 'P' && m.status == 'Y' && same_call(m.to, user); };
    for (const Message& m : store)
        if (own_read(m)) killed.push_back(m.number);
    store.erase(std::remove_if(store.begin(), store.end(), own_read), store.end());
    return killed;
}

}  // namespace sim
