// boxget-queue as a process, called as mail programs call sendmail: exit
// statuses and reasons, the mail in the outbox's new/ whole and with its
// BID, many at once with BIDs that never meet.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The status is -1 unless the process ended by itself, so a killed one never passes for a success.
struct outcome {
    int status = -1;
    std::string err;
};

// Handed from start() to finish(), which closes err_fd and collects the process; each started
// process needs one finish().
struct queue_process {
    pid_t pid = -1;
    int err_fd = -1;
};

// Started with `input` on standard input (written by a child of its own so
// that a large mail never blocks the test) and standard error on a pipe.
queue_process start(std::vector<std::string> args, const std::string& input,
                    const std::map<std::string, std::string>& set) {
    // Settings of the caller's own shell that begin with BOXGET_ are dropped, so a test sees just
    // the ones in `set`.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "BOXGET_", 7) != 0) env.push_back(*e);
    for (const auto& [name, value] : set) env.push_back(name + "=" + value);
    args.insert(args.begin(), BOXGET_QUEUE_BINARY);
    std::vector<char*> argv, envp;
    // The pointers lead into args and env, so they are taken only after both vectors are complete;
    // a later insert could move the strings.
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    int in_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(err_pipe) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(err_pipe[1], 2);
        // If the program kept this write end, it would hold its own standard input open and never
        // see the end of the mail.
        close(in_pipe[1]);
        close(err_pipe[0]);
        execve(argv[0], argv.data(), envp.data());
        // _exit ends the forked copy without flushing the test's buffers or running its exit
        // handlers.
        _exit(127);
    }
    // Closed before the writer is forked: with a reader of its own, the writer would block for
    // good on a full pipe once the program had quit early.
    close(in_pipe[0]);
    // The parent's copy has to go, or finish() would never read the end of standard error.
    close(err_pipe[1]);
    if (fork() == 0) {
        // A program that refuses the call may exit without reading its input. The write then fails
        // with EPIPE and the loop ends, instead of a signal killing the writer.
        signal(SIGPIPE, SIG_IGN);
        size_t at = 0;
        while (at < input.size()) {
            ssize_t n = write(in_pipe[1], input.data() + at, input.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        _exit(0);
    }
    // End of input arrives once the writer has exited too, as it holds the last write end.
    close(in_pipe[1]);
    return {pid, err_pipe[0]};
}

// Standard error is drained before waiting, because a program blocked on a full pipe would never
// exit. The 20 s bound applies to each wait for output, not to the whole run; when it passes, the
// process is killed and the status becomes -1.
outcome finish(queue_process p) {
    outcome r;
    char buf[4096];
    for (;;) {
        pollfd fd{p.err_fd, POLLIN, 0};
        if (poll(&fd, 1, 20000) <= 0) {
            kill(p.pid, SIGKILL);
            break;
        }
        ssize_t n = read(p.err_fd, buf, sizeof buf);
        if (n <= 0) break;
        r.err.append(buf, static_cast<size_t>(n));
    }
    close(p.err_fd);
    int wstatus = 0;
    waitpid(p.pid, &wstatus, 0);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return r;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// run() passes env to each process it starts, so a test changes the settings by editing the map.
// SetUp names the outbox without creating it, and queued() and tmp_empty() therefore take a
// missing directory as empty.
class QueueCommand : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/boxget-queue-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        env = {{"BOXGET_OUTBOX", (root / "outbox").string()}, {"BOXGET_CALL", "DL1ABC"}};
    }
    void TearDown() override { fs::remove_all(root); }

    outcome run(const std::vector<std::string>& args, const std::string& input) {
        return finish(start(args, input, env));
    }
    std::vector<std::string> queued() {
        std::vector<std::string> mails;
        if (!fs::exists(root / "outbox/new")) return mails;
        for (const auto& e : fs::directory_iterator(root / "outbox/new")) mails.push_back(read_file(e.path()));
        return mails;
    }
    bool tmp_empty() { return !fs::exists(root / "outbox/tmp") || fs::is_empty(root / "outbox/tmp"); }

    fs::path root;
    std::map<std::string, std::string> env;
};

// The line with a lone dot has text after it, which shows whether the mail was cut there.
const std::string kReply =
    "From: Hans <dl1abc@db0abc>\nTo: JA1XYZ@TE1ST.#TST.DEU.EU\nSubject: Re: hello\n"
    "In-Reply-To: <T1ABC_BID@bid.invalid>\nMIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=us-ascii\n\nthanks\n.\nmore after the dot\n";

TEST_F(QueueCommand, CalledAsMuttCallsSendmailItQueuesTheMailWhole) {
    outcome r = run(
        {"-oem", "-oi", "-B8BITMIME", "-f", "dl1abc@db0abc", "-F", "Hans", "--", "ja1xyz@te1st.#tst.deu.eu"}, kReply);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> mails = queued();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(tmp_empty());
    const std::string& m = mails[0];
    // The prefix is 14 characters long, so the BID runs from offset 14 to the end of the first
    // line. At most 12 characters with the six of DL1ABC at the end leave up to six in front.
    ASSERT_EQ(m.compare(0, 14, "X-Boxget-BID: "), 0) << m;
    std::string bid = m.substr(14, m.find('\n') - 14);
    EXPECT_LE(bid.size(), 12u);
    EXPECT_EQ(bid.substr(bid.size() - 6), "DL1ABC");
    // The address was given in lower case and is recorded in capitals.
    EXPECT_NE(m.find("\nX-Boxget-To: JA1XYZ@TE1ST.#TST.DEU.EU\n"), std::string::npos);
    EXPECT_NE(m.find("more after the dot"), std::string::npos);  // -oi: the dot line is text
    EXPECT_NE(m.find("In-Reply-To: <T1ABC_BID@bid.invalid>"), std::string::npos);
}

