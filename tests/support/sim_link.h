// Puts a simulated TNC/BBS (sim::Line) behind the fake platform's serial
// driver: every byte the program sends is fed to the line at the current
// virtual time, and the line's output is scheduled on the fake serial input
// at the times the line gives.
//
//   attach_sim   connect a line to the fake serial port (the line must
//                outlive the run; fake::reset() detaches it)
#pragma once

#include "sim.h"

void attach_sim(sim::Line& line);
