// Whole runs against the simulated TNC and BBS: the order of the download
// passes, the read and size limits, Escape and a lost link in a message,
// the file options, store failures that must leave the line for the next
// run, and the "KM" step after own mail.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "fetch/download.h"
#include "config/cmdline.h"
#include "config/config.h"
#include "run/run.h"
#include "program_fixture.h"
#include "sim.h"
#include "sim_link.h"

namespace {

struct run_settings {
    uint16_t options = 0x13;  // the options at start: D, L, X
    int read_limit = 0;
    int size_kb = 0;
    std::string read_cmd = "NO";
    std::string rules = "E N0CALL * *\nR ALL * *\nR SALE * *\n";
};

std::string config_text(const run_settings& s) {
    return "C N0BBS\n(#) N0BBS BBS>\n50\n" + std::to_string(s.read_limit) + "\n" + std::to_string(s.size_kb) +
           "\nMail\nboxget.ctl\nboxget.pnd\nmsglist.txt\nmail.mbx\nboxget.tmp\nunmatch.txt\ncapture.txt\n" +
           s.read_cmd + "\n/\n*\n" + s.rules;
}

sim::Message message(uint32_t number, char type, const char* to, const char* from, std::vector<std::string> body,
                     char status = 'N') {
    sim::Message m;
    m.number = number;
    m.type = type;
    m.status = status;
    m.to = to;
    m.at = type == 'P' ? "N0BBS" : "WW";
    m.from = from;
    m.date = "0103050800";
    m.subject = "Subject of " + std::to_string(number);
    m.body = std::move(body);
    return m;
}

sim::Message bulletin(uint32_t number, std::vector<std::string> body = {"Bulletin text."}) {
    return message(number, 'B', "ALL", "W1AW", std::move(body));
}

sim::Message own_mail(uint32_t number, char status = 'N') {
    return message(number, 'P', "N0CALL", "N0XYZ", {"Hi,", "see you.", "73"}, status);
}

// One run of the program against `line`; the files of the fake survive
// from run to run, everything else starts afresh.
class FetchRun : public ::testing::Test {
protected:
    struct file_fault {
        int nth = 0;  // 0: none
        fake::op which = fake::op::any;
        std::string path;
    };
    std::map<std::string, std::string> files;
    file_fault fault;  // armed for the next run

    result_code run(sim::Line& line, const run_settings& settings, uint64_t escape_at_ms = 0) {
        reset_program();
        for (const auto& [path, data] : files) fake::fs_put(path, data);
        if (fault.nth) fake::fail_call(fault.nth, fault.which, fault.path);
        fake::fs_put("BOXGET.CNF", config_text(settings));
        EXPECT_EQ(load_config(), RC_OK);
        cmdline.option_flags = settings.options;
        attach_sim(line);
        if (escape_at_ms) fake::key_at(escape_at_ms, 27);
        result_code code = exe_autm();
        files.clear();
        for (const std::string& path : fake::fs_paths()) files[path] = *fake::fs_get(path);
        EXPECT_EQ(fake::open_files(), 0);
        return code;
    }

    std::string file(const std::string& path) { return files.count(path) ? files[path] : "(none)"; }

    // A run that is killed at the nth file call on `path` (the process ends
    // there; its files stay as they were left).  False when it was not.
    bool run_killed(sim::Line& line, int nth, fake::op which, const std::string& path) {
        reset_program();
        for (const auto& [p, data] : files) fake::fs_put(p, data);
        fake::fs_put("BOXGET.CNF", config_text({}));
        EXPECT_EQ(load_config(), RC_OK);
        fake::crash_call(nth, which, path);
        attach_sim(line);
        bool killed = false;
        try {
            exe_autm();
        } catch (const fake::crash&) {
            killed = true;
        }
        files.clear();
        for (const std::string& p : fake::fs_paths()) files[p] = *fake::fs_get(p);
        return killed;
    }

    int count_of(const std::string& path, const std::string& text) {
        std::string data = file(path);
        int n = 0;
        for (size_t at = data.find(text); at != std::string::npos; at = data.find(text, at + 1)) ++n;
        return n;
    }

    // The message numbers at the start of the lines of the unprocessed list.
    std::vector<int> pending_numbers() {
        std::vector<int> numbers;
        std::string text = file("boxget.pnd");
        for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
            numbers.push_back(std::stoi(text.substr(at)));
            if (text.find('\n', at) == std::string::npos) break;
        }
        return numbers;
    }

