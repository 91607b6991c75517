// List retrieval against the simulated BBS kinds through the TNC: the
// first and the following runs' list commands, the MBX's page pauses, a link
// lost halfway through the list, and two runs carried over by the state
// files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "config/cmdline.h"
#include "config/config.h"
#include "link/connect.h"
#include "link/greeting.h"
#include "list/fetch_list.h"
#include "list/state.h"
#include "platform/platform.h"
#include "program_fixture.h"
#include "serial/receiver.h"
#include "sim.h"
#include "sim_link.h"

namespace {

char kControl[] = "BOXGET.CTL";
char kPending[] = "BOXGET.LST";
char kMsgList[] = "MSGLIST.TXT";

// The preset's messages that user N0CALL may see (1204 is private to
// another station), newest first as the BBS lists them.
const std::vector<int> kVisible = {1212, 1211, 1210, 1209, 1208, 1207, 1206, 1205, 1203, 1202, 1201};

std::unique_ptr<list_slot[]> g_store;

struct list_session {
    std::unique_ptr<sim::Line> line;
};

// Resets the program and connects through the simulated TNC to a simulated
// BBS of the kind; the link is up at its prompt.
list_session connect_to(sim::Kind kind, int16_t count, sim::Fault fault = sim::Fault::None) {
    reset_program();
    std::strcpy(settings.connect_line, "C N0BBS\n");
    std::strcpy(settings.prompt_pattern, "*>");
    settings.control_file = kControl;
    settings.pending_file = kPending;
    settings.Msg_list_file = kMsgList;
    settings.list_count = count;
    g_store.reset(new list_slot[count]());
    lists.new_list = g_store.get();

    bool found = false;
    sim::Config cfg = sim::preset(sim::kind_name(kind), &found);
    cfg.kind = kind;
    cfg.fault = fault;
    list_session s{std::make_unique<sim::Line>(cfg)};
    attach_sim(*s.line);
    receiver.timer_start = plat_time_seconds();
    EXPECT_EQ(connect_bbs(), RC_OK);
    receiver.timer_start = plat_time_seconds();
    return s;
}

std::vector<int> stored_numbers() {
    std::vector<int> numbers;
    for (int i = 0; i < lists.control_record.new_count; ++i) numbers.push_back(std::atoi(lists.new_list[i]));
    return numbers;
}

std::vector<int> ascending(std::vector<int> numbers) { return {numbers.rbegin(), numbers.rend()}; }

const sim::Kind kKinds[] = {sim::Kind::MBL, sim::Kind::MBX, sim::Kind::RLI, sim::Kind::FBB, sim::Kind::MSYS};

TEST(ListScenario, FirstRunAsksForTheLastMessages) {
    for (sim::Kind kind : kKinds) {
        SCOPED_TRACE(sim::kind_name(kind));
        list_session s = connect_to(kind, 20);
        lists.control_record.control_fresh = 1;
        ASSERT_EQ(fetch_list(), RC_OK);
        EXPECT_NE(s.line->received().find("LL 20\r"), std::string::npos);
        EXPECT_EQ(stored_numbers(), ascending(kVisible));
        EXPECT_EQ(last_number(), 1212);
        EXPECT_STREQ(lists.control_record.bbs_call, "N0BBS\n");
    }
}

// Without the lone carriage return at the MBX's page pause the list would
// stop after ten lines and the run would wait for the prompt in vain.
TEST(ListScenario, MbxPagePausesAreAnswered) {
    list_session s = connect_to(sim::Kind::MBX, 20);
    lists.control_record.control_fresh = 1;
    ASSERT_EQ(fetch_list(), RC_OK);
    EXPECT_EQ(+lists.control_record.new_count, static_cast<int>(kVisible.size()));
    EXPECT_NE(s.line->received().find("LL 20\r\r"), std::string::npos);
}

TEST(ListScenario, FollowingRunAsksForTheRangeAfterTheLastList) {
    struct range_case {
        sim::Kind kind;
        const char* command;
    };
    const range_case cases[] = {
        {sim::Kind::MBL, "L 1206 1225\r"},
        {sim::Kind::RLI, "L 1206 1225\r"},
        {sim::Kind::FBB, "L 1206-1225\r"},  // "L a b" would list 1206 alone here
        {sim::Kind::MSYS, "L 1206 1225\r"},
    };
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.command);
        list_session s = connect_to(c.kind, 20);
        lists.control_record.control_fresh = 0;
        set_last_number(1205);
        ASSERT_EQ(fetch_list(), RC_OK);
        EXPECT_NE(s.line->received().find(c.command), std::string::npos);
        EXPECT_EQ(stored_numbers(), (std::vector<int>{1206, 1207, 1208, 1209, 1210, 1211, 1212}));
        EXPECT_EQ(last_number(), 1212);
    }
}

TEST(ListScenario, NothingNewLeavesTheRecord) {
    for (uint16_t last : {uint16_t{1212}, uint16_t{65535}}) {
        SCOPED_TRACE(last);
        list_session s = connect_to(sim::Kind::FBB, 20);
        cmdline.option_flags |= OPT_L;
        lists.control_record.control_fresh = 0;
        set_last_number(last);
        EXPECT_EQ(fetch_list(), RC_NO_NEW);
        EXPECT_EQ(last_number(), last);
        EXPECT_FALSE(fake::fs_exists(kMsgList));
    }
}

TEST(ListScenario, LinkLostHalfwayKeepsTheLinesReceived) {
    list_session s = connect_to(sim::Kind::FBB, 20, sim::Fault::LinkLostInList);
    lists.control_record.control_fresh = 1;
    EXPECT_EQ(fetch_list(), RC_DISCONNECTED);
    EXPECT_EQ(stored_numbers(), (std::vector<int>{1212, 1211, 1210, 1209, 1208, 1207}));
    EXPECT_EQ(last_number(), 0);
}

// Run 1 lists and reads some lines, run 2 gets the rest from the
// unprocessed list and asks only for what came after run 1's list.
TEST(ListScenario, TwoRunsCarriedOverByTheStateFiles) {
    list_session first = connect_to(sim::Kind::MBL, 20);
    ASSERT_EQ(load_state(), RC_OK);
    cmdline.option_flags |= OPT_L;
    ASSERT_EQ(fetch_list(), RC_OK);
    for (int i = 0; i < lists.control_record.new_count; i += 2) lists.new_list[i][0] = '%';  // read in this run
    lists.control_record.pass_flags = PASS1_DONE | PASS2_DONE;
    ASSERT_EQ(save_state(), RC_OK);
    const std::string control = *fake::fs_get(kControl);
    const std::string pending = *fake::fs_get(kPending);
    const std::string msg_list = *fake::fs_get(kMsgList);

    list_session second = connect_to(sim::Kind::MBL, 20);
    fake::fs_put(kControl, control);
    fake::fs_put(kPending, pending);
    ASSERT_EQ(load_state(), RC_OK);
    EXPECT_EQ(+lists.control_record.control_fresh, 0);
    EXPECT_EQ(lists.control_record.pass_skip, 0x01);
    ASSERT_EQ(+lists.control_record.pending_count, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(std::atoi(lists.pending_list[i]), ascending(kVisible)[2 * i + 1]);
    EXPECT_EQ(fetch_list(), RC_NO_NEW);
    EXPECT_NE(second.line->received().find("L 1213 1232\r"), std::string::npos);
    EXPECT_EQ(msg_list.substr(msg_list.size() - 4), "\r\n\r\n");
}

}  // namespace
