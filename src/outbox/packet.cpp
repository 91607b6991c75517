/*
 * Maps a mail to a packet message: packet_of_mail splits the mail, then fills one packet_message
 * with recipient, kind, title and text, in that order. A step that fails records its reason
 * through refuse and returns false, so the steps after it do not run. The text has a chain of its
 * own: the plain text part is found and decoded, converted to the BBS's character set, joined
 * again if it was flowed, and last cut into lines that are ready to send.
 */
#include "outbox/packet.h"

#include "outbox/mime.h"
#include "platform/platform.h"

namespace {

// Upper case only: packet_address upper-cases the address before the checks that end here, so a
// new caller has to do the same.
bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_call_or_area(const std::string& s) {
    if (s.empty() || s.size() > PACKET_CALL_MAX) return false;
    for (char c : s)
        if (!is_alnum(c)) return false;
    return true;
}

// "TE1ST.#TST.DEU.EU": parts of letters and digits (a region may begin
// with '#') of at most six, dots between.
bool is_route(const std::string& s) {
    // The limit is on the whole route, dots and '#' signs included; each part is measured again
    // below without its '#'.
    if (s.empty() || s.size() > PACKET_ROUTE_MAX) return false;
    size_t at = 0;
    while (true) {
        size_t dot = s.find('.', at);
        std::string part = s.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        // The '#' is dropped before the part is checked, so "#TST" counts as three characters. The
        // first part may not begin with one, and a '#' alone becomes empty and fails.
        if (!part.empty() && part[0] == '#' && at != 0) part.erase(0, 1);
        // An empty part fails here, which rejects a route with a leading, trailing or doubled dot.
        if (!is_call_or_area(part)) return false;
        if (dot == std::string::npos) return true;
        at = dot + 1;
    }
}

// The addresses of a field: split at commas outside quotes and angles.
std::vector<std::string> addresses_of(const std::string& value) {
    // The pieces keep their quotes, angles and comments; addr_spec_of strips those later. For
    // example, "Doe, Jo" <a@b>, c@d with the quotes as written gives two pieces, since the first
    // comma is quoted.
    std::vector<std::string> out;
    std::string one;
    bool quoted = false;
    // Counters rather than flags, because comments in parentheses may be nested. A closing sign
    // without an opening one is ignored, so neither count drops below zero.
    int angle = 0, comment = 0;
    for (char c : value) {
        if (c == '"' && comment == 0)
            quoted = !quoted;
        else if (!quoted && c == '(')
            ++comment;
        else if (!quoted && c == ')' && comment > 0)
            --comment;
        else if (!quoted && comment == 0 && c == '<')
            ++angle;
        else if (!quoted && comment == 0 && c == '>' && angle > 0)
            --angle;
        if (c == ',' && !quoted && angle == 0 && comment == 0) {
            // Blank pieces are dropped, so ",," or a comma at the end adds no recipient to the
            // count.
            if (!trimmed(one).empty()) out.push_back(trimmed(one));
            one.clear();
        } else {
            one += c;
        }
    }
    if (!trimmed(one).empty()) out.push_back(trimmed(one));
    return out;
}

// The addr-spec of "Name <a@b>", "<a@b>", "a@b (Name)" or "a@b".
std::string addr_spec_of(const std::string& address) {
    // The last '<' is taken, so one inside a display name in front of the address does not win.
    // Without a '>' after it the text is treated as a bare address.
    size_t open = address.rfind('<');
    size_t close = open == std::string::npos ? open : address.find('>', open);
    if (close != std::string::npos) return trimmed(address.substr(open + 1, close - open - 1));
    std::string a = address;
    size_t paren = a.find('(');
    if (paren != std::string::npos) a.resize(paren);
    return trimmed(a);
}

// Returns false every time, so that a check can record its reason and fail in a single return
// statement.
bool refuse(packet_refusal* why, packet_result result, const std::string& text) {
    why->result = result;
    why->why = text;
    return false;
}

// Takes the first source that yields an address: the given ones, then X-Boxget-To, then To, Cc and
// Bcc together. Exactly one address must come out; the same address named twice counts as two.
bool recipient_of(const mail_parts& m, const std::vector<std::string>& given, packet_message* out,
                  packet_refusal* why) {
    std::vector<std::string> all;
    // One given string may hold a whole header value with several addresses, as queue_command
    // passes with -t, so each is split too.
    for (const std::string& g : given)
        for (const std::string& a : addresses_of(g)) all.push_back(a);
    if (all.empty()) all = addresses_of(field_value(m, "X-Boxget-To"));
    if (all.empty()) {
        for (const char* name : {"To", "Cc", "Bcc"})
            for (const std::string& a : addresses_of(field_value(m, name))) all.push_back(a);
    }
    if (all.empty()) return refuse(why, PACKET_NO_ADDRESS, "the mail has no recipient");
    if (all.size() > 1)
        return refuse(why, PACKET_MANY_ADDRESSES,
                      "the mail has " + std::to_string(all.size()) +
                          " recipients; a packet message goes to one call or bulletin area");
    if (!packet_address(all[0], &out->to, &out->route))
        return refuse(why, PACKET_NO_ADDRESS,
                      "\"" + all[0] +
                          "\" is no packet address (CALL@ROUTE: a call or area of at most 6 letters "
                          "and digits, a route like DB0ABC.#BAY.DEU.EU)");
    return true;
}

// The value is upper-cased first, so "b" works like "B"; a missing header means a private message.
bool kind_of(const mail_parts& m, packet_message* out, packet_refusal* why) {
    std::string type = upper_case(field_value(m, "X-Packet-Type"));
    if (type.empty() || type == "P")
        out->kind = PACKET_PRIVATE;
    else if (type == "B")
        out->kind = PACKET_BULLETIN;
    else if (type == "T")
        out->kind = PACKET_TRAFFIC;
    else
        return refuse(why, PACKET_BAD_TYPE, "X-Packet-Type: \"" + type + "\" is none of P, B or T");
    return true;
}

// What text_of_part hands to text_of: the bytes are still in the part's own character set, and
// flowed lines are not yet joined.
struct part_text {
    std::string bytes;    // decoded
    std::string charset;  // as the part says
    bool flowed = false;  // format=flowed
    bool delsp = false;   // and delsp=yes
};

// Counts only the unbroken run of '>' at the start: ">> a" has depth 2, "> > a" has depth 1.
size_t quote_depth(const std::string& line) {
    size_t n = 0;
    while (n < line.size() && line[n] == '>') ++n;
    return n;
}

// format=flowed (RFC 3676) made plain: a line that ends in a blank runs on
// in the next one of the same quote depth, a blank put in front of a line
// on the way is taken off; the lines are wrapped again for the BBS.
std::string unflowed(const std::string& text, bool delsp) {
    // Each line is handled with its '>' signs taken off; they are written back only where an
    // output line starts. "> one " followed by "> two" becomes "> one two": the second line has
    // the same depth, so only its content is added.
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::string out;
    bool running_on = false;
    size_t depth = 0;
    for (std::string line : lines) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t d = quote_depth(line);
        std::string content = line.substr(d);
        // Comes after the quote signs are cut off, as the stuffed blank stands behind them. Just
        // one is taken, so further indentation stays.
        if (!content.empty() && content[0] == ' ') content.erase(0, 1);
        if (running_on && d != depth) out += '\n';  // a change of depth ends the paragraph
        if (!running_on || d != depth) out += std::string(d, '>') + (d > 0 && !content.empty() ? " " : "");
        // "-- " is the usual signature separator, whose blank at the end belongs to it and does
        // not mean that the line runs on.
        bool soft = !content.empty() && content.back() == ' ' && content != "-- ";
        // With delsp=yes the blank only marks the soft break and is no part of the text, so it
        // must go before the lines are joined.
        if (soft && delsp) content.pop_back();
        out += content;
        running_on = soft;
        depth = d;
        if (!soft) out += '\n';
    }
    // The last line asked for a next one that never came; its line is closed here.
    if (running_on) out += '\n';
    return out;
}

