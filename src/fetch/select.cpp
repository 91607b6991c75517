#include "fetch/select.h"

#include <cstring>

#include "config/rules.h"
#include "kinds/bpq.h"
#include "kinds/jnos.h"
#include "kinds/kind.h"
#include "link/greeting.h"
#include "list/msg_number.h"
#include "list/state.h"

namespace {

// The kind whose columns the lines have: the layout of the list they came
// in says so where the kind has a layout of its own (a BPQ's or JNOS's
// lines kept from an earlier run).
const kind_traits& kind_of_lines() {
    if (lists.control_record.list_layout == LIST_LAYOUT_BPQ) return bpq_kind;
    if (lists.control_record.list_layout == LIST_LAYOUT_JNOS) return jnos_kind;
    return this_kind();
}

enum field_result { FIELD_NO = 0, FIELD_YES = 1, LINE_ENDED = 2 };

bool ascii_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The number the line starts with; '*' right after it selects the line
// without looking at the rules.  Digits that would pass MSG_NUMBER_MAX give
// 0: such a line names no message.
uint32_t scan_number(const char* line, size_t len, bool* starred) {
    uint32_t number = 0;
    *starred = false;
    const kind_traits& kind = kind_of_lines();
    if (kind.list_number != nullptr) return kind.list_number(line);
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

bool same_letter(unsigned char a, unsigned char b, bool any_case) {
    if (a == b) return true;
    if (!any_case) return false;
    auto up = [](unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c; };
    return up(a) == up(b);
}

// One rule field against the list column starting at `column`.  The word of
// a To field ends at any byte that is no ASCII letter or digit; From and
// @BBS words end only at a blank.  Where the kind shows calls in lower case
// the letters match in either case.
field_result match_field(const char* pattern, const char* line, size_t len, size_t column, bool to_field) {
    const bool any_case = kind_of_lines().calls_in_lower_case;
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
        if (!same_letter(static_cast<unsigned char>(r), c, any_case)) return FIELD_NO;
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
    const kind_traits& kind = kind_of_lines();
    bool own_layout = lists.control_record.list_layout != LIST_LAYOUT_CLASSIC && kind.layout_of_header != nullptr &&
                      kind.header_layout_columns != nullptr;
    if (own_layout) return *kind.header_layout_columns;
    return kind.columns;
}

list_columns columns_of_line(const char* line) {
    const kind_traits& kind = kind_of_lines();
    list_columns col = columns_of_list();
    if (kind.columns_of_line != nullptr && kind.columns_of_line(line, &col)) return col;
    return columns_of_list();
}

bool some_pass_reads(const char* line) {
    return select_line(line, 'E').number != 0 || select_line(line, 'R').number != 0;
}
