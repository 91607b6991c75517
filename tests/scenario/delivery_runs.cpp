// Whole runs that deliver into a Maildir (-Xm) or through a delivery
// command (-Xp) against the simulated BBS, in virtual time: what is
// delivered, what a command that fails leaves for the next run, and "KM".
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "fake_platform.h"
#include "sim.h"
#include "whole_run.h"
#include "shown.h"

namespace {

// Each test stores this configuration, runs the program against a simulated line, then checks the
// fake file system, the recorded command calls, the console and the bytes sent. 20 is the list
// count and the two zeros leave the read and size limits off. The last two rows select the
// messages and set their order: own mail (1202, 1207, 1210, 1212) before the messages to ALL
// (1201, 1209). A later run in the same test finds the files of the earlier one and gets its BBS
// messages from first.messages().
const char kConfig[] =
    "C N0BBS\r\n*BBS>\r\n20\r\n0\r\n0\r\nMAIL\r\nBOXGET.CTL\r\nBOXGET.PND\r\nMSGLIST.TXT\r\nMAIL.MBX\r\n"
    "BOXGET.TMP\r\nUNMATCH.TXT\r\nCAPTURE.TXT\r\nYES\r\n/\r\n*\r\nE N0CALL * *\r\nR ALL * *\r\n";

sim::Config demo_bbs() {
    bool found = false;
    return sim::preset("demo", &found);
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// Gives the value of the first "name: value" line, or "" when there is none, so a missing field
// and an empty one look alike. The name goes into the pattern as it is and must hold no regex
// metacharacters. Group 1 is only the line start; the value is group 2.
std::string field(const std::string& mail, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(mail, m, std::regex("(^|\n)" + name + ": ([^\n]*)\n"))) return "";
    return m[2];
}

// The mails in MAIL/new/ by their X-BBS-Number.
std::map<unsigned, std::string> maildir_mails() {
    std::map<unsigned, std::string> mails;
    for (const std::string& path : fake::fs_paths())
        if (path.rfind("MAIL/new/", 0) == 0) {
            std::string mail = *fake::fs_get(path);
            // The number is the key, so the map's size counts distinct messages. A mail without
            // X-BBS-Number makes stoul throw, which fails the test.
            mails[static_cast<unsigned>(std::stoul(field(mail, "X-BBS-Number")))] = mail;
        }
    return mails;
}

// An unset variable gives "<unset>", which keeps it apart from one set to an empty value. The "="
// in the comparison stops BOXGET_MESSAGE from matching BOXGET_MESSAGE_ID.
std::string env_value(const fake::command_call& call, const std::string& name) {
    for (const std::string& e : call.env)
        if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
    return "<unset>";
}

unsigned number_of(const fake::command_call& call) {
    return static_cast<unsigned>(std::stoul(env_value(call, "BOXGET_NUMBER")));
}

class DeliveryRuns : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake platform's files outlive a run, so they are cleared before each test; tests
        // that loop over cases must repeat both steps themselves.
        fake::reset();
        fake::fs_put("BOXGET.CNF", kConfig);
    }
};

TEST_F(DeliveryRuns, MaildirGetsEverySelectedMessageAsAMail) {
    sim::Line line(demo_bbs());
    whole_run r = run_boxget(line, {"-Xm"});
    ASSERT_EQ(r.status, 0) << r.console;
    // All six are read in rule order, not number order: 1201 comes after 1212 because its row
    // stands second.
    std::vector<uint32_t> read{1202, 1207, 1210, 1212, 1201, 1209};
    EXPECT_EQ(line.read_numbers(), read);
    std::map<unsigned, std::string> mails = maildir_mails();
    ASSERT_EQ(mails.size(), 6u);
    std::set<std::string> ids;
    for (auto& [number, mail] : mails) {
        EXPECT_EQ(mail.find("\r"), std::string::npos) << mail;  // LF line ends
        EXPECT_NE(field(mail, "From"), "");
        EXPECT_EQ(field(mail, "X-BBS"), "N0BBS");
        ids.insert(field(mail, "Message-ID"));
    }
    // The set drops duplicates, so six entries mean that no two mails share a Message-ID.
    EXPECT_EQ(ids.size(), 6u);
    EXPECT_FALSE(fake::fs_exists("MAIL.MBX"));
    for (const std::string& path : fake::fs_paths()) EXPECT_NE(path.rfind("MAIL/tmp/", 0), 0u) << path;
    EXPECT_TRUE(contains(r.sent, "KM\r"));
}

