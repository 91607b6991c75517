// Whole runs that send the outbox to the simulated BBS before they collect,
// in virtual time: each kind's dialogue from the command to its answer, the
// message on the BBS as queued, a refusal that bounces while the
// collection goes on, and a message whose outcome a lost link left unknown,
// which the next run finds on the BBS instead of sending it twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "outbox/outbox.h"
#include "sim.h"
#include "whole_run.h"

namespace {

const char kConfig[] =
    "C N0BBS\r\n*BBS>\r\n20\r\n0\r\n0\r\nMAIL\r\nBOXGET.CTL\r\nBOXGET.PND\r\nMSGLIST.TXT\r\nMAIL.MBX\r\n"
    "BOXGET.TMP\r\nUNMATCH.TXT\r\nCAPTURE.TXT\r\nYES\r\n/\r\n*\r\nE N0CALL * *\r\nR ALL * *\r\n";

// The prompt of each kind ends differently; "*>" takes them all.
const char kAnyPromptConfig[] =
    "C N0BBS\r\n*>\r\n20\r\n0\r\n0\r\nMAIL\r\nBOXGET.CTL\r\nBOXGET.PND\r\nMSGLIST.TXT\r\nMAIL.MBX\r\n"
    "BOXGET.TMP\r\nUNMATCH.TXT\r\nCAPTURE.TXT\r\nYES\r\n/\r\n*\r\nE N0CALL * *\r\nR ALL * *\r\n";

void set_outbox_env() {
    fake::set_env("BOXGET_OUTBOX", "OUTBOX");
    fake::set_env("BOXGET_CALL", "N0CALL");
}

std::string mail(const std::string& to, const std::string& subject, const std::string& text,
                 const std::string& extra_headers = "") {
    return "From: N0CALL <n0call@example.org>\nTo: " + to + "\nSubject: " + subject + "\n" + extra_headers +
           "Message-ID: <" + subject.substr(0, 4) + "@example.org>\n\n" + text;
}

// Queues a mail as boxget-queue does; returns its BID.
std::string queue(const std::string& text, char kind = 0) {
    set_outbox_env();
    std::string bid;
    packet_refusal why;
    EXPECT_EQ(outbox_queue_mail(text, {}, kind, &bid, &why), OUTBOX_OK) << why.why;
    fake::advance_ms(61000);  // the next mail is queued later
    return bid;
}

int files_under(const std::string& prefix) {
    int n = 0;
    for (const std::string& path : fake::fs_paths())
        if (path.rfind(prefix, 0) == 0 && path.find("/tmp/") == std::string::npos) ++n;
    return n;
}

const sim::Message* find_bid(const std::vector<sim::Message>& store, const std::string& bid, int* copies) {
    const sim::Message* found = nullptr;
    *copies = 0;
    for (const sim::Message& m : store)
        if (m.bid == bid) {
            ++*copies;
            found = &m;
        }
    return found;
}

// When the first transcript line holding `text` came (ms), or -1.
long time_of(const std::string& transcript, const std::string& text) {
    size_t at = transcript.find(text);
    if (at == std::string::npos) return -1;
    size_t start = transcript.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return std::stol(transcript.substr(start, at - start));
}

std::string title_prompt_start(sim::Kind kind) { return kind == sim::Kind::FBB ? "Enter the title" : "Subject:"; }
std::string text_prompt_start(sim::Kind kind) { return kind == sim::Kind::FBB ? "Enter the text" : "Enter"; }

sim::Config bbs_of(sim::Kind kind) {
    bool found = false;
    sim::Config cfg = sim::preset("demo", &found);
    cfg.kind = kind;
    return cfg;
}

class SendRuns : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::fs_put("BOXGET.CNF", kConfig);
    }
    whole_run run(sim::Line& line, std::vector<std::string> args = {"-Xm"}) {
        return run_boxget(line, args, set_outbox_env);
    }
};

