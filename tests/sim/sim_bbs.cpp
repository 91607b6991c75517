// The five BBS models driven by raw bytes: list layouts against the column
// table, list ranges, each read form, KM, B, "more" pauses, the list and
// message faults, awkward content, and the direct line.
#include <gtest/gtest.h>

#include <algorithm>

#include "drive.h"

using sim::Fault;
using sim::Kind;

namespace {

// Where one BBS kind puts the fields of a list line. Offsets count from 0, so `to` = 16 means the
// call starts at the 17th character. They hold only while the number fits its column; a wider one
// moves everything after it.
struct KindColumns {
    Kind kind;
    const char* header;
    // Offset of the caption in the header line: 1 where one character stands before it, 0 where
    // the line opens with it.
    size_t header_at;
    size_t to, from, at;
};

// NumbersPastSixteenBits picks its row by casting the Kind to int, so the rows must stay in the
// order of the enum. The other user, ListLayoutOfEachKind, walks the table and compares by each
// row's own kind.
const KindColumns kColumns[] = {
    {Kind::MBL, "Msg# ", 1, 16, 30, 23}, {Kind::MBX, "Msg# ", 1, 15, 22, 30},  {Kind::RLI, "Msg# ", 1, 16, 23, 30},
    {Kind::FBB, "Msg# ", 0, 15, 29, 22}, {Kind::MSYS, "MSG #", 0, 15, 22, 29},
};

// A message whose fields are easy to find in any layout. The calls are shorter than their columns,
// so tests can look for "TOCALL " with its blank and see where the field ends. No bid is set,
// which leaves the model to make one from the number and the BBS call, such as 7_N0BBS.
sim::Message probe_message(uint32_t number, const char* to = "TOCALL") {
    sim::Message m;
    m.number = number;
    m.type = 'B';
    m.status = '$';
    m.to = to;
    m.at = "ATBBS";
    m.from = "FRCALL";
    m.date = "0103051207";
    m.subject = "Probe subject";
    m.body = {"first body line", "second body line"};
    return m;
}

// The answer to a command the kind does not accept. MBL and FBB share the default text.
const char* kind_invalid(Kind kind) {
    switch (kind) {
    case Kind::MBX: return "Unknown command.";
    case Kind::RLI: return "What?";
    case Kind::MSYS: return "Huh?";
    default: return "Invalid command.";
    }
}

// A small store built without the demo preset, so tests can count lines exactly.
sim::Config probe_config(Kind kind) {
    sim::Config cfg;
    cfg.kind = kind;
    // The numbers are out of order on purpose: a list must come out as 40000, 123, 7, by number
    // and not by place in the vector. FbbVerboseRead relies on 123 being at index 2.
    cfg.messages = {probe_message(7), probe_message(40000), probe_message(123)};
    return cfg;
}

// The number a list line starts with (blanks, digits, a blank), else 0.
unsigned long number_at_start(const std::string& line) {
    // For "  123 B$" digits is 2 and end is 5, which gives 123. A blank or empty line has no first
    // character to start from and gives 0.
    size_t digits = line.find_first_not_of(' ');
    if (digits == std::string::npos) return 0;
    size_t end = line.find_first_not_of("0123456789", digits);
    // Captions and prompts fail here because they do not begin with a digit, and so does a number
    // that runs to the end of the line or into another character. Callers can therefore use 0 as
    // "not a list line".
    if (end == digits || end == std::string::npos || line[end] != ' ') return 0;
    return std::stoul(line.substr(digits, end - digits));
}

// Checks each kind's list against its row in kColumns. Five messages are asked for and three
// exist, so the list also has to end early without padding.
TEST(SimBbs, ListLayoutOfEachKind) {
    for (const KindColumns& k : kColumns) {
        SCOPED_TRACE(sim::kind_name(k.kind));
        Drive d(probe_config(k.kind));
        d.connect();
        std::vector<std::string> lines = cr_lines(d.send("LL 5\r"));
        ASSERT_EQ(lines.size(), 5u);  // header, three messages, prompt
        EXPECT_EQ(lines[0].substr(k.header_at, 5), k.header);
        const unsigned newest_first[] = {40000, 123, 7};
        for (int i = 0; i < 3; ++i) {
            const std::string& line = lines[1 + i];
            EXPECT_EQ(number_at_start(line), newest_first[i]) << line;
            // Type and status stand at offsets 6 and 7 in all five kinds, which is why they have
            // no field in KindColumns.
            EXPECT_EQ(line.substr(6, 2), "B$") << line;
            EXPECT_EQ(line.substr(k.to, 7), "TOCALL ") << line;
            EXPECT_EQ(line.substr(k.from, 7), "FRCALL ") << line;
            EXPECT_EQ(line.substr(k.at, 6), "ATBBS ") << line;
        }
        EXPECT_EQ(lines[4].back(), '>');
    }
}

TEST(SimBbs, ListRanges) {
    Drive fbb(config_of(Kind::FBB));
    fbb.connect();
    // Reduces an answer to its message numbers in the order listed. Header, prompt and error lines
    // yield 0 and drop out, so an empty result means that nothing was listed.
    auto numbers = [](const std::string& answer) {
        std::vector<unsigned> found;
        for (const std::string& line : cr_lines(answer))
            if (unsigned long n = number_at_start(line)) found.push_back(static_cast<unsigned>(n));
        return found;
    };
    EXPECT_EQ(numbers(fbb.send("LL 3\r")), (std::vector<unsigned>{1212, 1211, 1210}));
    EXPECT_EQ(numbers(fbb.send("L 1201-1203\r")), (std::vector<unsigned>{1203, 1202, 1201}));
    EXPECT_EQ(numbers(fbb.send("L 1201 1203\r")), (std::vector<unsigned>{1201}));  // as a real FBB
    EXPECT_EQ(numbers(fbb.send("L 1211-\r")), (std::vector<unsigned>{1212, 1211}));
    // 1204 is private to somebody else
    EXPECT_EQ(numbers(fbb.send("L 1203-1205\r")), (std::vector<unsigned>{1205, 1203}));

    // The same two-number command that gave one message on FBB is a range here. An empty range is
    // answered by a sentence and the prompt, with no header line.
    Drive rli(config_of(Kind::RLI));
    rli.connect();
    EXPECT_EQ(numbers(rli.send("L 1201 1203\r")), (std::vector<unsigned>{1203, 1202, 1201}));
    EXPECT_EQ(cr_lines(rli.send("L 1300 1319\r")),
              (std::vector<std::string>{"No messages in that range.", "N0BBS BBS (11) >"}));
    EXPECT_EQ(cr_lines(rli.send("L 65536 65555\r"))[0], "No messages in that range.");
}

// Reads in the form with one header field per line. FBB is left out because its header is laid out
// differently; FbbVerboseRead covers it.
TEST(SimBbs, LineFormReads) {
    for (Kind kind : {Kind::MBL, Kind::MBX, Kind::RLI, Kind::MSYS}) {
        SCOPED_TRACE(sim::kind_name(kind));
        Drive d(probe_config(kind));
        d.connect();
        std::vector<std::string> lines = cr_lines(d.send("R 123\r"));
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines[0], "From: FRCALL");
        EXPECT_EQ(lines[1], "To: TOCALL @ATBBS");
        EXPECT_EQ(lines[2], "Subject: Probe subject");
        size_t body = kind == Kind::MBL ? 4 : 3;  // an MBL has one more header line
        EXPECT_EQ(lines[body], "first body line");
        EXPECT_EQ(lines[body + 1], "second body line");
        // Header lines, two body lines and the prompt: 4 + 3 = 7 for MBL, 3 + 3 = 6 for the
        // others. An R: line shown by mistake would break the count.
        EXPECT_EQ(lines.size(), body + 3);
    }
}

