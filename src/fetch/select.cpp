#include "fetch/select.h"

#include <cstring>

#include "config/rules.h"
#include "link/greeting.h"
#include "list/msg_number.h"
#include "list/state.h"

namespace {

// Where To, From, @BBS and the status start in a list line, by bbs_type.
constexpr list_columns kColumns[] = {
    {16, 30, 23, 6, 0, 37},  // MBL
    {15, 22, 30, 6, 0, 37},  // MBX
    {16, 23, 30, 6, 0, 37},  // RLI
    {15, 29, 22, 6, 0, 36},  // FBB
    {15, 22, 29, 6, 0, 36},  // MSYS
};

// FBB 7: "Msg#   TSLD  Size To    @Route  From   Date/Time Subject".
constexpr list_columns kFbb7Columns = {18, 32, 25, 7, 49, 39};

// BPQMail, which sends no header:
// "70006  20-Dec PN      22 N0TST  @N0BPQ  N0TST  Note to self".
constexpr list_columns kBpqColumns = {25, 40, 33, 14, 47, 7};

// The lines are BPQMail's: this BBS's, or those of the list they came in.
bool bpq_layout() { return session.bbs_type == BBS_BPQ || lists.control_record.list_layout == LIST_LAYOUT_BPQ; }

// A BPQ line's fields by the blanks between them: number, date, type and
// status, size, To, "@" and the first part of the @BBS when there is one,
// From, then the subject.  Without an @BBS its column is the blank after
// To, which only a '*' pattern matches.  A line with fewer fields is taken
// at the usual columns.
list_columns bpq_columns(const char* line) {
    size_t len = std::strlen(line);
    if (len > 0 && line[len - 1] == '\n') --len;
    constexpr int kMostFields = 8;
    size_t start[kMostFields], end[kMostFields];
    int fields = 0;
    for (size_t p = 0; p < len && fields < kMostFields;) {
        while (p < len && line[p] == ' ') ++p;
        if (p == len) break;
        start[fields] = p;
        while (p < len && line[p] != ' ') ++p;
        end[fields++] = p;
    }
    if (fields < 6) return kBpqColumns;
    list_columns col{start[4], 0, end[4], start[2], 0, start[1]};
    int from = 5;
    const char* at_in_to = static_cast<const char*>(std::memchr(line + start[4], '@', end[4] - start[4]));
    if (at_in_to != nullptr) {  // a To of 7 characters or more runs into the '@'
        col.at = static_cast<size_t>(at_in_to - line) + 1;
    } else if (line[start[5]] == '@') {
        col.at = start[5] + 1;
        from = 6;
    }
    if (from >= fields) return kBpqColumns;
    col.from = start[from];
    col.subject = from + 1 < fields ? start[from + 1] : len;
    return col;
}

enum field_result { FIELD_NO = 0, FIELD_YES = 1, LINE_ENDED = 2 };

bool ascii_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The number the line starts with; '*' right after it selects the line
// without looking at the rules.  Digits that would pass MSG_NUMBER_MAX give
// 0: such a line names no message.
uint32_t scan_number(const char* line, size_t len, bool* starred) {
    uint32_t number = 0;
    *starred = false;
    for (size_t p = 0; p < len; ++p) {
        char c = line[p];
        if (c == ' ') {
            if (number != 0) break;
        } else if (c >= '0' && c <= '9') {
            if (!add_digit(&number, c)) return 0;
        } else {
            *starred = (c == '*');
            break;
        }
    }
    return number;
}

// One rule field against the list column starting at `column`.  The word of
// a To field ends at any byte that is no ASCII letter or digit; From and
// @BBS words end only at a blank.
field_result match_field(const char* pattern, const char* line, size_t len, size_t column, bool to_field) {
    size_t p = column;
    for (int k = 0; k < 7; ++k, ++p) {
        if (p >= len) return LINE_ENDED;
        unsigned char c = static_cast<unsigned char>(line[p]);
        char r = pattern[k];
        if (r == '\0') {
            bool word_ends = to_field ? !ascii_alnum(c) : c == ' ';
            return word_ends ? FIELD_YES : FIELD_NO;
        }
        if (r == '*') return FIELD_YES;
        if (static_cast<unsigned char>(r) != c) return FIELD_NO;
    }
    return FIELD_NO;
}

}  // namespace

line_selection select_line(const char* line, char wanted_mode) {
    line_selection found;
    if (line[0] == '%') {
        found.skipped = true;
        return found;
    }
    size_t len = std::strlen(line);
    bool starred = false;
    uint32_t number = scan_number(line, len, &starred);
    if (starred) {
        found.number = number;
        return found;
    }

    const list_columns col = columns_of_line(line);
    bool wanted = false;
    for (int i = 0; i < rules.rule_count; ++i) {
        const rule_entry& row = rules.rule_table[i];
        field_result to = match_field(row.to, line, len, col.to, true);
        field_result from = match_field(row.from, line, len, col.from, false);
        field_result at = match_field(row.at, line, len, col.at, false);
        if (to == LINE_ENDED || from == LINE_ENDED || at == LINE_ENDED) {
            found.own_mail = false;
            return found;
        }
        if (!(to && from && at)) continue;
        if (row.mode == 'U')
            found.skipped = true;
        else if (row.mode == wanted_mode)
            wanted = true;
        // A priority row naming one call exactly is where the user names himself.
        if (row.mode == 'E' && std::strchr(row.to, '*') == nullptr) found.own_mail = true;
    }
    if (wanted && !found.skipped) found.number = number;
    return found;
}

const list_columns& columns_of_list() {
    if (bpq_layout()) return kBpqColumns;
    if (session.bbs_type == BBS_FBB && lists.control_record.list_layout == LIST_LAYOUT_FBB7) return kFbb7Columns;
    return kColumns[session.bbs_type < 5 ? session.bbs_type : 0];
}

list_columns columns_of_line(const char* line) { return bpq_layout() ? bpq_columns(line) : columns_of_list(); }