// A private message, a bulletin and a reply, in the order queued, before
// the list; each on the BBS as it was written, each in sent/.
TEST_F(SendRuns, EveryKindTakesEachMessageInTurnBeforeTheList) {
    for (sim::Kind kind : {sim::Kind::FBB, sim::Kind::MBL, sim::Kind::MBX, sim::Kind::RLI, sim::Kind::MSYS}) {
        SCOPED_TRACE(sim::kind_name(kind));
        fake::reset();
        fake::fs_put("BOXGET.CNF", kAnyPromptConfig);
        std::string p = queue(mail("n0xyz@n0bbs", "Sked tonight", "Hi,\nsee you at 2000.\n"));
        std::string b = queue(mail("ALL@WW", "Club meeting", "Friday 1900 at the club.\n"), 'B');
        std::string r =
            queue(mail("N0XYZ", "Re: Sked", "Fine with me.\n/ex is no end here\n", "In-Reply-To: <1202@N0BBS>\n"));
        sim::Line line(bbs_of(kind));
        whole_run w = run(line);
        EXPECT_EQ(w.status, 0) << w.console << fake::errors();
        std::vector<sim::Message> store = line.messages();
        int copies = 0;
        const sim::Message* mp = find_bid(store, p, &copies);
        ASSERT_NE(mp, nullptr);
        EXPECT_EQ(copies, 1);
        EXPECT_EQ(mp->type, 'P');
        EXPECT_EQ(mp->to, "N0XYZ");
        EXPECT_EQ(mp->at, "N0BBS");
        EXPECT_EQ(mp->subject, "Sked tonight");
        EXPECT_EQ(mp->body, (std::vector<std::string>{"Hi,", "see you at 2000."}));
        const sim::Message* mb = find_bid(store, b, &copies);
        ASSERT_NE(mb, nullptr);
        EXPECT_EQ(mb->type, 'B');
        EXPECT_EQ(mb->to, "ALL");
        EXPECT_EQ(mb->at, "WW");
        const sim::Message* mr = find_bid(store, r, &copies);
        ASSERT_NE(mr, nullptr);
        EXPECT_EQ(mr->body, (std::vector<std::string>{"Fine with me.", " /ex is no end here"}));
        EXPECT_EQ(line.sent_numbers(), (std::vector<uint32_t>{1213, 1214, 1215}));
        EXPECT_EQ(files_under("OUTBOX.sent/"), 3);
        EXPECT_EQ(files_under("OUTBOX/sending/"), 0);
        // sent before the list, and the collection done after it
        size_t last_send = w.sent.rfind("/EX\r");
        size_t list = w.sent.find("\rLL ");
        EXPECT_NE(last_send, std::string::npos);
        EXPECT_TRUE(list != std::string::npos && list > last_send) << w.sent;
        EXPECT_FALSE(line.read_numbers().empty());
        // the title only after the title prompt, the text after the text prompt
        std::string t = line.transcript();
        ASSERT_GT(time_of(t, " < Hi,\\r"), 0) << t;
        EXPECT_GE(time_of(t, " < Sked tonight\\r"), time_of(t, " > " + title_prompt_start(kind)));
        EXPECT_GE(time_of(t, " < Hi,\\r"), time_of(t, " > " + text_prompt_start(kind)));
    }
}

// FBB asks before it takes a call it cannot route: the run aborts, the
// message goes to failed/ and bounces with the BBS's words, the next
// message is sent, the collection is done, and the run says so in its
// exit status.
TEST_F(SendRuns, ARefusalBouncesAndTheCollectionGoesOn) {
    std::string refused = queue(mail("N0ZZZ", "Lost call", "Nobody knows me.\n"));
    std::string taken = queue(mail("N0XYZ", "Found call", "Hello.\n"));
    sim::Line line(bbs_of(sim::Kind::FBB));
    whole_run w = run(line);
    EXPECT_EQ(w.status, 6) << w.console;
    int copies = 0;
    EXPECT_EQ(find_bid(line.messages(), refused, &copies), nullptr);
    EXPECT_NE(find_bid(line.messages(), taken, &copies), nullptr);
    EXPECT_FALSE(line.read_numbers().empty());
    EXPECT_NE(
        fake::errors().find("the BBS refused the message to N0ZZZ (BID " + refused + "): WP has no routing to N0ZZZ."),
        std::string::npos)
        << fake::errors();
    EXPECT_EQ(files_under("OUTBOX.failed/"), 1);
    std::string bounce;
    for (const std::string& path : fake::fs_paths())
        if (path.rfind("MAIL/new/", 0) == 0 && fake::fs_get(path)->find("Not sent by packet") != std::string::npos)
            bounce = *fake::fs_get(path);
    EXPECT_NE(bounce.find("WP has no routing to N0ZZZ. Press ENTER to abort and re-address."), std::string::npos)
        << bounce;

    // The bounce goes once: the next run delivers it no more.
    sim::Line again(bbs_of(sim::Kind::FBB));
    whole_run second = run(again);
    EXPECT_EQ(second.status, 0) << second.console;
    int bounces = 0;
    for (const std::string& path : fake::fs_paths())
        if (path.rfind("MAIL/", 0) == 0 && fake::fs_get(path)->find("Not sent by packet") != std::string::npos)
            ++bounces;
    EXPECT_EQ(bounces, 1);
}

