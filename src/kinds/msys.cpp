/*
 * Describes one kind of BBS as a constant table, from which the shared code takes its commands,
 * list columns and line tests.
 */
#include "kinds/msys.h"

namespace {
bool is_header(const char* line) { return line_starts(line, "MSG #"); }
}  // namespace

// The entries must keep the order in which kind_traits declares them. With read_fixed false,
// rewrite_read_cmd picks "RH" when read_cmd is "YES" and "R" otherwise; the null paging_off makes
// connect_bbs stop after the first greeting.
const kind_traits msys_kind = {
    .name = "MSYS",
    .sid_letters = 3,
    .full_read = "RH",
    .plain_read = "R",
    .read_fixed = false,
    .range_gap = " ",
    .numbers_for_one_session = false,
    .lists_oldest_first = false,
    .joins_cut_list_lines = false,
    .answers_list_text = false,
    .greeting_names_latest = false,
    .calls_in_lower_case = false,
    .layout_without_header = LIST_LAYOUT_CLASSIC,
    .columns = {15, 22, 29, 6, 0, 36},
    .is_list_header = is_header,
    .layout_of_header = nullptr,
    .header_layout_columns = nullptr,
    .list_number = nullptr,
    .columns_of_line = nullptr,
    .is_not_found = says_not_found,
    .bid_of_line = nullptr,
    .form = HEADER_LINES,
    .column_header_on_rh = true,
    .header_columns = {15, 22, 29, 43},
    .header_extra_line = false,
    .paging_off = nullptr,
    .public_areas = false,
    .list_identity = nullptr,
    .framed_head = nullptr,
    .is_message_end = nullptr,
    .is_empty_list = nullptr,
    .send = &classic_send,
    .paging_prompts = nullptr,
    .one_line_prompt = nullptr,
};
