// List retrieval against a scripted BBS: the list command, which lines are
// stored and in what order, the lone carriage returns on an MBX, over-long
// lines, the message-list file, and the ends of a list (prompt, Escape,
// time-out, link failure).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command_peer.h"
#include "fake_platform.h"
#include "config/cmdline.h"
#include "config/config.h"
#include "link/greeting.h"
#include "list/fetch_list.h"
#include "list/state.h"
#include "platform/platform.h"
#include "program_fixture.h"
#include "serial/receiver.h"

namespace {

char kMsgList[] = "MSGLIST.TXT";
const char kPrompt[] = "DB0XYZ>";

std::unique_ptr<list_slot[]> g_store;

void setup(uint8_t kind, int16_t count = 20) {
    reset_program();
    fixture::connected_to(kind, kPrompt, "C DB0XYZ\n");
    settings.Msg_list_file = kMsgList;
    settings.list_count = count;
    g_store.reset(new list_slot[count]());
    lists.new_list = g_store.get();
    lists.control_record.control_fresh = 1;
}

// The BBS answers the list command with these lines (each ended by a
// carriage return here) and then its prompt.
void answer_list(const std::string& lines) {
    peer::answer_commands(
        [lines](const std::string& text) { return text.rfind("L", 0) == 0 ? lines + kPrompt + "\r" : std::string(); });
}

std::vector<std::string> stored_lines() {
    std::vector<std::string> lines;
    for (int i = 0; i < lists.control_record.new_count; ++i) lines.emplace_back(lists.new_list[i]);
    return lines;
}

struct command_case {
    uint8_t kind;
    uint16_t fresh;
    uint32_t last;
    int16_t count;
    const char* sent;
};

TEST(FetchList, ListCommand) {
    const command_case cases[] = {
        {BBS_MBL, 1, 0, 20, "LL 20\r"},
        {BBS_MBL, 0, 300, 20, "L 301 320\r"},
        {BBS_MBX, 0, 300, 20, "L 301 320\r"},
        {BBS_FBB, 0, 300, 20, "L 301-320\r"},
        {BBS_MSYS, 0, 65535, 20, "L 65536 65555\r"},
        {BBS_FBB, 0, 65530, 10, "L 65531-65540\r"},
        {BBS_FBB, 0, 70027, 40, "L 70028-70067\r"},
        {BBS_MBL, 0, 70027, 40, "L 70028 70067\r"},
        {BBS_FBB, 0, 99999, 20, "L 100000-100019\r"},
        // The range stops at the highest number instead of wrapping to 0.
        {BBS_FBB, 0, 4294967290u, 20, "L 4294967291-4294967295\r"},
        {BBS_MBX, 0, 4294967295u, 20, "L 4294967295 4294967295\r"},
    };
    for (const command_case& c : cases) {
        SCOPED_TRACE(c.sent);
        setup(c.kind, c.count);
        lists.control_record.control_fresh = c.fresh;
        set_last_number(c.last);
        std::strcpy(lists.control_record.bbs_call, "OLD\n");
        answer_list("");
        EXPECT_EQ(fetch_list(), RC_NO_NEW);
        EXPECT_EQ(fake::serial_sent(), c.sent);
        EXPECT_NE(fake::console().find(std::string(c.sent, std::strlen(c.sent) - 1)), std::string::npos);
        EXPECT_EQ(last_number(), c.last);  // prompt only: nothing changes
        EXPECT_STREQ(lists.control_record.bbs_call, "OLD\n");
        EXPECT_FALSE(fake::fs_exists(kMsgList));
    }
}

// A list of 315 down to 301 between the lines a BBS sends around it.
std::string list_with_noise(const char* header) {
    std::string text = std::string("\r") + header + "\r";
    for (int n = 315; n >= 301; --n) {
        text += std::to_string(n) + " PN    1234 DL1ABC WW     0103051207 Subject\r";
        if (n == 310)
            text +=
                "*** Notice from the TNC\r"
                "312\r"
                "X312 not a list line\r";
    }
    return text;
}

struct kind_case {
    uint8_t kind;
    const char* header;
    int lone_returns;  // header not recognised on this kind, blank line, "312", "X312 ..."
};

TEST(FetchList, StoresListLinesReversed) {
    const kind_case cases[] = {
        {BBS_FBB, "Msg# TSLD   Size To     @BBS   From   Date/Time  Subject", 0},
        {BBS_MBL, " Msg# TSLD   Size To     @BBS   From   Date/Time  Subject", 0},
        {BBS_MBX, " Msg# TSLD   Size To     @BBS   From   Date/Time  Subject", 3},
        {BBS_MBX, "Msg# TSLD   Size To     @BBS   From   Date/Time  Subject", 4},
        {BBS_MSYS, "MSG # TR SIZE TO     VIA    FROM   DATE  TITLE", 0},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + c.header);
        setup(c.kind);
        answer_list(list_with_noise(c.header));
        ASSERT_EQ(fetch_list(), RC_OK);
        ASSERT_EQ(+lists.control_record.new_count, 15);
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(std::string(lists.new_list[i]),
                      std::to_string(301 + i) + " PN    1234 DL1ABC WW     0103051207 Subject\n");
        EXPECT_EQ(last_number(), 315);
        EXPECT_STREQ(lists.control_record.bbs_call, "DB0XYZ\n");
        EXPECT_EQ(lists.control_record.last_bbs_type, c.kind);
        EXPECT_EQ(fake::serial_sent(), "LL 20\r" + std::string(c.lone_returns, '\r'));
    }
}

