// Whole runs of the program against the simulated TNC and BBS, in virtual
// time: every way a run can end, what goes on the line, what the console
// shows and which files are left.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fake_platform.h"
#include "sim.h"
#include "whole_run.h"
#include "shown.h"

namespace {

struct settings {
    int list_count = 20;
    int read_limit = 0;
    int size_kb = 0;
    std::string rules = "E N0CALL * *\r\nR ALL * *\r\n";
};

std::string config_text(const settings& s) {
    return "C N0BBS\r\n"
           "*BBS>\r\n" +
           std::to_string(s.list_count) + "\r\n" + std::to_string(s.read_limit) + "\r\n" + std::to_string(s.size_kb) +
           "\r\n"
           "MAIL\r\n"
           "BOXGET.CTL\r\n"
           "BOXGET.PND\r\n"
           "MSGLIST.TXT\r\n"
           "MAIL.MBX\r\n"
           "BOXGET.TMP\r\n"
           "UNMATCH.TXT\r\n"
           "CAPTURE.TXT\r\n"
           "YES\r\n"
           "/\r\n"
           "*\r\n" +
           s.rules;
}

// The demo BBS of the simulator, with one fault.
sim::Config demo_bbs(sim::Fault fault = sim::Fault::None) {
    bool found = false;
    sim::Config cfg = sim::preset("demo", &found);
    cfg.fault = fault;
    return cfg;
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

size_t position(const std::string& haystack, const std::string& needle) {
    size_t at = haystack.find(needle);
    EXPECT_NE(at, std::string::npos) << "missing: " << needle;
    return at;
}

class RunDriver : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }

    whole_run run(sim::Line& line, const settings& s = {}, std::vector<std::string> args = {},
                  const std::function<void()>& prepare = {}) {
        fake::fs_put("BOXGET.CNF", config_text(s));
        return run_boxget(line, args, prepare);
    }

    std::string byte_count(long n) { return shown(TXT_BYTES_READ, n); }
};

TEST_F(RunDriver, FirstRunReadsSelectedMailIntoTheMbxFileAndSavesTheState) {
    sim::Line line(demo_bbs());
    whole_run r = run(line);

    EXPECT_EQ(r.status, 0) << r.console;
    EXPECT_TRUE(contains(r.sent, "LL 20\r"));
    // E rows first (own mail), then R rows; 1210 carries the read status Y
    // but no run stored it, so it is read as well.
    std::vector<uint32_t> expected{1202, 1207, 1210, 1212, 1201, 1209};
    EXPECT_EQ(line.read_numbers(), expected);
    std::string mbx = fake::fs_get("MAIL.MBX").value_or("");
    EXPECT_TRUE(contains(mbx, "S N0CALL @ N0BBS < N0XYZ $")) << mbx;
    size_t records = 0;
    for (size_t at = mbx.find("/ex\r\n"); at != std::string::npos; at = mbx.find("/ex\r\n", at + 1)) ++records;
    EXPECT_EQ(records, 6u);
    EXPECT_TRUE(fake::fs_exists("BOXGET.CTL"));
    EXPECT_TRUE(fake::fs_exists("BOXGET.PND"));
    EXPECT_FALSE(fake::fs_exists("BOXGET.TMP"));
    EXPECT_TRUE(contains(r.console, shown_tail(TXT_BYTES_READ)));
    // Own mail was read and stored: "KM", then goodbye; the BBS ends the link,
    // so the TNC's link-state query finds it down and no "D" follows.
    size_t km = position(r.sent, "KM\r");
    size_t bye = position(r.sent, "B\r");
    EXPECT_LT(km, bye);
    EXPECT_EQ(r.sent.substr(bye),
              "B\r\x03"
              "C\r");
}

