// The failure texts, the SID and the greeting loop, on the fake platform.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "command_peer.h"
#include "fake_platform.h"
#include "config/config.h"
#include "link/greeting.h"
#include "platform/platform.h"
#include "program_fixture.h"
#include "serial/prompt.h"
#include "serial/receiver.h"

namespace {

// Puts one received line in place without any serial traffic. strncpy stops one byte short of the
// buffer, and the clearing beforehand makes that last byte zero, so the line stays terminated even
// if the text is too long and gets cut.
void set_line(const char* text) {
    std::memset(receiver.rx_line, 0, sizeof receiver.rx_line);
    std::strncpy(reinterpret_cast<char*>(receiver.rx_line), text, sizeof receiver.rx_line - 1);
}

struct failure_case {
    const char* line;
    // Copied into session.connected before the call; several texts appear twice, once with 0 and
    // once with 1, to show whether the link state matters for them.
    uint16_t connected;
    result_code expected;
};

// Disconnect and retry texts decide in both link states, while the busy texts give RC_BUSY with
// the link down and RC_OK with it up, because a connected BBS may use the word in ordinary text.
// Where two texts share a line the order of the tests decides: "*** DISCONNECTED: busy" is a
// disconnect.
TEST(ClassifyFailure, FirstTextFoundDecidesAndBusyCountsOnlyBeforeTheLink) {
    // The near misses pin the exact spelling. "*** DISCONNE" is already enough for a disconnect,
    // but two asterisks are not; "} Failure with" needs its space; "BUSY" and "Sorry" differ from
    // the matched words only in case and therefore give RC_OK.
    const failure_case cases[] = {
        {"*** DISCONNECTED from JA1XYZ\n", 0, RC_DISCONNECTED},
        {"*** DISCONNECTED: busy\n", 0, RC_DISCONNECTED},  // tested before "busy"
        {"*** DISCONNE\n", 1, RC_DISCONNECTED},
        {"** DISCONNECTED\n", 0, RC_OK},
        {"*** retry count exceeded\n", 0, RC_RETRY},
        {"*** retry count exceeded\n", 1, RC_RETRY},
        {"*** retry count exceeded, sorry\n", 0, RC_RETRY},
        {"} Failure with JA1XYZ\n", 1, RC_RETRY},
        {"}Failure with JA1XYZ\n", 0, RC_OK},
        {"sorry, no more links\n", 0, RC_BUSY},
        {"sorry, no more links\n", 1, RC_OK},
        {"Busy from JA1ABC\n", 0, RC_BUSY},
        {"Busy from JA1ABC\n", 1, RC_OK},
        {"station busy\n", 0, RC_BUSY},
        {"station busy\n", 1, RC_OK},
        {"BUSY\n", 0, RC_OK},
        {"Sorry\n", 0, RC_OK},
        {"*** CONNECTED to JA1XYZ\n", 0, RC_OK},
        {"\n", 0, RC_OK},
    };
    for (const failure_case& c : cases) {
        // The reset comes before the line and the flag are set, so each row starts from the same
        // state and its own inputs are in force when the line is classified.
        reset_program();
        set_line(c.line);
        session.connected = c.connected;
        EXPECT_EQ(classify_failure(), c.expected) << c.line << " connected " << c.connected;
    }
}

struct sid_case {
    const char* line;
    const char* read_before;
    // The return value, 1 for a SID that was recognised and 0 otherwise. In the rows with 0 the
    // next two fields hold what was there before the call, because a refused line must change
    // nothing.
    int expected;
    uint8_t type;
    const char* read_after;
};

// For most kinds the read command depends on what the setting held: exactly "YES" becomes "V" for
// MBL and FBB and "RH" for MBX, RLI and MSYS, and other values, even "YE" or "YESX", become "R".
// BPQ and JNOS ignore the old value.
TEST(RecogniseSid, KindFromThreeLettersAndReadCommandRewrite) {
    // The bracket must be the first character and the letters capitals, so a leading blank or line
    // feed is enough to refuse the line. "[MSYx" passes because three letters settle that kind,
    // whereas "[JNO-" fails because JNOS needs all four.
    const sid_case cases[] = {
        {"[MBL-5.12-H$]\n", "YES", 1, BBS_MBL, "V"},
        {"[FBB-7.00-AB1FHMRX$]\n", "YES", 1, BBS_FBB, "V"},
        {"[MBX-1.0-H$]\n", "YES", 1, BBS_MBX, "RH"},
        {"[RLI-3.1$]\n", "YES", 1, BBS_RLI, "RH"},
        {"[MSYS-1.14-H$]\n", "YES", 1, BBS_MSYS, "RH"},
        {"[MSYx\n", "YES", 1, BBS_MSYS, "RH"},
        {"[FBB-7.00$]\n", "NO", 1, BBS_FBB, "R"},
        {"[MBX-1.0$]\n", "", 1, BBS_MBX, "R"},
        {"[MBL$]\n", "YESX", 1, BBS_MBL, "R"},
        {"[MBL$]\n", "YE", 1, BBS_MBL, "R"},
        {"[mbl-5.12$]\n", "YES", 0, BBS_RLI, "YES"},
        {" [MBL-5.12$]\n", "YES", 0, BBS_RLI, "YES"},
        {"\n[MBL-5.12$]\n", "YES", 0, BBS_RLI, "YES"},
        {"[XYZ-1$]\n", "YES", 0, BBS_RLI, "YES"},
        {"[MB\n", "YES", 0, BBS_RLI, "YES"},
        {"MBL-5.12\n", "YES", 0, BBS_RLI, "YES"},
        // BPQMail: its "V" shows the version, so it reads with "R" always.
        {"[BPQ-6.0.25.23-B2FWIHJM$]\n", "YES", 1, BBS_BPQ, "R"},
        {"[BPQ-6.0.25.23-B2FWIHJM$]\n", "V", 1, BBS_BPQ, "R"},
        {"[BPQ-1.4.66-B1FWIHJM$]\n", "", 1, BBS_BPQ, "R"},
        {"[bpq-6.0.25.23$]\n", "YES", 0, BBS_RLI, "YES"},
        // JNOS: any version and feature letters; "V" shows the Message-Id, so always "V".
        {"[JNOS-2.0o.2-B1FHIM$]\n", "YES", 1, BBS_JNOS, "V"},
        {"[JNOS-2.0o.2-B2FHIM$]\n", "NO", 1, BBS_JNOS, "V"},
        {"[JNOS-2.0p-IHM$]\n", "R", 1, BBS_JNOS, "V"},
        {"[JNOS-2.0k.1-FHIM$]\n", "", 1, BBS_JNOS, "V"},
        {"[JNO-2.0$]\n", "YES", 0, BBS_RLI, "YES"},
        {"[jnos-2.0o.2$]\n", "YES", 0, BBS_RLI, "YES"},
    };
    for (const sid_case& c : cases) {
        reset_program();
        // In the RLI row this preset equals the expected kind, so there only the return value and
        // the change from "YES" to "RH" prove that the line was recognised.
        session.bbs_type = BBS_RLI;  // shows whether it was stored
        std::strcpy(settings.read_cmd, c.read_before);
        set_line(c.line);
        EXPECT_EQ(recognise_sid(), c.expected) << c.line;
        EXPECT_EQ(session.bbs_type, c.type) << c.line;
        EXPECT_STREQ(settings.read_cmd, c.read_after) << c.line << " read_cmd " << c.read_before;
    }
}

// The SID tells the receiver which paging prompts to answer: the kind's own;
// another kind's is refused with the reason, and a kind without paging
// prompts answers none.
TEST(RecogniseSid, SetsTheKindsPagingPrompts) {
    // Each of these two prompts serves both ways: the kind that owns it must answer it, and
    // another kind must refuse it.
    const std::string fbb_list = "ENTER = continue, A = Abort, R/V # = Read message # ->";
    const std::string bpq_read = "<A>bort, <CR> Continue..>";
    const struct {
        const char* sid;
        std::string answered;
        std::string refused;
    } cases[] = {
        {"[FBB-7.0.11-AB1FHMRX$]\n", fbb_list, bpq_read},
        {"[BPQ-6.0.25.23-B2FWIHJM$]\n", bpq_read, fbb_list},
        {"[MBL-5.12-H$]\n", "", fbb_list},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sid);
        reset_program();
        set_line(c.sid);
        // Stops the test here on failure, since the prompt table and the refusal function checked
        // below are set by recognising the SID.
        ASSERT_EQ(recognise_sid(), 1);
        bool answered = false;
        // The table may be absent altogether, and otherwise ends at an entry whose text is null;
        // both are checked before the text is compared. The prompt counts as answered only if its
        // answer is a bare line feed.
        for (const paging_prompt* p = receiver.paging_prompts; p != nullptr && p->text != nullptr; ++p)
            answered = answered || (c.answered == p->text && std::strcmp(p->answer, "\n") == 0);
        EXPECT_EQ(answered, !c.answered.empty());
        // Needed even for a kind that answers no prompts, and asserted because the next lines call
        // through it.
        ASSERT_NE(receiver.paging_refused, nullptr);
        // The result is the reason for refusing, so non-null means refused and null means the line
        // may pass.
        EXPECT_NE(receiver.paging_refused(c.refused.c_str()), nullptr);
        EXPECT_EQ(receiver.paging_refused("Line 01 of the text"), nullptr);
        if (!c.answered.empty()) {
            // A kind's own prompt must not be refused as well, or the line would be both answered
            // and rejected.
            EXPECT_EQ(receiver.paging_refused(c.answered.c_str()), nullptr);
        }
    }
}