// The command that adds the path differs by kind, V for MBL and RH for RLI. The one R: line goes
// between header and body, so the count is one more than for a plain read.
TEST(SimBbs, LineFormReadsWithThePath) {
    const std::pair<Kind, const char*> cases[] = {{Kind::MBL, "V 123\r"}, {Kind::RLI, "RH 123\r"}};
    for (const auto& [kind, command] : cases) {
        SCOPED_TRACE(sim::kind_name(kind));
        Drive d(probe_config(kind));
        d.connect();
        std::vector<std::string> lines = cr_lines(d.send(command));
        size_t body = kind == Kind::MBL ? 4 : 3;
        ASSERT_EQ(lines.size(), body + 4);
        EXPECT_EQ(lines[0], "From: FRCALL");
        EXPECT_EQ(lines[2], "Subject: Probe subject");
        // Built from the message: date 0103051207 is split into 010305/1207, and the missing bid
        // becomes 123_N0BBS.
        EXPECT_EQ(lines[body], "R:010305/1207Z @:N0BBS #:123 $:123_N0BBS");
        EXPECT_EQ(lines[body + 1], "first body line");
    }
}

// For these two kinds RH shows the header as a caption and a row like a list line. The five lines
// are caption, row, two body lines and prompt, with no R: line.
TEST(SimBbs, ColumnFormReads) {
    const std::pair<Kind, size_t> cases[] = {{Kind::MBX, 47}, {Kind::MSYS, 43}};
    for (const auto& [kind, subject_at] : cases) {
        SCOPED_TRACE(sim::kind_name(kind));
        Drive d(probe_config(kind));
        d.connect();
        std::vector<std::string> lines = cr_lines(d.send("RH 123\r"));
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(number_at_start(lines[0]), 0u) << "a caption first";
        EXPECT_EQ(number_at_start(lines[1]), 123u);
        // Compares up to the end of the line, so the subject must be the last field and have no
        // blanks after it.
        EXPECT_EQ(lines[1].substr(subject_at), "Probe subject");
        EXPECT_EQ(lines[2], "first body line");
    }
}

