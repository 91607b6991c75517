// The state files: what save_state writes (byte for byte), what load_state
// makes of it in the next run, hand-edited and oversized unprocessed lists,
// and write failures and crashes in the middle of a save.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "config/config.h"
#include "list/fetch_list.h"
#include "list/state.h"
#include "program_fixture.h"

namespace {

char kControl[] = "BOXGET.CTL";
char kPending[] = "BOXGET.LST";

// Slot storage for one test's lists.
std::vector<std::unique_ptr<list_slot[]>> g_slots;

list_slot* make_slots(const std::vector<std::string>& lines) {
    g_slots.emplace_back(new list_slot[lines.empty() ? 1 : lines.size()]());
    list_slot* slots = g_slots.back().get();
    for (size_t i = 0; i < lines.size(); ++i) std::strncpy(slots[i], lines[i].c_str(), LIST_SLOT - 1);
    return slots;
}

void setup(const char* connect = "C DB0XYZ\n") {
    reset_program();
    g_slots.clear();
    settings.control_file = kControl;
    settings.pending_file = kPending;
    std::strcpy(settings.connect_line, connect);
}

void set_pending(const std::vector<std::string>& lines) {
    lists.pending_list = make_slots(lines);
    lists.control_record.pending_count = static_cast<uint16_t>(lines.size());
}

void set_new(const std::vector<std::string>& lines) {
    lists.new_list = make_slots(lines);
    lists.control_record.new_count = static_cast<uint16_t>(lines.size());
}

std::vector<std::string> pending_lines() {
    std::vector<std::string> lines;
    for (int i = 0; i < lists.control_record.pending_count; ++i) lines.emplace_back(lists.pending_list[i]);
    return lines;
}

// A record as the file holds it: last_number's low half in bytes 0-1, its
// high half in bytes 26-27.
std::string control_bytes(uint32_t last, const std::string& call, uint8_t kind, uint16_t pending, uint16_t fresh_count,
                          uint16_t fresh, uint8_t skip) {
    std::string record(128, '\0');
    auto put16 = [&](size_t at, uint16_t v) {
        record[at] = static_cast<char>(v & 0xFF);
        record[at + 1] = static_cast<char>(v >> 8);
    };
    put16(0, static_cast<uint16_t>(last & 0xFFFF));
    put16(26, static_cast<uint16_t>(last >> 16));
    record.replace(2, call.size(), call);
    record[12] = static_cast<char>(kind);
    put16(13, pending);
    put16(17, fresh_count);
    put16(21, fresh);
    record[24] = static_cast<char>(skip);
    return record;
}

std::string numbered_lines(int count, int first = 1) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::to_string(first + i) + " P 100 DL1ABC WW\r\n";
    return text;
}

struct pass_case {
    uint8_t pass_flags;
    uint8_t stored_skip;
    const char* file;                       // the unprocessed-list file written
    std::vector<std::string> next_pending;  // loaded by the next run
    uint8_t next_skip;
};