struct greeting_case {
    const char* name;
    uint16_t connected_before;
    const char* pattern;
    std::vector<std::string> lines;  // one every 3 s
    result_code expected;
    // Expected session.sid_seen after the wait. It stays 0 in the rows that end before a valid SID
    // came, including those where a prompt came too early.
    uint16_t sid_after;
    uint16_t connected_after;
};

// A line that reports the link is used up by that, so "*** CONNECTED to JA1XYZ busy" is not tested
// for busy. A connect request is skipped while there is neither link nor SID; once connected it is
// an ordinary line, which the pattern "*" takes as the prompt, and with no SID seen that gives
// RC_ESCAPE. The 84-character "[MBL---" line is not accepted as a SID, so the ">" after it fails
// in the same way.
TEST(WaitGreeting, OrderOfTestsOnEachLine) {
    // clang-format off
    const greeting_case cases[] = {
        {"link notice, SID, prompt", 0, "*>", {"*** CONNECTED to JA1XYZ", "[FBB-7.00-F$]", "JA1XYZ BBS>"}, RC_OK, 1, 1},
        {"other link notice", 0, "*>", {"Connected to JA1XYZ", "[MBL-5.12$]", "JA1XYZ>"}, RC_OK, 1, 1},
        {"notice with busy only connects", 0, "*>",
         {"*** CONNECTED to JA1XYZ busy", "[MBL$]", "busy day>"}, RC_OK, 1, 1},
        {"busy before the link", 0, "*>", {"JA1XYZ busy"}, RC_BUSY, 0, 0},
        {"Busy from before the link", 0, "*>", {"Busy from JA1XYZ"}, RC_BUSY, 0, 0},
        {"busy on a line the BBS sends once connected", 1, "*>", {"busy hour", "[MBL$]", ">"}, RC_OK, 1, 1},
        {"disconnected beats busy", 0, "*>", {"*** DISCONNECTED busy"}, RC_DISCONNECTED, 0, 0},
        {"disconnected after the link", 0, "*>", {"*** CONNECTED to X", "*** DISCONNECTED"}, RC_DISCONNECTED, 0, 1},
        {"retries", 1, "*>", {"*** retry count exceeded"}, RC_RETRY, 0, 1},
        {"prompt before SID", 0, "*>", {"JA1XYZ>", "[MBL$]", "JA1XYZ>"}, RC_ESCAPE, 0, 0},
        {"lower-case SID is no SID", 1, "*>", {"[mbl$]", ">"}, RC_ESCAPE, 0, 1},
        {"connect request passed over before link and SID", 0, "*", {"*** connect request: JA1ABC", "[MBL$]", "x"}, RC_OK, 1, 0},
        {"connect request after the link is a line", 0, "*", {"*** CONNECTED to X", "*** connect request: JA1ABC"}, RC_ESCAPE, 0, 1},
        {"SID longer than 80 columns", 1, "*>", {"[MBL" + std::string(80, '-'), ">"}, RC_ESCAPE, 0, 1},
        {"SID line is not the prompt", 1, "*", {"[MBL-5.12$]", "next"}, RC_OK, 1, 1},
    };
    // clang-format on
    for (const greeting_case& c : cases) {
        reset_program();
        // Goes through the program's own function instead of setting the flag, because the
        // time-out checked below has to match the connected state too.
        if (c.connected_before) mark_connected();
        std::strcpy(settings.prompt_pattern, c.pattern);
        peer::lines_from(0, c.lines);
        // The wait is measured from this value, which the caller has to set; wait_greeting() does
        // not start the count itself.
        receiver.timer_start = plat_time_seconds();
        EXPECT_EQ(wait_greeting(), c.expected) << c.name;
        EXPECT_EQ(session.sid_seen, c.sid_after) << c.name;
        EXPECT_EQ(session.connected, c.connected_after) << c.name;
        // The link raises the time-out from 180 to 600 seconds. It stays raised when the wait then
        // fails, as in the row where a disconnect follows the link notice.
        EXPECT_EQ(receiver.rx_timeout, c.connected_after ? 600 : 180) << c.name;
        bool sid_error = fake::console().find("\n---SID Error\n") != std::string::npos;
        // RC_ESCAPE stands for a prompt without a SID as well as for the Escape key. No key is
        // pressed here, so the console line must appear in exactly the rows that expect this code.
        EXPECT_EQ(sid_error, c.expected == RC_ESCAPE) << c.name;
    }
}

