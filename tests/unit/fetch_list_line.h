// Builds list lines and header lines with texts at fixed columns, for the
// tests of the message retrieval.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

struct column_text {
    size_t column;
    std::string text;
};

// `head` from column 0, then each text at its column (blank filled, later
// texts overwrite earlier ones), then the line feed unless `no_lf`.
inline std::string list_line(const std::string& head, const std::vector<column_text>& fields, bool no_lf = false) {
    std::string line = head;
    for (const column_text& f : fields) {
        if (line.size() < f.column + f.text.size()) line.resize(f.column + f.text.size(), ' ');
        line.replace(f.column, f.text.size(), f.text);
    }
    return no_lf ? line : line + "\n";
}
