// Delivery into a mail program's store: the message just read, as a mail
// message (mail_message.h), into the Maildir at mail_dir (-Xm) or on the
// standard input of the user's delivery command in BOXGET_MDA (-Xp).
//
//   mail_way                 one of the two ways is chosen
//   deliver_message          builds the mail from the temporary file and
//                            delivers it; a mail whose Message-ID the record
//                            of what was stored holds is not delivered again
//   write_to_maildir         tmp/NAME written and synced, then renamed into
//                            new/NAME (tmp/, new/ and cur/ made, mode 0700);
//                            NAME ends in ",K=" and a sum of the Message-ID,
//                            so a mail in new/ or cur/ is not delivered again
//                            even when the record of what was stored missed it
//   maildir_holds            that mark is in new/ or cur/ already
//   delivery_env             one NAME=value of a command's environment
//   run_delivery_command     /bin/sh -c "$BOXGET_MDA", the message's facts
//                            only in its environment (BOXGET_NUMBER,
//                            BOXGET_TO, BOXGET_FROM, BOXGET_AT, BOXGET_BID,
//                            BOXGET_BBS, BOXGET_MESSAGE_ID); exit status 0
//                            is delivered, anything else is said on the
//                            console and on standard error; a stop signal
//                            stops the command and ends the run
//
// State owned here: none.
#pragma once

#include <cstdint>
#include <string>

#include "fetch/mail_message.h"
#include "config/results.h"

// Seconds a delivery command may take before it is stopped.
constexpr int DELIVERY_TIMEOUT_SECONDS = 120;

bool mail_way();

struct delivery {
    std::string message_id;  // of the mail built
    bool before = false;     // the record of what was stored holds it: not delivered again
};
// 0 delivered now or before, RC_NOT_DELIVERED the command did not take it,
// RC_ESCAPE a stop signal came (the command was stopped; the run ends),
// RC_MAILDIR_WRITE the Maildir could not be written, RC_TEMP_OPEN the
// temporary file could not be read.  `text_start` is where the text begins in the temporary file (the
// header conversion's lines stand before it).
result_code deliver_message(const char* list_line, uint32_t number, long text_start, delivery* d);
// 0 or RC_MAILDIR_WRITE.
result_code write_to_maildir(const std::string& mail, const std::string& message_id);
// The Maildir at mail_dir holds the mail of this Message-ID in new/ or cur/
// (write_to_maildir's mark in its name says so).
bool maildir_holds(const std::string& message_id);
// "NAME=value" for a delivery command's environment, control characters
// as blanks.
std::string delivery_env(const char* name, const std::string& value);
// 0, RC_NOT_DELIVERED or RC_ESCAPE.
result_code run_delivery_command(const std::string& mail, const mail_facts& facts, const std::string& message_id);
