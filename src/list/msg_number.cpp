/*
 * Builds and adds message numbers without wrapping past the 32-bit limit.
 */
#include "list/msg_number.h"

bool add_digit(std::uint32_t* number, char digit) {
    std::uint64_t next = std::uint64_t{*number} * 10 + static_cast<std::uint64_t>(digit - '0');
    if (next > MSG_NUMBER_MAX) return false;
    *number = static_cast<std::uint32_t>(next);
    return true;
}

// Compares by subtracting from the maximum, since a + b itself could wrap.
std::uint32_t clamped_sum(std::uint32_t a, std::uint32_t b) { return a > MSG_NUMBER_MAX - b ? MSG_NUMBER_MAX : a + b; }
