// The outbox on the fake platform: queueing, the BIDs, the order, the moves
// from queued to being sent to sent or refused, the bounces, and a run that
// ends at any file call in the middle of a move (nothing lost, nothing in
// two states once the next run has settled it).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "outbox/bid.h"
#include "outbox/outbox.h"

namespace {

const std::string kBox = "Out";

void setup() {
    fake::reset();
    fake::set_env("BOXGET_OUTBOX", kBox);
    fake::set_env("BOXGET_CALL", "dl1abc-7");
    fake::set_epoch(1797793369);  // 2026-12-20
}

std::string mail_to(const std::string& to, const std::string& text = "hello\n") {
    return "From: dl1abc@db0abc\nTo: " + to + "\nSubject: to " + to + "\nMessage-ID: <" + to + "@example.org>\n\n" +
           text;
}

// "new", "sending": in the outbox; "sent/cur", "failed/new": in the
// Maildirs beside it (Out.sent/cur).
std::string folder_path(const std::string& folder) {
    bool beside = folder.compare(0, 5, "sent/") == 0 || folder.compare(0, 7, "failed/") == 0;
    return kBox + (beside ? "." : "/") + folder;
}

// The names in a folder.
std::vector<std::string> in(const std::string& folder) {
    std::vector<std::string> names;
    const std::string prefix = folder_path(folder) + "/";
    for (const std::string& p : fake::fs_paths())
        if (p.compare(0, prefix.size(), prefix) == 0 && p.find('/', prefix.size()) == std::string::npos)
            names.push_back(p.substr(prefix.size()));
    return names;
}

std::string only(const std::string& folder) {
    std::vector<std::string> names = in(folder);
    return names.size() == 1 ? *fake::fs_get(folder_path(folder) + "/" + names[0]) : "";
}

std::string queue(const std::string& mail, std::vector<std::string> recipients = {}, char kind = 0) {
    std::string bid;
    packet_refusal why;
    EXPECT_EQ(outbox_queue_mail(mail, recipients, kind, &bid, &why), OUTBOX_OK) << why.why;
    return bid;
}

std::vector<outbox_entry> load() {
    std::vector<outbox_entry> q;
    std::string why;
    EXPECT_EQ(outbox_load(&q, &why), OUTBOX_OK) << why;
    return q;
}

TEST(Bid, TextOfAStamp) {
    struct row {
        uint32_t stamp;
        int station;
        const char* call;
        const char* bid;
    } rows[] = {
        // clang-format off
        {0, 0, "DL1ABC", "000000DL1ABC"},
        {35, 35, "dl1abc-15", "Z0000ZDL1ABC"},
        {36u * 36 * 36 * 36 * 36, 1, "K1AB", "100000K1AB"},  // the stamp wraps after 115 years
        {1234567, 10, "VK2ABCD", "A0QGLJVK2ABC"},
        // clang-format on
    };
    for (const row& r : rows) {
        std::string bid = bid_text(r.stamp, r.station, r.call);
        EXPECT_EQ(bid, r.bid);
        EXPECT_TRUE(bid_valid(bid));
        EXPECT_LE(bid.size(), 12u);
    }
    EXPECT_FALSE(bid_valid(""));
    EXPECT_FALSE(bid_valid("ABCDEFGHIJKLM"));
    EXPECT_FALSE(bid_valid("AB CD"));
}

TEST(Bid, UniqueInOneOutboxAndApartBetweenStations) {
    setup();
    std::set<std::string> bids;
    for (int i = 0; i < 50; ++i) bids.insert(queue(mail_to("ja1xyz@te1st")));  // all in one minute
    EXPECT_EQ(bids.size(), 50u);
    EXPECT_FALSE(fake::lock_held(kBox + "/.bid-lock"));  // let go after each
    fake::advance_ms(3600 * 1000);
    std::string later = queue(mail_to("ja1xyz@te1st"));
    EXPECT_GT(later, *bids.rbegin());  // the minutes still go up
    // Another host's name gives another station letter, BOXGET_STATION one set by hand.
    int here = bid_station();
    fake::set_host_name("shack-pc");
    int there = bid_station();
    EXPECT_NE(here, there);
    fake::set_env("BOXGET_STATION", "q");
    EXPECT_EQ(bid_station(), 26);
    EXPECT_EQ(own_call(), "DL1ABC");
    for (const char* bad : {"", "dl", "dl1abcde", "d-1abc", "abcdef", "123456"}) {
        fake::set_env("BOXGET_CALL", bad);
        EXPECT_EQ(own_call(), "") << bad;
    }
}

TEST(OutboxQueue, AMailIsWrittenWholeOrRefused) {
    setup();
    std::string bid = queue(mail_to("ja1xyz@te1st"), {"JA1XYZ@TE1ST.#TST"}, 'B');
    EXPECT_TRUE(in("tmp").empty());
    std::string stored = only("new");
    EXPECT_EQ(stored.find("X-Boxget-BID: " + bid + "\nX-Boxget-To: JA1XYZ@TE1ST.#TST\nX-Packet-Type: B\n"), 0u)
        << stored;
    EXPECT_GE(fake::syncs(), 2);  // the file and its folder

    std::string out;
    packet_refusal why;
    EXPECT_EQ(outbox_queue_mail("To: nobody@example.invalid\n\nx\n", {}, 0, &out, &why), OUTBOX_REFUSED);
    EXPECT_EQ(why.result, PACKET_NO_ADDRESS);
    EXPECT_EQ(in("new").size(), 1u);
    // A BID in the mail (one copied back from sent/) is never reused.
    std::string again = queue("X-Boxget-BID: " + bid + "\nX-Boxget-State: sent\n" + mail_to("ja1xyz@te1st"));
    EXPECT_NE(again, bid);
    // An mbox separator in front is left out.
    std::string mbox = queue("From dl1abc@db0abc Sun Dec 20 19:00:00 2026\n" + mail_to("ja1xyz@te1st"));
    int with_it = 0;
    for (const std::string& name : in("new")) {
        std::string m = *fake::fs_get(kBox + "/new/" + name);
        if (m.find(mbox) == std::string::npos) continue;
        ++with_it;
        EXPECT_EQ(m.find("From dl1abc@db0abc Sun"), std::string::npos) << m;
    }
    EXPECT_EQ(with_it, 1);

    fake::set_env("BOXGET_CALL", "");
    EXPECT_EQ(outbox_queue_mail(mail_to("ja1xyz@te1st"), {}, 0, &out, &why), OUTBOX_NO_CALL);
    fake::set_env("BOXGET_OUTBOX", "");
    EXPECT_EQ(outbox_queue_mail(mail_to("ja1xyz@te1st"), {}, 0, &out, &why), OUTBOX_NOT_SET);
}

TEST(OutboxLoad, InTheOrderQueuedAndMailsSavedByAMailProgramGetABid) {
    setup();
    std::string first = queue(mail_to("ja1xyz@te1st"));
    fake::advance_ms(2000);
    std::string second = queue(mail_to("dl2xyz@db0abc"));
    // Saved into cur/ by a mail program, earlier than both, with its flags.
    fake::fs_put(kBox + "/cur/1700000000.M1P1.mutt:2,S", mail_to("all@ww"));
    fake::fs_put(kBox + "/new/1700000001.M1P1.mutt", "To: nobody@example.invalid\n\nx\n");
    std::vector<outbox_entry> q = load();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].packet.to, "ALL");
    EXPECT_EQ(q[0].folder, "cur");
    EXPECT_TRUE(bid_valid(q[0].packet.bid));
    EXPECT_EQ(q[1].packet.bid, first);
    EXPECT_EQ(q[2].packet.bid, second);
    for (const outbox_entry& e : q) EXPECT_EQ(e.state, OUTBOX_QUEUED);
    // The BID went into the file: the next run gives the same one.
    EXPECT_NE(fake::fs_get(kBox + "/cur/1700000000.M1P1.mutt:2,S")->find("X-Boxget-BID: " + q[0].packet.bid),
              std::string::npos);
    EXPECT_EQ(load()[0].packet.bid, q[0].packet.bid);
    // The one that cannot go waits in failed/new for its bounce.
    std::string refused = only("failed/new");
    EXPECT_NE(refused.find("X-Boxget-Refused-By: boxget\n"), std::string::npos);
    EXPECT_NE(refused.find("is no packet address"), std::string::npos);
    EXPECT_EQ(outbox_bounces().size(), 1u);

    fake::lock_held_elsewhere(kBox + "/.lock");
    std::vector<outbox_entry> none;
    std::string why;
    EXPECT_EQ(outbox_load(&none, &why), OUTBOX_LOCKED);
}

