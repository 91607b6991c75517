// Puts every piece of program-wide state back to its value at program start
// and resets the fake platform, so that one test binary can run many whole
// runs one after the other.  Links every subsystem.
#pragma once

void reset_program();
