#include "platform/posix/terminal.h"

#include <csignal>
#include <cstdlib>
#include <termios.h>

namespace {

struct termios saved_settings;
volatile sig_atomic_t saved_fd = -1;
bool exit_hooks_installed = false;

// The signals whose default effect ends the program; a handler on them
// restores the terminal first.  A signal that is ignored or already handled
// (nohup's SIGHUP, a sanitizer's SIGSEGV) is left as it is.
const int fatal_signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void restore_at_exit() { terminal_restore(); }

void hook_signal_if_default(int sig) {
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction action = {};
    action.sa_handler = terminal_restore_and_reraise;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

void install_exit_hooks() {
    if (exit_hooks_installed) return;
    exit_hooks_installed = true;
    std::atexit(restore_at_exit);
    for (int sig : fatal_signals) hook_signal_if_default(sig);
}

}  // namespace

bool terminal_enter_key_mode(int fd) {
    struct termios settings;
    if (tcgetattr(fd, &settings) != 0) return false;
    saved_settings = settings;
    settings.c_lflag &= ~(ICANON | ECHO | ECHONL);
    settings.c_lflag |= ISIG;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    install_exit_hooks();
    saved_fd = fd;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        saved_fd = -1;
        return false;
    }
    return true;
}

void terminal_restore() {
    int fd = saved_fd;
    if (fd < 0) return;
    tcsetattr(fd, TCSANOW, &saved_settings);
    saved_fd = -1;
}

void terminal_restore_and_reraise(int sig) {
    terminal_restore();
    raise(sig);
}
