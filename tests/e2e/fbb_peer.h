// The real FBB 7 BBS (Debian's fbb package) as a test peer on loopback:
// its start and stop through tests/peers/fbb/start.sh and stop.sh in a
// private directory on a free port, and running the programs as processes
// with a bound.  Used by the whole-run tests against it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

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
        if (!replaced && std::strncmp(*e, "BOXGET_COM", 10) != 0) env.push_back(*e);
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
    if (pipe(out_pipe) != 0) return {};
    if (pipe(err_pipe) != 0) {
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

inline fs::path peer_script(const char* name) { return fs::path(BOXGET_SOURCE_DIR) / "tests" / "peers" / "fbb" / name; }

// The BBS daemon: BOXGET_TEST_XFBBD if set, else xfbbd on PATH, else where
// Debian's package puts it; empty when it is not there.
inline std::string find_xfbbd() {
    const char* chosen = std::getenv("BOXGET_TEST_XFBBD");
    std::vector<fs::path> candidates;
    if (chosen != nullptr) {
        candidates.push_back(chosen);
    } else {
        std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        std::istringstream dirs(path);
        for (std::string dir; std::getline(dirs, dir, ':');)
            if (!dir.empty()) candidates.push_back(fs::path(dir) / "xfbbd");
        candidates.push_back("/usr/sbin/xfbbd");
    }
    for (const fs::path& p : candidates)
        if (access(p.c_str(), X_OK) == 0 && fs::is_regular_file(p)) return p.string();
    return "";
}

// start.sh's status when what it needs is not installed.
constexpr int kPeerMissing = 77;

inline void put_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One BBS of the suite: started in `root`/fbb on a free port; `skip` or
// `failure` say why there is none.
struct fbb_peer {
    fs::path root;
    int port = 0;
    std::string pid;
    std::string skip;
    std::string failure;

    void start(const char* temp_pattern, const std::vector<std::string>& extra_env = {}) {
        std::string pattern = temp_pattern;
        if (mkdtemp(pattern.data()) == nullptr) {
            failure = "no temporary directory";
            return;
        }
        root = pattern;
        std::string xfbbd = find_xfbbd();
        if (xfbbd.empty()) {
            skip = "the FBB BBS daemon xfbbd is not installed (Debian package fbb); the real-FBB tests need it";
            return;
        }
        std::string start = peer_script("start.sh").string();
        process_result started;
        for (int attempt = 0; attempt < 3 && pid.empty(); ++attempt) {
            port = free_port();
            std::vector<std::string> env = {"FBB_PAGING=0", "XFBBD=" + xfbbd};
            env.insert(env.end(), extra_env.begin(), extra_env.end());
            started = run_process({"/bin/bash", start, std::to_string(port), (root / "fbb").string()}, env,
                                  root.string(), 120);
            std::smatch m;
            if (started.status == 0 && std::regex_search(started.out, m, std::regex(R"(PID=(\d+))"))) pid = m[1];
            if (started.err.find("already in use") == std::string::npos) break;
        }
        if (!pid.empty()) return;
        std::string why = start + " failed (status " + std::to_string(started.status) + "): " + started.err;
        if (started.status == kPeerMissing)
            skip = why;
        else
            failure = why;
    }

    void stop() {
        if (!pid.empty()) run_process({"/bin/bash", peer_script("stop.sh").string(), pid}, {}, root.string(), 60);
        pid.clear();
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }
};

}  // namespace
