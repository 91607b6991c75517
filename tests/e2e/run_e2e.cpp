// Whole runs of the real program against boxget-sim, in real time: a first
// run of an FBB into the MBX file and the next run going on from the control
// file, per-message files from an MBX, a direct line over loopback TCP, and
// a BPQ on its telnet port through the telnet virtual TNC.
// Each run takes several seconds (the prompt settle waits, the TNC waits), so
// the scenarios are small.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim_process.h"
#include "shown.h"

namespace {

using std::chrono::steady_clock;
using std::chrono::system_clock;

const char rline_tag[] = " [BOXGET V1.45 DUMMY]\r";

// The caller's environment without its port settings and locale, with the
// port, the C locale and UTC (for the R: line stamps); HOME too when given.
std::vector<std::string> run_environment(const std::string& com1, const std::string& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        bool ours = std::strncmp(*e, "BOXGET_COM", 10) == 0 || std::strncmp(*e, "LANG=", 5) == 0 ||
                    std::strncmp(*e, "LC_", 3) == 0 || std::strncmp(*e, "TZ=", 3) == 0 ||
                    (!home.empty() && std::strncmp(*e, "HOME=", 5) == 0);
        if (!ours) env.push_back(*e);
    }
    env.push_back("LANG=C");
    env.push_back("TZ=UTC0");
    env.push_back("BOXGET_COM1=" + com1);
    if (!home.empty()) env.push_back("HOME=" + home);
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (std::string& t : texts) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

struct RunResult {
    int status = -1;
    std::string console;
    system_clock::time_point began, ended;
};

// Runs build/boxget in dir with standard input at its end and standard
// output and error on a pipe; kills it after 90 s.  With `term_after`, it
// gets SIGTERM term_delay_s seconds after the console first shows that text.
RunResult run_boxget(const std::string& dir, std::vector<std::string> args, const std::string& com1,
                     const std::string& term_after = "", int term_delay_s = 1, const std::string& home = "") {
    std::vector<std::string> env = run_environment(com1, home);
    args.insert(args.begin(), BOXGET_BINARY);
    std::vector<char*> argv = pointers(args), envp = pointers(env);
    RunResult run;
    int out_pipe[2];
    if (pipe(out_pipe) != 0) return run;
    run.began = system_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(out_pipe[1], 1);
        dup2(out_pipe[1], 2);
        close(out_pipe[0]);
        if (chdir(dir.c_str()) == 0) execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out_pipe[1]);
    auto deadline = steady_clock::now() + std::chrono::seconds(90);
    auto term_at = steady_clock::time_point::max();
    bool termed = false;
    char buf[4096];
    for (;;) {
        if (steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            break;
        }
        if (!term_after.empty() && term_at == steady_clock::time_point::max() &&
            run.console.find(term_after) != std::string::npos)
            term_at = steady_clock::now() + std::chrono::seconds(term_delay_s);
        if (!termed && steady_clock::now() >= term_at) {
            kill(pid, SIGTERM);
            termed = true;
        }
        if (!wait_readable(out_pipe[0], 200)) continue;
        ssize_t n = read(out_pipe[0], buf, sizeof buf);
        if (n <= 0) break;
        run.console.append(buf, static_cast<size_t>(n));
    }
    close(out_pipe[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run.ended = system_clock::now();
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return run;
}

// "YYMMDD/HHMM" in UTC for every minute from began to ended.
std::set<std::string> stamps_between(system_clock::time_point began, system_clock::time_point ended) {
    std::set<std::string> stamps;
    std::time_t last = system_clock::to_time_t(ended);
    for (std::time_t t = system_clock::to_time_t(began) / 60 * 60; t <= last; t += 60) {
        std::tm tm{};
        gmtime_r(&t, &tm);
        char stamp[16];
        std::strftime(stamp, sizeof stamp, "%y%m%d/%H%M", &tm);
        stamps.insert(stamp);
    }
    return stamps;
}

// The MBX text with the stamp of each R: line of boxget's own replaced by
// "YYMMDD/HHMM", after checking that the stamp is a minute of the run.
std::string mask_stamps(const std::string& mbx, const RunResult& run) {
    std::set<std::string> stamps = stamps_between(run.began, run.ended);
    std::string masked;
    std::istringstream lines(mbx);
    for (std::string line; std::getline(lines, line);) {
        bool ours = line.rfind("R:", 0) == 0 && line.size() > 15 && line[13] == 'i' && line.ends_with(rline_tag);
        if (ours) {
            EXPECT_EQ(stamps.count(line.substr(2, 11)), 1u) << line;
            line.replace(2, 11, "YYMMDD/HHMM");
        }
        masked += line + "\n";
    }
    if (!masked.empty() && !mbx.ends_with("\n")) masked.pop_back();
    return masked;
}

// What boxget sent to the BBS after the connect command, from the
// simulator's transcript, CR shown as "\r".  A telnet line end CR LF counts
// as the CR (the LF may stand apart, after the BBS's answer to the CR).
std::vector<std::string> sent_to_bbs(const std::string& transcript, const std::string& connect) {
    std::vector<std::string> sent;
    bool connected = false;
    std::istringstream lines(transcript);
    for (std::string line; std::getline(lines, line);) {
        size_t mark = line.find(" < ");
        if (mark == std::string::npos || line.rfind("# ", 0) == 0) continue;
        std::string text = line.substr(mark + 3);
        if (text == "\\n") continue;
        if (text.size() > 4 && text.compare(text.size() - 4, 4, "\\r\\n") == 0) text.resize(text.size() - 2);
        if (connected) sent.push_back(text);
        if (text == connect) connected = true;
        if (text == "B\\r") break;
    }
    return sent;
}

// List count 10, no limits, full-header reads; own mail and bulletins to ALL.
std::string config_text(const std::string& prompt, const std::string& rline_bbs = "/") {
    return "; boxget against boxget-sim\n"
           "C N0BBS\n" +
           prompt +
           "\n"
           "10\n0\n0\nMAIL\n"
           "boxget.ctl\nboxget.pnd\nmsglist.txt\nmail.mbx\nboxget.tmp\nunmatch.txt\ncapture.txt\n"
           "YES\n" +
           rline_bbs + "\n*\nE N0CALL * *\nR ALL * *\n";
}

class WholeRun : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "boxget-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void put(const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }
    std::string slurp(const std::string& name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool exists(const std::string& name) { return std::filesystem::exists(dir + "/" + name); }

    // One run of boxget against a simulator serving `scenario`, on a pty or
    // (tcp) on a loopback port as a direct line; leaves the simulator's
    // transcript in `transcript`.
    RunResult run_against(const std::string& scenario, std::vector<std::string> boxget_args, bool tcp = false,
                          const std::string& term_after = "", int term_delay_s = 1) {
        put("scenario.txt", scenario);
        std::remove((dir + "/transcript.txt").c_str());
        std::vector<std::string> args = {"--scenario",   dir + "/scenario.txt",   "--connect-delay", "100",
                                         "--transcript", dir + "/transcript.txt", "--idle-timeout",  "60"};
        if (tcp)
            args.insert(args.end(), {"--tcp", "0", "--direct"});
        else
            args.push_back("--pty");
        SimProcess sim(args);
        EXPECT_GT(sim.pid, 0);
        std::string where = sim.first_line();
        EXPECT_FALSE(where.empty()) << "boxget-sim gave no address";
        if (where.empty()) return {};
        RunResult run = run_boxget(dir, std::move(boxget_args), tcp ? "tcp:" + where : where, term_after, term_delay_s);
        EXPECT_EQ(sim.wait_exit(5000), 0) << "boxget-sim did not finish its run";
        transcript = slurp("transcript.txt");
        return run;
    }

    // One run of boxget against a simulated BPQ on its telnet port
    // (boxget's port telnet:127.0.0.1:PORT, its login from dir/.netrc).
    RunResult run_bpq(const std::string& scenario) { return run_telnet(scenario, "BPQ.CNF"); }

    // The same for any BBS on its telnet port, with configuration `config`.
    RunResult run_telnet(const std::string& scenario, const std::string& config) {
        put(".netrc", "machine 127.0.0.1 login n0tst password testpass\n");
        std::filesystem::permissions(dir + "/.netrc",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        put("scenario.txt", scenario);
        std::remove((dir + "/transcript.txt").c_str());
        SimProcess sim({"--scenario", dir + "/scenario.txt", "--tcp", "0", "--transcript", dir + "/transcript.txt",
                        "--idle-timeout", "60"});
        EXPECT_GT(sim.pid, 0);
        std::string where = sim.first_line();
        EXPECT_FALSE(where.empty()) << "boxget-sim gave no address";
        if (where.empty()) return {};
        RunResult run = run_boxget(dir, {"-Dn", "-C" + config}, "telnet:" + where, "", 1, dir);
        EXPECT_EQ(sim.wait_exit(5000), 0) << "boxget-sim did not finish its run";
        transcript = slurp("transcript.txt");
        return run;
    }

    std::string dir;
    std::string transcript;
};

const std::string fbb_messages =
    "kind FBB\n"
    "message 101 B $ ALL WW W1AW 2601051200 Propagation forecast\n"
    "|Solar flux 150.\n"
    "|K index 2.\n"
    "message 102 P N N0CALL N0BBS N0XYZ 2601051300 Sked tonight\n"
    "|Hi,\n"
    "|145.550 at 2000?\n"
    "message 103 B $ SALE CA N6GHI 2601051400 For sale\n"
    "|TNC-2 clone.\n";

const std::string fbb_later_messages =
    "message 104 P N N0CALL N0BBS WA6DEF 2601061000 Your QSL\n"
    "|Card arrived.\n"
    "message 105 B $ ALL WW W1AW 2601061100 Bulletin two\n"
    "|Keplerian elements.\n"
    "message 106 B $ DX WW JA1XYZ 2601061200 DX news\n"
    "|VK0 active.\n";

std::string fbb_record(const std::string& number, const std::string& s_line, const std::string& subject,
                       const std::string& bbs_stamp, const std::string& body) {
    return s_line + "\r\n" + subject + "\r\n" +                               //
           "R:YYMMDD/HHMMi " + number + "@ N0BBS [BOXGET V1.45 DUMMY]\r\n" +  //
           "R:YYMMDD/HHMMi " + number + "@JA1BBS [BOXGET V1.45 DUMMY]\r\n" +  //
           "R:" + bbs_stamp + "Z @:N0BBS #:" + number + " $:" + number + "_N0BBS\r\n" + body + "/ex\r\n";
}

// The scenario's messages 101-106 as the BBS numbers them: as they are, or
// (renumber) from 70001 on, a BBS whose counter stands past 65535.
struct numbering {
    const char* name;
    const char* renumber;  // scenario line
    unsigned base;         // message 101 is base + 1
};

void PrintTo(const numbering& n, std::ostream* out) { *out << n.name; }

class WholeRunNumbered : public WholeRun, public testing::WithParamInterface<numbering> {
protected:
    std::string number(unsigned offset) { return std::to_string(GetParam().base + offset); }
    std::string read(unsigned offset) { return "V " + number(offset) + "\\r"; }
    // The newest message listed, both halves of the control record.
    unsigned control_number() {
        std::string control = slurp("boxget.ctl");
        auto byte = [&](size_t at) { return static_cast<unsigned>(static_cast<uint8_t>(control.at(at))); };
        return control.size() == 128 ? byte(0) | byte(1) << 8 | byte(26) << 16 | byte(27) << 24 : 0u;
    }
};

// The first run asks for the last ten, reads the own mail and then the
// bulletin, kills the mail; the next run, against a BBS that has received
// more since, asks only for what follows the newest message listed.  The
// numbers go to the BBS, the console, the records and the control file as
// the BBS writes them.
TEST_P(WholeRunNumbered, FbbIntoTheMbxFileThenTheNextRunGoesOnFromTheControlFile) {
    put("BOXGET.CNF", config_text("(#) N0BBS BBS>", "JA1BBS"));
    const std::string renumber = GetParam().renumber;

    RunResult first = run_against(fbb_messages + renumber, {"-Dn"});
    EXPECT_EQ(first.status, 0) << first.console;
    EXPECT_EQ(sent_to_bbs(transcript, "C N0BBS\\r"),
              (std::vector<std::string>{"LL 10\\r", read(2), read(1), "KM\\r", "B\\r"}))
        << transcript;
    EXPECT_NE(first.console.find("V " + number(2) + " : (1/0)"), std::string::npos) << first.console;
    std::string own_102 = fbb_record(number(2), "S N0CALL @ N0BBS < N0XYZ $" + number(2) + "_N0BBS", "Sked",
                                     "260105/1300", "Hi,\r\n145.550 at 2000?\r\n");
    std::string bulletin_101 = fbb_record(number(1), "S ALL @ WW < W1AW $" + number(1) + "_N0BBS", "Propagation",
                                          "260105/1200", "Solar flux 150.\r\nK index 2.\r\n");
    EXPECT_EQ(mask_stamps(slurp("mail.mbx"), first), own_102 + bulletin_101);
    EXPECT_EQ(slurp("boxget.pnd"), "");
    EXPECT_FALSE(exists("boxget.tmp"));
    EXPECT_EQ(control_number(), GetParam().base + 3);

    RunResult second = run_against(fbb_messages + fbb_later_messages + renumber, {"-Dn"});
    EXPECT_EQ(second.status, 0) << second.console;
    std::string list = "L " + number(4) + "-" + number(13) + "\\r";
    EXPECT_EQ(sent_to_bbs(transcript, "C N0BBS\\r"),
              (std::vector<std::string>{list, read(4), read(5), "KM\\r", "B\\r"}))
        << transcript;
    std::string own_104 = fbb_record(number(4), "S N0CALL @ N0BBS < WA6DEF $" + number(4) + "_N0BBS", "Your",
                                     "260106/1000", "Card arrived.\r\n");
    std::string bulletin_105 = fbb_record(number(5), "S ALL @ WW < W1AW $" + number(5) + "_N0BBS", "Bulletin",
                                          "260106/1100", "Keplerian elements.\r\n");
    std::string mbx = slurp("mail.mbx");
    size_t first_part = own_102.size() + bulletin_101.size();
    ASSERT_GE(mbx.size(), first_part);
    EXPECT_EQ(mask_stamps(mbx.substr(first_part), second), own_104 + bulletin_105)
        << "the second run appends only the new messages";
    EXPECT_EQ(control_number(), GetParam().base + 6) << "the newest message listed";
}

INSTANTIATE_TEST_SUITE_P(Numbers, WholeRunNumbered,
                         testing::Values(numbering{"AsSeeded", "", 100},
                                         numbering{"Past65535", "renumber 70001\n", 70000}),
                         [](const auto& info) { return std::string(info.param.name); });

// -Xn: every message in a file of its own, the lines as the BBS sent them
// with CR LF; the byte count is what those files hold.
TEST_F(WholeRun, MbxIntoPerMessageFiles) {
    put("BOXGET.CNF", config_text("N0BBS (* min left) >"));
    std::filesystem::create_directory(dir + "/MAIL");

    RunResult run = run_against(
        "kind MBX\n"
        "message 201 P N N0CALL N0BBS N0XYZ 2601051300 Sked tonight\n"
        "|Hi,\n"
        "|145.550 at 2000?\n"
        "message 202 B $ ALL WW W1AW 2601051200 Propagation forecast\n"
        "|Solar flux 150.\n"
        "message 203 B $ SALE CA N6GHI 2601051400 For sale\n"
        "|TNC-2 clone.\n",
        {"-Dn", "-Xn"});
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(sent_to_bbs(transcript, "C N0BBS\\r"),
              (std::vector<std::string>{"LL 10\\r", "RH 201\\r", "RH 202\\r", "KM\\r", "B\\r"}))
        << transcript;
    const std::string caption = " Msg# TS  Size To     From    @BBS   Date      Subject\r\n";
    std::string file_201 = slurp("MAIL/201"), file_202 = slurp("MAIL/202");
    EXPECT_EQ(file_201, caption + "  201 PN    23 N0CALL N0XYZ   N0BBS  05-Jan-26 Sked tonight\r\n" +
                            "Hi,\r\n145.550 at 2000?\r\n");
    EXPECT_EQ(file_202, caption + "  202 B$    17 ALL    W1AW    WW     05-Jan-26 Propagation forecast\r\n" +
                            "Solar flux 150.\r\n");
    EXPECT_FALSE(exists("MAIL/203"));
    EXPECT_FALSE(exists("mail.mbx"));
    std::string count = shown(TXT_BYTES_READ, static_cast<long>(file_201.size() + file_202.size()));
    EXPECT_NE(run.console.find(count), std::string::npos) << run.console;
}

// -S over TCP: no TNC commands; boxget announces the connection itself and
// the BBS (an MBL, read with "V") greets.
TEST_F(WholeRun, DirectLineOverTcp) {
    put("BOXGET.CNF", config_text("(#) N0BBS>"));

    RunResult run = run_against(
        "kind MBL\n"
        "message 301 B $ ALL WW W1AW 2601051200 Propagation forecast\n"
        "|Solar flux 150.\n"
        "message 302 B $ SALE CA N6GHI 2601051400 For sale\n"
        "|TNC-2 clone.\n",
        {"-Dn", "-S"}, true);
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(sent_to_bbs(transcript, "*** CONNECTED TO N0BBS\\r"),
              (std::vector<std::string>{"LL 10\\r", "V 301\\r", "B\\r"}))
        << transcript;
    EXPECT_EQ(transcript.find(" < \\x03"), std::string::npos) << "no TNC command mode on a direct line";
    // The recipient is everything before the '@' of the "To:" line.
    EXPECT_EQ(mask_stamps(slurp("mail.mbx"), run),
              "S ALL  @ WW < W1AW\r\n"
              "Propagation forecast\r\n"
              "R:YYMMDD/HHMMi 301@ N0BBS [BOXGET V1.45 DUMMY]\r\n"
              "R:260105/1200Z @:N0BBS #:301 $:301_N0BBS\r\n"
              "Solar flux 150.\r\n"
              "/ex\r\n");
}

// systemctl stop in the middle of a message (it stalls): the run ends as
// Escape ends it, long before the receive time-out.  The link is taken down
// without goodbye, the state is saved with the message still to read, and
// the next run reads it.
TEST_F(WholeRun, SigtermInTheMiddleOfAMessageTakesTheLinkDownAndSavesTheState) {
    put("BOXGET.CNF", config_text("(#) N0BBS BBS>"));

    RunResult stopped = run_against(fbb_messages + "fault message-stalls 102\n", {"-Dn"}, false, "V 102 : (1/0)");
    EXPECT_EQ(stopped.status, 5) << stopped.console;
    EXPECT_LT(stopped.ended - stopped.began, std::chrono::seconds(60));
    std::vector<std::string> sent = sent_to_bbs(transcript, "C N0BBS\\r");
    EXPECT_EQ(sent, (std::vector<std::string>{"LL 10\\r", "V 102\\r", "\\x03", "C\\r", "D\\r"})) << transcript;
    EXPECT_NE(slurp("boxget.pnd").find("102 "), std::string::npos) << slurp("boxget.pnd");
    EXPECT_EQ(slurp("boxget.ctl").size(), 128u);
    EXPECT_FALSE(exists("boxget.tmp"));

    RunResult next = run_against(fbb_messages, {"-Dn"});
    EXPECT_EQ(next.status, 0) << next.console;
    EXPECT_NE(slurp("mail.mbx").find("S N0CALL @ N0BBS < N0XYZ $102_N0BBS"), std::string::npos);
}

// systemctl stop while the delivery command hangs (one of its children
// ignoring TERM): the command and its whole group are stopped at once, the
// run ends as a stop does, status 5, with the message open and no KM; the
// next run delivers it.
TEST_F(WholeRun, SigtermWhileTheDeliveryCommandHangsStopsItAndTheRun) {
    put("BOXGET.CNF", config_text("(#) N0BBS BBS>"));
    setenv("BOXGET_MDA",
           "echo $$ > mda.pid; (trap '' TERM; exec sleep 300) & echo $! > mda.child; echo MDA-WAITING >&2; wait", 1);
    RunResult stopped = run_against(fbb_messages, {"-Dn", "-Xp"}, false, "MDA-WAITING", 1);
    EXPECT_EQ(stopped.status, 5) << stopped.console;
    EXPECT_LT(stopped.ended - stopped.began, std::chrono::seconds(40)) << stopped.console;
    EXPECT_NE(stopped.console.find("boxget: message 102 not delivered: the run was asked to stop"), std::string::npos)
        << stopped.console;
    std::vector<std::string> sent = sent_to_bbs(transcript, "C N0BBS\\r");
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "KM\\r"), 0) << transcript;
    EXPECT_NE(slurp("boxget.pnd").find("102 "), std::string::npos) << slurp("boxget.pnd");
    for (const char* name : {"mda.pid", "mda.child"}) {
        pid_t pid = static_cast<pid_t>(std::atol(slurp(name).c_str()));
        ASSERT_GT(pid, 0) << name;
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string number, command, state;
            gone = !(stat >> number >> command >> state) || state == "Z";
            if (!gone) usleep(20 * 1000);
        }
        EXPECT_TRUE(gone) << name << " " << pid << " lives on";
        if (!gone) kill(pid, SIGKILL);
    }

