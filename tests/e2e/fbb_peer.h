// The real FBB 7 BBS (Debian's fbb package) as a test peer on loopback:
// its start and stop through tests/peers/fbb/start.sh and stop.sh in a
// private directory on a free port.  Used by the whole-run tests against it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "peer_process.h"

namespace {

namespace fs = std::filesystem;

inline fs::path peer_script(const char* name) { return fs::path(BOXGET_SOURCE_DIR) / "tests" / "peers" / "fbb" / name; }

// start.sh's status when what it needs is not installed.
constexpr int kPeerMissing = 77;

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
            std::vector<std::string> env = {"XFBBD=" + xfbbd};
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

    // Below root: `home` with the test user's .netrc (DL1ABC, SECRET1) and
    // `run_dir` with `config` as its BOXGET.CNF.
    void lay_out_user(fs::path* home, fs::path* run_dir, const std::string& config) const {
        *home = root / "home";
        *run_dir = root / "run";
        fs::create_directories(*home);
        fs::create_directories(*run_dir);
        put_file(*home / ".netrc", "machine 127.0.0.1 login DL1ABC password SECRET1\n");
        fs::permissions(*home / ".netrc", fs::perms::owner_read | fs::perms::owner_write);
        put_file(*run_dir / "BOXGET.CNF", config);
    }

    void stop() {
        if (!pid.empty()) run_process({"/bin/bash", peer_script("stop.sh").string(), pid}, {}, root.string(), 60);
        pid.clear();
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }
};

// A telnet session of our own with the BBS, for what the sysop does between
// the runs.  The BBS's option negotiation is simply read past.
class bbs_session {
public:
    explicit bbs_session(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~bbs_session() {
        if (fd_ >= 0) close(fd_);
    }
    // Waits up to 10 s for `text`; what came before it and the text itself
    // are consumed (and kept in last_before()).
    bool expect(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            size_t at = received_.find(text);
            if (at != std::string::npos) {
                before_ = received_.substr(0, at);
                received_.erase(0, at + text.size());
                return true;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (fd_ < 0 || left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buf[4096];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) return false;
            received_.append(buf, static_cast<size_t>(n));
        }
    }
    bool send_line(const std::string& line) {
        std::string text = line + "\r";
        return fd_ >= 0 && write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    bool login(const std::string& call, const std::string& password) {
        return expect("Callsign : ") && send_line(call) && expect("Password : ") && send_line(password) &&
               expect(kPromptEnd);
    }
    // "SP CALL" or "SB CALL @ ROUTE" with a subject and one line of text.
    bool post(const std::string& command, const std::string& subject, const std::string& text) {
        return send_line(command) && expect(" : \r\n") && send_line(subject) && expect("line) : \r\n") &&
               send_line(text) && send_line("/EX") && expect(kPromptEnd);
    }
    bool bye() { return send_line("B") && expect("welcome back."); }

    static constexpr const char* kPromptEnd = "BBS (H for help) >\r\n";
    // What came before the text the last expect() found.
    const std::string& last_before() const { return before_; }
    // A command's whole answer up to the prompt ("(1) TE1ST BBS (H for
    // help) >" or the shorter forms the BBS uses), after whatever was still
    // on its way is read past.
    std::string answer_to(const std::string& command) {
        while (fd_ >= 0 && read_some(300)) {
        }
        received_.clear();
        if (!send_line(command)) return "";
        static const std::regex prompt("\\r\\n\\(\\d+\\) [A-Z0-9]+[^\\r\\n]*>\\r\\n");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::smatch m;
        while (!std::regex_search(received_, m, prompt)) {
            if (std::chrono::steady_clock::now() > deadline) return "";
            read_some(500);
        }
        std::string answer = received_.substr(0, static_cast<size_t>(m.position(0)) + 2);
        received_.erase(0, static_cast<size_t>(m.position(0) + m.length(0)));
        return answer;
    }

private:
    // What arrives within timeout_ms; false when nothing did.
    bool read_some(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[4096];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) return false;
        received_.append(buf, static_cast<size_t>(n));
        return true;
    }

    std::string before_;
    int fd_ = -1;
    std::string received_;
};

}  // namespace
