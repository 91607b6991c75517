// The TNC/BBS simulator: the far side of the serial line for tests, the demo
// and the benchmarks.  It models a TNC-2 style TNC (command mode, connect,
// disconnect, the usual notices and failures), an optional NET/ROM style node
// and the five BBS kinds (MBL, MBX, RLI, FBB, MSYS) with their SIDs, list
// layouts, read forms, KM and B; and a BPQ node with its BPQMail BBS as its
// telnet port serves them (login, the node's "BBS" step, CR LF lines,
// output in chunks).  It shares no code with the program.
//
//   Config          what one scenario holds: kind, calls, prompt, messages,
//                   a fault, speed, awkward content switches
//   load_scenario   reads the text format described in sim/README.md
//   preset          built-in scenarios ("demo", "mbl", "mbx", ...)
//   add_fillers     bulletins in bulk
//   Line            one run: the TNC (or the direct line) with the BBS behind
//                   it; fed the program's bytes, yields timed output bytes
//
// All times are milliseconds given by the caller; the library has no clock,
// so the same model runs in virtual time behind the fake platform and in
// real time in boxget-sim.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sim {

enum class Kind { MBL, MBX, RLI, FBB, MSYS, BPQ, JNOS };

struct Message {
    uint32_t number = 0;
    char type = 'P';    // P B T
    char status = 'N';  // N Y $ F K ...
    std::string to, at, from, subject;
    std::string date;  // "YYMMDDhhmm", e.g. "0103051207"; other text is shown as it is
    std::vector<std::string> body;
    std::string bid;  // empty: "<number>_<bbs call>"
};

enum class Fault {
    None,
    Busy,                   // "*** N0BBS busy", then "*** DISCONNECTED"
    BusyFrom,               // "Busy from N0BBS" (a node's answer), link down
    RetryExceeded,          // "*** retry count exceeded", then "*** DISCONNECTED"
    FailureWith,            // "} Failure with N0BBS"
    ConnectHangs,           // the connect never completes: "CONNECT in progress" for ever
    TncSilent,              // the TNC is switched off: nothing ever comes back
    BbsSilent,              // the link comes up, the BBS never says anything
    LinkLostInList,         // "*** DISCONNECTED" halfway through a list
    LinkLostInMessage,      // "*** DISCONNECTED" halfway through message fault_message
    MessageStalls,          // message fault_message stops halfway, link stays up
    DisconnectUnconfirmed,  // "D" takes the link down without a "*** DISCONNECTED"
    DisconnectHangs,        // "D" never takes the link down
    NumbersWrap,            // BPQ: the numbers start again from 1 before this run (new mail 1 to 3)
    MessageGone,            // BPQ, JNOS: message fault_message (0: the newest listed) is killed once it is listed
    ReadRefused,            // a read of message fault_message (0: every one) is answered "Sorry, message N is being
                            // forwarded, try again later." and nothing else
    // Sending: fault_message counts the send commands from the first run
    // on (1 the first; boxget-sim carries the count from run to run), 0
    // hits every one.
    SendRefused,         // the send command is refused at once with the kind's no-route text
    LinkLostInText,      // the link is lost after the first text line; nothing is stored
    LinkLostAfterText,   // the message is stored, then the link is lost before the answer
    DuplicatesAccepted,  // a known BID is taken as a new copy (as BPQ does for a personal message)
};

// What a BPQ BBS keeps from one run to the next besides its messages.
struct BpqCounters {
    uint32_t latest = 0;       // the number given to the newest message; 0: the highest in the store
    uint32_t last_listed = 0;  // the user's "Last listed": plain "L" lists what is newer
};

// What a JNOS mailbox keeps of its user from one run to the next besides
// the messages: the paging setting ("XM"), expert mode ("X") and the
// newest bulletin that "New mail in:" has told of.
struct JnosCounters {
    int more_lines = 20;     // 0: no "--more--"
    bool expert = false;     // the one-line prompt "Area: n0tst (#1) >"
    uint32_t announced = 0;  // the Message-Id number of that bulletin
};