// Without its control file the next run lists everything again and reads
// what the BBS still has; the record of what was stored (its file stays)
// lets nothing into the Maildir or to the command a second time.
TEST_F(DeliveryRuns, SecondCollectionWithoutTheControlFileDeliversNothingTwice) {
    for (const char* way : {"-Xm", "-Xp"}) {
        fake::reset();
        fake::fs_put("BOXGET.CNF", kConfig);
        std::vector<unsigned> delivered;
        // Handed to run_boxget rather than called here, because the environment and the command
        // must be set on the platform as the run prepares it. Both runs append to the same vector,
        // so a second delivery would show in the total.
        auto prepare = [&delivered] {
            fake::set_env("BOXGET_MDA", "deliver");
            fake::set_command([&delivered](const fake::command_call& call) -> plat_command_result {
                delivered.push_back(number_of(call));
                return {PLAT_EXITED, 0};
            });
        };
        sim::Line first(demo_bbs());
        ASSERT_EQ(run_boxget(first, {way}, prepare).status, 0) << way;
        // Only one of the two terms grows for a given way, so the sum serves both: six mails in
        // new/ for -Xm, six command calls for -Xp.
        size_t mails = maildir_mails().size() + delivered.size();
        EXPECT_EQ(mails, 6u) << way;
        // Only these two go. BOXGET.CTL.stored must stay, since it is what recognises the messages
        // that are read again.
        fake::fs_erase("BOXGET.CTL");
        fake::fs_erase("BOXGET.PND");

        sim::Config again = demo_bbs();
        again.messages = first.messages();
        sim::Line second(again);
        whole_run r = run_boxget(second, {way}, prepare);
        ASSERT_EQ(r.status, 0) << r.console;
        // With no control file there is no last number to list from, so the run asks for the
        // newest 20.
        EXPECT_TRUE(contains(r.sent, "LL 20\r")) << way;
        EXPECT_FALSE(second.read_numbers().empty()) << way;  // the bulletins are read again
        EXPECT_EQ(maildir_mails().size() + delivered.size(), mails) << way;
        EXPECT_TRUE(contains(r.console, shown(TXT_ALREADY_STORED, 1201ul))) << way;
    }
}

// A run killed after a mail reached new/ and before the record of what was
// stored took it leaves the mail without its entry: the mark in the mail's
// file name keeps it from being delivered again, also once a reader has
// moved it to cur/ and flagged it.
TEST_F(DeliveryRuns, MaildirHoldsWhatTheRecordMissed) {
    sim::Line first(demo_bbs());
    ASSERT_EQ(run_boxget(first, {"-Xm"}).status, 0);
    ASSERT_EQ(maildir_mails().size(), 6u);
    for (const std::string& path : fake::fs_paths())
        if (path.rfind("MAIL/new/", 0) == 0 && contains(*fake::fs_get(path), "X-BBS-Number: 1201\n")) {
            // substr(9) drops "MAIL/new/" and keeps the file name with its mark; ":2,S" is the
            // Maildir suffix for a mail that has been seen.
            std::string moved = "MAIL/cur/" + path.substr(9) + ":2,S";
            fake::fs_put(moved, *fake::fs_get(path));
            fake::fs_erase(path);
        }
    fake::fs_erase("BOXGET.CTL");
    fake::fs_erase("BOXGET.PND");
    // With the record gone too, the names of the files in the Maildir are all that can stop a
    // second delivery.
    fake::fs_erase("BOXGET.CTL.stored");

    sim::Config again = demo_bbs();
    again.messages = first.messages();
    sim::Line second(again);
    whole_run r = run_boxget(second, {"-Xm"});
    ASSERT_EQ(r.status, 0) << r.console;
    EXPECT_FALSE(second.read_numbers().empty());
    EXPECT_EQ(maildir_mails().size(), 5u);  // 1201 stays in cur/ alone
    size_t in_cur = 0;
    // Each comparison adds 0 or 1, so this counts the files in cur/.
    for (const std::string& path : fake::fs_paths()) in_cur += path.rfind("MAIL/cur/", 0) == 0;
    EXPECT_EQ(in_cur, 1u);
    EXPECT_TRUE(contains(r.console, shown(TXT_ALREADY_STORED, 1201ul)));
}

