#include "fetch/mail_message.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "fetch/mbx_header.h"
#include "fetch/select.h"
#include "list/state.h"
#include "list/stored.h"
#include "platform/platform.h"

namespace {

// ---- character sets

bool is_ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Length of the UTF-8 sequence at p (1-4), 0 when none starts there:
// overlong forms, surrogates and values past U+10FFFF are refused.
size_t utf8_sequence(const unsigned char* p, size_t left) {
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || n > left) return 0;
    for (size_t i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;
    if (c == 0xED && p[1] >= 0xA0) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;
    if (c == 0xF4 && p[1] >= 0x90) return 0;
    return n;
}

bool sjis_lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool sjis_trail(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

// Length of the Shift_JIS character at p (1 or 2), 0 when none starts there.
size_t sjis_sequence(const unsigned char* p, size_t left) {
    if (p[0] < 0x80 || (p[0] >= 0xA1 && p[0] <= 0xDF)) return 1;
    if (!sjis_lead(p[0]) || left < 2 || !sjis_trail(p[1])) return 0;
    return 2;
}

using sequence_fn = size_t (*)(const unsigned char*, size_t);

bool decodes(const std::string& s, sequence_fn sequence) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t i = 0; i < s.size();) {
        size_t n = sequence(p + i, s.size() - i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Japanese text in Shift_JIS decodes whole and has two-byte characters
// whose first byte lies in 0x81-0x9F (kana, punctuation, most kanji); a
// Latin-1 text has no bytes there (its control range).
bool looks_like_sjis(const std::string& s) {
    if (!decodes(s, sjis_sequence)) return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t i = 0; i < s.size(); i += sjis_sequence(p + i, s.size() - i))
        if (p[i] >= 0x81 && p[i] <= 0x9F) return true;
    return false;
}

size_t latin1_sequence(const unsigned char*, size_t) { return 1; }

sequence_fn sequence_of(const char* charset) {
    if (std::strcmp(charset, "UTF-8") == 0) return utf8_sequence;
    if (std::strcmp(charset, "Shift_JIS") == 0) return sjis_sequence;
    return latin1_sequence;
}

// ---- header values

// Bytes that may not stand in a header field (line ends, other controls)
// become blanks, so no text from the BBS can add a field of its own.
std::string without_controls(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

// Printable ASCII only; anything else as '?'.
std::string ascii_only(const std::string& s) {
    std::string out = without_controls(s);
    for (char& c : out)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return out;
}

bool is_atext(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

// atext with single dots between: as it stands in an address.
bool is_dot_atom(const std::string& s) {
    if (s.empty() || s.front() == '.' || s.back() == '.') return false;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '.' ? s[i + 1] == '.' : !is_atext(c)) return false;
    }
    return true;
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : ascii_only(s)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A domain that is no dot-atom keeps its letters; every other byte
// becomes '-'.
std::string domain_of(const std::string& s) {
    if (is_dot_atom(s)) return s;
    std::string out;
    for (unsigned char c : s) out += is_atext(c) || c == '.' ? static_cast<char>(c) : '-';
    while (!out.empty() && out.front() == '.') out.erase(0, 1);
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out.empty() ? "unknown" : out;
}

// CALL@ROUTE: the call as it is where it can be, in quotes otherwise.
std::string addr_spec(const std::string& local, const std::string& domain) {
    std::string l = local.empty() ? "UNKNOWN" : local;
    return (is_dot_atom(l) ? l : quoted(l)) + "@" + domain_of(domain);
}

// A text for a message ID: atext as it is, every other byte (dots too)
// as "=XX".
std::string id_part(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (is_atext(c) && c != '=') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "=%02X", c);
            out += hex;
        }
    }
    return out;
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i += 3) {
        uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(s[i])) << 16;
        if (i + 1 < s.size()) v |= static_cast<uint32_t>(static_cast<unsigned char>(s[i + 1])) << 8;
        if (i + 2 < s.size()) v |= static_cast<unsigned char>(s[i + 2]);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < s.size() ? kBase64[(v >> 6) & 63] : '=';
        out += i + 2 < s.size() ? kBase64[v & 63] : '=';
    }
    return out;
}