    setenv("BOXGET_MDA", "cat > delivered.$BOXGET_NUMBER", 1);
    RunResult next = run_against(fbb_messages, {"-Dn", "-Xp"});
    unsetenv("BOXGET_MDA");
    EXPECT_EQ(next.status, 0) << next.console;
    EXPECT_NE(slurp("delivered.102").find("Subject: Sked tonight"), std::string::npos) << slurp("delivered.102");
}

// Whether a process other than this one has the file open.
bool open_elsewhere(const std::string& path) {
    std::string self = std::to_string(getpid());
    std::error_code error;
    for (const auto& proc : std::filesystem::directory_iterator("/proc", error)) {
        std::string pid = proc.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", error))
            if (std::filesystem::read_symlink(fd.path(), error) == path) return true;
    }
    return false;
}

// Another run (another state directory whose MBX line names the same file)
// is in the middle of appending a record when this run comes to store its
// first: the run waits for the other's lock instead of cutting the other's
// record off as a broken one, and appends after it.
TEST_F(WholeRun, MbxFileSharedWithAnotherRunIsNeverCutUnderIt) {
    put("BOXGET.CNF", config_text("(#) N0BBS BBS>"));
    const std::string mbx = dir + "/mail.mbx";
    const std::string other_head = "S N0OTH @ N0XYZ < N0ABC\r\nThe other run's record\r\n" + std::string(5000, 'x');
    const std::string other_tail = "\r\n/ex\r\n";
    int other = open(mbx.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    ASSERT_EQ(write(other, other_head.data(), other_head.size()), static_cast<ssize_t>(other_head.size()));

    RunResult run;
    std::thread boxget([&] { run = run_against(fbb_messages, {"-Dn"}); });
    bool store_began = false;
    for (int waited = 0; waited < 600 && !store_began; ++waited) {
        store_began = open_elsewhere(mbx);
        usleep(50 * 1000);
    }
    EXPECT_TRUE(store_began) << "the run never came to store";
    usleep(500 * 1000);  // the run is kept waiting a little longer
    ASSERT_EQ(write(other, other_tail.data(), other_tail.size()), static_cast<ssize_t>(other_tail.size()));
    close(other);
    boxget.join();

    EXPECT_EQ(run.status, 0) << run.console;
    std::string records = slurp("mail.mbx");
    EXPECT_EQ(records.rfind(other_head + other_tail, 0), 0u) << "the other run's record is not whole at the start";
    EXPECT_NE(records.find("/ex\r\nS N0CALL @ N0BBS < N0XYZ $102_N0BBS\r\n"), std::string::npos) << records;
    EXPECT_NE(records.find("S ALL @ WW < W1AW $101_N0BBS\r\n"), std::string::npos) << records;
}

// Two runs at once in one directory, the second on a tcp: port (no device
// lock): the second ends at once with status 1 and its line on standard
// error; it sends nothing, connects nowhere further and changes no file.
TEST_F(WholeRun, OverlappingRunEndsAtOnceTouchingNothing) {
    put("BOXGET.CNF", config_text("(#) N0BBS BBS>"));
    RunResult first;
    std::thread first_run(
        [&] { first = run_against(fbb_messages + "fault message-stalls 102\n", {"-Dn"}, false, "V 102 : (1/0)", 8); });
    for (int waited = 0; waited < 300 && !exists("boxget.tmp"); ++waited) usleep(100 * 1000);
    ASSERT_TRUE(exists("boxget.tmp")) << "the first run never began its download";

    auto snapshot = [this] {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::string name = entry.path().filename();
            if (name != "transcript.txt") files[name] = slurp(name);
        }
        return files;
    };
    std::map<std::string, std::string> before = snapshot();
    int port = 0;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    listen(listener, 1);

    RunResult second = run_boxget(dir, {"-Dn", "-S"}, "tcp:127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(second.status, 1) << second.console;
    EXPECT_LT(second.ended - second.began, std::chrono::seconds(5));
    EXPECT_NE(second.console.find("boxget: boxget.ctl is in use by another run of boxget\n"), std::string::npos)
        << second.console;
    EXPECT_EQ(snapshot(), before);
    int accepted = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
    if (accepted >= 0) {
        char byte;
        EXPECT_LE(read(accepted, &byte, 1), 0) << "the second run sent something";
        close(accepted);
    }
    close(listener);

    first_run.join();
    EXPECT_EQ(first.status, 5) << first.console;
    EXPECT_NE(slurp("boxget.pnd").find("102 "), std::string::npos);
}

// ---- BPQMail through the telnet virtual TNC

// The messages of the recorded LinBPQ (tests/peers/linbpq), for N0TST.
const std::string bpq_messages =
    "kind BPQ\nbbs N0BPQ\nuser N0TST\n"
    "message 70000 P N N0TST N0BPQ N0ABC 2612201211 Hello from N0ABC\n"
    "|Hi Tester,\n|this is a personal message from N0ABC.\n|73 de Abel\n"
    "message 70001 P N N0TST N0BPQ N0ABC 2612201211 Second personal with explicit @BBS\n"
    "|This one was sent with an explicit @BBS.\n|73 Abel\n"
    "message 70002 B N ALL WW N0ABC 2612201211 This bulletin subject is deliberately longer than sixty characters.\n"
    "|Bulletin body from N0ABC.\n"
    "message 70003 P N N0TST N0BPQ N0ABC 2612201211 Long personal message\n"
    "|Line 01 of a thirty line message body.\n|Line 02 of a thirty line message body.\n"
    "|Line 03 of a thirty line message body.\n|Line 04 of a thirty line message body.\n"
    "|Line 05 of a thirty line message body.\n|Line 06 of a thirty line message body.\n"
    "message 70004 P N N0XYZ - N0TST 2612201211 Personal to another call\n"
    "|Tester writes to N0XYZ.\n"
    "message 70005 B N ALL WW N0TST 2612201211 Test bulletin for all\n"
    "|A bulletin for everyone to read.\n"
    "message 70006 B N SALE WW N0ABC 2612201211 For sale: TNC-2\n"
    "|Best offer.\n";

// The store as the first run leaves it (its own mail read and killed), and
// what arrived since.
const std::string bpq_after_first =
    "kind BPQ\nbbs N0BPQ\nuser N0TST\n"
    "message 70000 P K N0TST N0BPQ N0ABC 2612201211 Hello from N0ABC\n|x\n"
    "message 70001 P K N0TST N0BPQ N0ABC 2612201211 Second personal with explicit @BBS\n|x\n"
    "message 70002 B N ALL WW N0ABC 2612201211 This bulletin subject is deliberately longer than sixty characters.\n"
    "|Bulletin body from N0ABC.\n"
    "message 70003 P K N0TST N0BPQ N0ABC 2612201211 Long personal message\n|x\n"
    "message 70004 P N N0XYZ - N0TST 2612201211 Personal to another call\n|Tester writes to N0XYZ.\n"
    "message 70005 B N ALL WW N0TST 2612201211 Test bulletin for all\n|A bulletin for everyone to read.\n"
    "message 70006 B N SALE WW N0ABC 2612201211 For sale: TNC-2\n|Best offer.\n"
    "message 70007 P N N0TST N0BPQ N0XYZ 2612211000 Sked tonight\n|145.550 at 2000?\n"
    "message 70008 B N ALL WW N0ABC 2612211100 Second bulletin\n|Keplerian elements.\n";

std::string bpq_record(const std::string& number, const std::string& s_line, const std::string& subject,
                       const std::string& body) {
    return s_line + "\r\n" + subject + "\r\n" + "R:YYMMDD/HHMMi " + number + "@ N0BPQ [BOXGET V1.45 DUMMY]\r\n" + body +
           "/ex\r\n";
}

uint32_t control_number(const std::string& control) {
    auto byte = [&control](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(control[i])); };
    return byte(0) | byte(1) << 8 | byte(26) << 16 | byte(27) << 24;
}

