#include "kinds/mbx.h"

// clang-format off
const kind_traits mbx_kind = {
    "MBX", 3, "RH", "R", false, " ", false, false, false, true, false, false, LIST_LAYOUT_CLASSIC,
    {15, 22, 30, 6, 0, 37}, is_msg_header_after_one, nullptr, nullptr, nullptr, says_not_found, nullptr,
    HEADER_LINES, true, {15, 22, 30, 47}, false, nullptr, false,
};
// clang-format on
