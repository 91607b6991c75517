// Built-in scenarios: "demo" (an FBB full of mail) and one per kind ("mbl",
// "mbx", "rli", "fbb", "msys") with the same messages; "bpq", the messages
// 70000-70006 of a BPQMail BBS N0BPQ for the user N0TST; filler bulletins.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "sim.h"

namespace sim {

namespace {

// Fills the fields in the order of a scenario's "message" line, except that the body comes last.
// The texts must not be null; an empty "at" stands for a message without one. The bid keeps its
// default.
Message message(uint32_t number, char type, char status, const char* to, const char* at, const char* from,
                const char* date, const char* subject, std::vector<std::string> body) {
    Message m;
    m.number = number;
    m.type = type;
    m.status = status;
    m.to = to;
    m.at = at;
    m.from = from;
    m.date = date;
    m.subject = subject;
    m.body = std::move(body);
    return m;
}

// Numbers run from 1201 to 1212 without a gap, so the first filler added to them is 1213. The list
// mixes bulletins, mail for N0CALL, one message of type T and, with 1204, a private message for
// another call.
std::vector<Message> demo_messages() {
    return {
        message(1201, 'B', '$', "ALL", "WW", "W1AW", "0103010800", "ARRL bulletin 12",
                {"QST de W1AW", "Propagation forecast bulletin 12.", "Solar flux is expected to be 150."}),
        message(1202, 'P', 'N', "N0CALL", "N0BBS", "N0XYZ", "0103011015", "Sked tonight",
                {"Hi,", "can we meet on 145.550 at 2000 local?", "73 de N0XYZ"}),
        message(1203, 'B', '$', "ARRL", "USA", "K1ABC", "0103011130", "Field Day rules",
                {"The Field Day rules for this year are out.", "See the web site for details."}),
        message(1204, 'P', 'N', "W9ZZZ", "W9BBS", "N0XYZ", "0103011200", "Not for you",
                {"This message is private to W9ZZZ."}),
        message(1205, 'B', '$', "PACKET", "NA", "KA6ABC", "0103021305", "New node on 145.01",
                {"A new NET/ROM node is on the air.", "Alias SIMNOD, call N0NOD."}),
        message(1206, 'T', 'N', "95014", "NTSCA", "N0XYZ", "0103021410", "QTC 1 Cupertino",
                {"NR 1 R N0XYZ 12 SAN JOSE CA", "HAPPY BIRTHDAY", "73"}),
        message(1207, 'P', 'N', "N0CALL", "N0BBS", "WA6DEF", "0103031620", "Your QSL",
                {"Your QSL card arrived today.", "Thanks!"}),
        message(1208, 'B', '$', "SALE", "CA", "N6GHI", "0103031705", "For sale: TNC-2",
                {"TNC-2 clone, 1200 baud, with manual.", "Best offer."}),
        message(1209, 'B', '$', "ALL", "WW", "W1AW", "0103041800", "ARRL bulletin 13",
                {"QST de W1AW", "Keplerian elements follow next week."}),
        message(1210, 'P', 'Y', "N0CALL", "N0BBS", "N0XYZ", "0103041905", "Re: Sked", {"Fine with me.", "73"}),
        message(1211, 'B', '$', "DX", "WW", "JA1XYZ", "0103050630", "DX news",
                {"VK0 expedition active on 14.195.", "QSL via the home call."}),
        message(1212, 'P', 'N', "N0CALL", "N0BBS", "KB6JKL", "0103050900", "Meeting Friday",
                {"Club meeting on Friday at 1930.", "Bring your logs.", "73 de KB6JKL"}),
    };
}

// The numbers all lie above 65535, so a program that kept them in 16 bits would get them wrong.
std::vector<Message> bpq_messages() {
    const char* date = "2612201211";
    std::vector<std::string> long_body;
    for (int i = 1; i <= 30; ++i) {
        // The formatted line has 55 characters for each two-digit i, well within the buffer.
        char line[80];
        std::snprintf(line, sizeof line, "Line %02d of a thirty line message body for paging tests.", i);
        long_body.push_back(line);
    }
    return {
        message(70000, 'P', 'N', "N0TST", "N0BPQ", "N0ABC", date, "Hello from N0ABC",
                {"Hi Tester,", "this is a personal message from N0ABC.", "73 de Abel"}),
        message(70001, 'P', 'N', "N0TST", "N0BPQ", "N0ABC", date, "Second personal with explicit @BBS",
                {"This one was sent with an explicit @BBS.", "73 Abel"}),
        message(70002, 'B', 'N', "ALL", "WW", "N0ABC", date,
                "This bulletin subject is deliberately longer than sixty characters, really.",
                {"Bulletin body from N0ABC."}),
        message(70003, 'P', 'N', "N0TST", "N0BPQ", "N0ABC", date, "Long personal message", long_body),
        message(70004, 'P', 'N', "N0XYZ", "", "N0TST", date, "Personal to another call", {"Tester writes to N0XYZ."}),
        message(70005, 'B', 'N', "ALL", "WW", "N0TST", date, "Test bulletin for all",
                {"A bulletin for everyone to read."}),
        message(70006, 'P', 'N', "N0TST", "N0BPQ", "N0TST", date, "Note to self", {"Call N0ABC tomorrow."}),
    };
}

// The messages of the JNOS mailbox the recordings were made on, in the
// order its mail queue delivered them; their numbers are the Message-Id
// counter's, which only grows.
std::vector<Message> jnos_messages() {
    std::vector<std::string> long_body;
    for (int i = 1; i <= 30; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "Line %02d of a thirty line message body for paging tests.", i);
        long_body.push_back(line);
    }
    const char* date = "261220170254";
    // The numbers are not in ascending order here (1, 3, 4, 7, 5, 2, 6, 8), so code that needs the
    // highest has to search for it as add_fillers does; renumber sorts the list and loses this
    // order. The body of message 5 has lines that look like headers and end marks, to show whether
    // a reader takes them for the real thing.
    return {
        message(1, 'P', 'N', "N0TST", "", "N0ABC", "261220170253", "Hello from N0ABC",
                {"Hi Tester,", "this is a personal message from N0ABC.", "73 de Abel"}),
        message(3, 'P', 'N', "N0TST", "N0JNS", "N0ABC", date, "Second personal with explicit @BBS",
                {"Second message body.", "", "Line after an empty line."}),
        message(4, 'P', 'N', "N0TST", "", "N0ABC", date, "Long personal message", long_body),
        message(7, 'P', 'N', "N0TST", "", "N0TST", date, "Note to self", {"Remember the battery."}),
        message(5, 'P', 'N', "N0TST", "", "N0ABC", date, "Tricky body lines",
                {"From the desk of Abel: this line starts with From.", "Area: n0tst Current msg# 9.", ">",
                 "[End of Message]", "/ex is only a terminator in column 1: /EX"}),
        message(2, 'B', 'N', "ALL", "", "N0TST", date, "Test bulletin for all", {"This is a test bulletin for ALL."}),
        message(6, 'B', 'N', "ALL", "WW", "N0ABC", date,
                "This bulletin subject is deliberately longer than sixty characters to test",
                {"Bulletin body from N0ABC."}),
        message(8, 'P', 'N', "N0XYZ", "", "N0TST", date, "Personal to another call", {"Tester writes to N0XYZ."}),
    };
}

}  // namespace

