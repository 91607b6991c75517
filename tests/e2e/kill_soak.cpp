// Kill soak: the real program against boxget-sim on a loopback direct line,
// killed with SIGKILL at a random moment of a run (in the list, between the
// BBS sending a message and its being stored, in the middle of an append or
// of the state save), then run again, some tens of times in a row against
// one simulated BBS whose store carries over (own mail it has sent is
// marked read, KM kills own mail that was read).  Clean runs follow.  Every
// message that the rules select must then be stored whole in the MBX file,
// no record may be cut or run into another, and no run may hang.
//
// BOXGET_KILL_SEED sets the seed and BOXGET_KILL_RUNS the killed runs; the
// figures are printed.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim_process.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int kOwnMail = 3;
constexpr int kBulletins = 3;
constexpr int kFirst = 501;

// Own mail to N0CALL and bulletins to ALL alternate; every third bulletin
// goes to SALE, which no rule selects.
std::string scenario() {
    std::string text = "kind FBB\n";
    for (int i = 0; i < kOwnMail + kBulletins; ++i) {
        int n = kFirst + i;
        bool own = i % 2 == 0;
        bool unselected = !own && i % 3 == 0;
        std::string to = own ? "P N N0CALL N0BBS N0XYZ" : unselected ? "B $ SALE WW W1AW" : "B $ ALL WW W1AW";
        text += "message " + std::to_string(n) + " " + to + " 2601051200 Subject " + std::to_string(n) + "\n";
        for (int line = 1; line <= 6; ++line)
            text += "|Text of message " + std::to_string(n) + ", line " + std::to_string(line) + ".\n";
    }
    return text;
}

bool selected(int i) { return i % 2 == 0 || i % 3 != 0; }

// The six text lines of message n as a record holds them.
std::string text_of(int n) {
    std::string text;
    for (int line = 1; line <= 6; ++line)
        text += "Text of message " + std::to_string(n) + ", line " + std::to_string(line) + ".\r\n";
    return text;
}

std::string config_text() {
    return "C N0BBS\n(#) N0BBS BBS>\n20\n0\n0\nMAIL\n"
           "boxget.ctl\nboxget.pnd\nmsglist.txt\nmail.mbx\nboxget.tmp\nunmatch.txt\ncapture.txt\n"
           "YES\n/\n*\nE N0CALL * *\nR ALL * *\n";
}

struct run_outcome {
    bool killed = false;  // SIGKILL came before the run ended
    bool hung = false;    // still running at its deadline
    int status = -1;
    std::string console;
};