// Finds the one plain text part by descending into multiparts, and decodes it. `depth` is 0 for
// the mail itself and grows by one per level: multiparts are opened at depths 0 to 4, and one at
// depth 5 is refused, which bounds the recursion.
bool text_of_part(const mail_parts& part, int depth, part_text* out, packet_refusal* why) {
    mime_type t = content_type(field_value(part, "Content-Type"));
    if (t.type == "text/plain") {
        if (!decode_transfer(field_value(part, "Content-Transfer-Encoding"), part.body, &out->bytes))
            return refuse(
                why, PACKET_ENCODING,
                "Content-Transfer-Encoding \"" + field_value(part, "Content-Transfer-Encoding") + "\" is unknown");
        // Only the label is stored; whether the set is known is checked in text_of, after the part
        // was chosen.
        out->charset = t.params.count("charset") ? t.params["charset"] : "US-ASCII";
        out->flowed = lower_case(t.params["format"]) == "flowed";
        out->delsp = lower_case(t.params["delsp"]) == "yes";
        return true;
    }
    if (t.type == "text/html") return refuse(why, PACKET_HTML_ONLY, "the mail is HTML only; send it as plain text");
    if (t.type.compare(0, 10, "multipart/") != 0 || depth > 4)
        return refuse(why, PACKET_ATTACHMENT, "the mail is " + t.type + "; only plain text goes by packet");
    std::vector<std::string> bodies = multipart_bodies(part.body, t.params["boundary"]);
    if (bodies.empty()) return refuse(why, PACKET_ENCODING, "the mail's " + t.type + " has no parts");
    if (t.type == "multipart/alternative") {
        // The plain text one; HTML beside it is left out.
        packet_refusal first;
        // The first part that yields text wins. If none does, the reason of the first failed part
        // is reported, so a mail whose first alternative is HTML is refused as HTML only.
        for (const std::string& b : bodies) {
            mail_parts sub = split_mail(b);
            packet_refusal r;
            if (text_of_part(sub, depth + 1, out, &r)) return true;
            if (first.result == PACKET_OK) first = r;
        }
        *why = first;
        return false;
    }
    if (t.type == "multipart/signed" || t.type == "multipart/encrypted")
        return refuse(why, PACKET_ATTACHMENT,
                      "the mail is " + t.type + "; a signature or encryption cannot go by packet: send it plain");
    // Reached by the other multipart types. A wrapper around a single part is opened; two or more
    // parts are refused even if all are plain text.
    if (bodies.size() > 1)
        return refuse(
            why, PACKET_ATTACHMENT,
            "the mail has an attachment (" + std::to_string(bodies.size()) + " parts); only the text goes by packet");
    return text_of_part(split_mail(bodies[0]), depth + 1, out, why);
}

