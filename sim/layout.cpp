/*
 * Turns a message and a kind's table row into the text a user sees. List lines and their caption
 * are built by writing fields at absolute columns into one growing string, both from the same
 * ListLayout, so that they line up. Dates pass through split_date first, and one that does not
 * parse is shown as it came. The read forms are chosen by read_form and then rendered by
 * read_header, which leaves the R: line of the "WithPath" forms to its caller. No state is kept
 * between calls.
 */
#include "layout.h"

#include <algorithm>
#include <cctype>

namespace sim {

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The two-digit texts are kept beside the numeric month because the output reuses them with their
// leading zeros.
struct DateParts {
    std::string yy, mm, dd, hh, mi;
    int month = 0;  // 1-12
};

// "YYMMDDhhmm"; false for anything else.
bool split_date(const std::string& date, DateParts* parts) {
    if (date.size() != 10) return false;
    // The cast matters: isdigit is undefined for a negative char. With digits assured, stoi below
    // cannot throw.
    for (char c : date)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    parts->yy = date.substr(0, 2);
    parts->mm = date.substr(2, 2);
    parts->dd = date.substr(4, 2);
    parts->hh = date.substr(6, 2);
    parts->mi = date.substr(8, 2);
    parts->month = std::stoi(parts->mm);
    // The month is range-checked because it indexes kMonths. Day, hour and minute are passed on as
    // digits, and on false the parts may already be filled.
    return parts->month >= 1 && parts->month <= 12;
}

std::string list_date(DateStyle style, const std::string& date) {
    DateParts d;
    if (!split_date(date, &d)) return date;
    // For "0103051207" yy is 01, mm 03 and dd 05, so the styles give "05-Mar", "05-Mar-01" and
    // "0503/1207".
    std::string month = kMonths[d.month - 1];
    switch (style) {
    case DateStyle::DayMonth: return d.dd + "-" + month;
    case DateStyle::DayMonthYear: return d.dd + "-" + month + "-" + d.yy;
    case DateStyle::DdmmHhmm: return d.dd + d.mm + "/" + d.hh + d.mi;
    }
    return date;
}

std::string long_date(const std::string& date) {
    DateParts d;
    if (!split_date(date, &d)) return date;
    return d.dd + "-" + kMonths[d.month - 1] + "-" + d.yy + " " + d.hh + ":" + d.mi;
}

// Writes text into line from column col on, cut to width, padding with
// blanks up to col.
void put(std::string& line, Column column, const std::string& text) {
    std::string field = text.substr(0, column.width);
    // The line must reach the column first, since replace throws when its position lies past the
    // end. Empty text still pads the line up to the column.
    if (line.size() < column.at + field.size()) line.resize(column.at + field.size(), ' ');
    line.replace(column.at, field.size(), field);
}

void put_right(std::string& line, Column column, const std::string& text) {
    std::string field = text.substr(0, column.width);
    // Cutting the text first keeps the subtraction from wrapping. With column {9, 6}, "123" starts
    // at 9 + 6 - 3 = 12 and fills columns 12 to 14.
    put(line, {column.at + column.width - field.size(), field.size()}, field);
}

// The width is the text's own length, so a subject is never cut.
void put_subject(std::string& line, size_t col, const std::string& text) { put(line, {col, text.size()}, text); }

}  // namespace

// The text must not be null. Inserted values are not scanned again, so a "{n}" inside a user name
// stays as it is, and an unknown placeholder is copied character by character.
std::string expand(const char* text, const std::string& user, const std::string& bbs, unsigned n) {
    std::string out;
    for (const char* p = text; *p;) {
        if (std::string_view(p).starts_with("{user}")) {
            out += user;
            p += 6;
        } else if (std::string_view(p).starts_with("{bbs}")) {
            out += bbs;
            p += 5;
        } else if (std::string_view(p).starts_with("{n}")) {
            out += std::to_string(n);
            p += 3;
        } else {
            out += *p++;
        }
    }
    return out;
}

std::string list_header(Kind kind) {
    const ListLayout& l = kind_table(kind).list;
    std::string line;
    put(line, l.header_number, l.number_label);
    put(line, {l.type_status.at, 4}, l.labels[0]);
    // Right-aligned like the sizes beneath it, so the label ends over their last digit.
    put_right(line, l.size, l.labels[1]);
    put(line, l.to, l.labels[2]);
    put(line, l.at, l.labels[3]);
    put(line, l.from, l.labels[4]);
    put(line, {l.date.at, 10}, l.labels[5]);
    put_subject(line, l.subject, l.labels[6]);
    return line;
}

