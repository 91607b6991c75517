#include "kinds/rli.h"

// clang-format off
const kind_traits rli_kind = {
    "RLI", 3, "RH", "R", false, " ", false, false, false, false, false, false, LIST_LAYOUT_CLASSIC,
    {16, 23, 30, 6, 0, 37}, is_msg_header_after_one, nullptr, nullptr, nullptr, says_not_found, nullptr,
    HEADER_LINES, false, {0, 0, 0, 0}, false, nullptr, false,
};
// clang-format on