// Two collections, with the node's BBS step of examples/BPQ.CNF: own mail
// (E N0TST) before the bulletins to ALL @WW, every one stored whole, KM
// after all own mail is stored, the next run listing from the number after
// the newest; then the numbers wrap, and the run lists afresh, storing only
// what it has not stored before.
TEST_F(WholeRun, BpqOverTelnetTwoCollectionsThenTheNumbersWrap) {
    std::ifstream sample(std::string(BOXGET_SOURCE_DIR) + "/examples/BPQ.CNF", std::ios::binary);
    std::ostringstream config;
    config << sample.rdbuf();
    std::string text = config.str();
    size_t rules = text.find("\nE    N0CALL");
    ASSERT_NE(rules, std::string::npos) << "the sample's rule rows";
    put("BPQ.CNF", text.substr(0, rules + 1) + "E    N0TST  *      *\nR    ALL    *      WW\n");

    RunResult first = run_bpq(bpq_messages);
    EXPECT_EQ(first.status, 0) << first.console;
    EXPECT_EQ(sent_to_bbs(transcript, "BBS\\r"),
              (std::vector<std::string>{"LL 50\\r", "R 70000\\r", "R 70001\\r", "R 70003\\r", "R 70002\\r",
                                        "R 70005\\r", "KM\\r", "B\\r"}))
        << transcript;
    EXPECT_NE(transcript.find("> Message #70003 Killed\\r\\n"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("testpass"), transcript.rfind("testpass")) << "the password went out once";
    std::string long_body;
    for (int i = 1; i <= 6; ++i) long_body += "Line 0" + std::to_string(i) + " of a thirty line message body.\r\n";
    const std::string cut = "This bulletin subject is deliberately longer than sixty cha";
    std::string first_records =
        bpq_record("70000", "S N0TST @ N0BPQ < N0ABC $70000_N0BPQ", "Hello from N0ABC",
                   "Hi Tester,\r\nthis is a personal message from N0ABC.\r\n73 de Abel\r\n") +
        bpq_record("70001", "S N0TST @ N0BPQ < N0ABC $70001_N0BPQ", "Second personal with explicit @BBS",
                   "This one was sent with an explicit @BBS.\r\n73 Abel\r\n") +
        bpq_record("70003", "S N0TST @ N0BPQ < N0ABC $70003_N0BPQ", "Long personal message", long_body) +
        bpq_record("70002", "S ALL @ WW < N0ABC $70002_N0BPQ", cut, "Bulletin body from N0ABC.\r\n") +
        bpq_record("70005", "S ALL @ WW < N0TST $70005_N0BPQ", "Test bulletin for all",
                   "A bulletin for everyone to read.\r\n");
    EXPECT_EQ(mask_stamps(slurp("mail.mbx"), first), first_records);
    EXPECT_EQ(control_number(slurp("boxget.ctl")), 70006u);

    RunResult second = run_bpq(bpq_after_first);
    EXPECT_EQ(second.status, 0) << second.console;
    EXPECT_EQ(sent_to_bbs(transcript, "BBS\\r"),
              (std::vector<std::string>{"L 70007 70056\\r", "R 70007\\r", "R 70008\\r", "KM\\r", "B\\r"}))
        << transcript;
    std::string second_records =
        bpq_record("70007", "S N0TST @ N0BPQ < N0XYZ $70007_N0BPQ", "Sked tonight", "145.550 at 2000?\r\n") +
        bpq_record("70008", "S ALL @ WW < N0ABC $70008_N0BPQ", "Second bulletin", "Keplerian elements.\r\n");
    std::string mbx = slurp("mail.mbx");
    ASSERT_GE(mbx.size(), first_records.size());
    EXPECT_EQ(mask_stamps(mbx.substr(first_records.size()), second), second_records);
    EXPECT_EQ(control_number(slurp("boxget.ctl")), 70008u);

    std::string after_second = bpq_after_first;  // the second run killed 70007
    after_second.replace(after_second.find("70007 P N"), 9, "70007 P K");
    RunResult wrapped = run_bpq(after_second + "fault numbers-wrap\n");
    EXPECT_EQ(wrapped.status, 0) << wrapped.console;
    EXPECT_NE(transcript.find("Latest Message is 3, Last listed is 0"), std::string::npos) << transcript;
    EXPECT_NE(wrapped.console.find(shown(TXT_NUMBERS_WRAPPED)), std::string::npos) << wrapped.console;
    std::vector<std::string> sent = sent_to_bbs(transcript, "BBS\\r");
    ASSERT_FALSE(sent.empty()) << transcript;
    EXPECT_EQ(sent.front(), "LL 50\\r");
    EXPECT_EQ(sent.back(), "B\\r");
    std::string third = mbx.size() <= slurp("mail.mbx").size() ? slurp("mail.mbx").substr(mbx.size()) : "";
    EXPECT_EQ(mask_stamps(third, wrapped),
              bpq_record("1", "S N0TST @ N0BPQ < N0ABC $1_N0BPQ", "First mail after the wrap",
                         "Message 1 of the new numbering.\r\n73 de N0ABC\r\n") +
                  bpq_record("2", "S ALL @ WW < N0ABC $2_N0BPQ", "Bulletin after the wrap",
                             "Message 2 of the new numbering.\r\n73 de N0ABC\r\n"))
        << "only the messages of the new numbering are stored";
    EXPECT_EQ(control_number(slurp("boxget.ctl")), 3u) << "the newest number the greeting named";
}

}  // namespace