TEST_F(RunDriver, SecondRunGoesOnFromTheControlFile) {
    sim::Line first(demo_bbs());
    ASSERT_EQ(run(first).status, 0);

    sim::Config again = demo_bbs();
    again.messages = first.messages();
    sim::Line second(again);
    whole_run r = run(second);

    EXPECT_TRUE(contains(r.sent, "L 1213-1232\r")) << r.sent;
    EXPECT_TRUE(second.read_numbers().empty());
    // Nothing new and nothing pending: normal disconnection, no byte count.
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(contains(r.console, shown_tail(TXT_BYTES_READ)));
}

TEST_F(RunDriver, BusyBbsEndsWithoutDisconnectionOrState) {
    sim::Line line(demo_bbs(sim::Fault::Busy));
    whole_run r = run(line);

    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(contains(r.console, "\n\n" + shown(TXT_BUSY) + "\n"));
    std::string after_connect = r.sent.substr(position(r.sent, "C N0BBS\r"));
    EXPECT_EQ(after_connect, "C N0BBS\r");
    EXPECT_FALSE(fake::fs_exists("BOXGET.CTL"));
    EXPECT_FALSE(fake::fs_exists("BOXGET.PND"));
}

TEST_F(RunDriver, EscapeWhileConnectingAbortsWithoutText) {
    sim::Line line(demo_bbs(sim::Fault::ConnectHangs));
    whole_run r = run(line, {}, {}, [] { fake::key_at(60 * 1000, 27); });

    EXPECT_EQ(r.status, 5);
    std::string after_connect = r.sent.substr(position(r.sent, "C N0BBS\r") + 8);
    EXPECT_EQ(after_connect.substr(0, 1), "\x03");  // abort: no "B"
    EXPECT_FALSE(contains(after_connect, "B\r"));
    EXPECT_TRUE(contains(after_connect, "D\r"));
    EXPECT_FALSE(contains(r.console, "\n\n" + shown(TXT_TIMEOUT)));
    EXPECT_EQ(fake::errors(), "boxget: the run was abandoned with Escape\n");
    EXPECT_FALSE(fake::fs_exists("BOXGET.CTL"));
}

TEST_F(RunDriver, NothingNewAndNothingPendingLeavesTheStateAlone) {
    sim::Config cfg = demo_bbs();
    cfg.messages.clear();
    sim::Line line(cfg);
    fake::fs_put("BOXGET.PND", "old\r\n");
    whole_run r = run(line);

    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.sent, "B\r"));
    EXPECT_FALSE(fake::fs_exists("BOXGET.CTL"));
    EXPECT_EQ(fake::fs_get("BOXGET.PND"), "old\r\n");
    EXPECT_FALSE(contains(r.console, shown_tail(TXT_BYTES_READ)));
}

TEST_F(RunDriver, NothingNewWithPendingLinesStillReadsThem) {
    settings one_at_a_time;
    one_at_a_time.read_limit = 1;
    sim::Line first(demo_bbs());
    ASSERT_EQ(run(first, one_at_a_time).status, 0);
    ASSERT_EQ(first.read_numbers().size(), 1u);

    sim::Config again = demo_bbs();
    again.messages = first.messages();
    sim::Line second(again);
    whole_run r = run(second, one_at_a_time);

    EXPECT_TRUE(contains(r.sent, "L 1213-1232\r"));
    ASSERT_EQ(second.read_numbers().size(), 1u);  // a pending line, read in this run
    EXPECT_NE(second.read_numbers()[0], first.read_numbers()[0]);
    EXPECT_TRUE(contains(r.console, shown_tail(TXT_BYTES_READ)));
}

TEST_F(RunDriver, SizeLimitDisconnectsNormallyThenReports) {
    settings small;
    small.size_kb = 1;
    sim::Config cfg = demo_bbs();
    for (auto& m : cfg.messages) m.body.insert(m.body.end(), 12, std::string(70, 'x'));
    sim::Line line(cfg);
    whole_run r = run(line, small);

    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(line.read_numbers().size(), 2u);  // the second one passes 1024 bytes
    size_t notice = position(r.console, "\n\n" + shown(TXT_SIZE_LIMIT) + "\n");
    EXPECT_LT(position(r.console, "*** DISCONNECTED"), notice);
    EXPECT_TRUE(contains(r.sent, "B\r"));
    EXPECT_TRUE(fake::fs_exists("BOXGET.CTL"));
    EXPECT_GT(position(r.console, shown_tail(TXT_BYTES_READ)), notice);
}

