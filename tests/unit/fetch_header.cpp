// The MBX header conversion: the received header lines of each BBS kind and
// read command against the exact bytes of the "S" line, the subject line and
// the "R:" lines.  The fake clock stands at 5 March 2001, 09:07.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "fetch/mbx_header.h"
#include "fetch_list_line.h"
#include "program_fixture.h"
#include "config/config.h"
#include "link/greeting.h"
#include "serial/receiver.h"

namespace {

const char* const kTemp = "MSG.TMP";
const std::string kR123 = "R:010305/0907i 123@DB0XYZ [BOXGET V1.45 DUMMY]\r\n";

struct header_case {
    const char* name;
    uint8_t kind;
    const char* read_cmd;
    std::vector<std::string> items;  // received lines (with "\n") or cut pieces
    std::string expected;            // what the temporary file holds
    size_t consumed;                 // items taken until the header was done, 0: never done
    const char* connect = "C DB0XYZ-8\n";
    const char* rline = "";
    uint32_t number = 123;
};

void put_rx(const std::string& item) {
    std::memset(receiver.rx_line, 0, sizeof receiver.rx_line);
    std::memcpy(receiver.rx_line, item.data(), std::min(item.size(), sizeof receiver.rx_line - 1));
    receiver.rx_len = static_cast<int16_t>(item.size());
}

// Feeds the items while the header state is not 0; the number of items it
// took, 0 when the header never completed.
size_t run_header(const header_case& c) {
    reset_program();
    session.bbs_type = c.kind;
    std::strcpy(settings.read_cmd, c.read_cmd);
    std::strcpy(settings.connect_line, c.connect);
    std::strcpy(settings.rline_bbs, c.rline);
    plat_file temp = plat_create(kTemp, PLAT_BINARY);
    int state = 1;
    size_t taken = 0;
    for (const std::string& item : c.items) {
        if (state == 0) break;
        put_rx(item);
        state = convert_header(state, c.number, temp);
        ++taken;
    }
    plat_close(temp);
    return state == 0 ? taken : 0;
}

// An MBX list-style header line; MSYS has @BBS at 29 and the subject at 43.
std::string column_header(bool msys, const std::string& at, const std::string& subject) {
    return list_line("123   PN    512",
                     {{15, "DL1A"}, {22, "DL2XYZ"}, {msys ? 29u : 30u, at}, {msys ? 43u : 47u, subject}});
}

TEST(FetchHeader, FormsToRecords) {
    const std::string long_subject(40, 'x');
    const std::string cut = column_header(false, "DB0XYZ", long_subject).substr(0, 80);
    // clang-format off
    const std::vector<header_case> cases = {
        // Column form.
        {"column, @BBS blank", BBS_MBX, "RH", {column_header(false, "", "Hello world"), "text\n"},
         "S DL1A   < DL2XYZ\r\nHello world\r\n" + kR123, 1},
        {"column, caption first", BBS_MBX, "RH",
         {"Msg#  Stat Size To     From    @BBS\n", " 0 x\n", column_header(false, "DB0XYZ", "Hi")},
         "S DL1A   @ DB0XYZ < DL2XYZ\r\nHi\r\n" + kR123, 3},
        {"column, cut at 80", BBS_MBX, "RH", {cut, long_subject.substr(33) + "\n"},
         "S DL1A   @ DB0XYZ < DL2XYZ\r\n" + long_subject.substr(0, 33) + "\r\n" + kR123, 1},
        {"column, line ends before the subject", BBS_MBX, "RH", {list_line("123 PN 5", {{15, "DL1A"}, {22, "DL2XYZ"}})},
         "S DL1A   < DL2XYZ\r\n\r\n" + kR123, 1},
        {"column, MSYS", BBS_MSYS, "RH", {column_header(true, "DB0XYZ", "Hey")},
         "S DL1A   @ DB0XYZ < DL2XYZ\r\nHey\r\n" + kR123, 1},
        // FBB form.
        {"FBB", BBS_FBB, "V",
         {"To:DL1ABC @DB0XYZ From:DL2XYZ Date:0305\n", "Type: P\n", "Bid   : 1234_DB0XYZ \n", "dropped\n",
          "Msg : 5\n", "Subject : Hello there world\n"},
         "S DL1ABC @ DB0XYZ < DL2XYZ $1234_DB0XYZ\r\nHello\r\n" + kR123, 6},
        {"FBB, From before To", BBS_FBB, "R",
         {"From:DL2XYZ To:DL1ABC @DB0XYZ\n", "Bid   :\n", "x\n", "Subject :\n"},
         "S  < DL2XYZ\r\n\r\n" + kR123, 4},
        {"FBB, lone To token, Bid with other spacing dropped", BBS_FBB, "R",
         {"To:ALL\n", "Bid  : X\n", "Bid    : X\n", "Bid   : B1\n"}, "S ALL $B1\r\n", 0},
        // Line form.
        {"line, RLI", BBS_RLI, "R",
         {"From: DL2XYZ@DB0AAA\n", "To: DL1ABC@DB0XYZ\n", "Subject: Hello  world \n", "text\n"},
         "S DL1ABC @ DB0XYZ < DL2XYZ\r\nHello  world \r\n" + kR123, 3},
        {"line, MBL drops one more line", BBS_MBL, "V",
         {"From: DL2XYZ\n", "To: DL1ABC\n", "Subject: Hi\n", "\n", "text\n"},
         "S DL1ABC < DL2XYZ\r\nHi\r\n" + kR123, 4},
        {"line, To before From waits", BBS_RLI, "R",
         {"To: X\n", "From: DL2XYZ\n", "Subject: no\n", "To: DL1ABC @ DB0XYZ\n", "Subject:\n"},
         "S DL1ABC  @ DB0XYZ < DL2XYZ\r\n\r\n" + kR123, 5},
        {"line, MBX with R", BBS_MBX, "R", {"From: DL2XYZ\n", "To: ALL@WW\n", "Subject: S\n"},
         "S ALL @ WW < DL2XYZ\r\nS\r\n" + kR123, 3},
        {"line, long sender kept whole", BBS_RLI, "R",
         {"From: VERYLONGCALL-15@DB0AAA\n", "To: ALL\n", "Subject: S\n"},
         "S ALL < VERYLONGCALL-15\r\nS\r\n" + kR123, 3},
        {"line, prompt before the header is done", BBS_RLI, "R", {"From: A\n", "DB0XYZ>\n"}, "", 0},
        // The "R:" lines.
        {"two rline_bbs names", BBS_RLI, "R", {"From: A\n", "To: B\n", "Subject: C\n"},
         "S B < A\r\nC\r\n" + kR123 + "R:010305/0907i 123@DB0AAA [BOXGET V1.45 DUMMY]\r\n" +
             "R:010305/0907i 123@  DB0B [BOXGET V1.45 DUMMY]\r\n",
         3, "C DB0XYZ-8\n", "DB0AAA  DB0B"},
        {"five-letter BBS", BBS_RLI, "R", {"From: A\n", "To: B\n", "Subject: C\n"},
         "S B < A\r\nC\r\nR:010305/0907i 123@ DB0AB [BOXGET V1.45 DUMMY]\r\n", 3, "C DB0AB\n"},
        {"seven-letter BBS", BBS_RLI, "R", {"From: A\n", "To: B\n", "Subject: C\n"},
         "S B < A\r\nC\r\nR:010305/0907i 123@DB0ABCD [BOXGET V1.45 DUMMY]\r\n", 3, "C DB0ABCD-1\n"},
        // The number as the BBS gave it; only the call is aligned.
        {"number 65536", BBS_RLI, "R", {"From: A\n", "To: B\n", "Subject: C\n"},
         "S B < A\r\nC\r\nR:010305/0907i 65536@ DB0AB [BOXGET V1.45 DUMMY]\r\n", 3, "C DB0AB\n", "", 65536},
        {"number 70001, two names", BBS_FBB, "V",
         {"To:B @WW From:A\n", "Bid   : X\n", "-\n", "Subject : C\n"},
         "S B @ WW < A $X\r\nC\r\nR:010305/0907i 70001@DB0XYZ [BOXGET V1.45 DUMMY]\r\n"
         "R:010305/0907i 70001@DB0AAA [BOXGET V1.45 DUMMY]\r\n", 4, "C DB0XYZ-8\n", "DB0AAA", 70001},
        {"number 4294967295", BBS_RLI, "R", {"From: A\n", "To: B\n", "Subject: C\n"},
         "S B < A\r\nC\r\nR:010305/0907i 4294967295@DB0XYZ [BOXGET V1.45 DUMMY]\r\n", 3, "C DB0XYZ\n", "",
         4294967295u},
    };
    // clang-format on
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_header(c), c.consumed);
        EXPECT_EQ(fake::fs_get(kTemp).value_or("(none)"), c.expected);
    }
}