// ---- the JNOS mailbox through the telnet virtual TNC

namespace {

std::string jnos_long_body() {
    std::string body;
    for (int i = 1; i <= 30; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "|Line %02d of a thirty line message body for paging tests.\n", i);
        body += line;
    }
    return body;
}

const char kJnosMenu[] = "?,A,B,C,CONV,D,E,F,H,I,IH,IP,J,K,L,M,N,NR,O,P,PI,R,S,T,U,V,W,X,Z >";

// The tricky text: lines like both lines of the prompt, a blank line before
// a line like the first, a From line, a record end.
std::string jnos_tricky_body() {
    return std::string("|From the desk of Abel: this line starts with From.\n") + "|Area: n0tst Current msg# 9.\n|" +
           kJnosMenu + "\n|\n|Area: n0tst Current msg# 2.\n|/ex is only a terminator in column 1: /EX\n";
}

const std::string jnos_head = "kind JNOS\nbbs N0JNS\nuser N0TST\n";

// The password as the transcript shows it: after the refusal of JNOS's WILL ECHO.
const char kJnosPassword[] = "\\xFF\\xFE\\x01testpass\\r";

const std::string jnos_others =
    "message 6 B N SALE - N0XYZ 2612201703 For sale: TNC-2\n|Best offer.\n"
    "message 7 P N N0XYZ - N0TST 2612201704 Personal to another call\n|Tester writes to N0XYZ.\n";