// Encoded words ("=?CHARSET?B?...?=") of at most 75 characters, never
// splitting a character, one to a line after the first; the first is
// shorter where the `lead` characters before it would take its line past 78.
std::string encoded_words(const std::string& s, const char* charset, size_t lead) {
    const size_t overhead = 7 + std::strlen(charset);
    const size_t first_len = lead + 75 > 78 ? 78 - lead : 75;
    sequence_fn sequence = sequence_of(charset);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    std::string out;
    size_t start = 0;
    while (start < s.size()) {
        size_t word_len = out.empty() ? first_len : 75;
        const size_t max_bytes = word_len > overhead + 4 ? 3 * ((word_len - overhead) / 4) : 3;
        size_t end = start;
        for (;;) {
            size_t n = sequence(p + end, s.size() - end);
            if (n == 0) n = 1;
            if (end + n - start > max_bytes || end >= s.size()) break;
            end += n;
        }
        if (!out.empty()) out += "\n ";
        out += std::string("=?") + charset + "?B?" + base64(s.substr(start, end - start)) + "?=";
        start = end;
    }
    return out;
}

// Lines of a header field are kept to 78 characters where blanks allow,
// and never grow past 998.
constexpr size_t FOLD_AT = 78;
constexpr size_t LINE_MAX = 998;

// `value` after "NAME: " (`lead` characters), folded: a line end put in
// front of a blank wherever the line would grow past FOLD_AT, so that
// unfolding gives the value back as it was.  Empty when a run without
// blanks is too long for any line.
std::string folded(const std::string& value, size_t lead) {
    std::string out;
    size_t line_len = lead;
    for (size_t start = 0; start < value.size();) {
        size_t word = value.find_first_not_of(' ', start);
        size_t end = word == std::string::npos ? value.size() : value.find(' ', word);
        if (end == std::string::npos) end = value.size();
        size_t len = end - start;
        if (line_len + len > FOLD_AT && start > 0) {
            out += '\n';
            line_len = 0;
        }
        if (line_len + len > LINE_MAX) return std::string();
        out.append(value, start, len);
        line_len += len;
        start = end;
    }
    return out;
}

std::string subject_value(const std::string& subject) {
    const size_t lead = std::strlen("Subject: ");
    std::string s = without_controls(subject);
    if (!is_ascii(s)) return encoded_words(s, charset_of(s), lead);
    std::string value = folded(s, lead);
    return value.empty() && !s.empty() ? encoded_words(s, "us-ascii", lead) : value;
}

// ---- dates

struct civil_time {
    int year, month, day, hour, minute;
};

bool two_digits(const char* p, int* value) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return false;
    *value = (p[0] - '0') * 10 + (p[1] - '0');
    return true;
}

int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

bool valid(const civil_time& t) {
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= days_in_month(t.year, t.month) && t.hour >= 0 &&
           t.hour <= 23 && t.minute >= 0 && t.minute <= 59;
}

// Days since 1970-01-01 of a date (proleptic Gregorian).
int64_t days_from_civil(int y, int m, int d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

civil_time civil_from_seconds(int64_t seconds) {
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) rest += 86400, --days;
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t doe = days - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    int year = static_cast<int>(yoe + era * 400 + (month <= 2));
    return {year, month, day, static_cast<int>(rest / 3600), static_cast<int>(rest % 3600 / 60)};
}

int year_of_two_digits(int yy) { return yy < 70 ? 2000 + yy : 1900 + yy; }

