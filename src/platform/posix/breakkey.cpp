// The console break key: Ctrl-C (SIGINT) and the quit key (SIGQUIT).
// Ignored, or ending the program after the terminal has been put back.
// The stop signals: SIGTERM (systemctl stop, kill, a service's time-out)
// and SIGHUP (the terminal gone) ask the run to end as Escape does, so the
// link is taken down and the state saved; each comes to the program as one
// Escape key (keyboard.cpp).
//
// State: the signal dispositions and the number of stop signals received.
#include <csignal>

#include "platform/platform.h"
#include "platform/posix/keyboard.h"
#include "platform/posix/terminal.h"

namespace {

const int break_signals[] = {SIGINT, SIGQUIT};
const int stop_signals[] = {SIGTERM, SIGHUP};

volatile sig_atomic_t stops_received = 0;

void set_break_action(void (*handler)(int), int flags) {
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    for (int sig : break_signals) sigaction(sig, &action, nullptr);
}

void note_stop(int) { stops_received = stops_received + 1; }

// Not SA_RESTART: a wait in poll() ends, so the stop is seen at once.  A
// signal that is ignored already (nohup's SIGHUP) stays ignored.
void catch_stop(int sig) {
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
    struct sigaction action = {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

}  // namespace

void plat_break_ignore() { set_break_action(SIG_IGN, 0); }

void plat_break_default() { set_break_action(terminal_restore_and_reraise, SA_RESETHAND); }

void plat_catch_stop_signals() {
    for (int sig : stop_signals) catch_stop(sig);
}

bool plat_stop_requested() { return stops_received > 0; }

int stop_signals_received() { return stops_received; }
