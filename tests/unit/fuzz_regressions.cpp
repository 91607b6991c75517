// Inputs the fuzz targets of fuzz/ found faults with, fed through the same
// entries (the originals are in fuzz/corpus/): a run that loads the state
// files and saves them again must keep every unprocessed line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "config/config.h"
#include "list/fetch_list.h"
#include "list/state.h"
#include "program_fixture.h"

namespace {

char kControl[] = "BOXGET.CTL";
char kPending[] = "BOXGET.PND";

std::string record_bytes(const char* call, uint8_t pass_flags) {
    control_record_t record{};
    std::strncpy(record.bbs_call, call, sizeof record.bbs_call - 1);
    record.pass_flags = pass_flags;
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

void setup(const std::string& control, const std::string& pending) {
    reset_program();
    settings.control_file = kControl;
    settings.pending_file = kPending;
    std::strcpy(settings.connect_line, "C N0BBS\n");
    fake::fs_put(kControl, control);
    fake::fs_put(kPending, pending);
}

std::vector<std::string> pending_lines() {
    std::vector<std::string> lines;
    for (int i = 0; i < lists.control_record.pending_count; ++i) lines.emplace_back(lists.pending_list[i]);
    return lines;
}

// What a run that stops in the list retrieval does: the list is reset, no
// pass runs, the state is saved; then the next run loads it.
void save_and_reload(list_slot* fresh, uint16_t fresh_count) {
    lists.new_list = fresh;
    lists.control_record.new_count = fresh_count;
    ASSERT_EQ(save_state(), RC_OK);
    lists.pending_list = nullptr;  // the next run's load_state takes its slots anew
    ASSERT_EQ(load_state(), RC_OK);
}

TEST(FuzzRegressions, NulInsideUnprocessedLineKeepsTheNextLine) {
    const char file[] = " 1209 B$     51 ALL    WW\0\0\0 W1AW\r\n 1210 PY     19 N0CALL\r\n";
    setup(record_bytes("N0BBS\n", 0), std::string(file, sizeof file - 1));
    ASSERT_EQ(load_state(), RC_OK);
    ASSERT_EQ(+lists.control_record.pending_count, 2);
    list_slot none{};
    save_and_reload(&none, 0);
    EXPECT_EQ(pending_lines(), (std::vector<std::string>{" 1209 B$     51 ALL    WW\n", " 1210 PY     19 N0CALL\n"}));
}

// The list retrieval stores a received line up to a NUL in it, so the slot
// has no line feed.
TEST(FuzzRegressions, NulInsideNewListLineKeepsTheNextLine) {
    setup(record_bytes("N0BBS\n", 0), "");
    ASSERT_EQ(load_state(), RC_OK);
    list_slot fresh[2] = {" 1212 PN     65 N0CALL", " 1211 B$     58 DX\n"};
    save_and_reload(fresh, 2);
    EXPECT_EQ(*fake::fs_get(kPending), " 1212 PN     65 N0CALL\r\n 1211 B$     58 DX\r\n");
    EXPECT_EQ(pending_lines(), (std::vector<std::string>{" 1212 PN     65 N0CALL\n", " 1211 B$     58 DX\n"}));
}

TEST(FuzzRegressions, PassBitsInTheControlFileDoNotDropUnprocessedLines) {
    const std::string pending = " 1209 B$     51 ALL\r\n 1212 PN     65 N0CALL\r\n";
    for (uint8_t stored_bits : {0x03, 0x33, 0xC3}) {
        SCOPED_TRACE(int(stored_bits));
        setup(record_bytes("N0BBS\n", stored_bits), pending);
        ASSERT_EQ(load_state(), RC_OK);
        EXPECT_EQ(+lists.control_record.pass_flags, 0);
        list_slot none{};
        save_and_reload(&none, 0);
        EXPECT_EQ(*fake::fs_get(kPending), pending);
        EXPECT_EQ(+lists.control_record.pending_count, 2);
    }
}

}  // namespace