TEST(OutboxStates, SentAndRefusedMoveWithTheirRecords) {
    setup();
    std::string bid_a = queue(mail_to("ja1xyz@te1st"));
    std::string bid_b = queue(mail_to("dl2xyz@db0abc"));
    std::vector<outbox_entry> q = load();
    ASSERT_EQ(q.size(), 2u);

    ASSERT_EQ(outbox_mark_sending(q[0]), OUTBOX_OK);
    EXPECT_EQ(in("new").size(), 1u);
    EXPECT_EQ(in("sending").size(), 1u);
    ASSERT_EQ(outbox_mark_sent(q[0], 4711), OUTBOX_OK);
    EXPECT_TRUE(in("sending").empty());
    std::string sent = only("sent/cur");
    EXPECT_EQ(sent.find("X-Boxget-State: sent\nX-Boxget-Number: 4711\n"), 0u) << sent;
    EXPECT_NE(sent.find("X-Boxget-BID: " + bid_a), std::string::npos);
    EXPECT_EQ(in("sent/cur")[0].substr(in("sent/cur")[0].size() - 4), ":2,S");

    ASSERT_EQ(outbox_mark_sending(q[1]), OUTBOX_OK);
    ASSERT_EQ(outbox_mark_refused(q[1], "WP has no routing to DL2XYZ. Press ENTER to abort and re-address.\r\n"),
              OUTBOX_OK);
    EXPECT_TRUE(in("sending").empty());
    EXPECT_TRUE(in("new").empty());
    EXPECT_NE(only("failed/new")
                  .find("X-Boxget-Refused: WP has no routing to DL2XYZ. Press ENTER to abort and re-address.\n"),
              std::string::npos);  // as the BBS said it, without its line end
    std::vector<outbox_bounce> b = outbox_bounces();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].bid, bid_b);
    EXPECT_EQ(b[0].to, "DL2XYZ@DB0ABC");
    EXPECT_NE(b[0].mail.find("The BBS refused it with these words:\n\n    WP has no routing to DL2XYZ."),
              std::string::npos);
    EXPECT_NE(b[0].mail.find("In-Reply-To: <dl2xyz@db0abc@example.org>"), std::string::npos);
    EXPECT_NE(b[0].mail.find("Content-Type: message/rfc822"), std::string::npos);
    EXPECT_EQ(b[0].message_id, "<bounce." + bid_b + "@boxget.invalid>");
    ASSERT_EQ(outbox_bounce_done(b[0]), OUTBOX_OK);
    EXPECT_TRUE(outbox_bounces().empty());
    EXPECT_EQ(in("failed/cur").size(), 1u);
    EXPECT_TRUE(load().empty());
}