TEST_F(RunDriver, TimeOutDuringTheDownloadTakesLeaveFirst) {
    sim::Line line(demo_bbs(sim::Fault::MessageStalls));
    whole_run r = run(line);

    EXPECT_EQ(r.status, 5);
    size_t bye = position(r.sent, "B\r");
    EXPECT_TRUE(contains(r.sent.substr(bye), "D\r"));
    size_t notice = position(r.console, "\n\n" + shown(TXT_TIMEOUT) + "\n");
    EXPECT_LT(position(r.console, "*** DISCONNECTED"), notice);
    EXPECT_TRUE(fake::fs_exists("BOXGET.CTL"));
    EXPECT_FALSE(fake::fs_exists("BOXGET.TMP"));
}

TEST_F(RunDriver, RunThatStoresNothingPrintsZeroBytes) {
    settings none;
    none.rules = "R NOBODY * *\r\n";
    sim::Line line(demo_bbs());
    whole_run r = run(line, none);

    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(line.read_numbers().empty());
    EXPECT_TRUE(contains(r.console, byte_count(0)));
}

TEST_F(RunDriver, SilentTncEndsWithTheTimeOutTextAndNoConnect) {
    sim::Line line(demo_bbs(sim::Fault::TncSilent));
    whole_run r = run(line);

    EXPECT_EQ(r.status, 5);
    EXPECT_FALSE(contains(r.sent, "C N0BBS\r"));
    EXPECT_TRUE(contains(r.console, "\n\n" + shown(TXT_TIMEOUT) + "\n"));
    EXPECT_FALSE(fake::fs_exists("BOXGET.CTL"));
}

TEST_F(RunDriver, LinkLostInTheListSavesTheLinesReceived) {
    sim::Line line(demo_bbs(sim::Fault::LinkLostInList));
    whole_run r = run(line);

    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(contains(r.console, "\n\n" + shown(TXT_DISCONNECTED) + "\n"));
    std::string pending = fake::fs_get("BOXGET.PND").value_or("");
    EXPECT_FALSE(pending.empty());
    EXPECT_FALSE(contains(r.console, shown_tail(TXT_BYTES_READ)));
}

TEST_F(RunDriver, DirectLineModeSendsNoTncCommands) {
    sim::Config cfg = demo_bbs();
    cfg.direct = true;
    sim::Line line(cfg);
    whole_run r = run(line, {}, {"-S"});

    EXPECT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(r.sent.rfind("*** CONNECTED TO N0BBS\r", 0), 0u) << r.sent;
    EXPECT_FALSE(contains(r.sent, "\x03"));
    EXPECT_FALSE(contains(r.sent, "M OFF"));
    EXPECT_EQ(line.read_numbers().size(), 6u);
}

}  // namespace

