// Real peers as child processes for the end-to-end tests: a process run
// with a bound and its output captured, a free loopback port, whole files,
// where the FBB daemon is.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

struct process_result {
    int status = -1;  // exit status, -1 when killed or not started
    std::string out;
    std::string err;
};

inline std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const std::string& x : extra) replaced |= std::strncmp(*e, x.c_str(), x.find('=') + 1) == 0;
        bool locale = std::strncmp(*e, "LC_", 3) == 0;  // the LANG the test gives decides
        if (!replaced && !locale && std::strncmp(*e, "BOXGET_COM", 10) != 0) env.push_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Runs argv[0] in `dir` with both output streams on pipes and standard input
// at its end; kills it once `timeout_s` has passed.
inline process_result run_process(std::vector<std::string> argv, const std::vector<std::string>& extra_env,
                                  const std::string& dir, int timeout_s) {
    std::vector<std::string> env = environment_with(extra_env);
    std::vector<char*> args, envp;
    for (std::string& a : argv) args.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    // Close-on-exec, so that daemons the process starts do not hold them open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return {};
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (chdir(dir.c_str()) == 0) execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    process_result result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    bool killed = false;
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0) close(p.fd);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = !killed && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return result;
}

// A loopback port that was free a moment ago.
inline int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

inline void put_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The BBS daemon: BOXGET_TEST_XFBBD if set, else xfbbd on PATH, else where
// Debian's package puts it; empty when it is not there.
inline std::string find_xfbbd() {
    const char* chosen = std::getenv("BOXGET_TEST_XFBBD");
    std::vector<std::filesystem::path> candidates;
    if (chosen != nullptr) {
        candidates.push_back(chosen);
    } else {
        std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        std::istringstream dirs(path);
        for (std::string dir; std::getline(dirs, dir, ':');)
            if (!dir.empty()) candidates.push_back(std::filesystem::path(dir) / "xfbbd");
        candidates.push_back("/usr/sbin/xfbbd");
    }
    for (const std::filesystem::path& p : candidates)
        if (access(p.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(p)) return p.string();
    return "";
}