TEST_F(DeliveryRuns, CommandThatFailsLeavesTheMessageForTheNextRunAndSendsNoKm) {
    std::map<unsigned, std::string> delivered;
    // Builds a command that exits with 75 for one number and takes every other message. The number
    // is captured by value because the returned lambda outlives the parameter; the map is captured
    // by reference, so the test sees what was taken.
    auto take_all_but = [&delivered](unsigned refused) {
        return [&delivered, refused](const fake::command_call& call) -> plat_command_result {
            if (number_of(call) == refused) return {PLAT_EXITED, 75};
            delivered[number_of(call)] = call.input;
            return {PLAT_EXITED, 0};
        };
    };
    sim::Line first(demo_bbs());
    whole_run r1 = run_boxget(first, {"-Xp"}, [&] {
        fake::set_env("BOXGET_MDA", "procmail -d n0call");
        fake::set_command(take_all_but(1207));
    });
    // The run goes on with the others, then ends with status 7: a service
    // shows failed, cron mails it.
    ASSERT_EQ(r1.status, 7) << r1.console;
    EXPECT_TRUE(contains(r1.console, shown(TXT_UNDELIVERED_COUNT, 1u))) << r1.console;
    EXPECT_TRUE(
        contains(fake::errors(), "boxget: 1 of the selected messages not delivered; the next run offers them again\n"));
    EXPECT_EQ(first.read_numbers(), (std::vector<uint32_t>{1202, 1207, 1210, 1212, 1201, 1209}));
    EXPECT_EQ(delivered.size(), 5u);
    EXPECT_EQ(delivered.count(1207), 0u);
    // The recorded calls include the refused one, so these checks cover 1207 as well.
    for (const fake::command_call& call : fake::commands()) {
        EXPECT_EQ(call.command, "procmail -d n0call");  // the user's text, nothing of the BBS's
        EXPECT_EQ(call.timeout_seconds, 120);
        EXPECT_EQ(env_value(call, "BOXGET_BBS"), "N0BBS");
        EXPECT_NE(env_value(call, "BOXGET_FROM"), "<unset>");
        // The first character of the variable's value is replaced by "<" before the comparison, so
        // the rest must match the mail's header exactly.
        EXPECT_EQ("<" + env_value(call, "BOXGET_MESSAGE_ID").substr(1), field(call.input, "Message-ID"));
    }
    // The inner text gives the reason and is set into the outer line before the message number.
    EXPECT_TRUE(contains(r1.console, shown(TXT_NOT_DELIVERED, shown(TXT_MDA_EXITED, 75).c_str(), 1207ul)))
        << r1.console;
    EXPECT_TRUE(
        contains(fake::errors(), "boxget: message 1207 not delivered: the delivery command exited with status 75\n"));
    // 1207 is own mail: no "KM" while it is not delivered.
    EXPECT_FALSE(contains(r1.sent, "KM\r"));

    sim::Config again = demo_bbs();
    again.messages = first.messages();
    sim::Line second(again);
    // Emptied so that the counts below are those of the second run alone.
    delivered.clear();
    whole_run r2 = run_boxget(second, {"-Xp"}, [&] {
        fake::set_env("BOXGET_MDA", "procmail -d n0call");
        // No message is numbered 0, so this command refuses nothing.
        fake::set_command(take_all_but(0));
    });
    ASSERT_EQ(r2.status, 0) << r2.console;
    // The state files were kept this time, so only the line left open is read; the five delivered
    // messages are not fetched again.
    EXPECT_EQ(second.read_numbers(), std::vector<uint32_t>{1207});
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered.count(1207), 1u);
    // 1207 was the last own mail outstanding, so its delivery lets the kill command go out.
    EXPECT_TRUE(contains(r2.sent, "KM\r"));
}

