// The record of what was stored: the file it writes (byte for byte) and
// reads back, which entries name the same message, the bound on its size,
// damaged lines, and failures and crashes while it is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "config/config.h"
#include "list/stored.h"
#include "program_fixture.h"

namespace {

char kControl[] = "BOXGET.CTL";
// The record's path is the control file's name with ".stored" put after it; the first test checks
// stored_path() against this.
const std::string kPath = "BOXGET.CTL.stored";

// The control file is named after the reset so that this name is the one in force when the test
// begins; stored_path() builds on it.
void setup() {
    reset_program();
    settings.control_file = kControl;
}

// The sum of a text given in one piece, so that a test can make the same value twice: once for the
// entry held and once for the message compared with it.
uint64_t sum_of(const std::string& text) {
    text_sum sum;
    sum.add(text.data(), text.size());
    return sum.result();
}

TEST(StoredRecord, EntriesGoToTheFileAndComeBack) {
    setup();
    EXPECT_EQ(stored_path(), kPath);
    ASSERT_EQ(load_stored(), RC_OK);  // no file: empty
    EXPECT_EQ(stored_count(), 0u);
    // 4000000000 is above 2147483647, so the number has to stay unsigned on its way to the file
    // and back. The sum begins with a zero digit, which must be written: the field is always 16
    // digits.
    ASSERT_EQ(stored_add("DB0XYZ-8", 4000000000u, "12345_DB0XYZ", 0x0123456789abcdefULL, nullptr), RC_OK);
    // A missing BID and a sum of 0 are both written as "-". The key is the last field and so may
    // hold blanks: it runs to the end of the line.
    ASSERT_EQ(stored_add("DB0XYZ-8", 7, nullptr, 0, "<7@db0xyz> two words"), RC_OK);
    EXPECT_EQ(fake::fs_get(kPath).value_or(""),
              "DB0XYZ-8 4000000000 12345_DB0XYZ 0123456789abcdef -\n"
              "DB0XYZ-8 7 - - <7@db0xyz> two words\n");
    // The new content is written under this name and then renamed over the record, so nothing may
    // be left of it after a good write.
    EXPECT_FALSE(fake::fs_exists(kPath + ".new"));

    // Memory is emptied first; the two entries found below can then only have come from the file.
    clear_stored();
    ASSERT_EQ(load_stored(), RC_OK);
    EXPECT_EQ(stored_count(), 2u);
    EXPECT_TRUE(stored_holds_number("DB0XYZ-8", 4000000000u));
    EXPECT_TRUE(stored_holds_message("DB0XYZ-8", 4000000000u, "12345_DB0XYZ", 0));
    EXPECT_TRUE(stored_holds_key("<7@db0xyz> two words"));
    // Keys are compared whole, so the first word of a held key is no match. An empty key matches
    // nothing, though the first entry was stored without one.
    EXPECT_FALSE(stored_holds_key("<7@db0xyz>"));
    EXPECT_FALSE(stored_holds_key(""));
    EXPECT_FALSE(stored_holds_number("DB0XYZ", 7));  // another call
}

// One question put to the held entry DB0XYZ 10; a null bid or a sum of 0 means that the message
// asked about has none.
struct same_case {
    const char* name;
    const char* bid;
    uint64_t sum;
    bool held;
};

// Held: DB0XYZ 10 with BID B10 and sum S, DB0XYZ 11 with neither.
TEST(StoredRecord, WhichMessageIsTheSame) {
    setup();
    const uint64_t s = sum_of("text of 10\r\n");
    ASSERT_EQ(stored_add("DB0XYZ", 10, "B10", s, nullptr), RC_OK);
    ASSERT_EQ(stored_add("DB0XYZ", 11, nullptr, 0, nullptr), RC_OK);
    const std::vector<same_case> cases = {
        {"same BID, other text", "B10", sum_of("other\r\n"), true},
        {"other BID, same text", "B99", s, false},  // numbers wrapped: a new bulletin
        {"no BID, same text", nullptr, s, true},
        {"no BID, other text", nullptr, sum_of("other\r\n"), false},
        {"nothing to compare", nullptr, 0, false},
    };
    for (const same_case& c : cases) {
        SCOPED_TRACE(c.name);
        // When both sides have a BID it decides alone: B99 is not held although its sum is equal.
        // Without a BID in the question the sums decide, and with neither the number by itself is
        // not enough.
        EXPECT_EQ(stored_holds_message("DB0XYZ", 10, c.bid, c.sum), c.held);
    }
    EXPECT_FALSE(stored_holds_message("DB0XYZ", 11, nullptr, s));  // held without BID or sum
    EXPECT_TRUE(stored_holds_number("DB0XYZ", 11));
    EXPECT_NE(sum_of("a"), sum_of("b"));
    // No text at all gives 0, the same value that stands for "no sum" in an entry.
    EXPECT_EQ(text_sum{}.result(), 0u);
}

TEST(StoredRecord, OldestEntriesAreDroppedAtTheBound) {
    setup();
    // Two more than fit are added, so numbers 1 and 2 go and 3 becomes the oldest one held.
    for (uint32_t n = 1; n <= STORED_MAX_ENTRIES + 2; ++n) stored_add("DB0XYZ", n, nullptr, 0, nullptr);
    EXPECT_EQ(stored_count(), STORED_MAX_ENTRIES);
    EXPECT_FALSE(stored_holds_number("DB0XYZ", 1));
    EXPECT_FALSE(stored_holds_number("DB0XYZ", 2));
    EXPECT_TRUE(stored_holds_number("DB0XYZ", 3));
    std::string text = fake::fs_get(kPath).value_or("");
    // One line feed for each entry: the file is cut to the bound as well, not just the list in
    // memory.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(STORED_MAX_ENTRIES));
    // With a start position of 0 rfind looks only at the beginning of the text, so this asks
    // whether the file starts with entry 3.
    EXPECT_EQ(text.rfind("DB0XYZ 3 - - -\n", 0), 0u);

    // A file made larger by hand is cut to the bound as it is read.
    std::string big;
    for (uint32_t n = 1; n <= STORED_MAX_ENTRIES + 5; ++n) big += "DB0XYZ " + std::to_string(n) + " - - -\n";
    fake::fs_put(kPath, big);
    ASSERT_EQ(load_stored(), RC_OK);
    EXPECT_EQ(stored_count(), STORED_MAX_ENTRIES);
    EXPECT_FALSE(stored_holds_number("DB0XYZ", 5));
    EXPECT_TRUE(stored_holds_number("DB0XYZ", 6));
}

TEST(StoredRecord, DamagedLinesArePassedOver) {
    setup();
    // The fields before the key are good, so only the length can rule this line out. Its tail must
    // not be taken for a line of its own either.
    const std::string overlong = "DB0XYZ 5 - - " + std::string(STORED_KEY_MAX + 200, 'k') + "\n";
    fake::fs_put(kPath,
                 "# a comment\n"
                 "DB0XYZ 1 - - -\n"
                 "DB0XYZ x2 - - -\n"          // no number
                 "DB0XYZ 4294967296 - - -\n"  // past 32 bits
                 "DB0XYZ 3 - -\n"             // no key
                 "DB0XYZ 4 - 0123 -\n"        // sum not 16 digits
                 "\n" +
                     overlong +
                     "DB0XYZ 6 - - -\n"
                     "DB0XYZ 7 - - -");  // no line feed
    // Damage is no error: the load succeeds with the good lines. Entry 6 stands after the overlong
    // line, so the reader has to find the next line's start again. Entry 7 looks complete, but
    // without its line feed it is not taken.
    ASSERT_EQ(load_stored(), RC_OK);
    EXPECT_EQ(stored_count(), 2u);
    EXPECT_TRUE(stored_holds_number("DB0XYZ", 1));
    EXPECT_TRUE(stored_holds_number("DB0XYZ", 6));
    EXPECT_FALSE(stored_holds_number("DB0XYZ", 5));
    EXPECT_FALSE(stored_holds_number("DB0XYZ", 7));
}

TEST(StoredRecord, FieldsThatTheFileCannotHoldAreRefused) {
    setup();
    // Each of these is one character over its limit, the shortest length that must be refused.
    const std::string long_call(STORED_CALL_MAX + 1, 'C');
    const std::string long_bid(STORED_BID_MAX + 1, 'B');
    const std::string long_key(STORED_KEY_MAX + 1, 'K');
    EXPECT_EQ(stored_add(long_call.c_str(), 1, nullptr, 0, nullptr), RC_STORED_FIELD);
    // A blank inside the call would move every later field of the line by one.
    EXPECT_EQ(stored_add("DB0 XYZ", 1, nullptr, 0, nullptr), RC_STORED_FIELD);
    EXPECT_EQ(stored_add("DB0XYZ", 1, long_bid.c_str(), 0, nullptr), RC_STORED_FIELD);
    EXPECT_EQ(stored_add("DB0XYZ", 1, nullptr, 0, long_key.c_str()), RC_STORED_FIELD);
    // A line end in the key would break the entry into two lines.
    EXPECT_EQ(stored_add("DB0XYZ", 1, nullptr, 0, "<a@b>\r\n"), RC_STORED_FIELD);
    // "-" is how the file writes a missing BID, so a BID of that text would come back as none.
    EXPECT_EQ(stored_add("DB0XYZ", 1, "-", 0, nullptr), RC_STORED_FIELD);
    EXPECT_EQ(stored_count(), 0u);
    // The fields are checked before anything is kept or written: the count stays 0 and no file is
    // made.
    EXPECT_FALSE(fake::fs_exists(kPath));
}

TEST(StoredRecord, AFileThatCannotBeReadEndsTheRun) {
    setup();
    fake::fs_put(kPath, "DB0XYZ 1 - - -\n");
    fake::fail_call(1, fake::op::open_read, kPath);
    EXPECT_EQ(load_stored(), RC_STORED_READ);
    // An error in the middle of reading must not pass for the end of the file, which would give a
    // record that is too short.
    fake::fail_call(1, fake::op::read_line, kPath);
    EXPECT_EQ(load_stored(), RC_STORED_READ);
}

struct write_fault {
    const char* name;
    fake::op which;
    std::string path;
    bool crash;
};

// A write that fails or a process that ends in the middle leaves the file
// as it was before; the entry is held for the rest of the run all the same.
TEST(StoredRecord, AFailedWriteLeavesTheFileAsItWas) {
    const std::vector<write_fault> faults = {
        {"create fails", fake::op::create, kPath + ".new", false},
        {"write fails", fake::op::write, kPath + ".new", false},
        {"close fails", fake::op::close, "", false},
        {"rename fails", fake::op::rename, "", false},
        {"crash at the write", fake::op::write, kPath + ".new", true},
        {"crash at the rename", fake::op::rename, "", true},
    };
    for (const write_fault& f : faults) {
        SCOPED_TRACE(f.name);
        // Each fault starts from a fresh program and a file with one entry, so no row depends on
        // the one before.
        setup();
        fake::fs_put(kPath, "DB0XYZ 1 - - -\n");
        ASSERT_EQ(load_stored(), RC_OK);
        if (f.crash) {
            fake::crash_call(1, f.which, f.path);
            // The crash leaves stored_add as an exception, so there is no return code to check,
            // and a ".new" file may remain as it would after a real end of the process.
            EXPECT_THROW(stored_add("DB0XYZ", 2, nullptr, 0, nullptr), fake::crash);
        } else {
            fake::fail_call(1, f.which, f.path);
            EXPECT_EQ(stored_add("DB0XYZ", 2, nullptr, 0, nullptr), RC_STORED_WRITE);
            EXPECT_FALSE(fake::fs_exists(kPath + ".new"));
            EXPECT_TRUE(stored_holds_number("DB0XYZ", 2));
        }
        // Entry 2 is missing here after a failure and after a crash alike, since the old file is
        // replaced only by the rename.
        EXPECT_EQ(fake::fs_get(kPath).value_or(""), "DB0XYZ 1 - - -\n");
    }
}

}  // namespace