// Tokens that grow when converted ("@X" becomes " @ X") in the longest line
// the buffer holds, and the longest bulletin ID: all of it reaches the file.
TEST(FetchHeader, LongestFbbLineIsKeptWhole) {
    std::string first, expected = "S ";
    while (first.size() + 3 <= sizeof receiver.rx_line - 2) {
        first += "@X ";
        expected += " @ X";
    }
    first += "\n";
    const std::string bid(sizeof receiver.rx_line - 10, 'B');
    expected += " $" + bid + "\r\n";
    header_case c{
        "long", BBS_FBB, "R", {first, "Bid   :" + bid + "\n", "x\n", "Subject : s\n"}, expected + "s\r\n" + kR123, 4};
    EXPECT_EQ(run_header(c), 4u);
    EXPECT_EQ(fake::fs_get(kTemp).value_or(""), c.expected);
}

TEST(FetchHeader, WriteFailureIsReported) {
    reset_program();
    session.bbs_type = BBS_MBX;
    std::strcpy(settings.read_cmd, "RH");
    std::strcpy(settings.connect_line, "C DB0XYZ\n");
    settings.rline_bbs[0] = '\0';
    put_rx(column_header(false, "", "Hello"));
    plat_file temp = plat_create(kTemp, PLAT_BINARY);
    fake::fail_call(2, fake::op::write);
    EXPECT_EQ(convert_header(1, 7, temp), -1);
    plat_close(temp);
}

}  // namespace
