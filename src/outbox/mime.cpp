/*
 * Takes a mail apart and brings its pieces to plain bytes or UTF-8. split_mail gives the header
 * fields and the body; a Content-Type value read by content_type supplies the boundary for
 * multipart_bodies, whose parts can go through split_mail again, and decode_transfer and
 * convert_charset then undo the encoding and the character set. decode_words does both steps for
 * encoded words in a header value. Line ends are expected as a bare \n, which split_mail produces
 * from CR LF. No state is kept between calls.
 */
#include "outbox/mime.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

bool same_name(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Line by line: blanks at a line's end were added on the way and are
// dropped, a "=" at its end joins it to the next.  A "=" that starts no
// escape is kept as it is.
bool decode_qp(const std::string& data, bool in_header, std::string* out) {
    out->clear();
    size_t at = 0;
    while (at < data.size()) {
        size_t end = data.find('\n', at);
        bool last = end == std::string::npos;
        std::string line = data.substr(at, last ? std::string::npos : end - at);
        at = last ? data.size() : end + 1;
        while (!line.empty() && blank(line.back())) line.pop_back();
        // The "=" is looked for after the trailing blanks are gone, so "ab= " joins to the next
        // line just as "ab=" does. Without that the padding would turn the join into a literal
        // "=".
        bool soft = !line.empty() && line.back() == '=';
        if (soft) line.pop_back();
        for (size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            if (c == '_' && in_header) {
                *out += ' ';
            } else if (c == '=' && i + 2 < line.size() && hex_value(line[i + 1]) >= 0 && hex_value(line[i + 2]) >= 0) {
                *out += static_cast<char>(hex_value(line[i + 1]) * 16 + hex_value(line[i + 2]));
                i += 2;
            } else {
                *out += c;
            }
        }
        if (!soft && !last) *out += '\n';
    }
    return true;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool decode_base64(const std::string& data, std::string* out) {
    out->clear();
    uint32_t bits = 0;
    int held = 0;
    bool ended = false;
    for (char c : data) {
        if (c == '\n' || c == '\r' || blank(c)) continue;
        if (c == '=') {
            ended = true;
            continue;
        }
        int v = base64_value(c);
        // Data after a "=" is refused, so a padded base64 text with another one behind it fails.
        if (v < 0 || ended) return false;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            *out += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    return held < 6;  // a lone sixth of a byte is a broken end
}

bool is_utf8_name(const std::string& charset) {
    std::string c = lower_case(charset);
    return c == "utf-8" || c == "utf8";
}

bool is_sjis_name(const std::string& charset) {
    std::string c = lower_case(charset);
    return c == "shift_jis" || c == "shift-jis" || c == "sjis" || c == "cp932" || c == "windows-31j" || c == "ms_kanji";
}

}  // namespace

std::string lower_case(std::string s) {
    // Changes A-Z alone, whatever the locale, so the bytes of UTF-8 multi-byte characters stay
    // intact.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string upper_case(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string trimmed(const std::string& s) {
    size_t start = 0, end = s.size();
    while (start < end && (blank(s[start]) || s[start] == '\n')) ++start;
    while (end > start && (blank(s[end - 1]) || s[end - 1] == '\n')) --end;
    return s.substr(start, end - start);
}

mail_parts split_mail(const std::string& mail) {
    std::string text;
    text.reserve(mail.size());
    for (size_t i = 0; i < mail.size(); ++i)
        if (!(mail[i] == '\r' && i + 1 < mail.size() && mail[i + 1] == '\n')) text += mail[i];
    mail_parts m;
    size_t at = 0;
    // An mbox "From " line in front (some programs save one) is no field.
    if (text.compare(0, 5, "From ") == 0) at = text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) break;
        if (blank(line[0]) && !m.fields.empty()) {
            // A folded line joins the field above with one blank in place of its indent: "Subject:
            // a" followed by "  b" has the value "a b".
            m.fields.back().value += " " + trimmed(line);
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;  // no field: left out
        m.fields.push_back({trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1))});
    }
    // at is one past the end when the last header line had no line feed, so the test also keeps
    // substr in range.
    if (at < text.size()) m.body = text.substr(at);
    return m;
}

std::string field_value(const mail_parts& m, const char* name) {
    // The first field of that name wins. A field with an empty value and a missing one both give
    // "", which has_field tells apart.
    for (const mail_field& f : m.fields)
        if (same_name(f.name, name)) return f.value;
    return "";
}

bool has_field(const mail_parts& m, const char* name) {
    for (const mail_field& f : m.fields)
        if (same_name(f.name, name)) return true;
    return false;
}

mime_type content_type(const std::string& value) {
    mime_type t;
    size_t semi = value.find(';');
    t.type = lower_case(trimmed(value.substr(0, semi)));
    if (t.type.empty()) t.type = "text/plain";
    while (semi != std::string::npos) {
        size_t start = semi + 1;
        size_t eq = value.find('=', start);
        if (eq == std::string::npos) break;
        std::string name = lower_case(trimmed(value.substr(start, eq - start)));
        size_t v = eq + 1;
        while (v < value.size() && blank(value[v])) ++v;
        std::string param;
        if (v < value.size() && value[v] == '"') {
            size_t i = v + 1;
            for (; i < value.size() && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < value.size()) ++i;
                param += value[i];
            }
            // The search starts at the closing quote, so a ";" inside the quotes belongs to the
            // value: boundary="a;b" gives a;b.
            semi = value.find(';', i);
        } else {
            semi = value.find(';', v);
            param = trimmed(value.substr(v, semi == std::string::npos ? std::string::npos : semi - v));
        }
        t.params[name] = param;
    }
    return t;
}

