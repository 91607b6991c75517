#include "kinds/mbl.h"

// clang-format off
const kind_traits mbl_kind = {
    "MBL", 3, "V", "R", false, " ", false, false, false, false, false, false, LIST_LAYOUT_CLASSIC,
    {16, 30, 23, 6, 0, 37}, is_msg_header_after_one, nullptr, nullptr, nullptr, says_not_found, nullptr,
    HEADER_LINES, false, {0, 0, 0, 0}, true, nullptr, false,
};
// clang-format on
