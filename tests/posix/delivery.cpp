// Delivery on the real system: delivery commands through /bin/sh that take
// the message, fail with 75, hang past their time, die by a signal or take
// no input; the BBS's texts reach a command only as environment values; a
// Maildir written on disk.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>
#include <algorithm>
#include <sstream>
#include <string>
#include <thread>

#include "fetch/deliver.h"
#include "config/cmdline.h"
#include "config/config.h"
#include "platform/platform.h"
#include "posix_support.h"

namespace {

namespace fs = std::filesystem;

class Delivery : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/boxget-delivery-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string file_text(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    plat_command_result run(const std::string& command, const char* const* env, const std::string& input,
                            int timeout = 10) {
        plat_command_result r{PLAT_NOT_RUN, 0};
        std::string full = "cd " + dir_.string() + " && { " + command + "\n}";
        errors_ = posix_test::capture_fd(
            2, [&] { r = plat_run_command(full.c_str(), env, input.data(), input.size(), timeout); });
        return r;
    }

    fs::path dir_;
    std::string errors_;
};

const char* const kNoEnv[] = {nullptr};

TEST_F(Delivery, HowACommandEnds) {
    const struct {
        const char* command;
        plat_command_end how;
        int value;
    } cases[] = {
        {"cat > got", PLAT_EXITED, 0},
        {"cat > /dev/null; exit 75", PLAT_EXITED, 75},
        {"kill -KILL $$", PLAT_SIGNALLED, SIGKILL},
        {"exec cat > /dev/null; echo not here", PLAT_EXITED, 0},
        {"true", PLAT_EXITED, 0},  // takes none of its input: the program is not ended by SIGPIPE
        {"/no/such/command", PLAT_EXITED, 127},
    };
    const std::string message(256 * 1024, 'm');  // more than a pipe holds
    for (const auto& c : cases) {
        plat_command_result r = run(c.command, kNoEnv, message);
        EXPECT_EQ(r.how, c.how) << c.command;
        EXPECT_EQ(r.value, c.value) << c.command;
    }
    EXPECT_EQ(file_text("got"), message);
}

// Whether the process is gone: ended, or a zombie that init has not reaped yet.
bool process_gone(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        if (kill(pid, 0) != 0) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string number, name, state;
        stat >> number >> name >> state;
        if (state == "Z") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The shell ends at the TERM, or it ignores it; a child that ignores the TERM
// is killed too once the grace time is over, though its shell has gone.
TEST_F(Delivery, CommandPastItsTimeIsStoppedWithItsChildren) {
    const std::string pid_file = "'" + (dir_ / "child").string() + "'";  // never the caller's directory
    const std::string commands[] = {
        "sleep 30 & echo $! > " + pid_file + "; sleep 30",
        "(trap '' TERM; exec sleep 30) & echo $! > " + pid_file + "; wait",
        "trap '' TERM; (exec sleep 30) & echo $! > " + pid_file + "; wait; wait",
    };
    for (const std::string& command : commands) {
        auto start = std::chrono::steady_clock::now();
        plat_command_result r = run(command, kNoEnv, "x\n", 1);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.how, PLAT_TIMED_OUT) << command;
        EXPECT_LT(took, 6.0) << command;
        pid_t child = static_cast<pid_t>(std::atol(file_text("child").c_str()));
        ASSERT_GT(child, 0) << command;
        EXPECT_TRUE(process_gone(child)) << command << ": the command's own child still runs";
        fs::remove(dir_ / "child");
    }
}

// A shell started from this program sees no signal ignored or blocked, though
// the program ignores the break keys, SIGPIPE and SIGXFSZ and blocks others.
TEST_F(Delivery, CommandStartsWithDefaultSignals) {
    int status = posix_test::in_child([&] {
        for (int sig : {SIGINT, SIGQUIT, SIGXFSZ, SIGPIPE, SIGUSR2}) signal(sig, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        sigaddset(&blocked, SIGCHLD);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        plat_command_result r = run("grep -E '^Sig(Ign|Blk)' /proc/self/status > got", kNoEnv, "");
        return r.how == PLAT_EXITED && r.value == 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    // The C library keeps the signals between SIGSYS and SIGRTMIN for itself:
    // no program can set them, so one inherited ignored stays so.
    unsigned long long reserved = 0;
    for (int sig = SIGSYS + 1; sig < SIGRTMIN; ++sig) reserved |= 1ULL << (sig - 1);
    std::istringstream got(file_text("got"));
    std::string blocked_line, ignored_line;
    std::getline(got, blocked_line);
    std::getline(got, ignored_line);
    EXPECT_EQ(blocked_line, "SigBlk:\t0000000000000000");
    ASSERT_EQ(ignored_line.rfind("SigIgn:\t", 0), 0u) << ignored_line;
    unsigned long long ignored = std::stoull(ignored_line.substr(8), nullptr, 16);
    EXPECT_EQ(ignored & ~reserved, 0u) << ignored_line;
}

// A stop signal while the command runs stops it and its group at once, long
// before its time is over; after a stop no command is started.
TEST_F(Delivery, StopSignalStopsTheCommand) {
    pid_t runner = fork();
    if (runner == 0) {
        alarm(20);
        plat_catch_stop_signals();
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            kill(getpid(), SIGTERM);
        }).detach();
        auto start = std::chrono::steady_clock::now();
        const std::string pid_file = "'" + (dir_ / "child").string() + "'";
        plat_command_result r = run("sleep 60 & echo $! > " + pid_file + "; wait", kNoEnv, "x\n", 60);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (r.how != PLAT_STOPPED) _exit(1);
        if (took > 4.0) _exit(2);
        if (run("touch ran", kNoEnv, "").how != PLAT_STOPPED) _exit(3);
        _exit(0);
    }
    int status = 0;
    waitpid(runner, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    pid_t child = static_cast<pid_t>(std::atol(file_text("child").c_str()));
    ASSERT_GT(child, 0);
    EXPECT_TRUE(process_gone(child)) << "the command's own child still runs";
    EXPECT_FALSE(fs::exists(dir_ / "ran"));
}

TEST_F(Delivery, TextsFromTheBbsReachTheCommandOnlyAsValues) {
    const char* const env[] = {"BOXGET_FROM=$(touch pwned)`touch pwned2`;touch pwned3", "HOME=/replaced", nullptr};
    plat_command_result r = run("printf '%s|%s' \"$BOXGET_FROM\" \"$HOME\" > got", env, "");
    EXPECT_EQ(r.how, PLAT_EXITED);
    EXPECT_EQ(file_text("got"), "$(touch pwned)`touch pwned2`;touch pwned3|/replaced");
    for (const char* name : {"pwned", "pwned2", "pwned3"}) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
}

TEST_F(Delivery, CommandOutputGoesToStandardError) {
    std::string console = posix_test::capture_fd(1, [&] { run("echo to-the-side; echo err >&2", kNoEnv, ""); });
    EXPECT_EQ(console, "");
    EXPECT_EQ(errors_, "to-the-side\nerr\n");
}

TEST_F(Delivery, MaildirOnDisk) {
    std::string box = (dir_ / "Mail").string();
    settings.mail_dir = box.data();
    ASSERT_EQ(write_to_maildir("From: A@B\n\nfirst\n", "<1@B>"), RC_OK);
    ASSERT_EQ(write_to_maildir("From: A@B\n\nsecond\n", "<2@B>"), RC_OK);
    for (const char* sub : {"", "/tmp", "/new", "/cur"}) {
        struct stat info;
        ASSERT_EQ(stat((box + sub).c_str(), &info), 0) << sub;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << sub;
    }
    EXPECT_TRUE(fs::is_empty(box + "/tmp"));
    std::vector<std::string> bodies;
    for (const auto& entry : fs::directory_iterator(box + "/new")) {
        std::string name = entry.path().filename().string();
        // SECONDS.MMICROSPPIDQCOUNT.HOST
        EXPECT_TRUE(std::regex_match(name, std::regex(R"([0-9]+\.M[0-9]{6}P[0-9]+Q[0-9]+\..+)"))) << name;
        EXPECT_EQ(name.find('/'), std::string::npos);
        std::ifstream in(entry.path(), std::ios::binary);
        bodies.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"From: A@B\n\nfirst\n", "From: A@B\n\nsecond\n"}));

    // Something other than a directory where new/ belongs: nothing is delivered.
    std::string other = (dir_ / "Other").string();
    fs::create_directories(other + "/tmp");
    std::ofstream(other + "/new") << "a file";
    settings.mail_dir = other.data();
    EXPECT_EQ(write_to_maildir("x\n", "<3@B>"), RC_MAILDIR_WRITE);
    EXPECT_TRUE(fs::is_empty(other + "/tmp"));
}

}  // namespace