// "JA1XYZ>" already matches "*>", and a prompt with no SID before it ends the wait at once. The
// SID behind it must therefore still be unread, and sid_seen still 0.
TEST(WaitGreeting, SidAfterThePromptIsNeverRead) {
    reset_program();
    std::strcpy(settings.prompt_pattern, "*>");
    peer::lines_from(0, {"JA1XYZ>", "[FBB-7.00$]"});
    receiver.timer_start = plat_time_seconds();
    EXPECT_EQ(wait_greeting(), RC_ESCAPE);
    EXPECT_GT(fake::serial_unread(), 0u);
    EXPECT_EQ(session.sid_seen, 0);
}

TEST(WaitGreeting, TimeOutCountsFromTheCallersStart) {
    reset_program();
    std::strcpy(settings.prompt_pattern, "*>");
    receiver.timer_start = plat_time_seconds();
    // Ten seconds pass between the caller's start and the call. Counted from the start, the 180
    // seconds are exceeded at 181; counted from the call, the end would come near 191. The two
    // lines that arrive meanwhile must not restart the count either.
    fake::advance_ms(10000);
    peer::lines_from(20000, {"*** connect request: JA1ABC", "welcome"});
    EXPECT_EQ(wait_greeting(), RC_TIMEOUT);
    EXPECT_EQ(fake::now_ms() / 1000, 181u);
}

