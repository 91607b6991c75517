// Whole runs of the program on the fake platform, with the simulator on the
// serial line: what a scenario test of the run driver needs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim.h"

struct whole_run {
    int status;           // exit status
    std::string console;  // everything the program wrote to the console
    std::string sent;     // every byte the program sent on the line
};

// Resets all program state and the fake platform but keeps the fake file
// system, attaches the line, calls `prepare` (to script keys or faults on the
// fresh fake) and runs the program with `args` (the program name is added in
// front).
whole_run run_boxget(sim::Line& line, const std::vector<std::string>& args, const std::function<void()>& prepare = {});