std::string rfc5322_date(const civil_time& t, const char* zone) {
    static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int64_t days = days_from_civil(t.year, t.month, t.day);
    int weekday = static_cast<int>(((days % 7) + 7) % 7);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:00 %s", kDays[weekday], t.day, kMonths[t.month - 1],
                  t.year, t.hour, t.minute, zone);
    return text;
}

// "R:YYMMDD/HHMM" at the start of a line.
bool r_line_time(const std::string& line, civil_time* t) {
    if (line.size() < 13 || line.compare(0, 2, "R:") != 0 || line[8] != '/') return false;
    const char* p = line.c_str() + 2;
    int yy;
    if (!two_digits(p, &yy) || !two_digits(p + 2, &t->month) || !two_digits(p + 4, &t->day) ||
        !two_digits(p + 7, &t->hour) || !two_digits(p + 9, &t->minute))
        return false;
    t->year = year_of_two_digits(yy);
    return valid(*t);
}

// The "R:" lines stand together at the top of the text, the newest first;
// the last of them is the origin's.
bool oldest_r_line(const std::string& text, std::string* line) {
    bool found = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string l = text.substr(pos, end - pos);
        if (l.compare(0, 2, "R:") != 0) break;
        *line = l;
        found = true;
        pos = end + 1;
    }
    return found;
}