namespace {

// A stop from outside (systemctl stop: SIGTERM) in the middle of a message:
// the same run as with Escape at that moment.  The link is taken down
// without goodbye, the state is saved with the message still to read, and
// the byte count is shown.
TEST_F(RunDriver, StopSignalInTheDownloadEndsTheRunAsEscapeDoes) {
    const uint64_t stop_ms = 200 * 1000;  // the first message stalls from about 20 s on
    std::map<std::string, std::string> files[2];
    std::string errors[2];
    whole_run runs[2];
    for (int by_signal = 0; by_signal < 2; ++by_signal) {
        fake::reset();
        sim::Line line(demo_bbs(sim::Fault::MessageStalls));
        runs[by_signal] = run(line, {}, {}, [by_signal] {
            if (by_signal)
                fake::stop_at(stop_ms);
            else
                fake::key_at(stop_ms, 27);
        });
        for (const std::string& path : fake::fs_paths()) files[by_signal][path] = *fake::fs_get(path);
        errors[by_signal] = fake::errors();
        EXPECT_LT(fake::now_ms(), stop_ms + 60 * 1000);
    }
    EXPECT_EQ(errors[0], "boxget: the run was abandoned with Escape\n");
    EXPECT_EQ(errors[1], "boxget: the run was abandoned: a stop signal (SIGTERM or SIGHUP) came\n");
    const whole_run& r = runs[1];
    EXPECT_EQ(r.status, 5) << r.console;
    EXPECT_EQ(r.sent, runs[0].sent);
    EXPECT_EQ(r.console, runs[0].console);
    EXPECT_EQ(files[1], files[0]);

    std::string after_read = r.sent.substr(position(r.sent, "V 1202\r"));
    EXPECT_FALSE(contains(after_read, "B\r"));
    EXPECT_TRUE(contains(after_read, "\x03"));
    EXPECT_TRUE(contains(after_read, "D\r"));
    EXPECT_TRUE(contains(files[1]["BOXGET.PND"], "1202 ")) << files[1]["BOXGET.PND"];
    EXPECT_TRUE(fake::fs_exists("BOXGET.CTL"));
    EXPECT_TRUE(contains(r.console, byte_count(0)));
}

// While the TNC is set up the probe passes over Escape; a stop ends the run
// there at once, before anything is connected, with no text and no state.
TEST_F(RunDriver, StopSignalWhileTheTncIsSilentEndsTheRunBeforeConnecting) {
    sim::Line line(demo_bbs(sim::Fault::TncSilent));
    whole_run r = run(line, {}, {}, [] { fake::stop_at(20 * 1000); });

    EXPECT_EQ(r.status, 5);
    EXPECT_LT(fake::now_ms(), 25 * 1000u);
    EXPECT_FALSE(contains(r.sent, "C N0BBS\r"));
    EXPECT_FALSE(contains(r.console, shown(TXT_TIMEOUT)));
    EXPECT_EQ(fake::errors(), "boxget: the run was abandoned: a stop signal (SIGTERM or SIGHUP) came\n");
    EXPECT_FALSE(fake::fs_exists("BOXGET.CTL"));
}

}  // namespace

namespace {

// One run per state: a run whose state another run holds ends at once with
// status 1 and a line on standard error; it sends nothing and no file
// changes.  The lock is taken for every run, beside the control file.
TEST_F(RunDriver, StateHeldByAnotherRunEndsTheRunTouchingNothing) {
    struct lock_case {
        const char* name;
        void (*arrange)();
        std::string error;
    };
    const lock_case cases[] = {
        {"held", [] { fake::lock_held_elsewhere("BOXGET.CTL.lock"); },
         "boxget: BOXGET.CTL is in use by another run of boxget\n"},
        {"cannot be made", [] { fake::lock_fails("BOXGET.CTL.lock"); }, "boxget: BOXGET.CTL.lock: Permission denied\n"},
    };
    for (const lock_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        fake::fs_put("BOXGET.CTL", "an earlier run's record");
        fake::fs_put("BOXGET.PND", "1201 B$ ...\r\n");
        fake::fs_put("BOXGET.CNF", config_text({}));
        std::vector<std::string> before = fake::fs_paths();
        sim::Line line(demo_bbs());
        whole_run r = run_boxget(line, {}, c.arrange);

        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(fake::errors(), c.error);
        EXPECT_EQ(r.sent, "");
        EXPECT_EQ(fake::fs_paths(), before);
        EXPECT_EQ(fake::fs_get("BOXGET.CTL"), "an earlier run's record");
        EXPECT_FALSE(contains(r.console, "Have_a_nice_day"));
    }

    fake::reset();
    sim::Line line(demo_bbs());
    ASSERT_EQ(run(line).status, 0);
    // The state's lock for the run; the MBX file's for each record, let go again.
    std::vector<std::string> locks = fake::locks_taken();
    ASSERT_GT(locks.size(), 1u);
    EXPECT_EQ(locks.front(), "BOXGET.CTL.lock");
    for (size_t i = 1; i < locks.size(); ++i) EXPECT_EQ(locks[i], "MAIL.MBX");
    EXPECT_FALSE(fake::lock_held("MAIL.MBX"));
}

}  // namespace