std::string list_line(Kind kind, const Message& msg, size_t size) {
    const KindTable& k = kind_table(kind);
    const ListLayout& l = k.list;
    std::string line;
    std::string number = std::to_string(msg.number);
    if (number.size() > l.number.width) {
        // No room: the number is written whole and the rest of the line moves
        // right, as a BBS's printf would have it.
        put(line, l.number, std::string(l.number.width, ' '));
    } else if (l.number_right_aligned) {
        put_right(line, l.number, number);
    } else {
        put(line, l.number, number);
    }
    put(line, l.type_status, std::string{msg.type, msg.status});
    // The cap keeps the size to five digits, which fit the narrowest size column. Without it
    // put_right would cut 123456 to 12345 there.
    put_right(line, l.size, std::to_string(std::min<size_t>(size, 99999)));
    put(line, l.to, msg.to);
    put(line, l.at, msg.at);
    put(line, l.from, msg.from);
    put(line, l.date, list_date(k.date_style, msg.date));
    put_subject(line, l.subject, msg.subject);
    // This has to come last, because the fields above use absolute columns. Replacing five blanks
    // with "123456" lengthens the line by one and moves the type from column 6 to 7.
    if (number.size() > l.number.width) line.replace(l.number.at, l.number.width, number);
    return line;
}

// Commands are matched exactly, in upper case. When the result is false, form is left untouched.
bool read_form(Kind kind, const std::string& command, ReadForm* form) {
    const KindTable& k = kind_table(kind);
    if (command == "R") {
        *form = k.fbb_form ? ReadForm::Fbb : ReadForm::Lines;
        return true;
    }
    if (command == "V" && k.reads_v) {
        *form = k.fbb_form ? ReadForm::FbbWithPath : ReadForm::LinesWithPath;
        return true;
    }
    if (command == "RH" && k.reads_r_column) {
        *form = ReadForm::Column;
        return true;
    }
    if (command == "RH" && k.reads_rh_lines) {
        *form = ReadForm::LinesWithPath;
        return true;
    }
    return false;
}

// A message without a bid gets one from its number and the BBS call: number 12 at N0BBS gives
// "12_N0BBS". The R: line and the FBB header both use this, so they agree.
std::string bid_of(const Message& msg, const std::string& bbs_call) {
    return msg.bid.empty() ? std::to_string(msg.number) + "_" + bbs_call : msg.bid;
}

std::string path_line(const Message& msg, const std::string& bbs_call) {
    DateParts d;
    // The "Z" is added to a parsed date alone: "0103051207" becomes "010305/1207Z".
    std::string stamp = split_date(msg.date, &d) ? d.yy + d.mm + d.dd + "/" + d.hh + d.mi + "Z" : msg.date;
    return "R:" + stamp + " @:" + bbs_call + " #:" + std::to_string(msg.number) + " $:" + bid_of(msg, bbs_call);
}

std::vector<std::string> read_header(Kind kind, ReadForm form, const Message& msg, size_t size,
                                     const std::string& bbs_call) {
    std::vector<std::string> lines;
    switch (form) {
    case ReadForm::Lines:
    // Both forms give the same header here.
    case ReadForm::LinesWithPath:
        lines.push_back("From: " + msg.from);
        lines.push_back("To: " + msg.to + (msg.at.empty() ? "" : " @" + msg.at));
        lines.push_back("Subject: " + msg.subject);
        if (kind_table(kind).line_form_extra) lines.push_back("Date: " + long_date(msg.date));
        break;
    case ReadForm::Column:
        lines.push_back(list_header(kind));
        lines.push_back(list_line(kind, msg, size));
        break;
    case ReadForm::Fbb:
    case ReadForm::FbbWithPath:
        lines.push_back("To:" + msg.to + (msg.at.empty() ? "" : " @" + msg.at) + " From:" + msg.from +
                        " Date:" + long_date(msg.date));
        lines.push_back("Bid   : " + bid_of(msg, bbs_call));
        lines.push_back("Type  : " + std::string{msg.type} + "  Status : " + std::string{msg.status});
        lines.push_back("Subject : " + msg.subject);
        break;
    }
    return lines;
}

}  // namespace sim