struct long_line_case {
    const char* name;
    std::string line;  // as the BBS sends it, without its carriage return
    std::string kept;  // what the slot holds
};

// An FBB with a long subject sends list lines of more than 80 columns; the
// receiver gives them in pieces.  The first piece holds the number and the
// To, From and @BBS columns: it is the line that is kept.
TEST(FetchList, OverLongLineKeepsItsFirstPiece) {
    const std::string head = "302    PN     870 DL1ABC WW     DB0XYZ 1220/0535 ";
    const std::string subject(60, 's');
    const std::string eighty = (head + subject).substr(0, 80);
    const std::vector<long_line_case> cases = {
        {"81 columns", (head + subject).substr(0, 81), eighty + "\n"},
        {"two pieces and more", head + subject + "7 tail", eighty + "\n"},
        {"three pieces", head + subject + std::string(100, 't'), eighty + "\n"},
        {"80 columns: not cut", eighty, eighty + "\n"},
        // a two-byte character that the cut would split goes whole to the rest
        {"lead byte at column 80", eighty.substr(0, 79) + "\x82\xa0" + "rest", eighty.substr(0, 79) + "\n"},
    };
    for (const long_line_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup(BBS_FBB);
        answer_list(c.line + "\r" + "301 P\r");
        ASSERT_EQ(fetch_list(), RC_OK);
        EXPECT_EQ(stored_lines(), (std::vector<std::string>{"301 P\n", c.kept}));
        EXPECT_EQ(last_number(), 302);
    }
}

// A failure text that ends an over-long line still ends the list.
TEST(FetchList, FailureTextAtTheEndOfALongLine) {
    setup(BBS_FBB);
    answer_list("302 " + std::string(90, 'x') + "\r*** DISCONNECTED\r");
    EXPECT_EQ(fetch_list(), RC_DISCONNECTED);
    EXPECT_EQ(stored_lines(), (std::vector<std::string>{"302 " + std::string(76, 'x') + "\n"}));
}

TEST(FetchList, LinesBeyondTheStoreAreNotStored) {
    setup(BBS_FBB, 3);
    answer_list("305 A\r304 B\r303 C\r302 D\r301 E\r");
    ASSERT_EQ(fetch_list(), RC_OK);
    EXPECT_EQ(stored_lines(), (std::vector<std::string>{"303 C\n", "304 B\n", "305 A\n"}));
    EXPECT_EQ(last_number(), 305);
}

TEST(FetchList, BbsCallBoundedToItsField) {
    struct call_case {
        const char* connect;
        const char* stored;
    };
    const call_case cases[] = {
        {"C DB0XYZ-8 V DB0AB\n", "DB0XYZ-8"},
        {"C DB0XYZ-15\n", "DB0XYZ-15"},  // the line feed has no room left
        {"C DB0ABCDEFGH\n", "DB0ABCDEF"},
    };
    for (const call_case& c : cases) {
        SCOPED_TRACE(c.connect);
        setup(BBS_FBB);
        std::strcpy(settings.connect_line, c.connect);
        answer_list("301 A\r");
        ASSERT_EQ(fetch_list(), RC_OK);
        EXPECT_EQ(std::string(lists.control_record.bbs_call, 10),
                  std::string(c.stored) + std::string(10 - std::strlen(c.stored), '\0'));
        EXPECT_EQ(lists.control_record.last_bbs_type, BBS_FBB);
    }
}

TEST(FetchList, MessageListFile) {
    setup(BBS_FBB);
    cmdline.option_flags |= OPT_L;
    fake::fs_put(kMsgList, "100 OLD\r\n\r\n");
    answer_list("302 B\r301 A\r");
    ASSERT_EQ(fetch_list(), RC_OK);
    EXPECT_EQ(fake::fs_get(kMsgList), "100 OLD\r\n\r\n301 A\r\n302 B\r\n\r\n");

    setup(BBS_FBB);
    cmdline.option_flags &= static_cast<uint16_t>(~OPT_L);
    answer_list("302 B\r301 A\r");
    ASSERT_EQ(fetch_list(), RC_OK);
    EXPECT_FALSE(fake::fs_exists(kMsgList));
}

