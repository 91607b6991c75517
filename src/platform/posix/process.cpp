// The end of the process: the console's held byte given out and the
// terminal restored before the exit; the environment.  No state.
#include <cstdlib>

#include "platform/platform.h"
#include "platform/posix/console.h"
#include "platform/posix/terminal.h"

void plat_exit(int status) {
    console_flush();
    terminal_restore();
    std::exit(status);
}

const char* plat_environment(const char* name) { return std::getenv(name); }