// A line too long for the receiver is cut and its remainder awaited. That inner wait must obey the
// same time-out, or a sender that never ends its line would hold the program for good; the bound
// leaves a second beyond the 181 of the test above.
TEST(WaitGreeting, TimeOutWhileTheRestOfACutLineIsAwaited) {
    reset_program();
    std::strcpy(settings.prompt_pattern, "*>");
    fake::serial_now(std::string(100, 'x'));  // no carriage return ever comes
    receiver.timer_start = plat_time_seconds();
    EXPECT_EQ(wait_greeting(), RC_TIMEOUT);
    EXPECT_LE(fake::now_ms(), 182000u);
}

TEST(WaitGreeting, EscapeAlsoWhileACutLineIsCompleted) {
    reset_program();
    std::strcpy(settings.prompt_pattern, "*>");
    fake::serial_now(std::string(90, 'x'));
    // Key code 27 is Escape, pressed while the end of the 90-character line is still awaited.
    fake::key_at(5000, 27);
    receiver.timer_start = plat_time_seconds();
    EXPECT_EQ(wait_greeting(), RC_ESCAPE);
    // The return code alone cannot tell the key from a missing SID, so the absence of the error
    // text shows that it was the key.
    EXPECT_EQ(fake::console().find("SID Error"), std::string::npos);
}

// The greeting as LinBPQ 6.0.25 sends it after the node's "BBS" step (its
// CR LF arrives as one CR through the telnet port); the "Latest Message is"
// number is kept only from a BPQ, after its SID.
struct latest_case {
    const char* name;
    std::vector<std::string> lines;
    result_code expected;
    // Tells an empty BBS, which reports number 0, from a greeting that gave no usable number;
    // latest_number is 0 in both.
    uint16_t seen;
    uint32_t number;
};

