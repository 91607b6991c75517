// Splitting a command line into upper-cased words, and the TNC-style
// abbreviation test.
//
//   upper, split_words, abbreviates
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sim {

std::string upper(const std::string& text);
std::vector<std::string> split_words(const std::string& line);  // at blanks, upper-cased
// True when word is the first letters (at least min_len of them) of full.
bool abbreviates(const std::string& word, const std::string& full, size_t min_len);

}  // namespace sim