TEST(SaveState, PassBitsDecideWhichListsAreWritten) {
    const pass_case cases[] = {
        {0x33, 0x03, "", {}, 0x03},  // an empty list file is not read: the skip bits stay
        {0x13, 0x01, "312 B\r\n310 B\r\n", {"312 B\n", "310 B\n"}, 0x01},
        {0x00, 0x00, "201 P\r\n203 P\r\n312 B\r\n310 B\r\n", {"201 P\n", "203 P\n", "312 B\n", "310 B\n"}, 0x00},
        {0x22,
         0x02,
         "201 P\r\n203 P\r\n312 B\r\n310 B\r\n",
         {"201 P\n", "203 P\n", "312 B\n", "310 B\n"},
         0x00},  // R skip cleared when lines load
    };
    for (const pass_case& c : cases) {
        SCOPED_TRACE(int(c.pass_flags));
        setup();
        set_pending({"201 P\n", "%202 P\n", "203 P\n"});
        set_new({"312 B\n", "%311 B\n", "310 B\n"});
        set_last_number(312);
        std::strcpy(lists.control_record.bbs_call, "DB0XYZ\n");
        lists.control_record.last_bbs_type = 3;
        lists.control_record.pass_flags = c.pass_flags;

        ASSERT_EQ(save_state(), RC_OK);
        EXPECT_EQ(*fake::fs_get(kControl), control_bytes(312, "DB0XYZ\n", 3, 3, 3, 0, c.stored_skip));
        EXPECT_EQ(*fake::fs_get(kPending), c.file);
        EXPECT_EQ(fake::fs_paths().size(), 2u);  // no temporary file left
        EXPECT_EQ(fake::open_files(), 0);

        std::memset(&lists.control_record, 0, sizeof lists.control_record);
        ASSERT_EQ(load_state(), RC_OK);
        EXPECT_EQ(+lists.control_record.control_fresh, 0);
        EXPECT_EQ(last_number(), 312);
        EXPECT_EQ(lists.control_record.pass_skip, c.next_skip);
        EXPECT_EQ(pending_lines(), c.next_pending);
    }
}

struct bbs_case {
    const char* name;
    std::string control;  // file bytes
    const char* connect;
    bool reused;
};

TEST(LoadState, RecordReusedOnlyForItsBbs) {
    const std::string ten_bytes = "DB0XYZ-12\n";  // no room for a NUL in the file's field
    const bbs_case cases[] = {
        {"same call with its line feed", control_bytes(300, "DB0XYZ\n", 1, 0, 0, 0, 1), "C DB0XYZ\n", true},
        {"stored call is a prefix", control_bytes(300, "DB0XYZ", 1, 0, 0, 0, 1), "C DB0XYZ-8\n", true},
        {"call followed by a blank", control_bytes(300, "DB0XYZ", 1, 0, 0, 0, 1), "C DB0XYZ V DB0AB\n", true},
        {"another BBS", control_bytes(300, "DB0ABC\n", 1, 0, 0, 0, 1), "C DB0XYZ\n", false},
        {"longer stored call", control_bytes(300, "DB0XYZ-8\n", 1, 0, 0, 0, 1), "C DB0XYZ\n", false},
        {"2-byte control file", std::string("\x2C\x01", 2), "C DB0XYZ\n", false},
        {"no NUL: nine bytes compared", control_bytes(300, ten_bytes, 1, 0, 0, 0, 1), "C DB0XYZ-12 V X\n", true},
    };
    for (const bbs_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup(c.connect);
        fake::fs_put(kControl, c.control);
        fake::fs_put(kPending, "301 P\r\n");
        ASSERT_EQ(load_state(), RC_OK);
        EXPECT_EQ(+lists.control_record.control_fresh, c.reused ? 0 : 1);
        EXPECT_EQ(last_number(), c.reused ? 300 : 0);
        EXPECT_EQ(+lists.control_record.pending_count, c.reused ? 1 : 0);
        EXPECT_EQ(fake::open_files(), 0);
    }
}

// The number at the top of the list past 65535: both halves in the file, and
// back whole in the next run.
TEST(ControlRecord, LastNumberKeepsAll32Bits) {
    const uint32_t numbers[] = {0, 312, 65535, 65536, 70001, 99999, 4294967295u};
    for (uint32_t number : numbers) {
        SCOPED_TRACE(number);
        setup();
        set_new({"1 P\n"});
        set_last_number(number);
        std::strcpy(lists.control_record.bbs_call, "DB0XYZ\n");
        lists.control_record.pass_flags = 0x33;
        ASSERT_EQ(save_state(), RC_OK);
        const std::string file = *fake::fs_get(kControl);
        EXPECT_EQ(file, control_bytes(number, "DB0XYZ\n", 0, 0, 1, 0, 0x03));

        std::memset(&lists.control_record, 0, sizeof lists.control_record);
        ASSERT_EQ(load_state(), RC_OK);
        EXPECT_EQ(last_number(), number);
    }
}

