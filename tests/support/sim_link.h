// Puts a simulated TNC/BBS (sim::Line) behind the fake platform's serial
// driver: every byte the program sends is fed to the line at the current
// virtual time, and the line's output is scheduled on the fake serial input
// at the times the line gives.  A BBS that the simulator serves as a telnet
// server (BPQ, JNOS) sits behind a telnet: port instead: the program's own
// virtual TNC connects to it over the fake's TCP connection, logs in with
// the line's login and password, and the connection closes when the BBS
// ends it.
//
//   attach_sim   connect a line to the fake serial port or telnet port (the
//                line must outlive the run; fake::reset() detaches it)
#pragma once

#include "sim.h"

// The host and port of the telnet: port that a telnet BBS is reached by.
constexpr char kSimTelnetHost[] = "bbs.test";
constexpr char kSimTelnetService[] = "8010";

void attach_sim(sim::Line& line);
