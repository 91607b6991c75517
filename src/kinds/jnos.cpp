#include "kinds/jnos.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr size_t kNumberColumn = 4;  // after the current, killed and status flags and a blank
constexpr size_t kToColumn = 8;
constexpr size_t kToWidth = 13;
constexpr size_t kLineMax = 512;  // longer than any list line

bool is_header(const char* line) { return line_starts(line, "St.  #  TO "); }

bool flag_at(char c, const char* allowed) { return c != '\0' && std::strchr(allowed, c) != nullptr; }

// The To column holds "all@ww" for a bulletin to ALL @ WW: the @BBS is
// what follows its '@'; without one, the blank after the column, which
// only a '*' pattern matches.
bool columns_of_line(const char* line, list_columns* col) {
    *col = jnos_kind.columns;
    size_t len = strnlen(line, kToColumn + kToWidth);
    if (len <= kToColumn) return true;
    const char* at = static_cast<const char*>(std::memchr(line + kToColumn, '@', len - kToColumn));
    if (at != nullptr) col->at = static_cast<size_t>(at - line) + 1;
    return true;
}

bool is_not_found(const char* line, uint32_t number) {
    return line_starts(line, "Invalid Message number ") && line_names_number(line, number);
}

}  // namespace

uint32_t jnos_list_number(const char* line) {
    if (!flag_at(line[0], "> ") || !flag_at(line[1], "D ") || !flag_at(line[2], "NYH") || line[3] != ' ') return 0;
    return number_at_start(line + kNumberColumn);
}

bool jnos_is_prompt_head(const char* line) {
    if (!line_starts(line, "Area: ")) return false;
    const char* mark = std::strstr(line, " Current msg# ");
    if (mark == nullptr) return false;
    const char* p = mark + std::strlen(" Current msg# ");
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') ++p;
    return std::strcmp(p, ".\n") == 0 || std::strcmp(p, ".") == 0 || std::strcmp(p, ".\r\n") == 0;
}

bool jnos_one_line_prompt(const char* line, uint32_t* current) {
    if (!line_starts(line, "Area: ")) return false;
    const char* name = line + std::strlen("Area: ");
    size_t name_len = std::strcspn(name, " \t\r\n");
    if (name_len == 0 || !line_starts(name + name_len, " (#")) return false;
    const char* digits = name + name_len + std::strlen(" (#");
    size_t digit_count = std::strspn(digits, "0123456789");
    if (digit_count == 0 || digit_count > 9) return false;
    const char* rest = digits + digit_count;
    if (std::strcmp(rest, ") >") != 0 && std::strcmp(rest, ") >\n") != 0 && std::strcmp(rest, ") >\r\n") != 0)
        return false;
    if (current != nullptr) *current = static_cast<uint32_t>(std::strtoul(digits, nullptr, 10));
    return true;
}

bool jnos_is_one_line_prompt(const char* line) { return jnos_one_line_prompt(line, nullptr); }

bool jnos_opens_message(const char* line) {
    return line_starts(line, "Message #") && line[std::strlen("Message #")] >= '0' &&
           line[std::strlen("Message #")] <= '9';
}

bool jnos_message_id(const char* line, char* out, size_t room) {
    static const char kKey[] = "Message-Id:";
    if (strncasecmp(line, kKey, sizeof kKey - 1) != 0) return false;
    const char* p = line + sizeof kKey - 1;
    while (*p == ' ' || *p == '\t') ++p;
    size_t len = std::strcspn(p, " \t\r\n");
    if (len == 0 || len >= room) return false;
    std::memcpy(out, p, len);
    out[len] = '\0';
    return true;
}

// Message entry: "Subject:", "Enter message.  End with /EX or ^Z in first
// column (^A aborts):", the text up to "/EX", then the one-key question
// "Send(N=no)?": any key but N sends, and the rest of the line the key
// came in runs as a command ("XM" shows the paging setting, "-more- after
// 0 lines"); then "Msg queued", no number.  Subjects of 75 characters are
// kept whole.  How it answers a BID it holds was not recorded: an earlier
// try is looked for in the areas instead.
bool jnos_listed_fields(const std::string& line, jnos_listed* out) {
    out->number = jnos_list_number(line.c_str());
    if (out->number == 0) return false;
    // number, To, From, month, day, size; the subject after one blank
    std::string field[6];
    size_t at = kNumberColumn;
    for (std::string& f : field) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string::npos) return false;
        size_t end = std::min(line.find(' ', at), line.size());
        f = line.substr(at, end - at);
        at = end;
    }
    out->to = field[1];
    out->from = field[2];
    out->date = field[3] + " " + field[4];
    out->size = field[5];
    std::string subject = at + 1 < line.size() ? line.substr(at + 1) : "";
    size_t last = subject.find_last_not_of(' ');
    out->subject = last == std::string::npos ? "" : subject.substr(0, last + 1);
    return true;
}

