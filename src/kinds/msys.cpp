#include "kinds/msys.h"

// clang-format off
namespace {
bool is_header(const char* line) { return line_starts(line, "MSG #"); }
}  // namespace

const kind_traits msys_kind = {
    "MSYS", 3, "RH", "R", false, " ", false, false, false, false, false, false, LIST_LAYOUT_CLASSIC,
    {15, 22, 29, 6, 0, 36}, is_header, nullptr, nullptr, nullptr, says_not_found, nullptr,
    HEADER_LINES, true, {15, 22, 29, 43}, false, nullptr, false,
};
// clang-format on