namespace {

// The whole run is bounded by wall-clock time (BOXGET_RUN_LIMIT seconds,
// 3600 when it is not set): the phase under way ends as at a time-out, the
// link is taken down with goodbye and the state saved.
TEST_F(RunDriver, RunLimitEndsAStalledRunAsATimeOut) {
    struct limit_case {
        const char* value;  // nullptr: not set
        uint64_t ends_after_s, ends_before_s;
        std::string error;
    };
    // Standard error says which bound ended what was awaited.
    const std::string awaited =
        " while awaiting message 1202 up to the BBS prompt \"*BBS>\" of fixed line 1; nothing "
        "came after the last line\n";
    const std::string phase_bound = "boxget: nothing ended a line within 600 s" + awaited;
    const limit_case cases[] = {
        {"100", 100, 140, "boxget: the run's time limit (BOXGET_RUN_LIMIT) passed" + awaited},
        {nullptr, 600, 640, phase_bound},  // the message's own time-out comes first
        {"0", 600, 640, phase_bound},      // no bound
        {"10 minutes", 600, 640,
         "boxget: BOXGET_RUN_LIMIT=\"10 minutes\" is no number of seconds; the run is limited to 3600\n" + phase_bound},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "not set");
        fake::reset();
        sim::Line line(demo_bbs(sim::Fault::MessageStalls));
        whole_run r = run(line, {}, {}, [&c] {
            if (c.value) fake::set_environment("BOXGET_RUN_LIMIT", c.value);
        });
        EXPECT_EQ(r.status, 5);
        std::string stalled = r.sent.substr(position(r.sent, "V 1202\r"));
        EXPECT_TRUE(contains(stalled, "B\r"));
        EXPECT_TRUE(contains(r.console, "\n\n" + shown(TXT_TIMEOUT) + "\n"));
        EXPECT_TRUE(contains(fake::fs_get("BOXGET.PND").value_or(""), "1202 "));
        EXPECT_EQ(fake::errors(), c.error);
        EXPECT_GE(fake::now_ms(), c.ends_after_s * 1000);
        EXPECT_LE(fake::now_ms(), c.ends_before_s * 1000);
    }
}

// Messages that each come in under the receive time-out, but so slowly
// that the run would go on for hours: the default bound ends the reading
// after an hour, with the messages not yet read left for the next run.
TEST_F(RunDriver, SlowBbsIsEndedByTheDefaultRunLimit) {
    sim::Config cfg = demo_bbs();
    cfg.chars_per_second = 6;  // a message of about 3 kB in under 10 minutes
    for (auto& m : cfg.messages) m.body.insert(m.body.end(), 45, std::string(70, 'x'));
    sim::Line line(cfg);
    settings everything;
    everything.rules = "E N0CALL * *\r\nR * * *\r\n";
    whole_run r = run(line, everything);

    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(contains(r.console, "\n\n" + shown(TXT_TIMEOUT) + "\n"));
    EXPECT_GE(fake::now_ms(), 3600u * 1000);
    // Taking the link down then waits for the TNC's answer behind the rest
    // of the message on the slow line, within the probe's own bound.
    EXPECT_LE(fake::now_ms(), (3600u + 600 + 60) * 1000);
    EXPECT_GE(line.read_numbers().size(), 4u);
    EXPECT_LT(line.read_numbers().size(), 9u);
    EXPECT_FALSE(fake::fs_get("BOXGET.PND").value_or("").empty());
}

}  // namespace