TEST(SimBbs, FbbVerboseRead) {
    sim::Config cfg = probe_config(Kind::FBB);
    // A bid of its own must be shown as it is. Message 7, read further down, has none and shows
    // the made-up form.
    cfg.messages[2].bid = "123_W1BBS";
    Drive d(cfg);
    d.connect();
    std::vector<std::string> lines = cr_lines(d.send("V 123\r"));
    ASSERT_EQ(lines.size(), 8u);
    // rfind with position 0 looks only at the start of the line, so this is a prefix test; the
    // rest of the header line is left open.
    EXPECT_EQ(lines[0].rfind("To:TOCALL @ATBBS From:FRCALL ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "Bid   : 123_W1BBS");
    EXPECT_EQ(lines[3], "Subject : Probe subject");
    EXPECT_EQ(lines[4].rfind("R:", 0), 0u);
    EXPECT_EQ(lines[5], "first body line");
    // R shows the same header without the R: line
    lines = cr_lines(d.send("R 7\r"));
    EXPECT_EQ(lines[1], "Bid   : 7_N0BBS");
    EXPECT_EQ(lines[4], "first body line");
}

// A failed read costs one error line and the prompt. A private message gets the same text as a
// missing one, so the answer does not tell that it exists.
TEST(SimBbs, ReadsThatFail) {
    const std::pair<Kind, const char*> missing[] = {
        {Kind::FBB, "*** Error : Message #999 does not exist."},
        {Kind::MBL, "Msg 999 not found."},
        {Kind::MSYS, "Message 999 does not exist."},
    };
    for (const auto& [kind, text] : missing) {
        Drive d(config_of(kind));
        d.connect();
        std::vector<std::string> lines = cr_lines(d.send("R 999\r"));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], text);
    }
    Drive fbb(config_of(Kind::FBB));
    fbb.connect();
    EXPECT_EQ(cr_lines(fbb.send("R 1204\r"))[0], "*** Error : Message #1204 does not exist.")
        << "private to somebody else";
    EXPECT_EQ(cr_lines(fbb.send("RH 1202\r"))[0], "Invalid command.");
    // Neither the refused read nor the invalid command may count as read; KM works from what was
    // read.
    EXPECT_TRUE(fbb.line.read_numbers().empty());
}