// The digits are read up to the comma, and only once a BPQ SID has been seen, so the same words
// before the SID or after an FBB one count for nothing. 4294967296 is one more than 32 bits can
// hold and must be dropped as not seen, not wrapped round to 0. None of these cases stops the
// greeting from ending in RC_OK.
TEST(WaitGreeting, BpqLatestMessageNumber) {
    const std::string node = "TSTND:N0BPQ} Connected to BBS";
    const std::string sid = "[BPQ-6.0.25.23-B2FWIHJM$]";
    // clang-format off
    const latest_case cases[] = {
        {"telnet user", {"", "Connected to N0BPQ's Telnet Server", "", node, sid,
                         "Hello Tester. Latest Message is 70006, Last listed is 0", "de N0BPQ>"}, RC_OK, 1, 70006},
        {"six digits", {node, sid, "Hello Tester. Latest Message is 100004, Last listed is 0", "de N0BPQ>"},
         RC_OK, 1, 100004},
        {"empty BBS", {node, sid, "Hello Tester. Latest Message is 0, Last listed is 0", "de N0BPQ>"}, RC_OK, 1, 0},
        {"expert mode: no welcome line", {node, sid, "de N0BPQ>"}, RC_OK, 0, 0},
        {"before the SID", {"Latest Message is 5", sid, "de N0BPQ>"}, RC_OK, 0, 0},
        {"another kind", {"[FBB-7.0.11-AB1FHMRX$]", "Latest Message is 5", "de N0BPQ>"}, RC_OK, 0, 0},
        {"past 32 bits", {sid, "Hello X. Latest Message is 4294967296, Last listed is 0", "de N0BPQ>"}, RC_OK, 0, 0},
        {"no digits", {sid, "Hello X. Latest Message is , Last listed is 0", "de N0BPQ>"}, RC_OK, 0, 0},
    };
    // clang-format on
    for (const latest_case& c : cases) {
        reset_program();
        std::strcpy(settings.prompt_pattern, "de N0BPQ>");
        peer::lines_from(0, c.lines);
        receiver.timer_start = plat_time_seconds();
        EXPECT_EQ(wait_greeting(), c.expected) << c.name;
        EXPECT_EQ(session.latest_seen, c.seen) << c.name;
        EXPECT_EQ(session.latest_number, c.number) << c.name;
    }
}

// JNOS's greeting ends in the prompt of the account: two lines, the menu
// line matched by fixed line 1, or the one line of expert mode, which the
// kind knows; that prompt fixes the form for the session.  A one-line
// prompt is JNOS's only: from another kind the line is no prompt.
struct form_case {
    const char* name;
    const char* pattern;
    std::vector<std::string> lines;
    result_code expected;
    // PROMPT_FORM_EITHER means that the form is still open, as after the time-out in the last row.
    prompt_form form;
};

TEST(WaitGreeting, JnosPromptOfEitherFormFixesTheSessionsForm) {
    const std::string sid = "[JNOS-2.0o.2-B1FHIM$]";
    // Starts with "?," and ends in ">", so it fits "?,*>". The one-line prompt has no comma in
    // second place, so only knowledge of the kind can accept it under that pattern; after an FBB
    // SID it is passed over until the time runs out.
    const std::string menu = "?,A,B,C,CONV,D,E,F,H,I,IH,IP,J,K,L,M,N,NR,O,P,PI,R,S,T,U,V,W,X,Z >";
    const std::string you_have = "You have 5 messages  -  5 new.";
    // clang-format off
    const form_case cases[] = {
        {"two lines (t01)", "?,*>", {"", sid, "", you_have, "New mail in: all  ", "Area: n0tst Current msg# 1.", menu},
         RC_OK, PROMPT_FORM_FIXED_LINE},
        {"expert mode", "?,*>", {"", sid, "", you_have, "Area: n0tst (#1) >"}, RC_OK, PROMPT_FORM_ONE_LINE},
        {"expert mode, unregistered (t08)", "?,*>",
         {sid, "", "You have 0 messages.", "", "\x07Please type 'REGISTER' at the > prompt.", "Area: n0new (#0) >"},
         RC_OK, PROMPT_FORM_ONE_LINE},
        {"expert mode, fixed line 1 that matches it too", "*>", {sid, you_have, "Area: n0tst (#1) >"}, RC_OK,
         PROMPT_FORM_ONE_LINE},
        {"two lines, fixed line 1 that would match the one line", "*>",
         {sid, you_have, "Area: n0tst Current msg# 1.", menu}, RC_OK, PROMPT_FORM_FIXED_LINE},
        {"another kind", "?,*>", {"[FBB-7.0.11-AB1FHMRX$]", "Area: n0tst (#1) >"}, RC_TIMEOUT, PROMPT_FORM_EITHER},
    };
    // clang-format on
    for (const form_case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_program();
        std::strcpy(settings.prompt_pattern, c.pattern);
        peer::lines_from(0, c.lines, 100);
        receiver.timer_start = plat_time_seconds();
        EXPECT_EQ(wait_greeting(), c.expected);
        EXPECT_EQ(prompts.session_form, c.form);
    }
}

}  // namespace