std::vector<std::string> multipart_bodies(const std::string& body, const std::string& boundary) {
    std::vector<std::string> parts;
    if (boundary.empty()) return parts;
    const std::string dash = "--" + boundary;
    size_t at = 0;
    bool inside = false;
    std::string part;
    while (at <= body.size()) {
        size_t end = body.find('\n', at);
        if (end == std::string::npos) end = body.size();
        std::string line = body.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && blank(line.back())) line.pop_back();
        // The whole line must match, so a nested multipart whose boundary merely starts with this
        // one is left inside the part.
        if (line == dash || line == dash + "--") {
            if (inside) {
                if (!part.empty() && part.back() == '\n') part.pop_back();  // the line end before the boundary
                parts.push_back(part);
            }
            part.clear();
            // Lines before the first boundary belong to no part, and reading stops at the closing
            // one, so what follows it is ignored. A part is returned when the boundary after it is
            // met.
            inside = line == dash;
            if (!inside) break;
        } else if (inside) {
            part += line;
            part += '\n';
        }
        if (end == body.size()) break;
    }
    return parts;
}

// An unknown encoding gives false and leaves out as it was.
bool decode_transfer(const std::string& encoding, const std::string& data, std::string* out) {
    std::string e = lower_case(trimmed(encoding));
    if (e.empty() || e == "7bit" || e == "8bit" || e == "binary") {
        *out = data;
        return true;
    }
    if (e == "quoted-printable") return decode_qp(data, false, out);
    if (e == "base64") return decode_base64(data, out);
    return false;
}

bool decode_words(const std::string& value, std::string* utf8) {
    utf8->clear();
    size_t at = 0;
    bool last_was_word = false;
    std::string pending_blanks;
    while (at < value.size()) {
        size_t start = value.find("=?", at);
        if (start == std::string::npos) start = value.size();
        std::string plain = value.substr(at, start - at);
        if (start == value.size()) {
            *utf8 += plain;
            break;
        }
        // "=?utf-8?q?=41?=" has its character set up to q1, the method up to q2 and the data up to
        // stop. The search for stop starts after q2, since the "?" there and the "=" of "=41"
        // would otherwise pass for the end.
        size_t q1 = value.find('?', start + 2);
        size_t q2 = q1 == std::string::npos ? q1 : value.find('?', q1 + 1);
        size_t stop = q2 == std::string::npos ? q2 : value.find("?=", q2 + 1);
        // A word without its end is no error: the rest is copied as it stands.
        if (stop == std::string::npos) {
            *utf8 += value.substr(at);
            break;
        }
        // Blanks between two encoded words are not part of the text.
        bool only_blanks = plain.find_first_not_of(" \t") == std::string::npos;
        if (!(last_was_word && only_blanks)) *utf8 += plain;
        std::string charset = value.substr(start + 2, q1 - start - 2);
        size_t star = charset.find('*');  // a language after the set
        if (star != std::string::npos) charset.resize(star);
        std::string how = lower_case(value.substr(q1 + 1, q2 - q1 - 1));
        std::string data = value.substr(q2 + 1, stop - q2 - 1);
        std::string bytes;
        bool decoded = how == "b" ? decode_base64(data, &bytes) : how == "q" && decode_qp(data, true, &bytes);
        // A complete word that cannot be decoded fails the whole value; utf8 then holds the text
        // up to that word.
        if (!decoded) return false;
        std::string converted;
        size_t bad;
        if (!convert_charset(bytes, charset, "UTF-8", &converted, &bad)) return false;
        *utf8 += converted;
        last_was_word = true;
        at = stop + 2;
    }
    return true;
}

bool convert_charset(const std::string& text, const std::string& from, const std::string& to, std::string* out,
                     size_t* bad_at) {
    *bad_at = 0;
    out->clear();
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    bool ok = true;
    char buf[1024];
    // iconv moves in and in_left on and fills buf; E2BIG means buf was full, so the loop goes
    // round with it empty. Other errors, such as a bad or cut-off character, stop it with in at
    // that character, from which bad_at is taken.
    while (in_left > 0) {
        char* at = buf;
        size_t room = sizeof buf;
        size_t r = iconv(cd, &in, &in_left, &at, &room);
        out->append(buf, static_cast<size_t>(at - buf));
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
        // glibc counts characters it put in by its own choice (a
        // replacement) in the result: those did not convert.
        if (r != static_cast<size_t>(-1) && r > 0) {
            ok = false;
            break;
        }
    }
    if (ok) {
        char* at = buf;
        size_t room = sizeof buf;
        // Stateful sets such as ISO-2022-JP need an escape sequence at the end to return to ASCII;
        // iconv writes it when called without input.
        ok = iconv(cd, nullptr, nullptr, &at, &room) != static_cast<size_t>(-1);  // a shift back to the start
        out->append(buf, static_cast<size_t>(at - buf));
    }
    if (!ok) *bad_at = static_cast<size_t>(in - text.data());
    iconv_close(cd);
    return ok;
}

bool charset_known(const std::string& charset) {
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

// Goes by the lead byte: 0xE3 in UTF-8 means 3 bytes, 0x83 in Shift_JIS 2, and other sets count
// one byte a character. A character cut off by the end of the text counts the bytes left, so a
// caller adding up the results stops exactly at text.size(). The bytes after the lead byte are not
// checked.
size_t char_length(const std::string& text, size_t at, const std::string& charset) {
    if (at >= text.size()) return 0;
    unsigned char c = static_cast<unsigned char>(text[at]);
    size_t n = 1;
    if (is_utf8_name(charset)) {
        n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    } else if (is_sjis_name(charset)) {
        n = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1;
    }
    return at + n <= text.size() ? n : text.size() - at;
}