// One run of build/boxget -S in `dir` on the line at `where`; killed with
// SIGKILL after kill_after (none when zero), and in any case at 60 s.
run_outcome run_boxget(const std::string& dir, const std::string& where, milliseconds kill_after) {
    run_outcome out;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return out;
    const std::string com1 = "tcp:" + where;
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(pipe_fds[1], 1);
        dup2(pipe_fds[1], 2);
        close(pipe_fds[0]);
        setenv("BOXGET_COM1", com1.c_str(), 1);
        setenv("TZ", "UTC0", 1);
        setenv("LANG", "C", 1);
        if (chdir(dir.c_str()) == 0) execl(BOXGET_BINARY, BOXGET_BINARY, "-Dn", "-S", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    auto start = steady_clock::now();
    auto deadline = start + std::chrono::seconds(60);
    auto kill_at = kill_after.count() > 0 ? start + kill_after : deadline;
    char buf[4096];
    for (;;) {
        if (steady_clock::now() >= kill_at) {
            kill(pid, SIGKILL);
            out.killed = true;
            out.hung = kill_at == deadline;
            break;
        }
        if (!wait_readable(pipe_fds[0], 10)) continue;
        ssize_t n = read(pipe_fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.console.append(buf, static_cast<size_t>(n));
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    close(pipe_fds[0]);
    if (WIFEXITED(wstatus)) {
        out.status = WEXITSTATUS(wstatus);
        out.killed = false;  // it ended by itself before the signal
    }
    return out;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Records that are not whole: an "S " line must open each, "/ex" end it,
// and nothing may stand between a "/ex" and the next "S " line.
int broken_records(const std::string& mbx) {
    int broken = 0;
    bool in_record = false;
    std::istringstream lines(mbx);
    for (std::string line; std::getline(lines, line);) {
        if (!in_record) {
            if (line.rfind("S ", 0) != 0) ++broken;
            in_record = true;
        } else if (line == "/ex\r") {
            in_record = false;
        }
    }
    return broken + (in_record ? 1 : 0);
}

int env_number(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

TEST(KillSoak, ARunKilledAnywhereLosesNothingAndTheNextRunEnds) {
    std::string pattern = testing::TempDir() + "boxget-kill-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    std::ofstream(dir + "/BOXGET.CNF", std::ios::binary) << config_text();
    std::ofstream(dir + "/scenario.txt", std::ios::binary) << scenario();

    const unsigned seed = static_cast<unsigned>(env_number("BOXGET_KILL_SEED", 20010305));
    const int killed_runs = env_number("BOXGET_KILL_RUNS", 7);
    const int clean_runs_max = 4;
    std::mt19937 rng(seed);
    // The BBS's prompt takes two seconds of silence to be taken for one, so
    // a whole run takes some 16 s: the greeting and the list, about 2 s for
    // each message, then KM.  Most kills fall while messages are read.
    std::uniform_int_distribution<int> kill_ms(500, 15000);

    SimProcess sim({"--scenario", dir + "/scenario.txt", "--tcp", "0", "--direct", "--connect-delay", "50", "--rate",
                    "9600", "--runs", std::to_string(killed_runs + clean_runs_max + 10), "--idle-timeout", "30"});
    ASSERT_GT(sim.pid, 0);
    const std::string where = sim.first_line();
    ASSERT_FALSE(where.empty()) << "boxget-sim gave no address";

    int kills = 0, kills_in_a_message = 0, hung = 0;
    for (int r = 0; r < killed_runs; ++r) {
        run_outcome run = run_boxget(dir, where, milliseconds(kill_ms(rng)));
        if (run.hung) ++hung;
        if (!run.killed) continue;
        ++kills;
        // a read command echoed and no byte count yet: killed while a
        // message was received or stored
        if (run.console.find(" : (") != std::string::npos && run.console.find(" byte ") == std::string::npos)
            ++kills_in_a_message;
    }
    int clean = 0;
    for (; clean < clean_runs_max; ++clean) {
        run_outcome run = run_boxget(dir, where, milliseconds(0));
        EXPECT_FALSE(run.killed) << "a clean run did not end:\n" << run.console;
        if (run.killed) ++hung;
        EXPECT_EQ(run.status, 0) << run.console;
        if (run.console.find(" : (") == std::string::npos) break;  // nothing left to read
    }

    const std::string mbx = slurp(dir + "/mail.mbx");
    int wanted = 0, stored = 0, twice = 0;
    std::string lost;
    for (int i = 0; i < kOwnMail + kBulletins; ++i) {
        if (!selected(i)) continue;
        ++wanted;
        int copies = count_of(mbx, text_of(kFirst + i));
        if (copies > 0) ++stored;
        if (copies > 1) ++twice;
        if (copies == 0) lost += " " + std::to_string(kFirst + i);
    }
    int broken = broken_records(mbx);
    std::cout << "KillSoak seed " << seed << ": " << killed_runs << " runs, " << kills << " killed ("
              << kills_in_a_message << " in a message), then " << clean + 1 << " clean\n"
              << "  selected " << wanted << ", stored " << stored << " (" << twice << " more than once), lost "
              << wanted - stored << (lost.empty() ? "" : " (" + lost + " )") << ", broken records " << broken
              << ", hung runs " << hung << "\n";
    EXPECT_EQ(lost, "");
    EXPECT_EQ(broken, 0) << mbx;
    EXPECT_EQ(hung, 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
