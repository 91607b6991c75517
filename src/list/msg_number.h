// Message numbers: unsigned 32-bit values as the BBS writes them, 0 for no
// number.
//
//   add_digit        one more decimal digit; false where the number would
//                    pass MSG_NUMBER_MAX (such a run of digits is no number)
//   clamped_sum      a + b, no more than MSG_NUMBER_MAX
#pragma once

#include <cstdint>

constexpr std::uint32_t MSG_NUMBER_MAX = 4294967295u;

bool add_digit(std::uint32_t* number, char digit);
std::uint32_t clamped_sum(std::uint32_t a, std::uint32_t b);
