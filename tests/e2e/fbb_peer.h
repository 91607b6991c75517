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