    // The number of "/ex" trailers, that is of whole records, in the MBX file.
    int mbx_records() {
        std::string mbx = file("mail.mbx");
        int n = 0;
        for (size_t at = mbx.find("/ex\r\n"); at != std::string::npos; at = mbx.find("/ex\r\n", at + 1)) ++n;
        return n;
    }
};

sim::Config bbs(std::vector<sim::Message> messages) {
    sim::Config cfg;
    cfg.messages = std::move(messages);
    return cfg;
}

TEST_F(FetchRun, PriorityFirstAndLeftOverBeforeNew) {
    sim::Line first(bbs({own_mail(101), own_mail(102), bulletin(103)}));
    EXPECT_EQ(run(first, {.read_limit = 1}), RC_OK);
    EXPECT_EQ(first.read_numbers(), (std::vector<uint32_t>{101}));
    EXPECT_EQ(pending_numbers(), (std::vector<int>{102, 103}));

    std::vector<sim::Message> store = first.messages();
    store.push_back(bulletin(104));
    store.push_back(own_mail(105));
    sim::Line second(bbs(store));
    EXPECT_EQ(run(second, {}), RC_OK);
    // E over the left-over lines, E over the new ones, then R in the same order.
    EXPECT_EQ(second.read_numbers(), (std::vector<uint32_t>{102, 105, 103, 104}));
    EXPECT_EQ(mbx_records(), 5);
    EXPECT_EQ(file("boxget.pnd"), "");
}

TEST_F(FetchRun, ReadLimitStopsBetweenMessages) {
    sim::Line line(bbs({bulletin(201), bulletin(202), bulletin(203), bulletin(204), bulletin(205)}));
    EXPECT_EQ(run(line, {.read_limit = 3}), RC_OK);
    EXPECT_EQ(line.read_numbers(), (std::vector<uint32_t>{201, 202, 203}));
    EXPECT_EQ(mbx_records(), 3);
    EXPECT_EQ(pending_numbers(), (std::vector<int>{204, 205}));
}

TEST_F(FetchRun, SizeLimitKeepsTheMessageThatReachesIt) {
    const std::vector<std::string> body(12, std::string(60, 'z'));  // 12 lines of 62 bytes stored
    sim::Line line(bbs({bulletin(301, body), bulletin(302, body), bulletin(303, body)}));
    EXPECT_EQ(run(line, {.size_kb = 1}), RC_SIZE_LIMIT);
    EXPECT_EQ(line.read_numbers(), (std::vector<uint32_t>{301, 302}));
    EXPECT_EQ(totals.total_bytes, 2 * 12 * 62);
    EXPECT_EQ(mbx_records(), 2);
    EXPECT_EQ(pending_numbers(), (std::vector<int>{303}));
}

// The BBS stops in the middle of own message 402 (pass 2); Escape ends the
// run there: the R passes never run, and 402 is read again next time.
TEST_F(FetchRun, EscapeInAMessageEndsAllPasses) {
    sim::Config cfg = bbs({own_mail(401), own_mail(402), bulletin(403)});
    cfg.fault = sim::Fault::MessageStalls;
    cfg.fault_message = 402;
    sim::Line line(cfg);
    EXPECT_EQ(run(line, {}, 300 * 1000), RC_ESCAPE);
    EXPECT_EQ(line.read_numbers(), (std::vector<uint32_t>{401, 402}));
    EXPECT_EQ(mbx_records(), 1);
    EXPECT_EQ(pending_numbers(), (std::vector<int>{402, 403}));
    EXPECT_TRUE(line.killed().empty());
}

TEST_F(FetchRun, LinkLostInAMessageStoresNothingOfIt) {
    sim::Config cfg = bbs({bulletin(501), bulletin(502, {"one", "two", "three", "four"}), bulletin(503)});
    cfg.fault = sim::Fault::LinkLostInMessage;
    cfg.fault_message = 502;
    sim::Line line(cfg);
    EXPECT_EQ(run(line, {.options = 0x13 | OPT_A}), RC_ESCAPE);
    EXPECT_EQ(mbx_records(), 1);
    EXPECT_EQ(file("mail.mbx").find("two"), std::string::npos);
    EXPECT_EQ(pending_numbers(), (std::vector<int>{502, 503}));
    // The capture keeps what came, closed by the abort trailer.
    std::string capture = file("capture.txt");
    EXPECT_NE(capture.find("one\r\n"), std::string::npos);
    EXPECT_EQ(capture.substr(capture.size() - 7), "\r\n/ex\r\n");
}

