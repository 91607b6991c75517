// The console break key: Ctrl-C (SIGINT) and the quit key (SIGQUIT).
// Ignored, or ending the program after the terminal has been put back.
// No state besides the signal dispositions.
#include <csignal>

#include "platform/platform.h"
#include "platform/posix/terminal.h"

namespace {

const int break_signals[] = {SIGINT, SIGQUIT};

void set_break_action(void (*handler)(int), int flags) {
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    for (int sig : break_signals) sigaction(sig, &action, nullptr);
}

}  // namespace

void plat_break_ignore() { set_break_action(SIG_IGN, 0); }

void plat_break_default() { set_break_action(terminal_restore_and_reraise, SA_RESETHAND); }
