// Sets the connect script for a test, as the configuration loader leaves it:
// one node per line, each text followed by "\n".  The storage is kept until
// the next call.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"

inline void set_script(const std::vector<std::string>& lines) {
    static std::vector<std::string> texts;
    static std::vector<script_node> nodes;
    texts.clear();
    for (const std::string& line : lines) texts.push_back(line + "\n");
    nodes.assign(texts.size(), script_node{});
    for (size_t i = 0; i < texts.size(); ++i)
        nodes[i] = {texts[i].data(), i + 1 < texts.size() ? &nodes[i + 1] : nullptr};
    settings.script = nodes.empty() ? nullptr : nodes.data();
}