TEST_F(DeliveryRuns, EveryWayACommandFailsIsSaid) {
    // Each case pairs a result with its console text and its standard error text. The number
    // beside the outcome is the signal or the seconds, and both texts must carry it.
    const struct {
        plat_command_result result;
        std::string console;
        const char* error;
    } cases[] = {
        {{PLAT_SIGNALLED, 9}, shown(TXT_MDA_SIGNALLED, 9), "the delivery command was ended by signal 9"},
        {{PLAT_TIMED_OUT, 120},
         shown(TXT_MDA_TIMED_OUT, 120),
         "the delivery command did not end within 120 seconds and was stopped"},
        {{PLAT_NOT_RUN, 0}, shown(TXT_MDA_NOT_RUN), "the delivery command could not be started"},
    };
    for (const auto& c : cases) {
        fake::reset();
        fake::fs_put("BOXGET.CNF", kConfig);
        sim::Line line(demo_bbs());
        plat_command_result result = c.result;
        whole_run r = run_boxget(line, {"-Xp"}, [&] {
            fake::set_env("BOXGET_MDA", "deliver");
            // The same result answers every call, so all six selected messages fail and the count
            // below is 6.
            fake::set_command([result](const fake::command_call&) { return result; });
        });
        EXPECT_EQ(r.status, 7) << r.console;
        EXPECT_TRUE(contains(fake::errors(),
                             "boxget: 6 of the selected messages not delivered; the next run offers them again\n"));
        EXPECT_TRUE(contains(r.console, shown(TXT_NOT_DELIVERED, c.console.c_str(), 1202ul))) << c.error;
        EXPECT_TRUE(contains(fake::errors(), std::string("boxget: message 1202 not delivered: ") + c.error + "\n"));
        EXPECT_FALSE(contains(r.sent, "KM\r"));
        // Every selected line is still open for the next run.
        std::string pending = fake::fs_get("BOXGET.PND").value_or("");
        // A number must stand at the start of a line. The first line has no line end before it,
        // hence the second test for the start of the file.
        for (const char* number : {"1202", "1207", "1210", "1212", "1201", "1209"})
            EXPECT_TRUE(contains(pending, std::string("\n") + number) || pending.rfind(number, 0) == 0) << pending;
    }
}

TEST_F(DeliveryRuns, NoCommandInTheEnvironmentDeliversNothing) {
    sim::Line line(demo_bbs());
    // No setup function is passed, so BOXGET_MDA stays unset. Each message then counts as
    // undelivered, with the same status 7 as a failing command, though no command is ever called.
    whole_run r = run_boxget(line, {"-Xp"});
    EXPECT_EQ(r.status, 7) << r.console;
    EXPECT_TRUE(fake::commands().empty());
    EXPECT_TRUE(contains(r.console, shown(TXT_NOT_DELIVERED, shown(TXT_MDA_MISSING).c_str(), 1202ul)));
    EXPECT_TRUE(contains(fake::errors(), "boxget: message 1202 not delivered: BOXGET_MDA names no delivery command\n"));
    EXPECT_FALSE(contains(r.sent, "KM\r"));
}

}  // namespace