// A file of the version that kept 16 bits has zeros after byte 25: its
// number reads as it always meant, 65535 too.
TEST(ControlRecord, FileOfThe16BitVersionResumes) {
    std::string old_file(128, '\0');
    old_file.replace(0, 2, "\xFF\xFF", 2);
    old_file.replace(2, 7, "DB0XYZ\n");
    old_file[24] = 0x01;
    setup();
    fake::fs_put(kControl, old_file);
    ASSERT_EQ(load_state(), RC_OK);
    EXPECT_EQ(+lists.control_record.control_fresh, 0);
    EXPECT_EQ(last_number(), 65535u);
    EXPECT_EQ(lists.control_record.pass_skip, 0x01);
}

TEST(LoadState, NoControlFileStartsFreshWithoutReadingTheList) {
    setup();
    fake::fs_put(kPending, "301 P\r\n");
    ASSERT_EQ(load_state(), RC_OK);
    EXPECT_EQ(+lists.control_record.control_fresh, 1);
    EXPECT_EQ(+lists.control_record.pending_count, 0);
    EXPECT_EQ(fake::file_calls(), 3);  // the record of what was stored, of the public areas, the control file
}

// A state file that is there but cannot be opened is no fresh start: the
// run ends, and the unprocessed lines stay for a later run.
TEST(LoadState, FileThatCannotBeOpenedEndsTheRun) {
    for (const char* path : {kControl, kPending}) {
        SCOPED_TRACE(path);
        setup();
        fake::fs_put(kControl, control_bytes(300, "DB0XYZ\n", 1, 0, 0, 0, 0));
        fake::fs_put(kPending, "301 P\r\n");
        fake::fail_call(1, fake::op::open_read, path);
        EXPECT_EQ(load_state(), path == kControl ? RC_CTL_READ : RC_PENDING_READ);
        EXPECT_EQ(fake::open_files(), 0);
    }
}

struct pending_case {
    const char* name;
    std::string file;
    result_code code;
    std::vector<std::string> lines;
};

TEST(LoadState, UnprocessedListFile) {
    std::string long_line(130, 'x');
    std::string big(65533, 'y');  // with "\r\n" one byte over the limit
    // clang-format off
    const pending_case cases[] = {
        {"missing", "", RC_OK, {}},
        {"leading 0x1A dropped", "\032301 P\r\n\032302 P\r\n", RC_OK, {"301 P\n", "302 P\n"}},
        {"0x1A after the last line", "301 P\r\n\x1A", RC_OK, {"301 P\n"}},
        {"last line without CR LF", "301 P\r\n302 P", RC_OK, {"301 P\n"}},
        {"line feed without CR", "301 P\n302 P\r\n", RC_OK, {"301 P\n", "302 P\n"}},
        {"over-long line cut", "1 " + long_line + "\r\n302 P\r\n", RC_OK,
         {"1 " + std::string(124, 'x') + "\n", "302 P\n"}},
        {"65535 bytes", big + "\r\n", RC_PENDING_TOO_BIG, {}},
        {"65534 bytes", big.substr(1) + "\r\n", RC_OK, {std::string(126, 'y') + "\n"}},
        {"512 lines", numbered_lines(512), RC_PENDING_TOO_BIG, {}},
    };
    // clang-format on
    for (const pending_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup();
        fake::fs_put(kControl, control_bytes(300, "DB0XYZ\n", 1, 9, 9, 0, 0x03));
        if (!c.file.empty()) fake::fs_put(kPending, c.file);
        ASSERT_EQ(load_state(), c.code);
        EXPECT_EQ(fake::open_files(), 0);
        if (c.code != RC_OK) continue;
        EXPECT_EQ(pending_lines(), c.lines);
        EXPECT_EQ(lists.control_record.pass_skip, c.lines.empty() && c.file.empty() ? 0x03 : 0x01);
    }
}

