// The scenario text format (see sim/README.md): one setting per line,
// "message" lines each followed by its "|" body lines.

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim.h"
#include "words.h"

namespace sim {

namespace {

// What the parse functions share: the settings so far, the current line for messages and the first
// error. They return false on failure, and load_scenario then gives up cfg as a whole, so none of
// them has to undo a partial change.
struct Parser {
    Config cfg;
    int line_no = 0;
    std::string error;

    // Returns false so that a caller can report and leave in one statement. The first error is
    // kept, being the closest to the cause.
    bool fail(const std::string& what) {
        if (error.empty()) error = "line " + std::to_string(line_no) + ": " + what;
        return false;
    }
};

// "\xNN" is the byte NN, "\\" a backslash; anything else is taken as it is.
bool unescape(Parser& p, const std::string& in, std::string* out) {
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            *out += in[i];
        } else if (i + 1 < in.size() && in[i + 1] == '\\') {
            *out += '\\';
            // Steps over the second backslash, which would otherwise start an escape of its own.
            ++i;
        } else if (i + 3 < in.size() && in[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(in[i + 2])) &&
                   std::isxdigit(static_cast<unsigned char>(in[i + 3]))) {
            *out += static_cast<char>(std::strtoul(in.substr(i + 2, 2).c_str(), nullptr, 16));
            // With the loop's own step this passes all four characters of the escape: in "\x41B" i
            // goes from 0 to 4, the B.
            i += 3;
        } else {
            // A backslash at the very end lands here too, as does "\x4" with a digit missing.
            return p.fail("bad escape in \"" + in + "\" (use \\xNN or \\\\)");
        }
    }
    return true;
}

// The first word of text (blank-separated) and what follows it.
std::string take_word(std::string& text) {
    // Changes text: the word and one blank behind it are cut off. "kind FBB" gives "kind" and
    // leaves "FBB".
    size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) {
        text.clear();
        // An empty result means that no words are left, which callers use as the end of the list
        // or as a missing value.
        return "";
    }
    size_t end = text.find(' ', start);
    std::string word = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Just one blank goes, so text that is used whole keeps any further ones: "prompt  X" with two
    // blanks sets a prompt that begins with a blank.
    text = end == std::string::npos ? "" : text.substr(end + 1);
    return word;
}

constexpr unsigned long kHighestNumber = 4294967295ul;

// Takes digits alone, so signs and blanks are refused, which strtoull would accept. Ten digits are
// at most 9999999999, so the conversion cannot overflow and the test against max sees the true
// value. value is written on success only.
bool parse_uint(Parser& p, const std::string& word, unsigned long max, unsigned long* value) {
    if (word.empty() || word.size() > 10 || word.find_first_not_of("0123456789") != std::string::npos)
        return p.fail("\"" + word + "\" is not a number");
    unsigned long long n = std::strtoull(word.c_str(), nullptr, 10);
    if (n > max) return p.fail(word + " is too large (at most " + std::to_string(max) + ")");
    *value = static_cast<unsigned long>(n);
    return true;
}

