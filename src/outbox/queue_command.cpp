/*
 * Reads a sendmail-like command line, takes the mail out of the input already read by the caller
 * and passes it to the outbox. Options are parsed first and must leave a source for the recipient,
 * either an argument or -t; only then is the mail looked at. Whether the mail can go by packet is
 * decided in outbox_queue_mail, whose result becomes an exit code and a message.
 */
#include "outbox/queue_command.h"

#include <cstring>
#include <vector>

#include "outbox/mime.h"
#include "outbox/outbox.h"
#include "platform/platform.h"

namespace {

struct queue_options {
    bool from_headers = false;  // -t
    bool dots_end = true;       // cleared by -i, -oi
    bool verbose = false;       // -v
    char kind = 0;              // 'B', 'T' or 0
    std::vector<std::string> recipients;
};

void say(const std::string& text) { plat_error(("boxget-queue: " + text).c_str()); }

// Setting bit 0x20 folds ASCII upper case to lower case and leaves digits alone. The loop stops at
// the shorter text's end, so the last comparison is true only when both end together.
bool same_text(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if ((*a | 0x20) != (*b | 0x20)) return false;
    return *a == *b;
}

// Options that take a value, attached or as the next argument.
bool takes_value(char letter) { return std::strchr("frFNRVhXLCO", letter) != nullptr; }

// Stops at the first argument that is no option, or after "--"; everything from there on is a
// recipient, even if it begins with '-'. The exact spellings are tested before the single letters,
// so that -oi takes effect and is not passed over with the other -o settings. If both -B and -T
// are given, the later one wins.
bool parse_options(int argc, char** argv, queue_options* o) {
    int i = 1;
    for (; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0) {
            ++i;
            break;
        }
        // A lone "-" ends the options. This also keeps a zero letter from takes_value, where
        // strchr would find the string's own end and report a match.
        if (a[0] != '-' || a[1] == '\0') break;
        char letter = a[1];
        if (std::strcmp(a, "-t") == 0)
            o->from_headers = true;
        else if (std::strcmp(a, "-i") == 0 || std::strcmp(a, "-oi") == 0)
            o->dots_end = false;
        else if (std::strcmp(a, "-v") == 0)
            o->verbose = true;
        else if (std::strcmp(a, "-T") == 0)
            o->kind = 'T';
        else if (std::strcmp(a, "-B") == 0) {
            // "-B 8BITMIME" is sendmail's body type; a lone -B a bulletin.
            if (i + 1 < argc && (same_text(argv[i + 1], "8BITMIME") || same_text(argv[i + 1], "7BIT")))
                ++i;
            else
                o->kind = 'B';
        } else if (letter == 'B' || letter == 'T' || letter == 'o' || letter == 'U' || letter == 'G' || letter == 'm' ||
                   letter == 'n' || std::strcmp(a, "-bm") == 0) {
            // a body type, a queue time, -oem and the other -o settings: not needed here
        } else if (letter == 'b') {
            say(std::string("the mode ") + a + " is not offered; boxget-queue only queues a mail");
            return false;
        } else if (takes_value(letter)) {
            // A value attached to the letter, as in "-fname", is skipped with it; otherwise the
            // next argument is consumed, so that it is not taken for a recipient.
            if (a[2] == '\0' && ++i >= argc) {
                say(std::string("option ") + a + " needs a value");
                return false;
            }
        } else {
            say(std::string("unknown option ") + a);
            return false;
        }
    }
    for (; i < argc; ++i) o->recipients.push_back(argv[i]);
    return true;
}

// Up to a line of one "." when dots end the mail, as sendmail reads it.
std::string mail_of_input(const std::string& input, bool dots_end) {
    if (!dots_end) return input;
    size_t at = 0;
    while (at < input.size()) {
        size_t end = input.find('\n', at);
        size_t len = (end == std::string::npos ? input.size() : end) - at;
        // The cut is at the start of the dot's line, so the line end before it stays:
        // "Hi\n.\nmore" gives "Hi\n". Only a line with nothing but the dot counts, with LF or CR
        // LF or at the end of the input.
        if ((len == 1 && input[at] == '.') || (len == 2 && input[at] == '.' && input[at + 1] == '\r'))
            return input.substr(0, at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return input;
}

void usage() {
    say("usage: boxget-queue [-t] [-i] [-B | -T] [-v] [sendmail options] [CALL@ROUTE]");
    say("the mail on standard input goes into the outbox in BOXGET_OUTBOX for boxget's next run");
}

}  // namespace

int queue_command(int argc, char** argv, const std::string& input) {
    // Only a -h that stands alone asks for help; among other arguments it is an option with a
    // value.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage();
        return QUEUE_EXIT_OK;
    }
    queue_options o;
    if (!parse_options(argc, argv, &o)) return QUEUE_EXIT_USAGE;
    // With -t the recipient list may stay empty, which tells the mapping to take the addresses
    // from the mail's headers.
    if (!o.from_headers && o.recipients.empty()) {
        say("no recipient: give CALL@ROUTE as an argument, or -t to take it from the mail's To:");
        return QUEUE_EXIT_USAGE;
    }
    std::string mail = mail_of_input(input, o.dots_end);
    if (mail.empty()) {
        say("standard input held no mail");
        return QUEUE_EXIT_DATA;
    }
    std::vector<std::string> recipients = o.recipients;
    if (o.from_headers && !recipients.empty()) {
        // -t with addresses: both count, as Postfix and Exim have it.
        mail_parts m = split_mail(mail);
        // Added here because addresses given outside the mail would otherwise make the mapping
        // ignore the headers. One argument and one To: address thus count as two, which is refused
        // as too many.
        for (const char* name : {"To", "Cc", "Bcc"}) {
            std::string v = field_value(m, name);
            if (!v.empty()) recipients.push_back(v);
        }
    }
    std::string bid;
    packet_refusal why;
    // A refused mail gives the data exit code, since trying again would not change the mail. A
    // missing setting or an outbox that cannot be written gives the temporary one, as the same
    // mail can be queued once that is put right.
    switch (outbox_queue_mail(mail, recipients, o.kind, &bid, &why)) {
    case OUTBOX_OK:
        if (o.verbose) say("queued as BID " + bid + " in " + outbox_dir());
        return QUEUE_EXIT_OK;
    case OUTBOX_REFUSED: say("not queued: " + why.why); return QUEUE_EXIT_DATA;
    case OUTBOX_NOT_SET: say("not queued: BOXGET_OUTBOX names no outbox directory"); return QUEUE_EXIT_TEMPORARY;
    case OUTBOX_NO_CALL:
        say("not queued: BOXGET_CALL names no call (3 to 6 letters and digits, e.g. DL1ABC)");
        return QUEUE_EXIT_TEMPORARY;
    default:
        say("not queued: " + outbox_dir() + ": " + (why.why.empty() ? "the outbox cannot be written" : why.why));
        return QUEUE_EXIT_TEMPORARY;
    }
}
