// The record of the public areas: the file it writes and reads back, marks
// of other BBSes kept, damaged lines, the identity of a list line that the
// mark holds, and a file that cannot be read or written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_platform.h"
#include "config/config.h"
#include "kinds/jnos.h"
#include "list/areas.h"
#include "program_fixture.h"

namespace {

char kControl[] = "BOXGET.CTL";
// The marks lie beside the control file, under its full name with ".areas" added.
const std::string kPath = "BOXGET.CTL.areas";

// Only prepares the settings; each test loads the marks itself, after it has put its file in
// place. The call in the connect line names the BBS and becomes the first word of that BBS's lines
// in the file.
void setup(const char* connect = "C N0JNS\n") {
    reset_program();
    settings.control_file = kControl;
    std::strcpy(settings.connect_line, connect);
}

// Builds a mark that counts as known; a lookup that finds nothing returns one with that flag
// false.
area_mark mark(uint32_t number, bool done, const char* identity) { return {true, number, done, identity}; }

// Each change is written to the file at once, with no separate save. A second mark for an area
// replaces the first, so "all" ends with the single line for number 3, and "done" or "next" in the
// file stands for the flag being true or false.
TEST(AreaMarks, MarksGoToTheFileAndComeBack) {
    setup();
    EXPECT_EQ(area_marks_path(), kPath);
    ASSERT_EQ(load_area_marks(), RC_OK);  // no file: no mark
    EXPECT_FALSE(area_mark_of("all").known);
    set_area_mark("all", mark(2, false, "ALL N0ABC DEC 20 423 LONG BULLETIN"));
    set_area_mark("sale", mark(17, true, "SALE N0XYZ DEC 5 399 FOR SALE: TNC-2"));
    set_area_mark("all", mark(3, true, "ALL N0XYZ DEC 21 380 NET TONIGHT"));
    EXPECT_EQ(fake::fs_get(kPath).value_or(""),
              "N0JNS all 3 done ALL N0XYZ DEC 21 380 NET TONIGHT\n"
              "N0JNS sale 17 done SALE N0XYZ DEC 5 399 FOR SALE: TNC-2\n");
    // The text is first written under this name and then renamed over the old file, so nothing may
    // be left here after a success.
    EXPECT_FALSE(fake::fs_exists(kPath + ".new"));

    std::strcpy(settings.connect_line, "C N0OTHER\n");  // another BBS: its own marks, the first one's kept
    // The marks in memory belong to one BBS, so a change of the connect line takes effect only
    // with a new load.
    ASSERT_EQ(load_area_marks(), RC_OK);
    EXPECT_FALSE(area_mark_of("all").known);
    set_area_mark("all", mark(1, false, "ALL W1AW DEC 20 500 ARRL BULLETIN"));

    std::strcpy(settings.connect_line, "C N0JNS\n");
    ASSERT_EQ(load_area_marks(), RC_OK);
    area_mark all = area_mark_of("all");
    EXPECT_TRUE(all.known);
    EXPECT_EQ(all.number, 3u);
    EXPECT_TRUE(all.done);
    EXPECT_EQ(all.identity, "ALL N0XYZ DEC 21 380 NET TONIGHT");
    EXPECT_EQ(area_mark_of("sale").number, 17u);

    // Forgetting also rewrites the file, and removes the line of this BBS only: N0OTHER has an
    // area of the same name and must keep its mark.
    forget_area_mark("all");
    EXPECT_FALSE(area_mark_of("all").known);
    EXPECT_EQ(fake::fs_get(kPath).value_or(""),
              "N0JNS sale 17 done SALE N0XYZ DEC 5 399 FOR SALE: TNC-2\n"
              "N0OTHER all 1 next ALL W1AW DEC 20 500 ARRL BULLETIN\n");
    EXPECT_NE(fake::fs_get(kPath).value_or("").find("N0OTHER all 1 next ALL W1AW DEC 20 500 ARRL BULLETIN\n"),
              std::string::npos);
}

// One bad line must not cost the others or fail the load. The bad ones all name "all", so
// accepting a single one would make that area known. "maybe" is neither "done" nor "next",
// 99999999999 does not fit in 32 bits, and the last line is refused just because its line feed is
// missing, as when a write was cut short.
TEST(AreaMarks, DamagedLinesArePassedOver) {
    setup();
    fake::fs_put(kPath,
                 "N0JNS all 0 done ALL N0XYZ DEC 21 380 A\n"  // no number 0
                 "N0JNS all 2 maybe ALL N0XYZ DEC 21 380 A\n"
                 "N0JNS all 99999999999 done ALL A\n"
                 "N0JNS all 4 done \n"  // no identity
                 "N0JNS all x done ALL A\n"
                 "N0JNS sale 5 next SALE N0XYZ DEC 5 399 KEPT\n"
                 "N0JNS all 6 done ALL N0XYZ DEC 21 380 NO LINE FEED");
    ASSERT_EQ(load_area_marks(), RC_OK);
    EXPECT_FALSE(area_mark_of("all").known);
    EXPECT_EQ(area_mark_of("sale").identity, "SALE N0XYZ DEC 5 399 KEPT");
}

TEST(AreaMarks, AFileThatCannotBeReadEndsTheRunAndOneNotWrittenDoesNot) {
    setup();
    fake::fs_put(kPath, "N0JNS all 2 next ALL N0ABC DEC 20 423 LONG BULLETIN\n");
    // Makes the first matching call fail. A file that exists but cannot be opened, or breaks off
    // while being read, is an error, unlike a missing file, which simply means no marks.
    fake::fail_call(1, fake::op::open_read, kPath);
    EXPECT_EQ(load_area_marks(), RC_AREAS_READ);
    fake::fail_call(1, fake::op::read_line, kPath);
    EXPECT_EQ(load_area_marks(), RC_AREAS_READ);

    // A load without a fault brings in number 2, the state that the failed write below must leave
    // in the file.
    ASSERT_EQ(load_area_marks(), RC_OK);
    // With the rename failing, the old file stays whole, because the new text went to the ".new"
    // file, which is then removed.
    fake::fail_call(1, fake::op::rename, "");
    set_area_mark("all", mark(3, true, "ALL N0XYZ DEC 21 380 NET TONIGHT"));
    EXPECT_EQ(fake::fs_get(kPath).value_or(""), "N0JNS all 2 next ALL N0ABC DEC 20 423 LONG BULLETIN\n");
    EXPECT_FALSE(fake::fs_exists(kPath + ".new"));
    EXPECT_EQ(area_mark_of("all").number, 3u);  // held for the rest of the run
}

// What names a list line whatever its number and flags: the same message
// before and after a renumbering, and read or not, has one identity.
TEST(AreaMarks, IdentityOfAJnosListLine) {
    struct identity_case {
        const char* line;
        const char* identity;  // nullptr: no list line
    };
    // The marks before the number and the number itself are left out, letters become capitals,
    // runs of blanks shrink to one and the line end goes. So "> N   1", "  Y   1" and " DY 1000"
    // all give the same identity. The column heading and the area line are refused.
    const identity_case cases[] = {
        {"> N   1 all           n0tst    Dec 20  374 Test bulletin for all              \r\n",
         "ALL N0TST DEC 20 374 TEST BULLETIN FOR ALL"},
        {"  Y   1 ALL           N0TST    Dec 20  374 Test bulletin for all              \n",
         "ALL N0TST DEC 20 374 TEST BULLETIN FOR ALL"},
        {" DY 1000 all           n0tst    Dec 20  374 Test bulletin for all",
         "ALL N0TST DEC 20 374 TEST BULLETIN FOR ALL"},
        {"  N   2 all@ww        n0abc    Dec  5 1423 This bulletin subject is deliberate",
         "ALL@WW N0ABC DEC 5 1423 THIS BULLETIN SUBJECT IS DELIBERATE"},
        {"St.  #  TO            FROM     DATE   SIZE SUBJECT\r\n", nullptr},
        {"Area: all Current msg# 1.\r\n", nullptr},
    };
    for (const identity_case& c : cases) {
        SCOPED_TRACE(c.line);
        char identity[AREA_IDENTITY_MAX + 1];
        ASSERT_EQ(jnos_list_identity(c.line, identity, sizeof identity), c.identity != nullptr);
        if (c.identity != nullptr) {
            EXPECT_STREQ(identity, c.identity);
        }
    }
    // The identity of the first line has 42 characters. If it does not fit, the call must fail and
    // not shorten it, since a shortened one could no longer tell messages apart.
    char small[10];
    EXPECT_FALSE(jnos_list_identity(cases[0].line, small, sizeof small));
}

}  // namespace
