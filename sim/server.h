// Serving simulated runs in real time to a real program: on a
// pseudo-terminal (a run lasts from the program's open of the slave device
// to its close) or on a loopback TCP port (a run is one accepted
// connection) or on the air as a client of an AGW server such as Dire Wolf
// (a run is one incoming connect to the BBS call).  The first line on
// standard output names the device or the address.  The message store
// carries over from one run to the next.
//
//   ServeOptions   runs, transcript file, idle time-out
//   serve_pty, serve_tcp, serve_agw   serve until the runs are done; the exit status
#pragma once

#include <string>

#include "sim.h"

namespace sim {

struct ServeOptions {
    int runs = 1;
    std::string transcript_path;  // empty: none; else each run's transcript is appended
    int idle_timeout_s = 120;     // give up after this long without a byte either way
};

// 0 when every run was served, 3 after the idle time-out, 1 on a system error.
int serve_pty(Config base, const ServeOptions& options);
int serve_tcp(Config base, int port, const ServeOptions& options);
// On the air: the BBS call registered with the AGW server at host:port and
// each connect to it served as a direct line.  Fault busy answers every
// connect with DM; retry-exceeded registers nothing, so nobody answers.
int serve_agw(Config base, const std::string& host, const std::string& port, const ServeOptions& options);

}  // namespace sim