struct option_case {
    const char* name;
    uint16_t options;
    std::vector<std::string> present, absent;
    int32_t bytes;  // -1: as many as the message files hold, and 1 for the cut line
};

TEST_F(FetchRun, FileOptions) {
    const std::string long_line(100, 'L');
    const int32_t bodies = 7 + (81 + 22) + 2 + 6;
    const std::vector<option_case> cases = {
        {"X off: one file per message", OPT_D | OPT_L, {"Mail/601", "Mail/40000"}, {"mail.mbx", "capture.txt"}, -1},
        {"N: nothing stored", OPT_D | OPT_L | OPT_X | OPT_N, {}, {"mail.mbx", "Mail/601", "boxget.tmp"}, 0},
        {"N and A: the capture alone", OPT_L | OPT_N | OPT_A, {"capture.txt"}, {"mail.mbx", "Mail/601"}, 0},
        {"U: unmatched lines", OPT_L | OPT_X | OPT_U, {"mail.mbx", "unmatch.txt"}, {"Mail/601"}, bodies},
    };
    for (const option_case& c : cases) {
        SCOPED_TRACE(c.name);
        files.clear();
        sim::Line line(bbs({bulletin(601, {"first", long_line, ""}), message(602, 'B', "LINUX", "DL2XYZ", {"x"}),
                            bulletin(40000, {"last"})}));
        EXPECT_EQ(run(line, {.options = c.options}), RC_OK);
        EXPECT_EQ(line.read_numbers(), (std::vector<uint32_t>{601, 40000}));
        for (const std::string& path : c.present) EXPECT_TRUE(files.count(path)) << path;
        for (const std::string& path : c.absent) EXPECT_FALSE(files.count(path)) << path;
        EXPECT_EQ(file("boxget.pnd"), "");
        int32_t files_bytes = static_cast<int32_t>(file("Mail/601").size() + file("Mail/40000").size()) + 1;
        EXPECT_EQ(totals.total_bytes, c.bytes < 0 ? files_bytes : c.bytes);
    }
    // The last run (U) put the line no rule selected into the unmatched list.
    EXPECT_EQ(file("unmatch.txt").substr(0, 4), "602 ");
    EXPECT_EQ(file("unmatch.txt").find("601 "), std::string::npos);
}

TEST_F(FetchRun, MessageFilesHoldTheLinesWithCrLf) {
    sim::Line line(bbs({bulletin(601, {"first", std::string(100, 'L'), ""}), bulletin(40000, {"last"})}));
    EXPECT_EQ(run(line, {.options = OPT_L}), RC_OK);
    EXPECT_EQ(file("Mail/601"),
              "To:ALL @WW From:W1AW Date:05-Mar-01 08:00\r\nBid   : 601_N0BBS\r\n"
              "Type  : B  Status : N\r\nSubject : Subject of 601\r\nfirst\r\n" +
                  std::string(100, 'L') + "\r\n\r\n");
    EXPECT_EQ(file("Mail/40000").substr(file("Mail/40000").size() - 6), "last\r\n");
    EXPECT_NE(line.received().find("R 40000\r"), std::string::npos);
}

// A line left from the last run whose message is gone by now: the BBS's
// error text is the message, and the line counts as read.
TEST_F(FetchRun, ErrorReplyIsStoredAsTheMessage) {
    sim::Line first(bbs({bulletin(701), bulletin(702)}));
    EXPECT_EQ(run(first, {.options = OPT_L, .read_limit = 1}), RC_OK);
    EXPECT_EQ(pending_numbers(), (std::vector<int>{702}));

    sim::Line second(bbs({bulletin(701), bulletin(703)}));
    EXPECT_EQ(run(second, {.options = OPT_L}), RC_OK);
    EXPECT_EQ(second.read_numbers(), (std::vector<uint32_t>{703}));
    EXPECT_EQ(file("Mail/702"), "*** Error : Message #702 does not exist.\r\n");
    EXPECT_EQ(file("boxget.pnd"), "");
}

struct store_failure_case {
    const char* name;
    uint16_t options;
    int nth;
    fake::op which;
    const char* path;
};