TEST(OutboxStates, OneBeingSentWhenARunEndedIsUnknownAndNotSentTwice) {
    setup();
    queue(mail_to("ja1xyz@te1st"));
    std::vector<outbox_entry> q = load();
    ASSERT_EQ(outbox_mark_sending(q[0]), OUTBOX_OK);
    // The next run:
    std::vector<outbox_entry> next = load();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].state, OUTBOX_UNKNOWN);
    EXPECT_EQ(next[0].packet.bid, q[0].packet.bid);
    EXPECT_EQ(outbox_mark_sending(next[0]), OUTBOX_OK);  // there already
    EXPECT_EQ(outbox_mark_sent(next[0], 0), OUTBOX_OK);
    EXPECT_EQ(only("sent/cur").find("X-Boxget-State: sent\nX-Boxget-Sent:"), 0u);  // no number when the BBS gave none
    EXPECT_TRUE(load().empty());
}

TEST(OutboxStates, AMailProgramsRenameMeanwhileIsFollowed) {
    setup();
    queue(mail_to("ja1xyz@te1st"));
    std::vector<outbox_entry> q = load();
    std::string name = in("new")[0];
    ASSERT_EQ(fake::fs_get(kBox + "/new/" + name).has_value(), true);
    std::string bytes = *fake::fs_get(kBox + "/new/" + name);
    fake::fs_erase(kBox + "/new/" + name);
    fake::fs_put(kBox + "/cur/" + name + ":2,S", bytes);  // the user looked at the outbox
    ASSERT_EQ(outbox_mark_sending(q[0]), OUTBOX_OK);
    EXPECT_EQ(in("sending"), std::vector<std::string>{name});
    EXPECT_TRUE(in("cur").empty());
    // Two copies under one name (a BID written while a mail program renamed
    // it): the one with the BID is kept.
    setup();
    fake::fs_put(kBox + "/cur/1700000000.M1P1.mutt:2,S", mail_to("all@ww"));
    load();
    fake::fs_put(kBox + "/new/1700000000.M1P1.mutt", mail_to("all@ww"));
    std::vector<outbox_entry> twins = load();
    ASSERT_EQ(twins.size(), 1u);
    EXPECT_EQ(twins[0].folder, "cur");
    EXPECT_TRUE(in("new").empty());
}