TEST(FetchList, MessageListFileFailures) {
    const fake::op faults[] = {fake::op::append, fake::op::write, fake::op::close};
    for (fake::op which : faults) {
        SCOPED_TRACE(int(which));
        setup(BBS_FBB);
        cmdline.option_flags |= OPT_L;
        std::strcpy(lists.control_record.bbs_call, "OLD\n");
        lists.control_record.last_bbs_type = 9;
        fake::fail_call(1, which, kMsgList);
        answer_list("302 B\r301 A\r");
        EXPECT_EQ(fetch_list(), RC_MSGLIST_OPEN);
        EXPECT_EQ(last_number(), 302);
        EXPECT_EQ(stored_lines(), (std::vector<std::string>{"301 A\n", "302 B\n"}));
        EXPECT_STREQ(lists.control_record.bbs_call, "OLD\n");
        EXPECT_EQ(lists.control_record.last_bbs_type, 9);
        EXPECT_EQ(fake::open_files(), 0);
    }
}

TEST(FetchList, EndsWithoutThePrompt) {
    struct end_case {
        const char* name;
        std::string answer;
        bool escape;
        result_code code;
    };
    const end_case cases[] = {
        {"link lost", "302 B\r*** DISCONNECTED\r", false, RC_DISCONNECTED},
        {"retries", "302 B\r*** retry count exceeded\r", false, RC_RETRY},
        {"silence", "302 B\r", false, RC_TIMEOUT},
        {"escape", "302 B\r", true, RC_ESCAPE},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.name);
        setup(BBS_FBB);
        lists.control_record.control_fresh = 0;
        set_last_number(300);
        peer::answer_commands([&](const std::string&) { return c.answer; });
        if (c.escape) fake::key_at(10'000, 27);
        EXPECT_EQ(fetch_list(), c.code);
        EXPECT_EQ(stored_lines(), std::vector<std::string>{"302 B\n"});  // kept for the unprocessed list
        EXPECT_EQ(last_number(), 300);
    }
}

// The rest of a cut line may take a new period; a second time-out ends it.
TEST(FetchList, TimeOutWhileTheRestOfALongLineIsAwaited) {
    setup(BBS_FBB);
    const std::string first_piece = std::string(81, 'a');
    peer::answer_commands([&](const std::string&) { return first_piece; });
    fake::serial_at(900'000, "\r301 A\r" + std::string(kPrompt) + "\r");
    EXPECT_EQ(fetch_list(), RC_OK);
    EXPECT_EQ(stored_lines(), std::vector<std::string>{"301 A\n"});

    setup(BBS_FBB);
    peer::answer_commands([&](const std::string&) { return first_piece; });
    EXPECT_EQ(fetch_list(), RC_TIMEOUT);
    EXPECT_GT(fake::now_ms(), 1'200'000u);
    EXPECT_LT(fake::now_ms(), 1'300'000u);
}

struct number_case {
    const char* line;
    uint32_t number;
};

TEST(ListNumber, Cases) {
    const number_case cases[] = {
        {"315 PN 1234 DL1ABC\n", 315},
        {"   7 B\n", 7},
        {"0 12 P\n", 12},  // a leading 0 and its blank are passed over
        {"65535 P\n", 65535},
        {"65536 P\n", 65536},
        {"70001 P\n", 70001},
        {"99999 P\n", 99999},
        {"0070001 P\n", 70001},
        {"4294967295 P\n", 4294967295u},
        {"0004294967295 P\n", 4294967295u},
        {"4294967296 P\n", 0},  // past the highest number: no list line, not a wrapped one
        {"99999999999 P\n", 0},
        {"315\n", 0},  // directly followed by the line feed
        {"315\tP\n", 0},
        {"315P\n", 0},
        {"X315 P\n", 0},
        {"    \n", 0},
        {"\n", 0},
    };
    for (const number_case& c : cases) {
        SCOPED_TRACE(c.line);
        std::memset(receiver.rx_line, 0, sizeof receiver.rx_line);
        std::strcpy(reinterpret_cast<char*>(receiver.rx_line), c.line);
        EXPECT_EQ(list_number(), c.number);
    }
}

struct header_case {
    uint8_t kind;
    const char* line;
    int header;
};

TEST(IsListHeader, Cases) {
    const header_case cases[] = {
        {BBS_FBB, "Msg# TSLD\n", 1},  {BBS_FBB, " Msg# TSLD\n", 0}, {BBS_MBL, " Msg# TSLD\n", 1},
        {BBS_RLI, "xMsg# TSLD\n", 1}, {BBS_MBX, "Msg# TSLD\n", 0},  {BBS_MSYS, "MSG # TR\n", 1},
        {BBS_MSYS, "Msg# TR\n", 0},   {BBS_MBL, " msg# TSLD\n", 0}, {BBS_MBL, " Msg#\n", 0},
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.line);
        session.bbs_type = c.kind;
        std::memset(receiver.rx_line, 0, sizeof receiver.rx_line);
        std::strcpy(reinterpret_cast<char*>(receiver.rx_line), c.line);
        EXPECT_EQ(is_list_header(), c.header);
    }
}

}  // namespace