// A BBS whose counter stands past 65535, and one at the very top of the
// 32-bit range: every kind lists, reads and misses such numbers as written.
TEST(SimBbs, NumbersPastSixteenBits) {
    const std::pair<Kind, const char*> kinds[] = {
        {Kind::MBL, "Msg 70099 not found."},           {Kind::MBX, "Message 70099 not found."},
        {Kind::RLI, "No such message: 70099"},         {Kind::FBB, "*** Error : Message #70099 does not exist."},
        {Kind::MSYS, "Message 70099 does not exist."},
    };
    for (const auto& [kind, missing] : kinds) {
        SCOPED_TRACE(sim::kind_name(kind));
        sim::Config cfg = probe_config(kind);  // 7, 123, 40000
        sim::renumber(cfg, 70001);
        cfg.messages.push_back(probe_message(4294967295u));
        Drive d(cfg);
        d.connect();
        std::vector<std::string> lines = cr_lines(d.send("LL 5\r"));
        ASSERT_EQ(lines.size(), 6u);
        // Valid only while kColumns follows the order of the enum.
        const KindColumns& k = kColumns[static_cast<int>(kind)];
        const unsigned long newest_first[] = {4294967295ul, 70003, 70002, 70001};
        EXPECT_EQ(number_at_start(lines[1]), 4294967295ul);
        // Starts at 1 because the newest number has ten digits and pushes its fields out of their
        // columns; only the five-digit lines can be checked by offset.
        for (int i = 1; i < 4; ++i) {
            EXPECT_EQ(number_at_start(lines[1 + i]), newest_first[i]) << lines[1 + i];
            EXPECT_EQ(lines[1 + i].substr(k.to, 7), "TOCALL ") << "five digits fit the number column";
        }
        // FBB needs the dash: with two numbers it would list only the first, as ListRanges shows.
        std::string range = kind == Kind::FBB ? "L 70002-70003\r" : "L 70002 70003\r";
        lines = cr_lines(d.send(range));
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(number_at_start(lines[1]), 70003u);
        EXPECT_EQ(number_at_start(lines[2]), 70002u);
        EXPECT_EQ(number_at_start(cr_lines(d.send("L 4294967295-\r"))[1]), 4294967295ul);

        lines = cr_lines(d.send("R 70002\r"));
        EXPECT_TRUE(std::find(lines.begin(), lines.end(), "first body line") != lines.end());
        EXPECT_EQ(cr_lines(d.send("R 70099\r"))[0], missing);
        // A leading zero is accepted, and the message is recorded under its plain number. The next
        // number up, 4294967296, no longer fits 32 bits and must be refused as a bad command.
        lines = cr_lines(d.send("R 04294967295\r"));
        EXPECT_TRUE(std::find(lines.begin(), lines.end(), "first body line") != lines.end());
        EXPECT_EQ(d.line.read_numbers(), (std::vector<uint32_t>{70002, 4294967295u}));
        EXPECT_EQ(cr_lines(d.send("R 4294967296\r"))[0], kind_invalid(kind)) << "no wrap to 0";
    }
}

// A number wider than its column is written whole and moves the rest of
// the line, as the BBS's printf would.
TEST(SimBbs, WideNumberMovesTheLine) {
    sim::Config cfg = probe_config(Kind::MBX);
    cfg.messages = {probe_message(123456)};
    Drive d(cfg);
    d.connect();
    std::vector<std::string> lines = cr_lines(d.send("LL 1\r"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].substr(0, 7), "123456 ");
    // Six digits are one more than the column holds, so the call moves from offset 15 to 16.
    EXPECT_EQ(lines[1].substr(15 + 1, 7), "TOCALL ");
}

// Two runs on one store: the first reads and kills, the second starts from the messages the first
// left behind. 1201 is read too but stays, so having been read is not enough for KM.
TEST(SimBbs, KillDeletesOnlyReadOwnMailAndTheStoreCarriesOver) {
    Drive d(config_of(Kind::FBB));
    d.connect();
    d.send("R 1202\r");
    d.send("R 1201\r");
    std::vector<std::string> lines = cr_lines(d.send("KM\r"));
    // 1210 was read before this run; 1207 and 1212 are still unread
    EXPECT_EQ(lines, (std::vector<std::string>{"Message #1202 has been killed.", "Message #1210 has been killed.",
                                               "(9) N0BBS BBS>"}));
    EXPECT_EQ(d.line.killed(), (std::vector<uint32_t>{1202, 1210}));
    EXPECT_EQ(d.line.read_numbers(), (std::vector<uint32_t>{1202, 1201}));
    EXPECT_EQ(cr_lines(d.send("KM\r"))[0], "No message to kill.");

    sim::Config next = config_of(Kind::FBB);
    // Only the message store is handed on; the rest of the next run starts from the preset again.
    next.messages = d.line.messages();
    Drive again(next);
    again.connect();
    EXPECT_EQ(cr_lines(again.send("R 1202\r"))[0], "*** Error : Message #1202 does not exist.");
}

