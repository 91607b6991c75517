// The program as a process: exit statuses and the texts of the start-up
// failures, on standard output as code page 932 bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Runs the built program as a child process and checks its exit status and standard output for
// help, a refused argument, a missing port and a missing configuration. Each test gets a fresh
// temporary directory from the fixture and passes it to run_boxget, which builds the environment,
// forks, gathers the output and reaps the child. The expected texts are compared as raw bytes, so
// the banners must match to the last line feed. The tests share no state beyond these constants.
extern char** environ;

namespace {

const std::string start_banner = "\n[* Auto Mail Down Program     Aug  1.1992  Ver 1.45 *]\n";
const std::string end_banner = "\n\n[* Auto Mail Down Program end. V__{^_^}__Have_a_nice_day! *]\n";
const std::string usage_start = "\nUsage: Boxget <-h> [COM#] [-Cconfig] [-M] [-N] [-A] [-U]";
const std::string usage_end = "\n                { }\x82\xcd\x93\xfc\x97\xcd\x82\xb5\x82\xc8\x82\xa2. y or n \n";
// The literal is split before "C" because C is a hex digit and would otherwise be read as part of
// the \x83 escape.
const std::string config_missing_text =
    "Config \x83t\x83@\x83"
    "C\x83\x8b\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1.";

// A status of -1 means there was no normal exit: the pipe could not be made or a signal ended the
// child.
struct outcome {
    int status = -1;
    std::string out;
};

// The environment without any port setting of the caller, plus `com1`.
std::vector<std::string> environment(const std::string& com1) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // The ten characters compared cover every BOXGET_COM number. The LC_ variables go too,
        // since LC_ALL would override the LANG=C added below.
        if (std::strncmp(*e, "BOXGET_COM", 10) != 0 && std::strncmp(*e, "LANG=", 5) != 0 &&
            std::strncmp(*e, "LC_", 3) != 0) {
            env.push_back(*e);
        }
    }
    env.push_back("LANG=C");
    if (!com1.empty()) env.push_back("BOXGET_COM1=" + com1);
    return env;
}

// Runs the program in `dir` with standard output on a pipe and standard
// input at its end; kills it after 20 s.
outcome run_boxget(const std::string& dir, std::vector<std::string> args, const std::string& com1) {
    std::vector<std::string> env = environment(com1);
    args.insert(args.begin(), BOXGET_BINARY);
    // These pointers reach into the strings of args and env, so neither vector may change from
    // here until execve.
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    int out_pipe[2];
    if (pipe(out_pipe) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(out_pipe[1], 1);
        dup2(null_fd, 2);
        close(out_pipe[0]);
        if (chdir(dir.c_str()) == 0) execve(argv[0], argv.data(), envp.data());
        // Reached when chdir or execve fails; 127 differs from every status the tests expect, so
        // such a failure cannot pass for a result.
        _exit(127);
    }
    // The parent must drop its write end, or read would never see the end of the output after the
    // child exits.
    close(out_pipe[1]);
    outcome result;
    char buf[4096];
    for (;;) {
        pollfd p{out_pipe[0], POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        ssize_t n = read(out_pipe[0], buf, sizeof buf);
        if (n <= 0) break;
        result.out.append(buf, static_cast<size_t>(n));
    }
    close(out_pipe[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return result;
}

class FrameCli : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/boxget-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::string cnf = dir + "/BOXGET.CNF";
        // Fails harmlessly when a test wrote no configuration. The file must go first, because
        // rmdir removes only an empty directory.
        unlink(cnf.c_str());
        rmdir(dir.c_str());
    }
    void put_config(const std::string& text) {
        std::string cnf = dir + "/BOXGET.CNF";
        int fd = open(cnf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    std::string dir;
};

TEST_F(FrameCli, HelpShowsBannerAndUsageWithStatusThree) {
    // "-B" alone gives status 2, so status 3 here shows that "-h" wins over the refused argument
    // after it.
    outcome r = run_boxget(dir, {"-Dn", "-h", "-B"}, "/nonexistent/tty");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out.rfind(start_banner + usage_start, 0), 0u);
    // Guards the subtraction below, which would wrap around on shorter output and make substr
    // throw.
    ASSERT_GE(r.out.size(), usage_end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - usage_end.size()), usage_end);
}

TEST_F(FrameCli, RefusedArgumentGivesUsageAndStatusTwo) {
    // The port does not exist either, which alone would give status 1; status 2 shows that the
    // arguments are judged first.
    for (const char* arg : {"-B", "COM0", "BOXGET.CNF"}) {
        SCOPED_TRACE(arg);
        outcome r = run_boxget(dir, {arg}, "/nonexistent/tty");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out.rfind(start_banner + usage_start, 0), 0u);
        EXPECT_EQ(r.out.find(end_banner), std::string::npos);
    }
}

TEST_F(FrameCli, MissingDriverGivesStatusOneBeforeTheConfiguration) {
    put_config("not a configuration\n");  // its text would show if it were read
    outcome r = run_boxget(dir, {}, "/nonexistent/tty");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, start_banner + "Not install COM-Driver. \n");
}

TEST_F(FrameCli, MissingConfigurationGivesItsTextTheEndBannerAndStatusFour) {
    int master = -1, slave = -1;
    char slave_name[256];
    // A pseudo-terminal stands in for the serial port, so the run gets past the driver check. Both
    // ends stay open until it is over, as closing the master would hang up the line.
    ASSERT_EQ(openpty(&master, &slave, slave_name, nullptr, nullptr), 0);
    outcome r = run_boxget(dir, {"COM1"}, slave_name);
    close(slave);
    close(master);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, start_banner + "\n" + config_missing_text + end_banner);
}

}  // namespace