TEST_F(QueueCommand, RecipientsFromTheHeaderAndTheKindOptions) {
    outcome r = run({"-t", "-B", "-v"}, "To: all@ww\nSubject: For all\n\nbulletin\n.\nnot sent\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("queued as BID "), std::string::npos);
    r = run({"-T", "12345@ntsca"}, "Subject: traffic\n\nQST\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // sendmail's body type as a separate argument is no bulletin.
    r = run({"-B", "8BITMIME", "ja1xyz@te1st"}, "Subject: private\n\ntext\n");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> mails = queued();
    ASSERT_EQ(mails.size(), 3u);
    // Directory order is not defined, so the three mails are searched as one text.
    std::string all = mails[0] + mails[1] + mails[2];
    EXPECT_NE(all.find("X-Packet-Type: B\n"), std::string::npos);
    EXPECT_NE(all.find("X-Packet-Type: T\n"), std::string::npos);
    // Three mails but two type headers: the bulletin and the traffic mail have one each, the
    // private mail has none.
    size_t types = 0;
    for (size_t at = 0; (at = all.find("X-Packet-Type:", at)) != std::string::npos; ++at) ++types;
    EXPECT_EQ(types, 2u);
    EXPECT_EQ(all.find("not sent"), std::string::npos);  // without -i a line of one dot ends the mail
}

TEST_F(QueueCommand, AMailThatCannotGoIsRefusedAtOnceWithTheReason) {
    // Status 65 goes with a mail or recipient that cannot be sent, 64 with a wrong call. "no
    // recipient" occurs under both: with -t the header lacks one (65), with no arguments the call
    // does (64).
    struct row {
        std::vector<std::string> args;
        std::string mail;
        int status;
        const char* reason;
    } rows[] = {
        // clang-format off
        {{"somebody@example.invalid"}, "Subject: x\n\ntext\n", 65, "is no packet address"},
        {{"-t"}, "Subject: x\n\ntext\n", 65, "no recipient"},
        {{"ja1xyz@te1st", "dl2xyz@db0abc"}, "Subject: x\n\ntext\n", 65, "2 recipients"},
        {{"ja1xyz@te1st"}, "Content-Type: text/html\n\n<p>x</p>\n", 65, "HTML only"},
        {{"ja1xyz@te1st"},
         "Content-Type: multipart/mixed; boundary=b\n\n--b\n\ntext\n--b\nContent-Type: image/png\n\nx\n--b--\n", 65,
         "attachment"},
        {{"ja1xyz@te1st"}, "Subject: x\nContent-Type: text/plain; charset=utf-8\n\nK\xc3\xa4se\n", 65,
         "US-ASCII does not have"},
        {{"ja1xyz@te1st"}, "", 65, "held no mail"},
        {{"ja1xyz@te1st"}, std::string(2 * 1024 * 1024, 'x'), 65, "larger than"},
        {{"-q", "ja1xyz@te1st"}, "Subject: x\n\ntext\n", 64, "unknown option -q"},
        {{"-bs"}, "", 64, "not offered"},
        {{}, "Subject: x\n\ntext\n", 64, "no recipient"},
        // clang-format on
    };
    for (const row& r : rows) {
        outcome o = run(r.args, r.mail);
        EXPECT_EQ(o.status, r.status) << r.reason << ": " << o.err;
        EXPECT_NE(o.err.find(r.reason), std::string::npos) << o.err;
        // rfind from position 0 can match only at the start, so this asks whether the message
        // begins with the program's name.
        EXPECT_EQ(o.err.rfind("boxget-queue: ", 0), 0u) << o.err;
    }
    // All rows share one outbox, so a single check after the loop covers every refusal.
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(tmp_empty());
}

TEST_F(QueueCommand, WithoutAnOutboxOrACallItSaysTryLater) {
    // The good settings are put back before each further case, so only one thing is wrong at a
    // time.
    std::map<std::string, std::string> keep = env;
    env.erase("BOXGET_OUTBOX");
    outcome r = run({"ja1xyz@te1st"}, kReply);
    // 75 rather than 64 or 65: the same mail and arguments would do once the settings are right.
    EXPECT_EQ(r.status, 75);
    EXPECT_NE(r.err.find("BOXGET_OUTBOX"), std::string::npos);
    env = keep;
    env["BOXGET_CALL"] = "not a call";
    r = run({"ja1xyz@te1st"}, kReply);
    EXPECT_EQ(r.status, 75);
    EXPECT_NE(r.err.find("BOXGET_CALL"), std::string::npos);
    env = keep;
    std::ofstream(root / "file") << "x";
    env["BOXGET_OUTBOX"] = (root / "file/outbox").string();  // under a file: cannot be made
    r = run({"ja1xyz@te1st"}, kReply);
    EXPECT_EQ(r.status, 75) << r.err;
    EXPECT_NE(r.err.find("cannot be written"), std::string::npos) << r.err;
}

TEST_F(QueueCommand, ManyAtOnceGetBidsThatNeverMeet) {
    std::vector<queue_process> running;
    // All 16 are started before the first is waited for, so that they can overlap.
    for (int i = 0; i < 16; ++i) running.push_back(start({"-t"}, kReply, env));
    for (queue_process& p : running) EXPECT_EQ(finish(p).status, 0);
    std::set<std::string> bids;
    // The set drops duplicates: two mails sharing a BID would leave 15 entries, and so would a
    // lost mail.
    for (const std::string& m : queued()) bids.insert(m.substr(14, m.find('\n') - 14));
    EXPECT_EQ(bids.size(), 16u);
    EXPECT_TRUE(tmp_empty());
}

}  // namespace
