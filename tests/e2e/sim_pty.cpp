// boxget-sim as a process: it serves scripted sessions on a pseudo-terminal
// (two runs, the second seeing the first one's KM) and on loopback TCP,
// writes the transcripts, and gives up on its own when nobody comes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim_process.h"

namespace {

// Sends text, then reads until `until` has come (or 5 s have passed).
std::string exchange(int fd, const std::string& text, const std::string& until) {
    // A short or failed write returns an empty string at once, so the caller's check fails without
    // the 5 s wait. Empty text skips the write and just reads.
    if (!text.empty() && write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        // Waits in slices of 50 ms, so that the deadline is looked at again even when nothing
        // comes.
        if (!wait_readable(fd, 50)) continue;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        // The end of the stream or an error ends the wait early, and what has come so far is
        // returned.
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Raw mode turns off echo, the translation of CR and the signal meaning of Ctrl-C, so both sides
// see the bytes as they were sent. O_NOCTTY keeps the pty from becoming the test's controlling
// terminal. A failed open is returned as -1.
int open_raw(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    termios t;
    if (fd >= 0 && tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SimProgram, ServesRunsOnAPseudoTerminal) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // transcripts.
    std::string transcript = testing::TempDir() + "sim_pty_transcript." + std::to_string(getpid()) + ".txt";
    SimProcess sim({"--pty", "--preset", "demo", "--connect-delay", "100", "--runs", "2", "--transcript", transcript,
                    "--idle-timeout", "20"});
    ASSERT_GT(sim.pid, 0);
    std::string path = sim.first_line();
    // rfind with position 0 can match only at the start, which makes it a test for a prefix.
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;

    int fd = open_raw(path);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(exchange(fd, "\x03", "cmd:"), "cmd:");
    EXPECT_EQ(exchange(fd, "C\r", "cmd:"), "\rLink state is: DISCONNECTED\rcmd:");
    std::string greeting = exchange(fd, "C N0BBS\r", "BBS>\r");
    EXPECT_NE(greeting.find("*** CONNECTED to N0BBS\r[FBB-7.0.11-AB1FHMRX$]\r"), std::string::npos) << greeting;
    EXPECT_NE(exchange(fd, "R 1202\r", "BBS>\r").find("Subject : Sked tonight\r"), std::string::npos);
    EXPECT_NE(exchange(fd, "KM\r", "BBS>\r").find("Message #1202 has been killed.\r"), std::string::npos);
    EXPECT_NE(exchange(fd, "B\r", "cmd:").find("*** DISCONNECTED\r"), std::string::npos);
    close(fd);

    fd = open_raw(path);
    ASSERT_GE(fd, 0);
    // The octal escape matters: in "\x03C" the C would be taken as one more hex digit, giving '<'
    // instead of Ctrl-C and a C.
    exchange(fd, "\003C N0BBS\r", "BBS>\r");
    EXPECT_NE(exchange(fd, "R 1202\r", "BBS>\r").find("Message #1202 does not exist."), std::string::npos)
        << "the second run sees the first one's KM";
    exchange(fd, "B\r", "cmd:");
    close(fd);

    // The transcript is read after the process has ended, when no more can be added to it.
    EXPECT_EQ(sim.wait_exit(5000), 0);
    std::string t = slurp(transcript);
    EXPECT_EQ(t.rfind("# run 1\n", 0), 0u);
    EXPECT_NE(t.find(" < R 1202\\r\n"), std::string::npos) << t;
    EXPECT_NE(t.find("# run 2\n"), std::string::npos);
    std::remove(transcript.c_str());
}

TEST(SimProgram, ServesADirectLineOnLoopbackTcp) {
    SimProcess sim({"--tcp", "0", "--preset", "mbx", "--idle-timeout", "20"});
    ASSERT_GT(sim.pid, 0);
    std::string address = sim.first_line();
    ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(10))));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string greeting = exchange(fd, "*** CONNECTED TO N0BBS\r", "min left) >\r");
    EXPECT_NE(greeting.find("[MBX-2.3-H$]\r"), std::string::npos) << greeting;
    // The marker is not part of the goodbye, so exchange goes on collecting until the connection
    // closes or its 5 s are over.
    std::string bye = exchange(fd, "B\r", "never comes");
    EXPECT_EQ(bye, "Good bye N0CALL.\r") << "then the BBS closes the connection";
    close(fd);
    EXPECT_EQ(sim.wait_exit(5000), 0);
}

TEST(SimProgram, GivesUpWhenNobodyComes) {
    SimProcess sim({"--pty", "--idle-timeout", "1"});
    ASSERT_GT(sim.pid, 0);
    EXPECT_FALSE(sim.first_line().empty());
    // Status 3 stands apart from the 0 of served runs and from the -1 of wait_exit, which would
    // mean that the process is still running.
    EXPECT_EQ(sim.wait_exit(5000), 3);
}

TEST(SimProgram, RefusesBadArguments) {
    SimProcess sim({"--pty", "--fault", "gremlins"});
    ASSERT_GT(sim.pid, 0);
    EXPECT_EQ(sim.wait_exit(5000), 2);
}

}  // namespace
