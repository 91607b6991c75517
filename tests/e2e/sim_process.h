// boxget-sim as a child process for the end-to-end tests: started with its
// standard output on a pipe (its first line names the pty or the address),
// killed when the test is over.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

inline bool wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0;
}

struct SimProcess {
    pid_t pid = -1;
    int out = -1;  // its standard output

    explicit SimProcess(std::vector<std::string> args) : SimProcess(BOXGET_SIM_BINARY, std::move(args)) {}
    // Another program, the same way (a peer's helper script, say).
    SimProcess(const std::string& program, std::vector<std::string> args) {
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out = fds[0];
    }
    ~SimProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The pty path or the address, at most 5 s away.
    std::string first_line() {
        std::string line;
        char c;
        while (wait_readable(out, 5000) && read(out, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    // The exit status, or -1 when it has not ended within timeout_ms.
    int wait_exit(int timeout_ms) {
        for (int waited = 0; waited < timeout_ms; waited += 20) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            usleep(20 * 1000);
        }
        return -1;
    }
};