// The list line ends where its text does: a line feed or carriage return
// and the blanks that pad the subject are no part of it.
bool jnos_list_identity(const char* line, char* out, size_t room) {
    std::string text(line, strnlen(line, kLineMax));
    text = text.substr(0, text.find_first_of("\r\n"));
    jnos_listed l;
    if (!jnos_listed_fields(text, &l)) return false;
    std::string identity = l.to + " " + l.from + " " + l.date + " " + l.size + " " + l.subject;
    if (identity.size() >= room) return false;
    for (char& c : identity)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::memcpy(out, identity.c_str(), identity.size() + 1);
    return true;
}

const send_dialogue jnos_send = {
    .title_prompt = "Subject:",
    .text_prompt = "Enter message.",
    .accepted = {"Msg queued", nullptr},
    .number_after = nullptr,
    .question = nullptr,
    .duplicate = nullptr,
    .text_end = "/EX",
    .noise = nullptr,
    .title_max = 79,
    .refuses_every_known_bid = false,
    .key_question = "Send(N=no)?",
    .key_line = "YXM",
    .key_line_done = "-more- after ",
    .looks_in_areas = true,
};

const kind_traits jnos_kind = {
    .name = "JNOS",
    .sid_letters = 4,
    .full_read = "V",
    .plain_read = "V",
    .read_fixed = true,
    .range_gap = " ",
    .numbers_for_one_session = true,
    .lists_oldest_first = true,
    .joins_cut_list_lines = false,
    .answers_list_text = false,
    .greeting_names_latest = false,
    .calls_in_lower_case = true,
    .layout_without_header = LIST_LAYOUT_JNOS,
    .columns = {8, 22, 21, 2, 43, 31},
    .is_list_header = is_header,
    .layout_of_header = nullptr,
    .header_layout_columns = nullptr,
    .list_number = jnos_list_number,
    .columns_of_line = columns_of_line,
    .is_not_found = is_not_found,
    .bid_of_line = nullptr,
    .form = HEADER_JNOS,
    .column_header_on_rh = false,
    .header_columns = {0, 0, 0, 0},
    .header_extra_line = false,
    .paging_off = "XM 0",
    .public_areas = true,
    .list_identity = jnos_list_identity,
    .framed_head = nullptr,
    .is_message_end = nullptr,
    .is_empty_list = nullptr,
    .send = &jnos_send,
    .paging_prompts = nullptr,
    .one_line_prompt = jnos_is_one_line_prompt,
};

namespace {

constexpr size_t LISTED_FROM_WIDTH = 8;
constexpr size_t LISTED_SUBJECT_WIDTH = 35;

// Cut, without the blanks that pad it (or the line end of a list line
// as stored), in lower case.
std::string listed_form(const std::string& text, size_t width) {
    std::string cut = text.substr(0, std::min(width, text.find_first_of("\r\n")));
    size_t last = cut.find_last_not_of(' ');
    cut.erase(last == std::string::npos ? 0 : last + 1);
    for (char& c : cut) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return cut;
}

}  // namespace

// The list shows the part of the From before '@' cut at 8, and the subject
// cut at 35.
bool jnos_read_is_listed(const std::string& list_line, const std::string& from, const std::string& subject) {
    jnos_listed l;
    if (!jnos_listed_fields(list_line, &l)) return true;
    std::string call = from.substr(0, from.find_first_of("@%"));
    return listed_form(l.from, LISTED_FROM_WIDTH) == listed_form(call, LISTED_FROM_WIDTH) &&
           listed_form(l.subject, LISTED_SUBJECT_WIDTH) == listed_form(subject, LISTED_SUBJECT_WIDTH);
}
