/*
 * Handles one line typed at the node: a sign-off hangs up, a connect to the BBS's call hands the
 * session over, and other input gets an error reply.
 */
#include "node.h"

#include <vector>

#include "bbs.h"
#include "store.h"
#include "words.h"

namespace sim {

void node_line(LineState& s, const std::string& line, uint64_t at) {
    std::vector<std::string> words = split_words(line);
    // An empty line gets no answer at all.
    if (words.empty()) return;
    std::string from = s.cfg.node_call + "} ";
    const std::string& verb = words[0];
    if (verb == "B" || verb == "BYE" || verb == "Q" || verb == "QUIT") {
        far_hangup(s, at);
        return;
    }
    if (!(abbreviates(verb, "CONNECT", 1) && words.size() >= 2)) {
        out_line(s.out, at, from + "Invalid command (C, B)");
        return;
    }
    const std::string& target = words[1];
    uint64_t done = at + s.cfg.connect_delay_ms;
    s.hold_until = done;
    // This fault makes even the right call fail, and a wrong call fails whatever the fault.
    if (!same_call(target, s.cfg.bbs_call) || s.cfg.fault == Fault::FailureWith) {
        out_line(s.out, done, from + "Failure with " + target);
    } else if (s.cfg.fault == Fault::BusyFrom) {
        out_line(s.out, done, from + "Busy from " + target);
    } else {
        out_line(s.out, done, from + "Connected to " + target);
        s.far = Far::Bbs;
        // Queued after the "Connected to" line, so the greeting follows it.
        bbs_greet(s, done);
    }
}

}  // namespace sim