// For delays, rates and small counts. The limit comes to one hour where the value is in
// milliseconds; message numbers need parse_uint with a higher one.
bool parse_u32(Parser& p, const std::string& word, uint32_t* value) {
    unsigned long v;
    if (!parse_uint(p, word, 3600000, &v)) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// Leaves value alone if the word is neither, and accepts lower case only.
bool parse_bool(Parser& p, const std::string& word, bool* value) {
    if (word == "yes" || word == "on") {
        *value = true;
    } else if (word == "no" || word == "off") {
        *value = false;
    } else {
        return p.fail("\"" + word + "\" is not yes or no");
    }
    return true;
}

bool parse_awkward(Parser& p, std::string rest) {
    struct Switch {
        const char* name;
        // A pointer to a member, so that one loop can set whichever flag the word names; a new
        // switch needs a row in the table and no further code here.
        bool Config::*flag;
    };
    static const Switch switches[] = {
        {"long-line", &Config::long_line},
        {"sjis-at-80", &Config::sjis_at_80},
        {"control-bytes", &Config::control_bytes},
        {"prompt-in-body", &Config::prompt_in_body},
        {"busy-in-body", &Config::busy_in_body},
        {"disconne-in-body", &Config::disconne_in_body},
        {"connect-request", &Config::connect_request},
        {"no-sid", &Config::no_sid},
        {"lower-case-sid", &Config::lower_case_sid},
    };
    // One line may name several switches, and more lines add to them. Nothing here turns a switch
    // off again.
    for (std::string word = take_word(rest); !word.empty(); word = take_word(rest)) {
        bool known = false;
        for (const Switch& s : switches) {
            if (word == s.name) {
                p.cfg.*(s.flag) = true;
                known = true;
            }
        }
        if (!known) return p.fail("unknown awkward content \"" + word + "\"");
    }
    return true;
}

// The words go by position, and what follows the date is the subject, blanks and all: "1205 B $
// PACKET NA KA6ABC 0103021305 New node" has the subject "New node".
bool parse_message(Parser& p, std::string rest) {
    Message m;
    unsigned long number;
    if (!parse_uint(p, take_word(rest), kHighestNumber, &number)) return false;
    m.number = static_cast<uint32_t>(number);
    std::string type = take_word(rest), status = take_word(rest);
    if (type.size() != 1 || status.size() != 1) return p.fail("type and status are one letter each");
    m.type = type[0];
    m.status = status[0];
    m.to = take_word(rest);
    m.at = take_word(rest);
    // "-" holds the place of an empty AT; leaving the word out would shift the sender into it.
    if (m.at == "-") m.at.clear();
    m.from = take_word(rest);
    m.date = take_word(rest);
    // The date is the last word required, so if TO, AT or FROM is missing the date is empty too,
    // and this one test covers them all.
    if (m.date.empty()) return p.fail("message needs: NUMBER TYPE STATUS TO AT FROM DATE [SUBJECT]");
    if (!unescape(p, rest, &m.subject)) return false;
    // Added before its body is known: the "|" and "bid" lines that follow work on the last message
    // in the list.
    p.cfg.messages.push_back(m);
    return true;
}

bool parse_fault(Parser& p, std::string rest) {
    std::string name = take_word(rest);
    if (!fault_from_name(name, &p.cfg.fault)) return p.fail("unknown fault \"" + name + "\"");
    std::string number = take_word(rest);
    unsigned long n = 0;
    if (!number.empty() && !parse_uint(p, number, kHighestNumber, &n)) return false;
    // Without a number this sets 0, so a later "fault" line also clears the number of an earlier
    // one.
    p.cfg.fault_message = static_cast<uint32_t>(n);
    return true;
}

// Carries out one setting at once, so the order of lines counts for those that work on the
// messages so far, and a repeated setting replaces the earlier value.
bool parse_setting(Parser& p, const std::string& key, const std::string& rest) {
    Config& c = p.cfg;
    std::string first = rest;
    // Works on a copy, since prompt, sid, awkward, fault, fillers and message need the whole rest
    // of the line. first is empty if the line has no value.
    first = take_word(first);
    if (key == "kind") {
        if (!kind_from_name(first, &c.kind)) return p.fail("unknown kind \"" + first + "\"");
        return true;
    }
    if (key == "direct") return parse_bool(p, first, &c.direct);
    if (key == "echo") return parse_bool(p, first, &c.tnc_echo);
    if (key == "bbs" || key == "user" || key == "node") {
        if (first.empty()) return p.fail(key + " needs a call");
        std::string& call = key == "bbs" ? c.bbs_call : key == "user" ? c.user_call : c.node_call;
        // Calls are stored in capitals, while login, password, alias and name below keep their
        // case.
        call = upper(first);
        return true;
    }
    if (key == "login" || key == "password" || key == "node-alias" || key == "name") {
        if (first.empty()) return p.fail(key + " needs a value");
        std::string& value = key == "login"        ? c.login
                             : key == "password"   ? c.password
                             : key == "node-alias" ? c.node_alias
                                                   : c.user_name;
        value = first;
        return true;
    }
    if (key == "bbs-default") return parse_bool(p, first, &c.bbs_default);
    if (key == "reply-delay") return parse_u32(p, first, &c.reply_delay_ms);
    if (key == "latest" || key == "last-listed") {
        unsigned long n;
        // Takes the full range of a message number, which parse_u32 would cut off at 3600000.
        if (!parse_uint(p, first, 4294967295ul, &n)) return false;
        (key == "latest" ? c.bpq.latest : c.bpq.last_listed) = static_cast<uint32_t>(n);
        return true;
    }
    if (key == "send-date") {
        c.send_date = first;
        return true;
    }
    if (key == "more-lines") {
        unsigned long n;
        if (!parse_uint(p, first, 1000, &n)) return false;
        c.jnos.more_lines = static_cast<int>(n);
        return true;
    }
    if (key == "expert") return parse_bool(p, first, &c.jnos.expert);
    if (key == "announced") return parse_u32(p, first, &c.jnos.announced);
    // Uses rest and not first, because a prompt may contain blanks.
    if (key == "prompt") return unescape(p, rest, &c.prompt);
    if (key == "sid") return unescape(p, rest, &c.sid);
    if (key == "fault") return parse_fault(p, rest);
    if (key == "connect-delay") return parse_u32(p, first, &c.connect_delay_ms);
    if (key == "disconnect-delay") return parse_u32(p, first, &c.disconnect_delay_ms);
    if (key == "rate") return parse_u32(p, first, &c.chars_per_second);
    if (key == "line-delay") return parse_u32(p, first, &c.line_delay_ms);
    if (key == "page-lines") {
        unsigned long n;
        if (!parse_uint(p, first, 1000, &n)) return false;
        c.page_lines = static_cast<int>(n);
        return true;
    }
    if (key == "awkward") return parse_awkward(p, rest);
    // The fillers are numbered after the messages read so far. They also become the last in the
    // list, so "|" or "bid" lines for an earlier message have to stand before this one.
    if (key == "fillers") {
        std::string words = rest;
        unsigned long count, lines = 5;
        if (!parse_uint(p, take_word(words), 65535, &count)) return false;
        std::string line_count = take_word(words);
        if (!line_count.empty() && !parse_uint(p, line_count, 1000, &lines)) return false;
        add_fillers(c, static_cast<unsigned>(count), static_cast<unsigned>(lines));
        return true;
    }
    if (key == "renumber") {
        unsigned long number;
        if (!parse_uint(p, first, kHighestNumber, &number)) return false;
        // renumber uses 0 to mark messages it drops, so it must not start there.
        if (number == 0) return p.fail("renumber needs a first number above 0");
        // Covers just the messages and the fault given above this line. It also sorts, so the last
        // message afterwards is the one with the highest number.
        renumber(c, static_cast<uint32_t>(number));
        return true;
    }
    if (key == "message") return parse_message(p, rest);
    if (key == "bid") {
        if (c.messages.empty()) return p.fail("bid before any message");
        // Belongs to the message above it, and a second bid line for the same message replaces the
        // first.
        c.messages.back().bid = first;
        return true;
    }
    return p.fail("unknown setting \"" + key + "\"");
}

bool parse_line(Parser& p, std::string line) {
    // Lets files with CR LF line ends parse like those with LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') return true;
    if (line[0] == '|') {
        if (p.cfg.messages.empty()) return p.fail("body line before any message");
        std::string body;
        // All that follows the bar is kept, leading blanks included, and a bar alone gives an
        // empty body line. A body line that starts with "#" is no comment, since the bar comes
        // first.
        if (!unescape(p, line.substr(1), &body)) return false;
        p.cfg.messages.back().body.push_back(body);
        return true;
    }
    std::string rest = line;
    std::string key = take_word(rest);
    return parse_setting(p, key, rest);
}

}  // namespace

// Starts from a default Config, not from a preset, and stops at the first bad line. It then
// returns another default Config, so the caller has to test error to tell this from an empty
// scenario. error may be null.
Config load_scenario(const std::string& text, std::string* error) {
    Parser p;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its line end.
        if (end == std::string::npos) end = text.size();
        // Counted before parsing, comments and empty lines included, so an error names the line as
        // an editor numbers it, from 1.
        ++p.line_no;
        if (!parse_line(p, text.substr(start, end - start))) {
            if (error) *error = p.error;
            return Config{};
        }
        // If the text ends here, start passes its size and the loop stops; a final line end
        // therefore adds no empty line.
        start = end + 1;
    }
    // Clears what the string held before, since callers take an empty error for success.
    if (error) error->clear();
    return p.cfg;
}

}  // namespace sim