TEST(OutboxStates, ARecordCopiedBackIntoTheOutboxIsANewMessage) {
    setup();
    std::string old_bid = queue(mail_to("ja1xyz@te1st"));
    std::vector<outbox_entry> q = load();
    ASSERT_EQ(outbox_mark_sending(q[0]), OUTBOX_OK);
    ASSERT_EQ(outbox_mark_sent(q[0], 12), OUTBOX_OK);
    // The user copies it back under the same name (to send it once more).
    std::string sent_name = in("sent/cur")[0];
    fake::fs_put(kBox + "/cur/" + sent_name, only("sent/cur"));
    std::vector<outbox_entry> again = load();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again[0].packet.bid, old_bid);
    EXPECT_NE(again[0].name.substr(0, again[0].name.find(':')), sent_name.substr(0, sent_name.find(':')));
    std::string requeued = only("new");
    EXPECT_EQ(requeued.find("X-Boxget-State"), std::string::npos) << requeued;
    EXPECT_EQ(requeued.find(old_bid), std::string::npos) << requeued;
    EXPECT_EQ(in("sent/cur").size(), 1u);
    EXPECT_EQ(load()[0].packet.bid, again[0].packet.bid);  // and it keeps the new one
}

// Every file call from queueing to the record of the sent mail in turn is
// where the process ends; the run after it finds the mail in one state (or,
// when queueing had not ended, nowhere), and sending it on to the end
// leaves it in sent/ once.  The mail comes in each of its ways: queued by
// boxget-queue, saved by a mail program without a BID (it gets one at the
// load), or a sent record copied back into the outbox (a new message).
TEST(OutboxStates, ARunEndedAtAnyFileCallLosesNothingAndDoublesNothing) {
    enum way { QUEUED, SAVED_BY_A_MAIL_PROGRAM, COPIED_BACK };
    for (way how : {QUEUED, SAVED_BY_A_MAIL_PROGRAM, COPIED_BACK}) {
        SCOPED_TRACE(how);
        for (int nth = 1;; ++nth) {
            setup();
            size_t sent_before = 0;
            if (how == COPIED_BACK) {
                queue(mail_to("ja1xyz@te1st"));
                std::vector<outbox_entry> first = load();
                ASSERT_EQ(outbox_mark_sending(first[0]), OUTBOX_OK);
                ASSERT_EQ(outbox_mark_sent(first[0], 6), OUTBOX_OK);
                sent_before = 1;
            }
            fake::crash_call(nth);
            bool queued = false;
            try {
                if (how == QUEUED) queue(mail_to("ja1xyz@te1st"));
                if (how == SAVED_BY_A_MAIL_PROGRAM)
                    fake::fs_put(kBox + "/cur/1700000000.M1P1.mutt:2,S", mail_to("all@ww"));
                if (how == COPIED_BACK) fake::fs_put(kBox + "/cur/" + in("sent/cur")[0], only("sent/cur"));
                queued = true;
                std::vector<outbox_entry> q = load();
                ASSERT_EQ(q.size(), 1u);
                ASSERT_EQ(outbox_mark_sending(q[0]), OUTBOX_OK);
                ASSERT_EQ(outbox_mark_sent(q[0], 7), OUTBOX_OK);
            } catch (const fake::crash&) {
            }
            if (fake::armed_faults() != 0) break;  // the whole way had fewer calls: every one was tried
            fake::clear_faults();
            // The next run.
            std::vector<outbox_entry> q = load();
            size_t found = q.size() + in("sent/cur").size() - sent_before;
            EXPECT_EQ(found, queued ? 1u : found) << "call " << nth;
            EXPECT_LE(found, 1u) << "call " << nth;
            for (outbox_entry& e : q) {
                ASSERT_EQ(outbox_mark_sending(e), OUTBOX_OK);
                ASSERT_EQ(outbox_mark_sent(e, 7), OUTBOX_OK);
            }
            EXPECT_TRUE(load().empty());
            EXPECT_EQ(in("sent/cur").size(), found + sent_before) << "call " << nth;
            EXPECT_TRUE(in("sending").empty() && in("new").empty() && in("cur").empty()) << nth;
            // A part left in tmp/ goes once it is old enough to be nobody's.
            fake::advance_ms(37ull * 3600 * 1000);
            load();
            EXPECT_TRUE(in("tmp").empty() && in("sent/tmp").empty()) << nth;
            EXPECT_LT(nth, 500);
        }
    }
}

}  // namespace