// Appends bulletins numbered from one above the highest number present, or from 1 if there are no
// messages. Addressees and senders rotate with periods of 6 and 5, so a pair comes back after 30
// bulletins. The content depends on the arguments and the numbers alone, so the same call on the
// same messages gives the same text.
void add_fillers(Config& cfg, unsigned count, unsigned body_lines) {
    static const char* const to[] = {"ALL", "ARRL", "PACKET", "SALE", "DX", "WX"};
    static const char* const from[] = {"W1AW", "K1ABC", "N6GHI", "JA1XYZ", "KA6ABC"};
    // 64 bits wide, so that one above 4294967295 is a larger number and not 0.
    uint64_t next = 1;
    for (const Message& m : cfg.messages) next = std::max<uint64_t>(next, uint64_t{m.number} + 1);
    // Stops early when the numbers run out: behind a message 4294967294, a count of 5 adds just
    // number 4294967295.
    for (unsigned i = 0; i < count && next <= 4294967295u; ++i, ++next) {
        char date[16];
        // One minute per bulletin: i = 61 gives "0103060101". The hour wraps after a day, so i =
        // 1440 has the same date as i = 0.
        std::snprintf(date, sizeof date, "010306%02u%02u", (i / 60) % 24, i % 60);
        std::vector<std::string> body;
        // Each line names its own message and position, so a lost or misplaced line can be told
        // from the text. With body_lines 0 the body is empty.
        for (unsigned k = 1; k <= body_lines; ++k)
            body.push_back("Line " + std::to_string(k) + " of bulletin " + std::to_string(next) +
                           ": the quick brown fox jumps over the lazy dog.");
        cfg.messages.push_back(message(static_cast<uint32_t>(next), 'B', '$', to[i % 6], "WW", from[i % 5], date,
                                       ("Filler bulletin " + std::to_string(next)).c_str(), std::move(body)));
    }
}

