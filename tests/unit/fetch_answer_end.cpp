// Where a read answer ends, on every kind of BBS and every kind of line.  A
// line of a message equal to the prompt never ends the message: on a BBS
// that ends its messages with a line of its own (FBB 7, BPQMail) because
// only that line does, however long the BBS pauses after the prompt-like
// line; on the others because the BBS goes on sending within the line's
// settle time.  After the end line the prompt is taken without a settle.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "command_peer.h"
#include "fake_platform.h"
#include "fetch/download.h"
#include "config/cmdline.h"
#include "config/config.h"
#include "link/greeting.h"
#include "list/state.h"
#include "program_fixture.h"
#include "read_fixture.h"
#include "serial/receiver.h"

namespace {

using namespace fixture;
using namespace read_fixture;

const char kPrompt[] = "(1) TE1ST BBS (H for help) >";
const std::string kLine101 = "101    PN     127 DL1ABC        DK2XYZ 1220/0535 Meeting\n";

struct line_kind {
    const char* name;
    plat_line_waits waits;
};

// What plat_serial_waits says for each kind of port and setting.
const line_kind kLines[] = {
    {"serial TNC", {2000, false, false}},
    {"agw:", {2000, true, false}},
    {"telnet:", {300, true, false}},
    {"tcp:", {300, false, false}},
    {"telnet: with BOXGET_SETTLE_MS=1500", {1500, true, false}},
    {"telnet: with the fixed waits", {2000, false, true}},
};

struct bbs_kind {
    const char* name;
    uint8_t type;
    std::vector<std::string> head;  // the answer's lines before the text
    std::string end;                // the BBS's end line, "" when it has none
};

const std::vector<bbs_kind> kKinds = {
    {"MBL", BBS_MBL, {"From: DK2XYZ", "To: DL1ABC"}, ""},
    {"MBX", BBS_MBX, {"Msg# 101 To: DL1ABC From: DK2XYZ"}, ""},
    {"RLI", BBS_RLI, {"From: DK2XYZ", "To: DL1ABC"}, ""},
    {"MSYS", BBS_MSYS, {"Msg #101 From DK2XYZ To DL1ABC"}, ""},
    {"FBB (no end line)", BBS_FBB, {"To:DL1ABC From:DK2XYZ Date:20-Dec-26", "Bid   : 4711_DK2XYZ"}, ""},
    {"FBB 7",
     BBS_FBB,
     {"From        : DK2XYZ", "To          : DL1ABC", "Subject     : Meeting", "",
      "(This message has been read 1   times so far in this BBS).", ""},
     "         --- End of message#: 101 from DK2XYZ to DL1ABC ---"},
    {"BPQ", BBS_BPQ, {"From: DK2XYZ", "To: DL1ABC", "Title: Meeting", ""}, "[End of Message #101 from DK2XYZ]"},
};

void setup(const bbs_kind& kind, const line_kind& line) {
    reset_program();
    cmdline.option_flags = 0;  // each message in a file of its own, as the BBS sent it
    connected_to(kind.type, kPrompt, "C TE1ST\n");
    std::strcpy(settings.read_cmd, "R");
    use_files();
    lists.control_record.control_fresh = 1;
    set_rules({{'R', "*", "*", "*"}});
    fake::set_line_waits(line.waits);
}

// The answer to "R 101": the head, then `before`, a pause of `pause_ms`,
// `after`, then the prompt.
void bbs_answers_with_pause(const std::vector<std::string>& before, uint64_t pause_ms,
                            const std::vector<std::string>& after) {
    std::string first = as_received(before);
    std::string rest = as_received(after) + kPrompt + "\r";
    peer::answer_commands([first, rest, pause_ms](const std::string& sent) {
        if (sent.rfind("R ", 0) != 0) return std::string();
        fake::serial_at(fake::now_ms() + 200 + pause_ms + 1, rest);  // after the first part
        return first;
    });
}

std::string as_file(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

TEST(AnswerEnd, PromptLineInTheTextIsStoredOnEveryKindAndLine) {
    for (const bbs_kind& kind : kKinds) {
        for (const line_kind& line : kLines) {
            SCOPED_TRACE(std::string(kind.name) + " on a " + line.name);
            setup(kind, line);
            bool framed = !kind.end.empty();
            // A BBS without end lines goes on sending within the settle
            // time; with an end line the pause may be as long as it likes.
            uint64_t pause_ms = framed ? 3 * 2000 : static_cast<uint64_t>(line.waits.settle_ms) / 2;
            std::vector<std::string> before = kind.head + std::vector<std::string>{"Quoted:", kPrompt};
            std::vector<std::string> after = {"and the text goes on.", ""};
            if (framed) after.push_back(kind.end);
            bbs_answers_with_pause(before, pause_ms, after);
            slot_text slot(kLine101);
            ASSERT_EQ(download_message(slot.text, 'R'), RC_OK);
            EXPECT_EQ(slot.text[0], '%');
            EXPECT_EQ(fake::fs_get("Mail/101").value_or(""), as_file(before + after));
        }
    }
}

// The time from the prompt's arrival to the end of the read: no settle
// after an end line (unless the fixed waits are asked for), the line's
// settle without one.
TEST(AnswerEnd, PromptAfterTheEndLineNeedsNoSettle) {
    for (const bbs_kind& kind : kKinds) {
        for (const line_kind& line : kLines) {
            SCOPED_TRACE(std::string(kind.name) + " on a " + line.name);
            setup(kind, line);
            std::vector<std::string> reply = kind.head + std::vector<std::string>{"text"};
            if (!kind.end.empty()) reply.push_back(kind.end);
            bbs_answers_with_pause(reply, 0, {});
            slot_text slot(kLine101);
            ASSERT_EQ(download_message(slot.text, 'R'), RC_OK);
            uint64_t prompt_at = peer::commands().at(0).at_ms + 201;
            bool settles = kind.end.empty() || line.waits.fixed;
            EXPECT_EQ(fake::now_ms() - prompt_at, settles ? static_cast<uint64_t>(line.waits.settle_ms) : 0u);
        }
    }
}

// An FBB 7 or BPQ message that lacks its end line ends the run in the
// time-out, its prompt-like last line taken for text; the control record
// remembers it, and the next read finds the prompt by the settle test, so
// the message holds collection up for one run at most.
TEST(AnswerEnd, MessageWithoutItsEndLineIsStoredTheRunAfter) {
    for (const bbs_kind& kind : kKinds) {
        if (kind.end.empty()) continue;
        SCOPED_TRACE(kind.name);
        setup(kind, kLines[2]);
        std::vector<std::string> reply = kind.head + std::vector<std::string>{"text", ""};
        bbs_answers_with_pause(reply, 0, {});
        slot_text slot(kLine101);
        EXPECT_EQ(download_message(slot.text, 'R'), RC_TIMEOUT);
        EXPECT_EQ(slot.text[0], '1');
        EXPECT_EQ(lists.control_record.blocked_number, 101u);
        EXPECT_FALSE(fake::fs_exists("Mail/101"));

        receiver.timer_start = plat_time_seconds();
        ASSERT_EQ(download_message(slot.text, 'R'), RC_OK);
        EXPECT_EQ(slot.text[0], '%');
        EXPECT_EQ(lists.control_record.blocked_number, 0u);
        EXPECT_EQ(fake::fs_get("Mail/101").value_or(""), as_file(reply));
    }
}

}  // namespace
