#include "kinds/bpq.h"

#include <cstdio>
#include <cstring>

namespace {

bool no_header(const char*) { return false; }

// A line's fields by the blanks between them: number, date, type and
// status, size, To, "@" and the first part of the @BBS when there is one,
// From, then the subject ("70006  20-Dec PN      22 N0TST  @N0BPQ  N0TST
// Note to self").  Without an @BBS its column is the blank after To, which
// only a '*' pattern matches.  False for a line with fewer fields: it is
// taken at the usual columns.
bool columns_of_line(const char* line, list_columns* col) {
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
    if (fields < 6) return false;
    list_columns found{start[4], 0, end[4], start[2], 0, start[1]};
    int from = 5;
    const char* at_in_to = static_cast<const char*>(std::memchr(line + start[4], '@', end[4] - start[4]));
    if (at_in_to != nullptr) {  // a To of 7 characters or more runs into the '@'
        found.at = static_cast<size_t>(at_in_to - line) + 1;
    } else if (line[start[5]] == '@') {
        found.at = start[5] + 1;
        from = 6;
    }
    if (from >= fields) return false;
    found.from = start[from];
    found.subject = from + 1 < fields ? start[from + 1] : len;
    *col = found;
    return true;
}

bool is_not_found(const char* line, uint32_t number) {
    if (line_starts(line, "Message Number too high")) return true;
    return (says_not_found(line, number) || std::strstr(line, "not for you") != nullptr) &&
           line_names_number(line, number);
}

const char* bid_of_line(const char* line) { return line_starts(line, "Bid:") ? line + 4 : nullptr; }

// The whole answer of "L" when nothing is new.
bool is_empty_list(const char* line) { return std::strcmp(line, "No New Messages\n") == 0; }

// With a page length set ("OP 10") BPQMail stops a list with the first, a
// read with the second (also after "[End of Message"); CR goes on.
const paging_prompt paging_prompts[] = {
    {"<A>bort, <R Msg(s)>, <CR> = Continue..>", "\n"},
    {"<A>bort, <CR> Continue..>", "\n"},
    {nullptr, nullptr},
};

}  // namespace

bool is_bpq_trailer(const char* line, uint32_t number) {
    char head[40];
    int n = std::snprintf(head, sizeof head, "[End of Message #%lu from ", static_cast<unsigned long>(number));
    return n > 0 && std::strncmp(line, head, static_cast<size_t>(n)) == 0;
}

// BPQMail: "Enter Title (only):", "Enter Message Text (end with /ex or
// ctrl/z)", "Message: N Bid:  BID Size: S"; a bulletin's known BID gives
// "*** Error- Duplicate BID", a personal message's is taken again.
const send_dialogue bpq_send = {
    .title_prompt = "Enter Title",
    .text_prompt = "Enter Message Text",
    .accepted = {"Message: ", nullptr},
    .number_after = "Message: ",
    .question = nullptr,
    .duplicate = "Duplicate BID",
    .text_end = "/ex",
    .noise = nullptr,
    .title_max = 59,
    .refuses_every_known_bid = false,
    .key_question = nullptr,
    .key_line = nullptr,
    .key_line_done = nullptr,
    .looks_in_areas = false,
};

const kind_traits bpq_kind = {
    .name = "BPQ",
    .sid_letters = 3,
    .full_read = "R",
    .plain_read = "R",
    .read_fixed = true,
    .range_gap = " ",
    .numbers_for_one_session = false,
    .lists_oldest_first = false,
    .joins_cut_list_lines = true,
    .answers_list_text = false,
    .greeting_names_latest = true,
    .calls_in_lower_case = false,
    .layout_without_header = LIST_LAYOUT_BPQ,
    .columns = {25, 40, 33, 14, 47, 7},
    .is_list_header = no_header,
    .layout_of_header = nullptr,
    .header_layout_columns = nullptr,
    .list_number = nullptr,
    .columns_of_line = columns_of_line,
    .is_not_found = is_not_found,
    .bid_of_line = bid_of_line,
    .form = HEADER_BPQ,
    .column_header_on_rh = false,
    .header_columns = {0, 0, 0, 0},
    .header_extra_line = false,
    .paging_off = nullptr,
    .public_areas = false,
    .list_identity = nullptr,
    .framed_head = "From:",
    .is_message_end = is_bpq_trailer,
    .is_empty_list = is_empty_list,
    .send = &bpq_send,
    .paging_prompts = paging_prompts,
    .one_line_prompt = nullptr,
};
