// The state of one simulated run, shared by the parts of the model: the
// scenario (whose message store the BBS changes), the output line, the TNC,
// the node and the BBS session, and what the run has recorded.  Also the
// three ways the far end (node or BBS) talks back to the carrier.
//
//   far_line     a line from the program reaches the node or the BBS
//   far_hangup   the far end ends the link after its goodbye
//   far_drop     the link is lost at once
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output.h"
#include "sim.h"

namespace sim {

enum class LinkState { Down, Connecting, Up };
enum class Far { Nobody, Node, Bbs };

struct TncState {
    bool command_mode = true;
    LinkState link = LinkState::Down;
    std::string peer;   // the call the link goes to, with " VIA ..." when digipeated
    std::string typed;  // the command or converse line being typed
    bool monitor = true;
    bool conok = true;
    bool echo = false;
};

struct BbsState {
    bool greeted = false;
    bool silent = false;                 // stalled: answers nothing any more
    std::string typed;                   // direct line: the line being typed
    std::vector<std::string> list_rest;  // list lines held back by a "more" pause
    bool paused = false;
    long lines_before_drop = -1;  // the link is lost after this many more list lines
};

enum class EntryStep { None, Title, Text };

// A message being entered after "SP", "SB" or "ST".
struct SendState {
    EntryStep step = EntryStep::None;
    Message draft;
    bool question = false;  // FBB asked whether to abort (a call it cannot route)
    unsigned commands = 0;  // send commands taken in this run
    unsigned text_lines = 0;
};

enum class BpqStep { User, Password, Node, Bbs, Gone };

// The BPQ node and BBS behind its telnet port.
struct BpqState {
    BpqStep step = BpqStep::User;
    std::string typed;             // the line being typed
    uint8_t telnet = 0;            // 0 data; 0xFF after IAC; else the verb whose option byte comes next
    bool echo = false;             // the client asked for echo (DO ECHO)
    bool after_cr = false;         // the last byte ended a line with CR
    uint64_t last_line_at = 0;     // when that line ended
    bool drop_same_write = false;  // bytes in the same write as the user name are thrown away
    bool expert = false;
    bool gone_done = false;  // the message-gone fault has struck
    bool lost_done = false;  // the link-lost or stall fault has struck
};

enum class JnosStep { Login, Password, Mailbox, Gone };

// The JNOS mailbox behind its telnet server.
struct JnosState {
    JnosStep step = JnosStep::Login;
    std::string typed;              // the line being typed
    std::string login;              // the login name given
    uint8_t telnet = 0;             // 0 data; 0xFF after IAC; else the verb whose option byte comes next
    std::string replies;            // telnet answers not yet sent: they go out with the next answer
    bool cr_waits = false;          // a bare CR ended the line: the next byte completes it and is lost
    bool after_cr = false;          // the password ended in CR: an LF or NUL after it belongs to it
    int failures = 0;               // wrong logins so far
    std::string area;               // the open area
    uint32_t current = 0;           // "Current msg#"
    std::vector<uint32_t> deleted;  // Message-Ids killed in this session, gone when the area closes
    bool paused = false;            // at "--more--": the next byte is the key
    std::string held;               // the rest of the answer behind "--more--"
    bool asking = false;            // at "Send(N=no)?": the next byte is the key
    bool gone_done = false;         // the message-gone fault has struck
    bool lost_done = false;         // the link-lost fault has struck
};

struct LineState {
    Config cfg;
    Output out;
    TncState tnc;
    Far far = Far::Nobody;
    BbsState bbs;
    BpqState bpq;
    SendState send;
    JnosState jnos;
    uint64_t hold_until = 0;  // input is taken no earlier: a state change is under way until then
    bool closed = false;
    std::string received;
    std::vector<uint32_t> killed;
    std::vector<uint32_t> read;
    std::vector<uint32_t> sent;  // numbers given to the messages sent to the BBS
};

void far_line(LineState& s, const std::string& line, uint64_t at);
void far_hangup(LineState& s, uint64_t at);
void far_drop(LineState& s, uint64_t at);

}  // namespace sim