// The seeded mailbox: three own messages (one of 30 lines: more than a
// page), a bulletin to ALL @ WW, one to SALE (no rule names that area), one
// private to another call.
const std::string jnos_first = jnos_head +
                               "message 1 P N N0TST - N0ABC 2612201702 Hello from N0ABC\n"
                               "|Hi Tester,\n|this is a personal message from N0ABC.\n|73 de Abel\n"
                               "message 3 P N N0TST - N0ABC 2612201702 Long personal message\n" +
                               jnos_long_body() + "message 4 P N N0TST - N0ABC 2612201702 Tricky body lines\n" +
                               jnos_tricky_body() +
                               "message 2 B N ALL WW N0ABC 2612201702 This bulletin subject is deliberately longer "
                               "than sixty characters to test\n|Bulletin body from N0ABC.\n" +
                               jnos_others;

// The next session: the own mail killed and the area renumbered, the
// bulletin read; "Tricky body lines" back as if the KM had never come (a
// run cut short after it was stored), now number 1; new mail since.
const std::string jnos_second =
    jnos_head + "more-lines 0\n" + "message 4 P Y N0TST - N0ABC 2612201702 Tricky body lines\n" + jnos_tricky_body() +
    "message 8 P N N0TST - N0XYZ 2612211000 Sked tonight\n|145.550 at 2000?\n"
    "message 2 B Y ALL WW N0ABC 2612201702 This bulletin subject is deliberately longer "
    "than sixty characters to test\n|Bulletin body from N0ABC.\n" +
    jnos_others + "message 9 B N ALL - N0ABC 2612211100 Second bulletin\n|Keplerian elements.\n";