// The list has eleven messages and pauses after ten, so one is left for the second part. A CR
// means "go on" at the pause and nothing at the prompt, so a client that sends one too many does
// no harm.
TEST(SimBbs, MbxPausesLongListsUntilACarriageReturn) {
    Drive d(config_of(Kind::MBX));
    d.connect();
    std::vector<std::string> lines = cr_lines(d.send("LL 20\r"));
    ASSERT_EQ(lines.size(), 12u);  // header, 10 lines, the pause
    EXPECT_EQ(lines.back(), "More? (CR=yes, A=abort)");
    lines = cr_lines(d.send("\r"));
    EXPECT_EQ(lines.size(), 2u);  // the last list line and the prompt
    EXPECT_EQ(number_at_start(lines[0]), 1201u);
    EXPECT_EQ(lines[1], "N0BBS (60 min left) >");
    EXPECT_EQ(d.send("\r"), "") << "a lone CR at the prompt is ignored";
    d.send("LL 20\r");
    EXPECT_EQ(cr_lines(d.send("A\r")), (std::vector<std::string>{"N0BBS (60 min left) >"}));
}

// Of four rows two get out, 1212 and 1211, and then the TNC reports the loss and shows its own
// prompt. No BBS prompt follows.
TEST(SimBbs, LinkLostHalfwayThroughAList) {
    sim::Config cfg = config_of(Kind::FBB);
    cfg.fault = Fault::LinkLostInList;
    Drive d(cfg);
    d.connect();
    std::vector<std::string> lines = cr_lines(d.send("LL 4\r"));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(number_at_start(lines[2]), 1211u);
    EXPECT_EQ(lines[3], "*** DISCONNECTED");
    EXPECT_EQ(lines[4], "cmd:");
}

// With fault_message 0 the fault hits the message that is read; with 1212 the read of 1211 before
// it goes through whole and the fault waits for its number.
TEST(SimBbs, MessageFaults) {
    struct Case {
        Fault fault;
        uint16_t fault_message;
        const char* read;
    };
    const Case cases[] = {
        {Fault::LinkLostInMessage, 0, "V 1212\r"},
        {Fault::LinkLostInMessage, 1212, "V 1211\rV 1212\r"},
        {Fault::MessageStalls, 0, "V 1212\r"},
    };
    for (const Case& c : cases) {
        sim::Config cfg = config_of(Kind::FBB);
        cfg.fault = c.fault;
        cfg.fault_message = c.fault_message;
        Drive d(cfg);
        d.connect();
        std::string got = d.send(c.read);
        // Searching from the end finds the header of the last read, so the answer to V 1211 in the
        // second case is skipped. The tail then starts at index 0 with the subject, followed by
        // the R: line and the first body line: two of the four lines after the subject.
        size_t from = got.rfind("Subject : Meeting Friday\r");
        ASSERT_NE(from, std::string::npos);
        std::vector<std::string> tail = cr_lines(got.substr(from));
        // R: line, the three body lines: the first half gets out
        EXPECT_EQ(tail[2], "Club meeting on Friday at 1930.");
        if (c.fault == Fault::LinkLostInMessage) {
            EXPECT_EQ(tail.size(), 5u);
            EXPECT_EQ(tail[3], "*** DISCONNECTED");
        } else {
            EXPECT_EQ(tail.size(), 3u);
            // An hour of virtual time, with no real waiting. A stall must not end by itself, nor
            // by a CR or a B.
            d.now += 3600 * 1000;
            EXPECT_EQ(d.send("\rB\r"), "") << "stalled for good";
        }
    }
}

// The TNC still reports the connect, but the BBS sends no greeting and answers no command. A
// client can only find this out by a timeout.
TEST(SimBbs, SilentBbs) {
    sim::Config cfg = config_of(Kind::FBB);
    cfg.fault = Fault::BbsSilent;
    Drive d(cfg);
    EXPECT_EQ(cr_lines(d.connect()).back(), "*** CONNECTED to N0BBS");
    EXPECT_EQ(d.send("LL 5\r"), "");
}

