// The outbox: the Maildir in BOXGET_OUTBOX that holds the mails to send,
// and the state of each on its way to the BBS.
//
//   OUTBOX/new, OUTBOX/cur   queued: put there by boxget-queue or by any
//                            mail program that saves into a Maildir
//   OUTBOX/sending           being sent: moved there before its command
//                            goes out; one found there when a run starts
//                            is in the unknown state (the run that sent it
//                            ended before it knew the outcome)
//   OUTBOX.sent              sent: a Maildir beside the outbox (so that a
//                            Maildir++ store shows it as a subfolder) of
//                            the mails the BBS took, each with
//                            X-Boxget-Number and X-Boxget-BID
//   OUTBOX.failed            refused: a Maildir beside the outbox of the
//                            mails the BBS (or boxget) refused, each with
//                            X-Boxget-Refused holding the words; in its
//                            new/ while its bounce is still to be
//                            delivered, in its cur/ once it was (or the
//                            user read it there)
//
// Every move writes the new file into the target's tmp/, syncs it, renames
// it in and syncs the directory, and only then removes the old one, so a
// run killed at any moment leaves each mail in one state or, between the
// rename and the removal, in two, which outbox_load settles (a copy in
// OUTBOX.sent or OUTBOX.failed wins over the one in sending/).  The file keeps its
// unique name through every move (a mail program adds its flags after a
// ':' to it; the part before it is the name).  A mail found under one name
// in new/ or cur/ twice keeps the copy that has a BID.  A record of
// OUTBOX.sent or OUTBOX.failed copied back into new/ or cur/ (it holds
// X-Boxget-State) is a new message: a name and a BID of its own.
//
// A mail queued with recipients outside it (sendmail's arguments) has
// them in X-Boxget-To; one without takes To:, Cc: and Bcc:.
//
//   outbox_dir          BOXGET_OUTBOX, empty when not set
//   outbox_queue_mail   boxget-queue: the mail, with its X-Boxget-BID (and
//                       X-Packet-Type) added, into OUTBOX/new atomically
//   outbox_load         every mail to send, in the order queued (the time
//                       in its name), with its packet form; a mail without
//                       a BID (saved there by a mail program) gets one now;
//                       one that cannot be sent goes to OUTBOX.failed (its bounce
//                       comes from outbox_bounces)
//   outbox_mark_sending before the command goes out
//   outbox_mark_sent    the BBS took it, as number N (0 when it gave none)
//   outbox_mark_refused the BBS refused it with these words
//   outbox_bounces      the refused mails whose bounce is still to be
//                       delivered, each as a mail to the user
//   outbox_bounce_done  after the bounce was delivered
//
// State owned here: none; everything is in the outbox's directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outbox/packet.h"

enum outbox_result {
    OUTBOX_OK,
    OUTBOX_NOT_SET,  // BOXGET_OUTBOX is not set: nothing to send
    OUTBOX_NO_CALL,  // BOXGET_CALL is not set or no call: no BID can be made
    OUTBOX_LOCKED,   // another process holds the outbox's lock
    OUTBOX_IO,       // a directory or file could not be made, read, written or renamed
    OUTBOX_REFUSED,  // outbox_queue_mail: the mail cannot be sent (see the refusal)
};

enum outbox_state {
    OUTBOX_QUEUED,   // never sent
    OUTBOX_UNKNOWN,  // being sent when a run ended: check the BBS for its BID first
};

struct outbox_entry {
    std::string name;    // the file's name in the Maildir (with a mail program's flags)
    std::string folder;  // where it is: "new", "cur" or "sending"
    outbox_state state = OUTBOX_QUEUED;
    packet_message packet;
};

struct outbox_bounce {
    std::string name;        // the refused mail's name in OUTBOX.failed/new
    std::string mail;        // the bounce, a whole mail with LF line ends
    std::string message_id;  // the bounce's own Message-ID
    std::string to, bid;     // of the refused message, for the delivery's facts
};

std::string outbox_dir();

// `kind_header` is 0, 'B' or 'T' (boxget-queue -B, -T).  The mail is
// mapped first (packet_of_mail); a mail that does not map is refused with
// OUTBOX_REFUSED and `why`.  On OUTBOX_OK `bid` holds the BID given.
outbox_result outbox_queue_mail(const std::string& mail, const std::vector<std::string>& recipients, char kind_header,
                                std::string* bid, packet_refusal* why);

// Takes the outbox's lock (OUTBOX/.lock) for the rest of the program, so
// that two runs never send from one outbox; boxget-queue does not need
// it.  Settles what a
// killed run left, and lists the mails to send.  `why` gets an English
// line on OUTBOX_IO, OUTBOX_NO_CALL, OUTBOX_LOCKED.
outbox_result outbox_load(std::vector<outbox_entry>* queue, std::string* why);

// OUTBOX_OK once the move into sending/ is on the disk (at once for an
// entry in the unknown state, which is there already).
outbox_result outbox_mark_sending(const outbox_entry& e);
// `number` as the BBS said it, 0 when it said none (FBB gives the BID only).
outbox_result outbox_mark_sent(const outbox_entry& e, uint32_t number);
// `words`: the BBS's lines that refused it, as received (line ends LF).
outbox_result outbox_mark_refused(const outbox_entry& e, const std::string& words);

std::vector<outbox_bounce> outbox_bounces();
outbox_result outbox_bounce_done(const outbox_bounce& b);