namespace {

// Beside the code's text, standard error names the file that failed and
// why, for every file of a run; a fault the run survives is said at once.
TEST_F(RunDriver, EveryFileThatFailsIsNamedWithTheReason) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        fake::op call;
        const char* path;
        const char* before;  // a file that is there before the run ("": the state of a run before)
        int status;
        const char* line;
    } cases[] = {
        {"MBX file opened",
         {},
         fake::op::append,
         "MAIL.MBX",
         nullptr,
         5,
         "MAIL.MBX: cannot open the MBX file: Input/output error"},
        {"MBX file written",
         {},
         fake::op::write,
         "MAIL.MBX",
         nullptr,
         5,
         "MAIL.MBX: cannot write the MBX file: Input/output error"},
        {"message file",
         {"-Xn"},
         fake::op::create,
         "MAIL/1202.new",
         nullptr,
         5,
         "MAIL/1202.new: cannot make the message file: Input/output error"},
        {"Maildir",
         {"-Xm"},
         fake::op::make_dir,
         "MAIL",
         nullptr,
         5,
         "MAIL: cannot make the Maildir: Input/output error"},
        {"Maildir's new/",
         {"-Xm"},
         fake::op::make_dir,
         "MAIL/new",
         nullptr,
         5,
         "MAIL/new: cannot make the Maildir's directory: Input/output error"},
        {"temporary file",
         {},
         fake::op::create,
         "BOXGET.TMP",
         nullptr,
         5,
         "BOXGET.TMP: cannot make the temporary file: Input/output error"},
        {"capture file",
         {"-A"},
         fake::op::append,
         "CAPTURE.TXT",
         nullptr,
         5,
         "CAPTURE.TXT: cannot open the capture file: Input/output error"},
        {"message-list file",
         {},
         fake::op::append,
         "MSGLIST.TXT",
         nullptr,
         5,
         "MSGLIST.TXT: cannot open the message-list file: Input/output error"},
        {"control file read",
         {},
         fake::op::open_read,
         "BOXGET.CTL",
         "BOXGET.CTL",
         5,
         "BOXGET.CTL: cannot open the control file: Input/output error"},
        {"control file written",
         {},
         fake::op::create,
         "BOXGET.CTL.new",
         nullptr,
         5,
         "BOXGET.CTL.new: cannot make the control file: Input/output error"},
        {"unprocessed list read",
         {},
         fake::op::open_read,
         "BOXGET.PND",
         "",
         5,
         "BOXGET.PND: cannot open the unprocessed-list file: Input/output error"},
        {"unprocessed list written",
         {},
         fake::op::create,
         "BOXGET.PND.new",
         nullptr,
         5,
         "BOXGET.PND.new: cannot make the unprocessed-list file: Input/output error"},
        {"record of what was stored read",
         {},
         fake::op::open_read,
         "BOXGET.CTL.stored",
         "BOXGET.CTL.stored",
         5,
         "BOXGET.CTL.stored: cannot open the record of what was stored: Input/output error"},
        {"record of what was stored written",
         {},
         fake::op::create,
         "BOXGET.CTL.stored.new",
         nullptr,
         0,
         "BOXGET.CTL.stored.new: cannot make the record of what was stored: Input/output error; a message stored "
         "now may be stored a second time by a later run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        sim::Line line(demo_bbs());
        if (c.before != nullptr && c.before[0] == '\0') {
            ASSERT_EQ(run(line).status, 0);
        } else if (c.before != nullptr) {
            fake::fs_put(c.before, "");
        }
        fake::op call = c.call;
        std::string path = c.path;
        whole_run r = run(line, {}, c.args, [call, path] { fake::fail_call(1, call, path); });
        EXPECT_EQ(r.status, c.status) << r.console;
        EXPECT_EQ(fake::armed_faults(), 0);
        std::string line_wanted = std::string("boxget: ") + c.line + "\n";
        EXPECT_EQ(fake::errors(), line_wanted);
    }
}

}  // namespace