// A store that fails (a full disk cuts the MBX append short) ends the run
// with 20; the MBX file holds whole records only, and the message's line is
// read again by the next run.
TEST_F(FetchRun, StoreFailureLeavesTheLineForTheNextRun) {
    const std::vector<store_failure_case> cases = {
        {"MBX file full", 0x13, 2, fake::op::write, "mail.mbx"},
        {"MBX file not opened", 0x13, 2, fake::op::append, "mail.mbx"},
        {"message file not created", OPT_L, 1, fake::op::create, "Mail/802.new"},
    };
    for (const store_failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        files.clear();
        sim::Line first(bbs({bulletin(801), bulletin(802), bulletin(803)}));
        fault = {c.nth, c.which, c.path};
        EXPECT_EQ(run(first, {.options = c.options}), RC_MBX_OPEN);
        EXPECT_EQ(pending_numbers(), (std::vector<int>{802, 803}));
        if (c.options & OPT_X) {
            EXPECT_EQ(mbx_records(), 1);
            EXPECT_EQ(file("mail.mbx").substr(file("mail.mbx").size() - 5), "/ex\r\n");
        }
        fault = {};
        sim::Line second(bbs({bulletin(801), bulletin(802), bulletin(803)}));
        EXPECT_EQ(run(second, {.options = c.options}), RC_OK);
        EXPECT_EQ(second.read_numbers(), (std::vector<uint32_t>{802, 803}));
        if (c.options & OPT_X) {
            EXPECT_EQ(mbx_records(), 3);
        }
    }
}

TEST_F(FetchRun, OwnMailIsKilledOnceStored) {
    sim::Line line(bbs({own_mail(901), bulletin(902), own_mail(903, 'Y'), own_mail(904)}));
    EXPECT_EQ(run(line, {}), RC_OK);
    // 903 was sent before (status Y) but never stored: it is read again.
    EXPECT_EQ(line.read_numbers(), (std::vector<uint32_t>{901, 903, 904, 902}));
    EXPECT_NE(line.received().find("KM\r"), std::string::npos);
    EXPECT_EQ(line.killed(), (std::vector<uint32_t>{901, 903, 904}));
}

// A run killed after the BBS sent own mail (and marked it read) and before
// it was stored: the next run reads it again instead of leaving it to KM.
TEST_F(FetchRun, OwnMailSentButNotStoredBeforeAKillIsReadAgain) {
    sim::Line first(bbs({own_mail(901), bulletin(902)}));
    ASSERT_TRUE(run_killed(first, 1, fake::op::append, "mail.mbx"));
    ASSERT_EQ(first.read_numbers(), (std::vector<uint32_t>{901}));
    EXPECT_TRUE(first.killed().empty());

    sim::Line second(bbs(first.messages()));
    EXPECT_EQ(run(second, {}), RC_OK);
    EXPECT_EQ(second.read_numbers(), (std::vector<uint32_t>{901, 902}));
    EXPECT_EQ(count_of("mail.mbx", "Hi,\r\nsee you.\r\n73\r\n"), 1);
    EXPECT_EQ(second.killed(), (std::vector<uint32_t>{901}));
}

// A bulletin quoting a TNC log ends the run that meets it; the next run
// reads it whole, its quoted line included, and goes on with the rest.
TEST_F(FetchRun, MessageQuotingADisconnectionBlocksOnlyOneRun) {
    sim::Config cfg =
        bbs({bulletin(801), bulletin(802, {"TNC log:", "*** DISCONNECTED from N0BBS", "end of log"}), bulletin(803)});
    sim::Line first(cfg);
    EXPECT_EQ(run(first, {}), RC_ESCAPE);
    EXPECT_EQ(first.read_numbers(), (std::vector<uint32_t>{801, 802}));
    EXPECT_EQ(mbx_records(), 1);

    sim::Line second(bbs(first.messages()));
    EXPECT_EQ(run(second, {}), RC_OK);
    EXPECT_EQ(second.read_numbers(), (std::vector<uint32_t>{802, 803}));
    EXPECT_EQ(mbx_records(), 3);
    EXPECT_EQ(count_of("mail.mbx", "TNC log:\r\n*** DISCONNECTED from N0BBS\r\nend of log\r\n"), 1);

    sim::Line third(bbs(second.messages()));
    EXPECT_EQ(run(third, {}), RC_OK);
    EXPECT_TRUE(third.read_numbers().empty());
}

struct kill_case {
    const char* name;
    int nth;
    fake::op which;
    const char* path;
    std::vector<uint32_t> first_killed;  // by the killed run's KM
    std::vector<uint32_t> second_killed;
};