TEST(LoadState, FiveHundredElevenLinesLoad) {
    setup();
    fake::fs_put(kControl, control_bytes(300, "DB0XYZ\n", 1, 0, 0, 0, 0));
    fake::fs_put(kPending, numbered_lines(511));
    ASSERT_EQ(load_state(), RC_OK);
    ASSERT_EQ(+lists.control_record.pending_count, 511);
    EXPECT_STREQ(lists.pending_list[510], "511 P 100 DL1ABC WW\n");
}

struct fault_case {
    const char* name;
    fake::op which;
    const char* path;
    result_code code;
};

TEST(LoadState, FileFaults) {
    const fault_case cases[] = {
        {"control size", fake::op::size, kControl, RC_CTL_SIZE},
        {"control read", fake::op::read, kControl, RC_CTL_READ},
        {"list size", fake::op::size, kPending, RC_PENDING_SIZE},
        {"list read", fake::op::read, kPending, RC_PENDING_READ},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup();
        fake::fs_put(kControl, control_bytes(300, "DB0XYZ\n", 1, 0, 0, 0, 0));
        fake::fs_put(kPending, "301 P\r\n");
        fake::fail_call(1, c.which, c.path);
        EXPECT_EQ(load_state(), c.code);
        EXPECT_EQ(fake::open_files(), 0);
        EXPECT_EQ(+lists.control_record.control_fresh, 0);
    }
}

// The state of an earlier run, and a run that has moved on from it.
void prepare_second_run() {
    setup();
    fake::fs_put(kControl, control_bytes(300, "DB0XYZ\n", 1, 1, 0, 0, 0));
    fake::fs_put(kPending, "290 P\r\n");
    set_pending({"290 P\n"});
    set_new({"320 P\n", "319 P\n"});
    set_last_number(319);
    std::strcpy(lists.control_record.bbs_call, "DB0XYZ\n");
}

TEST(SaveState, FailuresKeepThePreviousFiles) {
    const fault_case cases[] = {
        {"control create", fake::op::create, "BOXGET.CTL.new", RC_CTL_WRITE},
        {"control write", fake::op::write, "BOXGET.CTL.new", RC_CTL_WRITE},
        {"control close", fake::op::close, "BOXGET.CTL.new", RC_CTL_WRITE},
        {"list create", fake::op::create, "BOXGET.LST.new", RC_PENDING_WRITE},
        {"list write", fake::op::write, "BOXGET.LST.new", RC_PENDING_WRITE},
        {"list close", fake::op::close, "BOXGET.LST.new", RC_PENDING_WRITE},
        {"list rename", fake::op::rename, "BOXGET.LST.new", RC_PENDING_WRITE},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare_second_run();
        fake::fail_call(1, c.which, c.path);
        EXPECT_EQ(save_state(), c.code);
        EXPECT_EQ(fake::fs_get(kControl), control_bytes(300, "DB0XYZ\n", 1, 1, 0, 0, 0));
        EXPECT_EQ(fake::fs_get(kPending), "290 P\r\n");
        EXPECT_EQ(fake::fs_paths().size(), 2u);
        EXPECT_EQ(fake::open_files(), 0);
    }
}

TEST(SaveState, ControlRenameFailureKeepsTheNewList) {
    prepare_second_run();
    fake::fail_call(1, fake::op::rename, "BOXGET.CTL.new");
    EXPECT_EQ(save_state(), RC_CTL_WRITE);
    EXPECT_EQ(fake::fs_get(kControl), control_bytes(300, "DB0XYZ\n", 1, 1, 0, 0, 0));
    EXPECT_EQ(fake::fs_get(kPending), "290 P\r\n320 P\r\n319 P\r\n");
    EXPECT_EQ(fake::fs_paths().size(), 2u);
}

