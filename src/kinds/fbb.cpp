#include "kinds/fbb.h"

#include <cstdio>
#include <cstring>

const list_columns fbb7_columns = {18, 32, 25, 7, 49, 39};

namespace {

bool is_header(const char* line) { return line_starts(line, "Msg# "); }

uint8_t layout_of_header(const char* line) {
    return std::strstr(line, "@Route") != nullptr ? LIST_LAYOUT_FBB7 : LIST_LAYOUT_CLASSIC;
}

bool is_not_found(const char* line, uint32_t) { return line_starts(line, "*** Error"); }

// "Bid   : X" (FBB), "BID (MID)   : X" (FBB 7).
const char* bid_of_line(const char* line) {
    if (!line_starts(line, "Bid   :") && !line_starts(line, "BID (MID)   :")) return nullptr;
    return std::strchr(line, ':') + 1;
}

// The whole answer of "L a-" when nothing is new.
bool is_empty_list(const char* line) { return line_starts(line, "There are no such messages"); }

// With paging on (the default for a new account) FBB stops every 20 lines:
// in a list with the first, after a message with the second.  Enter goes on.
const paging_prompt paging_prompts[] = {
    {"ENTER = continue, A = Abort, R/V # = Read message # ->", "\n"},
    {"ENTER = continue, A = Abort, N = Next, C = remove paging -->", "\n"},
    {nullptr, nullptr},
};

}  // namespace

bool is_fbb7_trailer(const char* line, uint32_t number) {
    while (*line == ' ') ++line;
    static const char kEnd[] = "--- End of message#: ";
    if (std::strncmp(line, kEnd, sizeof kEnd - 1) != 0) return false;
    char tail[24];
    int n = std::snprintf(tail, sizeof tail, "%lu from ", static_cast<unsigned long>(number));
    return std::strncmp(line + sizeof kEnd - 1, tail, static_cast<size_t>(n)) == 0;
}

// FBB (old and 7): "Enter the title for this message to CALL : ", "Enter
// the text for this message, end with Ctrl-Z or /EX on a blank line) : ",
// then "Mid: BID  Size: N bytes" (a bulletin: "Bid: BID ..."), no number.
// A BID it holds: "Message for CALL has been cancelled (message has no
// title)." at once.  A call its white pages do not know: "WP has no
// routing to CALL. Press ENTER to abort and re-address.", then the title
// prompt, which an empty line answers with the abort.  Before every
// prompt: "You have N new (unread) message(s).".
const send_dialogue fbb_send = {
    .title_prompt = "Enter the title",
    .text_prompt = "Enter the text",
    .accepted = {"Mid: ", "Bid: "},
    .number_after = nullptr,
    .question = "Press ENTER to abort",
    .duplicate = "has been cancelled",
    .text_end = "/EX",
    .noise = "new (unread) message(s).",
    .title_max = 60,
    .refuses_every_known_bid = true,
    .key_question = nullptr,
    .key_line = nullptr,
    .key_line_done = nullptr,
    .looks_in_areas = false,
};

const kind_traits fbb_kind = {
    .name = "FBB",
    .sid_letters = 3,
    .full_read = "V",
    .plain_read = "R",
    .read_fixed = false,
    .range_gap = "-",
    .numbers_for_one_session = false,
    .lists_oldest_first = false,
    .joins_cut_list_lines = false,
    .answers_list_text = false,
    .greeting_names_latest = false,
    .calls_in_lower_case = false,
    .layout_without_header = LIST_LAYOUT_CLASSIC,
    .columns = {15, 29, 22, 6, 0, 36},
    .is_list_header = is_header,
    .layout_of_header = layout_of_header,
    .header_layout_columns = &fbb7_columns,
    .list_number = nullptr,
    .columns_of_line = nullptr,
    .is_not_found = is_not_found,
    .bid_of_line = bid_of_line,
    .form = HEADER_FBB,
    .column_header_on_rh = false,
    .header_columns = {0, 0, 0, 0},
    .header_extra_line = false,
    .paging_off = nullptr,
    .public_areas = false,
    .list_identity = nullptr,
    .framed_head = "From        :",  // FBB 7's header; the older one has no end line
    .is_message_end = is_fbb7_trailer,
    .is_empty_list = is_empty_list,
    .send = &fbb_send,
    .paging_prompts = paging_prompts,
    .one_line_prompt = nullptr,
};
