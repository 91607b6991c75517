/*
 * Cuts a typed line into upper-cased words, never an empty one however many blanks there are, and
 * matches shortened command names.
 */
#include "words.h"

#include <cctype>

namespace sim {

std::string upper(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(upper(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(upper(word));
    return words;
}

bool abbreviates(const std::string& word, const std::string& full, size_t min_len) {
    // For MYCALL with min_len 2, "MY" passes, "M" is too short and "MYCALLS" too long.
    return word.size() >= min_len && word.size() <= full.size() && full.compare(0, word.size(), word) == 0;
}

}  // namespace sim