// Gives the messages consecutive numbers from first on, in the order of their old ones, and moves
// the fault's message number along. first has to be above 0, because 0 marks a message to be
// dropped; both callers keep 0 out.
void renumber(Config& cfg, uint32_t first) {
    // The sort is stable, so messages that share a number keep their order and come out with
    // different numbers.
    std::stable_sort(cfg.messages.begin(), cfg.messages.end(),
                     [](const Message& a, const Message& b) { return a.number < b.number; });
    // Kept aside until the loop is done, because the loop compares cfg.fault_message with old
    // numbers. If several messages had that number, the first one keeps the fault.
    uint32_t faulted = 0;
    uint64_t next = first;
    for (Message& m : cfg.messages) {
        // Has to come before the next statement, which overwrites the old number.
        if (cfg.fault_message != 0 && m.number == cfg.fault_message && faulted == 0 && next <= 4294967295u)
            faulted = static_cast<uint32_t>(next);
        // next is 64 bits wide and can step past the highest number. With first 4294967295 and two
        // messages, the first gets that number and the second gets 0 and is removed below.
        m.number = next <= 4294967295u ? static_cast<uint32_t>(next++) : 0;
    }
    // What does not fit below the highest number is not kept.
    std::erase_if(cfg.messages, [](const Message& m) { return m.number == 0; });
    // If no message had the fault's number, or the one that had it did not fit, the old value
    // stays.
    if (faulted != 0) cfg.fault_message = faulted;
}

// Returns a usable Config even for an unknown name, namely the demo messages on an FBB, so the
// caller has to look at found to notice. found may be null.
Config preset(const std::string& name, bool* found) {
    Config cfg;
    if (name == "bpq") {
        cfg.kind = Kind::BPQ;
        cfg.bbs_call = "N0BPQ";
        // Has to agree with the addressees in bpq_messages; with another call the user would have
        // no mail of his own.
        cfg.user_call = "N0TST";
        cfg.messages = bpq_messages();
        if (found) *found = true;
        return cfg;
    }
    if (name == "jnos") {
        cfg.kind = Kind::JNOS;
        cfg.bbs_call = "N0JNS";
        cfg.user_call = "N0TST";
        cfg.messages = jnos_messages();
        if (found) *found = true;
        return cfg;
    }
    cfg.messages = demo_messages();
    // Serves "demo" and also unknown names, for which kind_from_name leaves it unchanged.
    Kind kind = Kind::FBB;
    bool known = name == "demo" || kind_from_name(name, &kind);
    cfg.kind = kind;
    if (found) *found = known;
    return cfg;
}

}  // namespace sim
