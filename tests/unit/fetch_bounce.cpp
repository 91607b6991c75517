// Bounces of refused mails delivered into the user's mail, once: into the
// Maildir (-Xm) or to the delivery command (-Xp), kept for the next run
// when that fails, and only marked when a run ended after delivering it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/cmdline.h"
#include "config/config.h"
#include "fake_platform.h"
#include "fetch/bounce.h"
#include "fetch/deliver.h"
#include "outbox/outbox.h"

namespace {

char kMailDir[] = "Mail";

// Returns full paths of the files directly in `dir`: the added slash keeps out siblings and the
// second test keeps out deeper levels. For "Mail/new", "Mail/new/a" counts, "Mail/newer/a" and
// "Mail/new/x/a" do not.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const std::string& p : fake::fs_paths())
        if (p.compare(0, dir.size() + 1, dir + "/") == 0 && p.find('/', dir.size() + 1) == std::string::npos)
            names.push_back(p);
    return names;
}

// One mail refused by the BBS, its bounce waiting.
void refused_mail(uint16_t options) {
    // Starts from an empty fake file system, so a test may call this twice and count files from
    // zero again.
    fake::reset();
    cmdline.option_flags = options;
    settings.mail_dir = kMailDir;
    fake::set_env("BOXGET_OUTBOX", "Out");
    fake::set_env("BOXGET_CALL", "DL1ABC");
    std::string bid;
    packet_refusal why;
    ASSERT_EQ(outbox_queue_mail("To: n0abc@db0zz\nSubject: hi\n\ntext\n", {}, 0, &bid, &why), OUTBOX_OK);
    std::vector<outbox_entry> q;
    std::string load_why;
    ASSERT_EQ(outbox_load(&q, &load_why), OUTBOX_OK);
    ASSERT_EQ(q.size(), 1u);
    // The same loaded entry goes through both marks, sending first and then refused, as in a
    // session where the BBS turns the mail down.
    ASSERT_EQ(outbox_mark_sending(q[0]), OUTBOX_OK);
    ASSERT_EQ(outbox_mark_refused(q[0], "WP has no routing to N0ABC. Press ENTER to abort and re-address."), OUTBOX_OK);
}

TEST(Bounces, IntoTheMaildirOnceEvenWhenARunEndedBeforeMarkingIt) {
    refused_mail(OPT_MAILDIR);
    std::vector<outbox_bounce> waiting = outbox_bounces();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(deliver_bounces(), RC_OK);
    std::vector<std::string> mails = names_in("Mail/new");
    ASSERT_EQ(mails.size(), 1u);
    std::string mail = *fake::fs_get(mails[0]);
    EXPECT_NE(mail.find("Subject: Not sent by packet: hi\n"), std::string::npos);
    EXPECT_NE(mail.find("    WP has no routing to N0ABC."), std::string::npos);
    EXPECT_TRUE(outbox_bounces().empty());
    // Marking the bounce as delivered leaves the refused mail itself in place.
    EXPECT_EQ(names_in("Out.failed/cur").size(), 1u);
    EXPECT_EQ(deliver_bounces(), RC_OK);
    EXPECT_EQ(names_in("Mail/new").size(), 1u);

    // A run that delivered it and ended before it was marked: marked now, not delivered again.
    refused_mail(OPT_MAILDIR);
    // Stands in for the ended run: the bounce is written under its own message id, but nothing
    // marks it. It is therefore still waiting when deliver_bounces() runs, and a second delivery
    // would make the count below 2.
    ASSERT_EQ(write_to_maildir(outbox_bounces()[0].mail, outbox_bounces()[0].message_id), RC_OK);
    EXPECT_EQ(deliver_bounces(), RC_OK);
    EXPECT_EQ(names_in("Mail/new").size(), 1u);
    EXPECT_TRUE(outbox_bounces().empty());
}

TEST(Bounces, ToTheDeliveryCommandOrKeptForTheNextRun) {
    refused_mail(OPT_MDA);
    fake::set_env("BOXGET_MDA", "procmail");
    int status = 75;
    // Captures `status` by reference, so a later assignment changes what the command returns.
    fake::set_command([&status](const fake::command_call&) -> plat_command_result { return {PLAT_EXITED, status}; });
    EXPECT_EQ(deliver_bounces(), RC_NOT_DELIVERED);
    EXPECT_NE(fake::errors().find("bounce of BID"), std::string::npos);
    EXPECT_NE(fake::errors().find("status 75"), std::string::npos);
    EXPECT_EQ(outbox_bounces().size(), 1u);
    // A stopped command has not delivered, even though the status beside it is 0.
    fake::set_command([](const fake::command_call&) -> plat_command_result { return {PLAT_STOPPED, 0}; });
    EXPECT_EQ(deliver_bounces(), RC_NOT_DELIVERED);
    EXPECT_NE(fake::errors().find("asked to stop and the delivery command was stopped"), std::string::npos);
    EXPECT_EQ(outbox_bounces().size(), 1u);
    // Replaces the stopping command; `status` still holds 75 until the next line clears it.
    fake::set_command([&status](const fake::command_call&) -> plat_command_result { return {PLAT_EXITED, status}; });
    status = 0;
    EXPECT_EQ(deliver_bounces(), RC_OK);
    EXPECT_TRUE(outbox_bounces().empty());
    // One call for each deliver_bounces() above, failed ones included, so index 2 is the delivery
    // that succeeded.
    ASSERT_EQ(fake::commands().size(), 3u);
    const fake::command_call& call = fake::commands()[2];
    EXPECT_NE(call.input.find("The BBS refused it with these words:"), std::string::npos);
    bool marked = false;
    for (const std::string& e : call.env) marked = marked || e == "BOXGET_BOUNCE=1";
    EXPECT_TRUE(marked);
}

TEST(Bounces, WithoutAMailWayTheyWaitInFailed) {
    refused_mail(0x13);
    // Having nowhere to deliver is no failure: the code is RC_OK and the bounce stays waiting.
    EXPECT_EQ(deliver_bounces(), RC_OK);
    EXPECT_EQ(outbox_bounces().size(), 1u);
    // refused_mail() sets mail_dir here too, so the directory setting alone does not start Maildir
    // delivery.
    EXPECT_TRUE(names_in("Mail/new").empty());
}

}  // namespace
