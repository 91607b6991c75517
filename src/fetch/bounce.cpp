/*
 * Walks the waiting bounces once and hands each to one of two ways, the Maildir or the delivery
 * command. Both ways end in the same pair, a flag and a reason text, so marking a bounce done and
 * reporting it are written once for both. A bounce is marked done only after its delivery
 * succeeded, so an interruption between the two leaves it waiting rather than lost.
 */
#include "fetch/bounce.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/cmdline.h"
#include "config/config.h"
#include "config/texts.h"
#include "fetch/deliver.h"
#include "list/stored.h"
#include "outbox/outbox.h"
#include "platform/platform.h"

namespace {

// The delivery command as for a collected mail, with BOXGET_BOUNCE=1 so
// that it can tell the two apart.
bool run_command(const outbox_bounce& b, std::string* why) {
    const char* command = plat_getenv("BOXGET_MDA");
    if (command == nullptr || command[0] == '\0') {
        *why = "BOXGET_MDA names no delivery command";
        return false;
    }
    std::vector<std::string> env = {delivery_env("BOXGET_BOUNCE", "1"), delivery_env("BOXGET_TO", b.to),
                                    delivery_env("BOXGET_BID", b.bid), delivery_env("BOXGET_MESSAGE_ID", b.message_id)};
    // These pointers lead into the strings of env, so env must be complete before this loop and
    // outlive the command's run. The null pointer ends the list.
    std::vector<const char*> envp;
    for (const std::string& e : env) envp.push_back(e.c_str());
    envp.push_back(nullptr);
    plat_command_result r =
        plat_run_command(command, envp.data(), b.mail.data(), b.mail.size(), DELIVERY_TIMEOUT_SECONDS);
    if (r.how == PLAT_EXITED && r.value == 0) return true;
    // What r.value means depends on r.how: an exit status, a signal number or a number of seconds.
    // An exit with status 1 gives "exited with status 1".
    char text[120];
    if (r.how == PLAT_EXITED)
        std::snprintf(text, sizeof text, "the delivery command exited with status %d", r.value);
    else if (r.how == PLAT_SIGNALLED)
        std::snprintf(text, sizeof text, "the delivery command was ended by signal %d", r.value);
    else if (r.how == PLAT_TIMED_OUT)
        std::snprintf(text, sizeof text, "the delivery command did not end within %d seconds", r.value);
    else if (r.how == PLAT_STOPPED)
        std::snprintf(text, sizeof text, "the run was asked to stop and the delivery command was stopped");
    else
        std::snprintf(text, sizeof text, "the delivery command could not be started");
    *why = text;
    return false;
}

void say(const outbox_bounce& b, bool delivered, const std::string& why) {
    char text[320];
    std::snprintf(text, sizeof text,
                  delivered ? console_text(TXT_BOUNCE_DELIVERED) : console_text(TXT_BOUNCE_NOT_DELIVERED), b.to.c_str(),
                  b.bid.c_str());
    plat_console_write(text, std::strlen(text));
    if (delivered) return;
    // Built as a string, so a long reason is not cut here, while the console text above stops at
    // 319 characters.
    std::string line = "boxget: the bounce of BID " + b.bid + " (to " + b.to + ") not delivered: " + why;
    plat_error(line.c_str());
}

}  // namespace

result_code deliver_bounces() {
    if (!mail_way()) return RC_OK;
    // One failure stays in rc while the loop goes on: if the second of three bounces fails, the
    // third is still tried and RC_NOT_DELIVERED is returned.
    result_code rc = RC_OK;
    for (const outbox_bounce& b : outbox_bounces()) {
        std::string why;
        bool delivered;
        // With both options set, the Maildir wins and the command is not run.
        if (cmdline.option_flags & OPT_MAILDIR) {
            delivered = maildir_holds(b.message_id) || write_to_maildir(b.mail, b.message_id) == RC_OK;
            if (!delivered)
                why = std::string(settings.mail_dir != nullptr ? settings.mail_dir : "") +
                      ": the Maildir cannot be written";
        } else {
            delivered = run_command(b, &why);
        }
        // A failed mark goes to standard error only: the bounce still counts as delivered and rc
        // is unchanged.
        if (delivered && outbox_bounce_done(b) != OUTBOX_OK) {
            // Delivered, but marked done only by the next run (which finds it in the Maildir).
            const char* outbox = plat_getenv("BOXGET_OUTBOX");
            std::string failed = std::string(outbox != nullptr ? outbox : "OUTBOX") + ".failed/";
            plat_error(("boxget: " + failed + "new/" + b.name + " cannot be moved to " + failed + "cur/").c_str());
        }
        say(b, delivered, why);
        if (!delivered) rc = RC_NOT_DELIVERED;
    }
    return rc;
}