// All the body oddities at once. The 13 lines are three header lines, the two normal body lines,
// seven awkward ones from index 5 on, and the prompt.
TEST(SimBbs, AwkwardBodyLines) {
    sim::Config cfg = probe_config(Kind::RLI);
    cfg.long_line = cfg.sjis_at_80 = cfg.control_bytes = true;
    cfg.prompt_in_body = cfg.busy_in_body = cfg.disconne_in_body = true;
    Drive d(cfg);
    d.connect();
    std::vector<std::string> lines = cr_lines(d.send("R 7\r"));
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[5].size(), 120u);
    // The cast matters where char is signed: there 0x93 is negative and would not equal the
    // literal. The two lines place the lead byte at offsets 79 and 78, so the byte after it falls
    // on either side of offset 80.
    EXPECT_EQ(static_cast<uint8_t>(lines[6][79]), 0x93) << "a lead byte at column 79";
    EXPECT_EQ(static_cast<uint8_t>(lines[7][78]), 0x93) << "a character across the 80-column cut";
    EXPECT_NE(lines[8].find('\x7f'), std::string::npos);
    EXPECT_NE(lines[8].find('\0'), std::string::npos);
    EXPECT_EQ(lines[9], lines.back()) << "a body line that is the prompt";
    EXPECT_NE(lines[10].find("busy"), std::string::npos);
    EXPECT_NE(lines[11].find("*** DISCONNE"), std::string::npos);
}

// One config is changed between the runs. Drive takes it by value, so earlier lines keep their
// settings, and each flag is reset before the next case so that just one oddity is on.
TEST(SimBbs, AwkwardSids) {
    sim::Config cfg = config_of(Kind::MSYS);
    cfg.lower_case_sid = true;
    Drive lower(cfg);
    EXPECT_TRUE(has_line(lower.connect(), "[msys-1.19-bfhm$]"));
    cfg.lower_case_sid = false;
    cfg.no_sid = true;
    Drive none(cfg);
    EXPECT_EQ(none.connect().find('['), std::string::npos);
    cfg.no_sid = false;
    cfg.sid = "[MSYS-2.0-X$]";
    cfg.prompt = "N0BBS>";
    Drive own(cfg);
    std::vector<std::string> lines = cr_lines(own.connect());
    EXPECT_EQ(lines[3], "[MSYS-2.0-X$]");
    EXPECT_EQ(lines.back(), "N0BBS>");
}

// On a direct line the program itself sends the connect notice, and the BBS greets on that.
// Drive::connect() is no use here, since it speaks to a TNC.
TEST(SimBbs, DirectLineGreetsOnTheProgramsConnectNotice) {
    sim::Config cfg = config_of(Kind::MBL);
    cfg.direct = true;
    Drive d(cfg);
    // The octal escape is needed: in "\x03C" the C would be read as a further hex digit, giving
    // one '<' instead of Ctrl-C and a C.
    EXPECT_EQ(d.send("\003C\r"), "") << "no TNC on the line";
    std::vector<std::string> lines = cr_lines(d.send("*** CONNECTED TO N0BBS\r"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[MBL-5.14-BFHM$]");
    EXPECT_EQ(lines.back(), "(11) N0BBS>");
    EXPECT_FALSE(d.line.closed());
    EXPECT_EQ(cr_lines(d.send("B\r")), (std::vector<std::string>{"73 N0CALL, thanks for calling."}));
    EXPECT_TRUE(d.line.closed());
    EXPECT_EQ(d.send("LL 5\r"), "");

    // The other way to end: the program's own disconnect notice closes the line without a goodbye.
    Drive abort(cfg);
    abort.send("*** CONNECTED TO N0BBS\r");
    EXPECT_EQ(abort.send("*** DISCONNECTED\r"), "");
    EXPECT_TRUE(abort.line.closed());
}

// The busy text is the whole answer, with no SID or prompt, and the BBS closes the line itself.
TEST(SimBbs, DirectLineBusy) {
    sim::Config cfg = config_of(Kind::FBB);
    cfg.direct = true;
    cfg.fault = Fault::Busy;
    Drive d(cfg);
    EXPECT_EQ(d.send("*** CONNECTED TO N0BBS\r"), "Sorry, N0BBS is busy. Please try later.\r");
    EXPECT_TRUE(d.line.closed());
}

}  // namespace
