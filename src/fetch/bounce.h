// The bounces of the mails that were not sent, into the user's mail: each
// refused mail waiting in OUTBOX.failed/new (outbox/outbox.h) as a
// mail into the Maildir at mail_dir (-Xm) or to the delivery command in
// BOXGET_MDA (-Xp), then marked done there.
//
//   deliver_bounces   every waiting bounce; without -Xm or -Xp nothing (the
//                     refused mails stay in OUTBOX.failed/new, the user reads them
//                     there); a bounce already in the Maildir's new/ or
//                     cur/ (a run ended before it was marked done) is only
//                     marked; one that could not be delivered waits for the
//                     next run
//
// State owned here: none.
#pragma once

#include "config/results.h"

// RC_OK, or RC_NOT_DELIVERED when a bounce waits for the next run.
result_code deliver_bounces();