// A run killed after it stored messages: the next run lists them again (no
// state was saved); own mail listed as read and held in the record of what
// was stored is not read again and counts for KM, and a message read again
// is not stored a second time.
TEST_F(FetchRun, MessagesStoredBeforeAKillAreNotStoredTwice) {
    const std::vector<kill_case> cases = {
        {"killed before the second message", 2, fake::op::create, "boxget.tmp", {}, {901}},
        {"killed while saving the state", 1, fake::op::create, "boxget.pnd.new", {901}, {}},
    };
    for (const kill_case& c : cases) {
        SCOPED_TRACE(c.name);
        files.clear();
        sim::Line first(bbs({own_mail(901), bulletin(902)}));
        ASSERT_TRUE(run_killed(first, c.nth, c.which, c.path));
        EXPECT_EQ(first.killed(), c.first_killed);
        EXPECT_FALSE(files.count("boxget.ctl"));

        sim::Line second(bbs(first.messages()));
        EXPECT_EQ(run(second, {}), RC_OK);
        EXPECT_EQ(second.read_numbers(), (std::vector<uint32_t>{902}));
        EXPECT_EQ(mbx_records(), 2);
        EXPECT_EQ(count_of("mail.mbx", "Bulletin text.\r\n"), 1);
        EXPECT_EQ(second.killed(), c.second_killed);
    }
}

TEST_F(FetchRun, NoKillWithOptionMOrWithoutOwnMail) {
    sim::Line with_m(bbs({own_mail(911), bulletin(912)}));
    EXPECT_EQ(run(with_m, {.options = 0x13 | OPT_M}), RC_OK);
    EXPECT_EQ(with_m.read_numbers().size(), 2u);
    EXPECT_EQ(with_m.received().find("KM"), std::string::npos);

    sim::Line bulletins_only(bbs({bulletin(921), bulletin(922)}));
    EXPECT_EQ(run(bulletins_only, {}), RC_OK);
    EXPECT_EQ(bulletins_only.received().find("KM"), std::string::npos);
}

TEST_F(FetchRun, OwnMailNotStoredIsNotKilled) {
    sim::Line failing(bbs({own_mail(931), bulletin(932)}));
    fault = {1, fake::op::write, "mail.mbx"};
    EXPECT_EQ(run(failing, {}), RC_MBX_OPEN);
    EXPECT_EQ(failing.received().find("KM"), std::string::npos);
    EXPECT_TRUE(failing.killed().empty());

    fault = {};
    sim::Line unstored(bbs({own_mail(941)}));
    EXPECT_EQ(run(unstored, {.options = 0x13 | OPT_N}), RC_OK);
    EXPECT_EQ(unstored.read_numbers().size(), 1u);
    EXPECT_EQ(unstored.received().find("KM"), std::string::npos);
}

}  // namespace

namespace {

// The BBS answers a read of own mail with words of its own ("Sorry, message
// N is being forwarded, try again later."): nothing is stored for it, its
// line stays open, no KM goes out, the other messages are read, and the run
// is a failure that says why; the next run reads the message.
TEST_F(FetchRun, ReadRefusedInWordsNotKnownLeavesTheLineOpen) {
    sim::Config refusing = bbs({own_mail(901), bulletin(902)});
    refusing.fault = sim::Fault::ReadRefused;
    refusing.fault_message = 901;
    sim::Line first(refusing);
    EXPECT_EQ(run(first, {}), RC_READ_REFUSED);
    EXPECT_EQ(first.read_numbers(), (std::vector<uint32_t>{901, 902}));
    EXPECT_EQ(first.received().find("KM"), std::string::npos);
    EXPECT_EQ(mbx_records(), 1);
    EXPECT_NE(file("mail.mbx").find("Bulletin text."), std::string::npos);
    EXPECT_EQ(file("mail.mbx").find("Sorry"), std::string::npos);
    EXPECT_EQ(pending_numbers(), (std::vector<int>{901}));
    EXPECT_NE(fake::errors().find("boxget: message 901 not read: the BBS answered \"Sorry, message 901 is being "
                                  "forwarded, try again later.\"\n"),
              std::string::npos)
        << fake::errors();

    sim::Line second(bbs({own_mail(901), bulletin(902)}));
    EXPECT_EQ(run(second, {}), RC_OK);
    EXPECT_EQ(second.read_numbers(), (std::vector<uint32_t>{901}));
    EXPECT_EQ(second.killed(), (std::vector<uint32_t>{901}));
    EXPECT_EQ(mbx_records(), 2);
}

}  // namespace
