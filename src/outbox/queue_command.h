// boxget-queue: the sendmail-compatible command that puts one mail into the
// outbox.  Mail programs call it as they call sendmail: the mail on
// standard input, the recipients as arguments or, with -t, in its header.
//
//   queue_command   parses the options, queues the mail (outbox.h) and
//                   gives the exit status: 0 queued, 64 a wrong option,
//                   65 a mail that cannot go by packet (the reason on
//                   standard error), 75 a fault that may pass (no outbox
//                   or call set, a file that cannot be written)
//
// Options: -t, -i and -oi (a line of one "." does not end the mail), -B
// and -T (X-Packet-Type B, T), -v (say the BID given), and what mail
// programs pass to sendmail, taken and not needed here: -f, -r, -F, -N,
// -R, -V, -h, -X, -L (each with its value), -o... (-oem, -oep, -odb...),
// -B8BITMIME and -B7BIT, -bm, -U, -G, -m, -n, --.
//
// State owned here: none.
#pragma once

#include <string>

constexpr int QUEUE_EXIT_OK = 0;
constexpr int QUEUE_EXIT_USAGE = 64;
constexpr int QUEUE_EXIT_DATA = 65;
constexpr int QUEUE_EXIT_TEMPORARY = 75;

// `input` is standard input as read (at most PACKET_MAIL_MAX + 1 bytes).
int queue_command(int argc, char** argv, const std::string& input);