std::string jnos_record(const std::string& number, const std::string& s_line, const std::string& subject,
                        const std::string& body) {
    return s_line + "\r\n" + subject + "\r\n" + "R:YYMMDD/HHMMi " + number + "@ N0JNS [BOXGET V1.45 DUMMY]\r\n" + body +
           "/ex\r\n";
}

std::string jnos_long_text() {
    std::string body;
    for (int i = 1; i <= 30; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "Line %02d of a thirty line message body for paging tests.\r\n", i);
        body += line;
    }
    return body;
}

const std::string jnos_tricky_text =
    std::string("From the desk of Abel: this line starts with From.\r\n").replace(0, 0, ">") +
    "Area: n0tst Current msg# 9.\r\n" + kJnosMenu +
    "\r\n\r\nArea: n0tst Current msg# 2.\r\n /ex is only a terminator in column 1: /EX\r\n";

// examples/JNOS.CNF as shipped, with `rules` in place of its rule rows.
std::string jnos_config(const std::string& rules) {
    std::ifstream sample(std::string(BOXGET_SOURCE_DIR) + "/examples/JNOS.CNF", std::ios::binary);
    std::ostringstream text;
    text << sample.rdbuf();
    size_t rule_rows = text.str().find("\nE    N0CALL");
    if (rule_rows == std::string::npos) ADD_FAILURE() << "the sample's rule rows";
    return text.str().substr(0, rule_rows + 1) + rules;
}

}  // namespace

