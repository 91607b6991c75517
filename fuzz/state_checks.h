// What the state targets check after load_state: the loaded lists are
// within their bounds, and a run that saves right away (no pass finished)
// writes files that load again with every open line of the first load on it,
// apart from the oldest ones dropped to keep the file within its limits.
//
//   set_state_paths     the two paths, in storage of their own
//   write_record_file   a control file naming a BBS, as fetch_list stores it
//   check_loaded_state  bounds after a successful load_state
//   check_round_trip    save_state, load_state again, compare the lines
#pragma once

#include <string>
#include <vector>

#include "fuzz_support.h"

inline char kControlPath[] = "BOXGET.CTL";
inline char kPendingPath[] = "BOXGET.PND";

inline void set_state_paths() {
    settings.control_file = kControlPath;
    settings.pending_file = kPendingPath;
}

inline std::string record_bytes(const char* call, uint8_t pass_skip) {
    control_record_t record{};
    std::strncpy(record.bbs_call, call, sizeof record.bbs_call - 1);
    record.pass_skip = pass_skip;
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

inline void check_loaded_state() {
    fuzz_check(fake::open_files() == 0);
    fuzz_check(lists.control_record.pending_count <= 511);
    fuzz_check(lists.control_record.pending_count == 0 || lists.pending_list != nullptr);
    for (int i = 0; i < lists.control_record.pending_count; ++i)
        fuzz_check(strnlen(lists.pending_list[i], LIST_SLOT) < LIST_SLOT);
}

// The open lines as the file holds them: the text of each slot up to its
// NUL, one line per line feed in it, those marked '%' left out.  As the
// next load will see them, a leading Ctrl-Z is no part of a line.
inline std::vector<std::string> open_pending_lines(bool as_next_load_sees) {
    std::vector<std::string> lines;
    for (int i = 0; i < lists.control_record.pending_count; ++i) {
        std::string text = lists.pending_list[i];
        if (text[0] == '%') continue;
        size_t start = 0;
        do {
            size_t feed = text.find('\n', start);
            std::string line = text.substr(start, feed == std::string::npos ? feed : feed - start);
            if (as_next_load_sees && line[0] == 0x1A) line.erase(0, 1);
            if (line[0] != '%') lines.push_back(line);  // a '%' line loads as processed
            start = feed == std::string::npos ? text.size() : feed + 1;
        } while (start < text.size());
    }
    return lines;
}

inline void check_round_trip() {
    std::vector<std::string> before = open_pending_lines(true);
    // The list retrieval resets new_count before anything is saved.
    lists.control_record.new_count = 0;
    fuzz_check(take_new_list(1) == RC_OK);
    fuzz_check(save_state() == RC_OK);
    fuzz_check(fake::open_files() == 0);

    lists.pending_list = nullptr;  // the next run's load_state takes its slots anew
    fuzz_check(load_state() == RC_OK);
    check_loaded_state();
    std::vector<std::string> after = open_pending_lines(false);
    fuzz_check(after.size() <= before.size());
    size_t dropped = before.size() - after.size();
    for (size_t i = 0; i < after.size(); ++i) fuzz_check(after[i] == before[i + dropped]);
    // Each line goes to the file with a carriage return and a line feed.
    size_t bytes = 0;
    for (const std::string& line : before) bytes += line.size() + 2;
    if (before.size() <= 511 && bytes <= 65534) fuzz_check(dropped == 0);
}