struct Config {
    Kind kind = Kind::FBB;
    bool direct = false;  // no TNC (the program's option S)
    std::string bbs_call = "N0BBS", user_call = "N0CALL";
    std::string node_call;  // non-empty: a node the TNC can reach, which connects on to the BBS
    std::string prompt;     // empty: the kind's own, e.g. "(12) N0BBS BBS>"
    std::string sid;        // empty: the kind's own, e.g. "[FBB-7.0.11-AB1FHMRX$]"
    std::vector<Message> messages;
    std::string send_date = "2612201300";  // the date of the messages sent to the BBS
    uint32_t sends_before = 0;             // send commands taken in earlier runs
    Fault fault = Fault::None;
    uint32_t fault_message = 0;  // 0: the first message read
    uint32_t connect_delay_ms = 3000;
    uint32_t disconnect_delay_ms = 500;
    uint32_t chars_per_second = 0;  // 0: as fast as the line takes it
    uint32_t line_delay_ms = 0;     // after every line sent
    int page_lines = -1;            // list lines per page before a "more" pause; -1: the kind's own (MBX 10), 0: none
    bool tnc_echo = false;          // the TNC echoes command-mode input

    // BPQ (always its telnet port): the login of user_call, the node's alias,
    // the user's name in the greeting, and whether the sysop made the BBS
    // the telnet default (no "BBS" step).
    std::string login;  // empty: user_call in lower case
    std::string password = "testpass";
    std::string node_alias = "TSTND";
    std::string user_name = "Tester";
    bool bbs_default = false;
    uint32_t reply_delay_ms = 0;  // before each answer of the BBS (the real one takes about 400)
    BpqCounters bpq;
    JnosCounters jnos;

    // Awkward but real content.  The body switches add their lines to every
    // message read (and count in its size).
    bool long_line = false;         // a body line of 120 columns
    bool sjis_at_80 = false;        // two-byte characters across the 80-column boundary
    bool control_bytes = false;     // a body line holding 0x7F and 0x00
    bool prompt_in_body = false;    // a body line that is the prompt
    bool busy_in_body = false;      // a body line containing "busy"
    bool disconne_in_body = false;  // a body line containing "*** DISCONNE"
    bool connect_request = false;   // "*** connect request: ..." before the connect notice
    bool no_sid = false;            // the greeting has no SID line
    bool lower_case_sid = false;    // the SID in lower case
};

// Reads the scenario text format (sim/README.md).  On a fault: the error
// text (with its line number) in *error and a default Config.
Config load_scenario(const std::string& text, std::string* error);
// A built-in scenario; *found false (and the "demo" scenario) for an unknown name.
Config preset(const std::string& name, bool* found);
// Adds count bulletins of body_lines lines each, numbered on from the
// highest message (up to 4294967295), for long lists and benchmarks.
void add_fillers(Config& cfg, unsigned count, unsigned body_lines);
// Numbers the messages anew from first on, in the order of their numbers (a
// BBS whose counter stands past 65535, say); fault_message follows its
// message.
void renumber(Config& cfg, uint32_t first);

// Kind names as the scenario format and the command line spell them.
const char* kind_name(Kind kind);
bool kind_from_name(const std::string& name, Kind* kind);
const char* fault_name(Fault fault);
bool fault_from_name(const std::string& name, Fault* fault);

struct LineState;

class Line {
public:
    explicit Line(Config config);
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // A byte from the program, arriving at now_ms (non-decreasing).
    void feed(uint8_t byte, uint64_t now_ms);
    // Output scheduled since the last call: (arrival time ms, byte), times
    // non-decreasing; they may lie in the future.
    std::vector<std::pair<uint64_t, uint8_t>> take_output();

    const std::string& received() const;  // every byte from the program, raw
    std::string transcript() const;       // everything received and sent, with times
    bool closed() const;                  // the far end ended the connection (direct line, telnet)
    const Config& config() const;         // the scenario, with the changes the run made
    bool over_telnet() const;             // served as a telnet server serves it (BPQ, JNOS): no TNC

    std::vector<uint32_t> killed() const;        // numbers deleted by "KM" (JNOS: also those the session
                                                 // killed, which the end of the connection deletes)
    std::vector<uint32_t> read_numbers() const;  // numbers read, in order
    std::vector<uint32_t> sent_numbers() const;  // numbers of the messages sent to the BBS, in order
    uint32_t send_commands() const;              // taken in this run and the earlier ones
    // The message store as it stands (statuses updated, killed ones gone),
    // for the next run of the same BBS.
    std::vector<Message> messages() const;
    BpqCounters bpq_counters() const;
    JnosCounters jnos_counters() const;

private:
    std::unique_ptr<LineState> state_;
};

}  // namespace sim