// Line n (from 1) of the text at the byte offset.
size_t line_at(const std::string& text, size_t offset) {
    size_t n = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i)
        if (text[i] == '\n') ++n;
    return n;
}

bool title_of(const mail_parts& m, const std::string& charset, packet_message* out, packet_refusal* why) {
    std::string utf8;
    std::string subject = field_value(m, "Subject");
    if (!decode_words(subject, &utf8))
        return refuse(why, PACKET_CHARSET, "the Subject's encoded words do not decode: \"" + subject + "\"");
    // A decoded word can hold a line feed or another control byte; as blanks they cannot break the
    // title into two lines. The cast keeps UTF-8 bytes from 0x80 up from looking negative where
    // char is signed.
    for (char& c : utf8)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    // Bytes not encoded in the header are taken as UTF-8, as mail programs write them.
    size_t bad;
    if (!convert_charset(utf8, "UTF-8", charset, &out->title, &bad))
        return refuse(why, PACKET_CHARSET, "the Subject holds a character that " + charset + " does not have");
    out->title = trimmed(out->title);
    return true;
}

bool text_of(const mail_parts& m, const std::string& charset, packet_message* out, packet_refusal* why) {
    part_text part;
    if (!text_of_part(m, 0, &part, why)) return false;
    if (!charset_known(part.charset))
        return refuse(why, PACKET_CHARSET, "the mail's character set \"" + part.charset + "\" is unknown here");
    std::string converted;
    size_t bad;
    // The offset of the failure is looked up in part.bytes, the text before conversion, so the
    // line number in the refusal is that of the decoded part, not of the whole mail.
    if (!convert_charset(part.bytes, part.charset, charset, &converted, &bad)) {
        std::string what = "line " + std::to_string(line_at(part.bytes, bad)) + " of the text";
        return refuse(
            why, PACKET_CHARSET,
            what + " holds a character that " + charset + " does not have (the mail is " + part.charset + ")");
    }
    std::string text;
    // Drops the CR of a CR LF only; a CR that stands alone is left for packet_text_lines, which
    // makes it a blank.
    for (size_t i = 0; i < converted.size(); ++i)
        if (!(converted[i] == '\r' && i + 1 < converted.size() && converted[i + 1] == '\n')) text += converted[i];
    // Must come before packet_text_lines, which strips the blanks at line ends that mark the soft
    // breaks and would wrap lines that still have to be joined.
    if (part.flowed) text = unflowed(text, part.delsp);
    out->lines = packet_text_lines(text, charset);
    return true;
}