// A crash at any file call: each file is whole, old or new, and the record
// never runs ahead of the list (that would lose lines 320 and 319).
TEST(SaveState, CrashAtAnyPointLosesNothing) {
    const std::string old_control = control_bytes(300, "DB0XYZ\n", 1, 1, 0, 0, 0);
    const std::string new_control = control_bytes(319, "DB0XYZ\n", 0, 1, 2, 0, 0);
    const std::string old_list = "290 P\r\n";
    const std::string new_list_text = "290 P\r\n320 P\r\n319 P\r\n";
    bool completed = false;
    for (int nth = 1; !completed && nth < 50; ++nth) {
        SCOPED_TRACE(nth);
        prepare_second_run();
        fake::crash_call(nth);
        try {
            completed = save_state() == RC_OK;
        } catch (const fake::crash&) {
        }
        std::string control = *fake::fs_get(kControl);
        std::string list = *fake::fs_get(kPending);
        EXPECT_TRUE(control == old_control || control == new_control);
        EXPECT_TRUE(list == old_list || list == new_list_text);
        EXPECT_FALSE(control == new_control && list == old_list);
        if (completed) {
            EXPECT_TRUE(control == new_control && list == new_list_text);
        }
    }
    EXPECT_TRUE(completed);
}

std::vector<std::string> numbered_slots(int count, int first, int step) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) lines.push_back(std::to_string(first + i * step) + " P 100 DL1ABC WW\n");
    return lines;
}

std::string file_lines(const std::vector<std::string>& slots, size_t from, size_t to) {
    std::string text;
    for (size_t i = from; i < to; ++i) text += slots[i].substr(0, slots[i].size() - 1) + "\r\n";
    return text;
}

// Over the limits of the file the oldest lines go: those of earlier runs
// first, then this run's lowest numbers, at the front of new_list for a BBS
// that lists the newest first (fetch_list reverses the list) and at its end
// for one that lists the oldest first.  The file stays loadable and the
// console says how many went.
TEST(SaveState, KeepsTheFileLoadable) {
    struct limit_case {
        int pending;
        int fresh;
        int fresh_step;  // +1: numbers rising along new_list, -1: falling
        size_t pending_kept_from;
        size_t fresh_kept_from;
        size_t fresh_kept_to;
        const char* notice;
    };
    const limit_case cases[] = {
        {400, 111, 1, 0, 0, 111, nullptr},
        {400, 200, 1, 89, 0, 200, " 89 "},
        {10, 600, 1, 10, 89, 600, " 99 "},  // the newest-first list of an FBB
        {10, 600, -1, 10, 0, 511, " 99 "},  // a list sent oldest first
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fresh) + " step " + std::to_string(c.fresh_step));
        setup();
        std::vector<std::string> old_lines = numbered_slots(c.pending, 1000, 1);
        std::vector<std::string> new_lines =
            numbered_slots(c.fresh, c.fresh_step > 0 ? 9000 : 9000 + c.fresh - 1, c.fresh_step);
        set_pending(old_lines);
        set_new(new_lines);
        std::strcpy(lists.control_record.bbs_call, "DB0XYZ\n");

        ASSERT_EQ(save_state(), RC_OK);
        std::string expected = file_lines(old_lines, c.pending_kept_from, old_lines.size()) +
                               file_lines(new_lines, c.fresh_kept_from, c.fresh_kept_to);
        EXPECT_EQ(*fake::fs_get(kPending), expected);
        if (c.notice) {
            EXPECT_NE(fake::console().find(c.notice), std::string::npos);
        } else {
            EXPECT_EQ(fake::console(), "");
        }

        EXPECT_EQ(load_state(), RC_OK);
        EXPECT_EQ(+lists.control_record.pending_count, 511);
    }
}

TEST(ClearControlRecord, AllZeroThenFresh) {
    setup();
    std::memset(&lists.control_record, 0xAB, sizeof lists.control_record);
    clear_control_record();
    std::string expected(128, '\0');
    expected[21] = 1;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&lists.control_record), 128), expected);
}

}  // namespace