// Two collections from a JNOS as the recordings show it, with
// examples/JNOS.CNF: paging turned off, the own area listed whole and read
// with V, KM only once all own mail is stored, then the public area "all"
// the rules name; every text kept whole (a line like the prompt included),
// without JNOS's blank line after it.  In the next session the numbers
// have moved: the message stored before under another number is known by
// its Message-Id and not stored again, the new ones are.
TEST_F(WholeRun, JnosOverTelnetTwoCollectionsAcrossTheRenumbering) {
    put("JNOS.CNF", jnos_config("E    N0TST  *      *\nR    ALL    *      *\n"));

    RunResult first = run_telnet(jnos_first, "JNOS.CNF");
    EXPECT_EQ(first.status, 0) << first.console;
    EXPECT_EQ(sent_to_bbs(transcript, kJnosPassword),
              (std::vector<std::string>{"XM 0\\r", "LM\\r", "V 1\\r", "V 2\\r", "V 3\\r", "KM\\r", "A all\\r", "L\\r",
                                        "V 1\\r", "B\\r"}))
        << transcript;
    EXPECT_NE(transcript.find("> 3 messages killed!\\r\\n"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("--more--"), std::string::npos) << transcript;
    const std::string cut_subject = "This bulletin subject is deliberately longer than sixty characters to test";
    std::string first_records = jnos_record("1", "S N0TST < N0ABC", "Hello from N0ABC",
                                            "Hi Tester,\r\nthis is a personal message from N0ABC.\r\n73 de Abel\r\n") +
                                jnos_record("2", "S N0TST < N0ABC", "Long personal message", jnos_long_text()) +
                                jnos_record("3", "S N0TST < N0ABC", "Tricky body lines", jnos_tricky_text) +
                                jnos_record("1", "S ALL @ WW < N0ABC", cut_subject, "Bulletin body from N0ABC.\r\n");
    EXPECT_EQ(mask_stamps(slurp("mail.mbx"), first), first_records);

    RunResult second = run_telnet(jnos_second, "JNOS.CNF");
    EXPECT_EQ(second.status, 0) << second.console;
    EXPECT_EQ(sent_to_bbs(transcript, kJnosPassword),
              (std::vector<std::string>{"XM 0\\r", "LM\\r", "V 1\\r", "V 2\\r", "KM\\r", "A all\\r", "L 1\\r", "V 2\\r",
                                        "B\\r"}))
        << transcript;
    EXPECT_NE(transcript.find("> 2 messages killed!\\r\\n"), std::string::npos) << transcript;
    std::string mbx = slurp("mail.mbx");
    ASSERT_GE(mbx.size(), first_records.size());
    EXPECT_EQ(mask_stamps(mbx.substr(first_records.size()), second),
              jnos_record("2", "S N0TST < N0XYZ", "Sked tonight", "145.550 at 2000?\r\n") +
                  jnos_record("2", "S ALL < N0ABC", "Second bulletin", "Keplerian elements.\r\n"))
        << "the message stored before, now number 1, is not stored again";
}

// The link is lost in the middle of a read: nothing of that message is
// stored and no KM goes out.  JNOS has marked it read all the same, so a
// list of the unread ones would never offer it again and the next KM would
// kill it unread; the own area is listed whole instead: the next session
// reads it again and stores it, passes over the one stored before (by its
// Message-Id), and only then kills.
TEST_F(WholeRun, JnosLinkLostInAReadLosesNothing) {
    put("JNOS.CNF", jnos_config("E    N0TST  *      *\n"));

    RunResult cut = run_telnet(jnos_first + "fault link-lost-in-message 3\n", "JNOS.CNF");
    EXPECT_NE(cut.status, 0) << cut.console;
    EXPECT_EQ(sent_to_bbs(transcript, kJnosPassword),
              (std::vector<std::string>{"XM 0\\r", "LM\\r", "V 1\\r", "V 2\\r"}))
        << transcript;
    const std::string hello = jnos_record("1", "S N0TST < N0ABC", "Hello from N0ABC",
                                          "Hi Tester,\r\nthis is a personal message from N0ABC.\r\n73 de Abel\r\n");
    EXPECT_EQ(mask_stamps(slurp("mail.mbx"), cut), hello);

    std::string after = jnos_first;
    after.replace(after.find("message 1 P N"), 13, "message 1 P Y");
    after.replace(after.find("message 3 P N"), 13, "message 3 P Y");  // read, as far as JNOS knows
    RunResult next = run_telnet(after, "JNOS.CNF");
    EXPECT_EQ(next.status, 0) << next.console;
    EXPECT_EQ(sent_to_bbs(transcript, kJnosPassword),
              (std::vector<std::string>{"XM 0\\r", "LM\\r", "V 1\\r", "V 2\\r", "V 3\\r", "KM\\r", "B\\r"}))
        << transcript;
    EXPECT_NE(transcript.find("> 3 messages killed!\\r\\n"), std::string::npos) << transcript;
    EXPECT_EQ(mask_stamps(slurp("mail.mbx").substr(hello.size()), next),
              jnos_record("2", "S N0TST < N0ABC", "Long personal message", jnos_long_text()) +
                  jnos_record("3", "S N0TST < N0ABC", "Tricky body lines", jnos_tricky_text));
}

// The sysop kills a listed message before it is read: JNOS renumbers the
// area at once, so each read after it names the next message and the last
// one is not there.  Every message is stored once, each with its own S
// line and subject (from its own header, not from the list line); the
// number past the end is counted as not found, with no record made from
// a list line that no longer names it.  No KM goes out while the area has
// moved (it could kill a message read and not stored); the next session
// lists afresh, stores nothing twice and kills.
TEST_F(WholeRun, JnosMessageKilledBetweenListAndRead) {
    put("JNOS.CNF", jnos_config("E    N0TST  *      *\n"));

    RunResult run = run_telnet(jnos_first + "fault message-gone 3\n", "JNOS.CNF");
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(sent_to_bbs(transcript, kJnosPassword),
              (std::vector<std::string>{"XM 0\\r", "LM\\r", "V 1\\r", "V 2\\r", "V 3\\r", "B\\r"}))
        << transcript;
    const std::string records = jnos_record("1", "S N0TST < N0ABC", "Hello from N0ABC",
                                            "Hi Tester,\r\nthis is a personal message from N0ABC.\r\n73 de Abel\r\n") +
                                jnos_record("2", "S N0TST < N0ABC", "Tricky body lines", jnos_tricky_text);
    EXPECT_EQ(mask_stamps(slurp("mail.mbx"), run), records);
    EXPECT_NE(run.console.find(within_lines(shown(TXT_NOT_FOUND, 3ul))), std::string::npos) << run.console;

    RunResult next = run_telnet(jnos_head +
                                    "message 1 P Y N0TST - N0ABC 2612201702 Hello from N0ABC\n"
                                    "|Hi Tester,\n|this is a personal message from N0ABC.\n|73 de Abel\n"
                                    "message 4 P Y N0TST - N0ABC 2612201702 Tricky body lines\n" +
                                    jnos_tricky_body() + jnos_others,
                                "JNOS.CNF");
    EXPECT_EQ(next.status, 0) << next.console;
    EXPECT_EQ(sent_to_bbs(transcript, kJnosPassword),
              (std::vector<std::string>{"XM 0\\r", "LM\\r", "V 1\\r", "V 2\\r", "KM\\r", "B\\r"}))
        << transcript;
    EXPECT_NE(transcript.find("> 2 messages killed!\\r\\n"), std::string::npos) << transcript;
    EXPECT_EQ(mask_stamps(slurp("mail.mbx"), next), records) << "nothing stored twice";
}

// A public area is listed from where the last run stood, not by its unread
// ones: JNOS marks a bulletin read as it sends it, so one whose read the
// lost link cut would never be listed again.  Between the second and the
// first run the sysop expires the bulletin stored first, so the area is
// renumbered: the line the mark names is not at its number any more and
// is found again in the whole list.  The third run finds nothing new.
TEST_F(WholeRun, JnosBulletinCutInItsReadIsReadAgainAcrossARenumbering) {
    put("JNOS.CNF", jnos_config("E    N0TST  *      *\nR    ALL    *      *\n"));
    const std::string long_one = "message 2 B N ALL WW N0ABC 2612201702 Long bulletin\n|Bulletin body from N0ABC.\n";
    const std::string keps = "message 9 B N ALL - N0ABC 2612211100 Keplerian elements\n|Elements of today.\n";
    const std::string sked = "message 10 B N ALL - N0XYZ 2612211200 Net tonight\n|At 2000 on 145.550.\n";

    RunResult cut = run_telnet(jnos_head + long_one + keps + "fault link-lost-in-message 9\n", "JNOS.CNF");
    EXPECT_NE(cut.status, 0) << cut.console;
    EXPECT_EQ(sent_to_bbs(transcript, kJnosPassword),
              (std::vector<std::string>{"XM 0\\r", "LM\\r", "A all\\r", "L\\r", "V 1\\r", "V 2\\r"}))
        << transcript;
    const std::string stored_first =
        jnos_record("1", "S ALL @ WW < N0ABC", "Long bulletin", "Bulletin body from N0ABC.\r\n");
    EXPECT_EQ(mask_stamps(slurp("mail.mbx"), cut), stored_first);

    std::string expired = keps + sked;
    expired.replace(expired.find(" B N "), 5, " B Y ");  // sent before the link was lost: read, as far as JNOS knows
    RunResult next = run_telnet(jnos_head + expired, "JNOS.CNF");
    EXPECT_EQ(next.status, 0) << next.console;
    EXPECT_EQ(
        sent_to_bbs(transcript, kJnosPassword),
        (std::vector<std::string>{"XM 0\\r", "LM\\r", "A all\\r", "L 2\\r", "L 1\\r", "V 1\\r", "V 2\\r", "B\\r"}))
        << transcript;
    EXPECT_EQ(next.console.find("is gone"), std::string::npos) << next.console;
    std::string mbx = slurp("mail.mbx");
    ASSERT_GE(mbx.size(), stored_first.size());
    EXPECT_EQ(mask_stamps(mbx.substr(stored_first.size()), next),
              jnos_record("1", "S ALL < N0ABC", "Keplerian elements", "Elements of today.\r\n") +
                  jnos_record("2", "S ALL < N0XYZ", "Net tonight", "At 2000 on 145.550.\r\n"));

    std::string all_read = expired;
    all_read.replace(all_read.find(" B N "), 5, " B Y ");
    RunResult last = run_telnet(jnos_head + all_read, "JNOS.CNF");
    EXPECT_EQ(last.status, 0) << last.console;
    EXPECT_EQ(sent_to_bbs(transcript, kJnosPassword),
              (std::vector<std::string>{"XM 0\\r", "LM\\r", "A all\\r", "L 2\\r", "B\\r"}))
        << transcript;
    EXPECT_EQ(slurp("mail.mbx").size(), mbx.size());

    // The bulletin the mark names expires too: the whole area is offered,
    // and the one stored before is passed over by its Message-Id.
    const std::string dx = "message 11 B N ALL - N0XYZ 2612211300 DX news\n|VK0 on 14.025.\n";
    RunResult gone = run_telnet(jnos_head + all_read.substr(0, all_read.find("message 10")) + dx, "JNOS.CNF");
    EXPECT_EQ(gone.status, 0) << gone.console;
    EXPECT_EQ(
        sent_to_bbs(transcript, kJnosPassword),
        (std::vector<std::string>{"XM 0\\r", "LM\\r", "A all\\r", "L 2\\r", "L 1\\r", "V 1\\r", "V 2\\r", "B\\r"}))
        << transcript;
    EXPECT_NE(gone.console.find("area all: the message listed as number 2 by an earlier run is gone"),
              std::string::npos)
        << gone.console;
    EXPECT_EQ(mask_stamps(slurp("mail.mbx").substr(mbx.size()), gone),
              jnos_record("2", "S ALL < N0XYZ", "DX news", "VK0 on 14.025.\r\n"));
    EXPECT_NE(slurp("boxget.ctl.areas").find("N0JNS all 2 done ALL N0XYZ DEC 21 "), std::string::npos);

    // All of the area expires: nothing is offered again, and the mark goes,
    // so that the next run lists the unread ones that come.
    RunResult empty = run_telnet(jnos_head, "JNOS.CNF");
    EXPECT_EQ(empty.status, 0) << empty.console;
    EXPECT_EQ(sent_to_bbs(transcript, kJnosPassword),
              (std::vector<std::string>{"XM 0\\r", "LM\\r", "A all\\r", "L 2\\r", "L 1\\r", "B\\r"}))
        << transcript;
    EXPECT_EQ(empty.console.find("is gone"), std::string::npos) << empty.console;
    EXPECT_EQ(slurp("boxget.ctl.areas"), "");
}

namespace {

// Text lines like expert mode's prompt: this message's own (it is number 2
// in the area) at the start of the text, after a blank line and last, and
// both lines of the two-line form.
const std::string jnos_expert_tricky_body = std::string("|Area: n0tst (#2) >\n|\n|Area: n0tst (#2) >\n") +
                                            "|Area: n0tst Current msg# 2.\n|" + kJnosMenu + "\n|Area: n0tst (#2) >\n";
const std::string jnos_expert_tricky_text = std::string("Area: n0tst (#2) >\r\n\r\nArea: n0tst (#2) >\r\n") +
                                            "Area: n0tst Current msg# 2.\r\n" + kJnosMenu +
                                            "\r\nArea: n0tst (#2) >\r\n";

// A user who has turned JNOS's expert mode on: own mail and the bulletin
// to ALL @ WW, the bulletin's text ending in a blank line and a line like
// its area's prompt.
const std::string jnos_expert = jnos_head + "expert yes\n" +
                                "message 1 P N N0TST - N0ABC 2612201702 Hello from N0ABC\n"
                                "|Hi Tester,\n|73 de Abel\n"
                                "message 4 P N N0TST - N0ABC 2612201702 Prompt lines\n" +
                                jnos_expert_tricky_body +
                                "message 2 B N ALL WW N0ABC 2612201702 Bulletin in expert mode\n"
                                "|Bulletin body.\n|\n|Area: all (#1) >\n" +
                                jnos_others;

}  // namespace

// Expert mode's one-line prompt, "Area: n0tst (#1) >", with the shipped
// examples/JNOS.CNF unchanged but for the rules: the run goes as with the
// two-line prompt, stores every text whole (the lines like the prompt
// kept) and leaves the account's expert mode as it was (no "X").
TEST_F(WholeRun, JnosInExpertModeOverTelnet) {
    put("JNOS.CNF", jnos_config("E    N0TST  *      *\nR    ALL    *      *\n"));

    RunResult run = run_telnet(jnos_expert, "JNOS.CNF");
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(sent_to_bbs(transcript, kJnosPassword),
              (std::vector<std::string>{"XM 0\\r", "LM\\r", "V 1\\r", "V 2\\r", "KM\\r", "A all\\r", "L\\r", "V 1\\r",
                                        "B\\r"}))
        << transcript;
    EXPECT_NE(transcript.find("> 2 messages killed!\\r\\n"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("> Area: all (#1) >\\r\\n"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("> ?,A,B,C"), transcript.rfind("> ?,A,B,C"))
        << "the menu line comes only as a text line of message 2";
    EXPECT_EQ(mask_stamps(slurp("mail.mbx"), run),
              jnos_record("1", "S N0TST < N0ABC", "Hello from N0ABC", "Hi Tester,\r\n73 de Abel\r\n") +
                  jnos_record("2", "S N0TST < N0ABC", "Prompt lines", jnos_expert_tricky_text) +
                  jnos_record("1", "S ALL @ WW < N0ABC", "Bulletin in expert mode",
                              "Bulletin body.\r\n\r\nArea: all (#1) >\r\n"));
}