// The link goes after the BBS stored the message and before it said so.
// The next run sends it again with its BID: the BBS refuses the BID, which
// says that it has it, so the message is sent and never twice.  Lost in
// the text (nothing stored), the next run's send is taken.
TEST_F(SendRuns, AnUnknownOutcomeIsSettledOnTheBbsNotSentTwice) {
    for (sim::Kind kind : {sim::Kind::FBB, sim::Kind::MBL, sim::Kind::MBX, sim::Kind::RLI, sim::Kind::MSYS}) {
        for (sim::Fault fault : {sim::Fault::LinkLostAfterText, sim::Fault::LinkLostInText}) {
            SCOPED_TRACE(std::string(sim::kind_name(kind)) + " " + sim::fault_name(fault));
            fake::reset();
            fake::fs_put("BOXGET.CNF", kAnyPromptConfig);
            std::string bid = queue(mail("N0XYZ", "Only once", "One copy, please.\n"));
            sim::Config cfg = bbs_of(kind);
            cfg.fault = fault;
            sim::Line first(cfg);
            whole_run w = run(first);
            EXPECT_EQ(w.status, 5) << w.console;  // the link was lost
            EXPECT_NE(fake::errors().find("the outcome of the message to N0XYZ (BID " + bid + ") is unknown"),
                      std::string::npos)
                << fake::errors();
            EXPECT_EQ(files_under("OUTBOX/sending/"), 1);

            cfg.fault = sim::Fault::None;
            cfg.messages = first.messages();
            sim::Line second(cfg);
            w = run(second);
            EXPECT_EQ(w.status, 0) << w.console << fake::errors();
            int copies = 0;
            find_bid(second.messages(), bid, &copies);
            EXPECT_EQ(copies, 1);
            EXPECT_EQ(files_under("OUTBOX/sending/"), 0);
            EXPECT_EQ(files_under("OUTBOX.sent/"), 1);
        }
    }
}

// Each kind's refusal of the command: the message bounces with the BBS's
// words, the next one is sent, the run ends with status 6.
TEST_F(SendRuns, EachKindsRefusalIsKnownForOne) {
    struct Case {
        sim::Kind kind;
        const char* words;
    };
    const Case cases[] = {
        {sim::Kind::FBB, "*** Error : The address for N0BBS is incorrect."},
        {sim::Kind::MBL, "*** No route to N0XYZ"},
        {sim::Kind::MBX, "No route to N0XYZ, message not accepted."},
        {sim::Kind::RLI, "No route for N0XYZ."},
        {sim::Kind::MSYS, "Cannot route to N0XYZ."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sim::kind_name(c.kind));
        fake::reset();
        fake::fs_put("BOXGET.CNF", kAnyPromptConfig);
        std::string refused = queue(mail("n0xyz@n0bbs", "First", "Refused.\n"));
        std::string taken = queue(mail("n0xyz@n0bbs", "Second", "Taken.\n"));
        sim::Config cfg = bbs_of(c.kind);
        cfg.fault = sim::Fault::SendRefused;
        cfg.fault_message = 1;
        sim::Line line(cfg);
        whole_run w = run(line);
        EXPECT_EQ(w.status, 6) << w.console;
        EXPECT_NE(fake::errors().find("the BBS refused the message to N0XYZ (BID " + refused + "): " + c.words + "\n"),
                  std::string::npos)
            << fake::errors();
        int copies = 0;
        EXPECT_NE(find_bid(line.messages(), taken, &copies), nullptr);
        EXPECT_EQ(files_under("OUTBOX.failed/"), 1);
        EXPECT_EQ(files_under("OUTBOX.sent/"), 1);
        EXPECT_FALSE(line.read_numbers().empty());
    }
}

// The phase starts no message once its time is up: on a BBS that answers
// at 1 character a second (about 200 s a message) the rest wait for the
// next run, which sends them; nothing is refused or lost, and the
// collection is still done.
TEST_F(SendRuns, ThePhaseHasABoundAndTheRestWait) {
    const int queued = 12;
    std::vector<std::string> bids;
    for (int i = 0; i < queued; ++i) bids.push_back(queue(mail("N0XYZ", "Slow " + std::to_string(i), "A line.\n")));
    sim::Config cfg = bbs_of(sim::Kind::FBB);
    cfg.messages.resize(2);  // 1201 and own mail 1202: a short list at that rate
    cfg.chars_per_second = 1;
    sim::Line slow(cfg);
    whole_run w = run(slow);
    EXPECT_EQ(w.status, 0) << w.console << fake::errors();
    size_t sent = slow.sent_numbers().size();
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, static_cast<size_t>(queued));
    EXPECT_EQ(files_under("OUTBOX.sent/"), static_cast<int>(sent));
    EXPECT_FALSE(slow.read_numbers().empty());

    cfg.chars_per_second = 0;
    cfg.messages = slow.messages();
    sim::Line fast(cfg);
    w = run(fast);
    EXPECT_EQ(w.status, 0) << w.console << fake::errors();
    EXPECT_EQ(files_under("OUTBOX.sent/"), queued);
    for (const std::string& bid : bids) {
        int copies = 0;
        find_bid(fast.messages(), bid, &copies);
        EXPECT_EQ(copies, 1) << bid;
    }
}

}  // namespace