bool starts_with_ex(const std::string& s, size_t at) {
    return s.size() >= at + 3 && s[at] == '/' && (s[at + 1] == 'e' || s[at + 1] == 'E') &&
           (s[at + 2] == 'x' || s[at + 2] == 'X');
}

// The end of the piece of `line` from `at` that fits in `room` bytes:
// after the last blank in reach, or at the last whole character.
size_t cut_at(const std::string& line, size_t at, size_t room, const std::string& charset) {
    // Walks whole characters until the next one would pass `room`. With "aaa bbb ccc" and room 8
    // it stops at offset 8, inside "ccc", and returns 7, the last blank, so the piece is "aaa
    // bbb". With room 7 it stops on that blank and returns it directly.
    size_t end = at;
    size_t last_blank = std::string::npos;
    while (end < line.size()) {
        size_t n = char_length(line, end, charset);
        if (end + n - at > room) break;
        if (line[end] == ' ') last_blank = end;
        end += n;
    }
    if (end >= line.size()) return line.size();
    if (line[end] == ' ') return end;
    // A blank at the very start of the piece does not count, as cutting there would give an empty
    // piece.
    if (last_blank != std::string::npos && last_blank > at) return last_blank;
    // Without a usable blank the cut falls between two characters. At least one character is taken
    // even if it is wider than `room`, or add_wrapped would never move on.
    return end > at ? end : at + char_length(line, at, charset);
}

void add_wrapped(const std::string& line, const std::string& charset, std::vector<std::string>* out) {
    size_t at = 0;
    // Runs at least once, so an empty line gives one empty output line and blank lines between
    // paragraphs survive.
    do {
        // Tested for each piece, since wrapping can bring a "/ex" from the middle of a line to the
        // start of one. The added blank uses a byte of the line: 78 bytes of text and the blank
        // make 79.
        bool escape = starts_with_ex(line, at);
        size_t room = PACKET_LINE_MAX - (escape ? 1 : 0);
        size_t end = line.size() - at <= room ? line.size() : cut_at(line, at, room, charset);
        out->push_back((escape ? " " : "") + line.substr(at, end - at));
        at = end;
        if (at < line.size() && line[at] == ' ') ++at;  // the blank the line was wrapped at
    } while (at < line.size());
}

}  // namespace