int month_of_name(const char* p) {
    static const char kNames[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    for (int m = 0; m < 12; ++m)
        if (std::strncmp(p, kNames + 3 * m, 3) == 0) return m + 1;
    return 0;
}

// A date without a year lies in the year of the download, or in the latest
// year before it in which the date is no more than a day ahead of it.
void infer_year(civil_time* t, int64_t download_time) {
    int64_t last_day = download_time / 86400 + 1;
    int year = civil_from_seconds(download_time).year;
    for (t->year = year; t->year > year - 8; --t->year)
        if (valid(*t) && days_from_civil(t->year, t->month, t->day) <= last_day) return;
}

// The list line's date: "DD-Mon-YY", "DD-Mon", or four digits and "/hhmm"
// (month first on FBB 7, day first on the FBB before it).
bool list_line_time(const mail_facts& f, civil_time* t) {
    const char* p = f.list_date.c_str();
    *t = civil_time{0, 0, 0, 0, 0};
    if (f.list_date.size() >= 6 && p[2] == '-' && two_digits(p, &t->day) && (t->month = month_of_name(p + 3)) != 0) {
        int yy;
        if (f.list_date.size() >= 9 && p[6] == '-' && two_digits(p + 7, &yy))
            t->year = year_of_two_digits(yy);
        else
            infer_year(t, f.download_time);
        return valid(*t);
    }
    int a, b;
    if (f.list_date.size() >= 9 && p[4] == '/' && two_digits(p, &a) && two_digits(p + 2, &b) &&
        two_digits(p + 5, &t->hour) && two_digits(p + 7, &t->minute)) {
        t->month = f.month_first ? a : b;
        t->day = f.month_first ? b : a;
        if (t->month > 12) std::swap(t->month, t->day);
        infer_year(t, f.download_time);
        return valid(*t);
    }
    return false;
}

// ---- addresses

// The origin BBS of an "R:" line: "@:ROUTE" (FBB) or "NUMBER@ROUTE".
std::string r_line_bbs(const std::string& line) {
    size_t at = line.find("@:");
    size_t start = at != std::string::npos ? at + 2 : line.find('@');
    if (start == std::string::npos) return "";
    if (at == std::string::npos) ++start;
    size_t end = line.find_first_of(" \t", start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

uint64_t sum_of(const std::string& text) {
    text_sum sum;
    sum.add(text.data(), text.size());
    return sum.result();
}

void add_field(std::string* mail, const char* name, const std::string& value) {
    *mail += name;
    *mail += ": ";
    *mail += value;
    *mail += '\n';
}

}  // namespace

const char* charset_of(const std::string& bytes) {
    if (is_ascii(bytes)) return "US-ASCII";
    if (decodes(bytes, utf8_sequence)) return "UTF-8";
    if (looks_like_sjis(bytes)) return "Shift_JIS";
    return "ISO-8859-1";
}

std::string text_of_record(const std::string& crlf_text) {
    std::string text;
    text.reserve(crlf_text.size());
    for (size_t i = 0; i < crlf_text.size(); ++i) {
        if (crlf_text[i] == '\r' && i + 1 < crlf_text.size() && crlf_text[i + 1] == '\n') continue;
        text += crlf_text[i];
    }
    return text;
}

std::string mail_date(const mail_facts& facts, const std::string& text) {
    std::string line;
    civil_time t;
    if (oldest_r_line(text, &line) && r_line_time(line, &t)) return rfc5322_date(t, "+0000");
    if (list_line_time(facts, &t)) return rfc5322_date(t, "-0000");  // the BBS's clock, zone not known
    return rfc5322_date(civil_from_seconds(facts.download_time), "+0000");
}

std::string message_id_of(const mail_facts& facts, const std::string& text) {
    if (!facts.bid.empty()) return "<" + id_part(facts.bid) + "@bid.invalid>";
    char number[48];
    std::snprintf(number, sizeof number, "%lu.%016llx.", static_cast<unsigned long>(facts.number),
                  static_cast<unsigned long long>(sum_of(text)));
    return "<" + std::string(number) + id_part(facts.bbs.empty() ? "BBS" : facts.bbs) + "@boxget.invalid>";
}

std::string build_mail(const mail_facts& facts, const std::string& text) {
    std::string origin;
    std::string from_bbs = oldest_r_line(text, &origin) ? r_line_bbs(origin) : "";
    if (from_bbs.empty()) from_bbs = facts.bbs;
    std::string mail;
    add_field(&mail, "From", addr_spec(facts.from, from_bbs));
    add_field(&mail, "To", addr_spec(facts.to, facts.at.empty() ? facts.bbs : facts.at));
    add_field(&mail, "Subject", subject_value(facts.subject));
    add_field(&mail, "Date", mail_date(facts, text));
    add_field(&mail, "Message-ID", message_id_of(facts, text));
    add_field(&mail, "MIME-Version", "1.0");
    add_field(&mail, "Content-Type", std::string("text/plain; charset=") + charset_of(text));
    add_field(&mail, "Content-Transfer-Encoding", "8bit");
    add_field(&mail, "X-BBS", ascii_only(facts.bbs));
    add_field(&mail, "X-BBS-Number", std::to_string(facts.number));
    if (!facts.bid.empty()) add_field(&mail, "X-BBS-BID", ascii_only(facts.bid));
    if (facts.type > ' ') add_field(&mail, "X-BBS-Type", ascii_only(std::string(1, facts.type)));
    if (facts.status > ' ') add_field(&mail, "X-BBS-Status", ascii_only(std::string(1, facts.status)));
    mail += '\n';
    return mail + text;
}

mail_facts facts_of_message(const char* list_line, uint32_t number) {
    const header_facts& h = converted_header();
    mail_facts f;
    f.bbs = connected_call();
    f.number = number;
    f.to = h.to;
    f.at = h.at;
    f.from = h.from;
    f.bid = h.bid;
    f.subject = h.subject;
    list_columns col = columns_of_line(list_line);
    size_t len = strnlen(list_line, LIST_SLOT);
    if (col.status + 1 < len) {
        f.type = list_line[col.status];
        f.status = list_line[col.status + 1];
    }
    if (col.date != 0 && col.date < len) {
        size_t end = col.date;
        while (end < len && list_line[end] != ' ' && list_line[end] != '\n' && list_line[end] != '\r') ++end;
        f.list_date.assign(list_line + col.date, end - col.date);
    }
    f.month_first = lists.control_record.list_layout == LIST_LAYOUT_FBB7;  // FBB 7 writes MMDD/hhmm
    f.download_time = plat_time_seconds();
    return f;
}