// The outputs are written only when all checks pass, so they keep their old values on false.
// "CALL@" fails, as an '@' calls for a route; a second '@' ends up in the route and fails there.
bool packet_address(const std::string& address, std::string* to, std::string* route) {
    std::string spec = upper_case(addr_spec_of(address));
    size_t at = spec.find('@');
    std::string call = spec.substr(0, at);
    std::string where = at == std::string::npos ? "" : spec.substr(at + 1);
    if (!is_call_or_area(call)) return false;
    if (at != std::string::npos && !is_route(where)) return false;
    *to = call;
    *route = where;
    return true;
}

std::string packet_command(const packet_message& m) {
    // The values of packet_kind are the command letters themselves, so the cast yields the P, B or
    // T after the S.
    std::string command = std::string("S") + static_cast<char>(m.kind) + " " + m.to;
    if (!m.route.empty()) command += " @ " + m.route;
    if (!m.bid.empty()) command += " $" + m.bid;
    return command;
}

packet_title_cut packet_title(const std::string& title, size_t limit, const std::string& charset) {
    packet_title_cut t;
    t.title = title.empty() ? "(no subject)" : title;
    if (t.title.size() <= limit) return t;
    size_t end = 0;
    // Adds whole characters while they fit. "abcd ef" with a limit of 5 stops after "abcd ", and
    // the blank at the cut then goes, leaving "abcd".
    while (end < t.title.size() && end + char_length(t.title, end, charset) <= limit)
        end += char_length(t.title, end, charset);
    t.title.resize(end);
    while (!t.title.empty() && t.title.back() == ' ') t.title.pop_back();
    t.cut = true;
    return t;
}

std::vector<std::string> packet_text_lines(const std::string& text, const std::string& charset) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        std::string kept;
        for (char c : line) {
            // Replaced before wrapping because "^Z" is a byte longer than the character it stands
            // for, and the line limit has to count both bytes.
            if (c == '\x1A')
                kept += "^Z";  // would end the message on the BBS wherever it stands
            else if (c == '\r')
                kept += ' ';
            else
                kept += c;
        }
        while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t')) kept.pop_back();
        add_wrapped(kept, charset, &lines);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

std::string bbs_charset() {
    const char* set = plat_getenv("BOXGET_BBS_CHARSET");
    // A variable that is set but empty counts as not set.
    return set != nullptr && set[0] != '\0' ? set : "US-ASCII";
}

packet_result packet_of_mail(const std::string& mail, const std::vector<std::string>& recipients,
                             const std::string& charset, packet_message* out, packet_refusal* why) {
    *why = packet_refusal{};
    *out = packet_message{};
    if (mail.size() > PACKET_MAIL_MAX) {
        refuse(why, PACKET_TOO_BIG, "the mail is larger than " + std::to_string(PACKET_MAIL_MAX / 1024) + " kB");
        return why->result;
    }
    if (!charset_known(charset)) {
        refuse(why, PACKET_CHARSET, "BOXGET_BBS_CHARSET=\"" + charset + "\" is no character set known here");
        return why->result;
    }
    mail_parts m = split_mail(mail);
    // The order decides which refusal the user sees when several apply: recipient, type, Subject,
    // then text. On a refusal `out` may be partly filled, so it is of use only with PACKET_OK.
    if (!recipient_of(m, recipients, out, why) || !kind_of(m, out, why) || !title_of(m, charset, out, why) ||
        !text_of(m, charset, out, why))
        return why->result;
    out->bid = upper_case(field_value(m, "X-Boxget-BID"));
    out->in_reply_to = field_value(m, "In-Reply-To");
    out->message_id = field_value(m, "Message-ID");
    return PACKET_OK;
}
