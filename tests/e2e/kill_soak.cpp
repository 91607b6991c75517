// Kill soak: the real program against boxget-sim on a loopback direct line,
// killed with SIGKILL at a random moment of a run (drawn within how long an
// unkilled run takes, measured first: in the list, between the
// BBS sending a message and its being stored, in the middle of an append or
// of the state save), then run again, some tens of times in a row against
// one simulated BBS whose store carries over (own mail it has sent is
// marked read, KM kills own mail that was read).  Clean runs follow.  Every
// message that the rules select must then be stored whole in the MBX file,
// no record may be cut or run into another, and no run may hang.
//
// The same for the send phase: mails queued with boxget-queue go to the
// simulator's BPQ (which, like the real one, takes a personal message with
// a BID it holds a second time) and to the real FBB, the runs killed at
// random moments, clean runs after them; then every mail must be on the
// BBS once and in the outbox's sent/ (sent twice 0, lost 0).
//
// BOXGET_KILL_SEED sets the seed and BOXGET_KILL_RUNS the killed runs; the
// figures are printed.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fbb_peer.h"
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
    milliseconds took{0};  // from its start to its end or the signal
};

// One run of build/boxget with `args` in `dir`, the port COM1 and the
// variables of `env` set; killed with SIGKILL after kill_after (none when
// zero) from its start or, with `from_text`, from when the console first
// shows that text; and in any case at 60 s.
run_outcome run_program(const std::string& dir, const std::string& com1, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& env, milliseconds kill_after,
                        const std::string& from_text = "") {
    run_outcome out;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return out;
    std::vector<std::string> words = {BOXGET_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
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
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        if (chdir(dir.c_str()) == 0) execv(BOXGET_BINARY, argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    auto start = steady_clock::now();
    auto deadline = start + std::chrono::seconds(60);
    auto kill_at = kill_after.count() > 0 && from_text.empty() ? start + kill_after : deadline;
    bool armed = from_text.empty();
    char buf[4096];
    for (;;) {
        if (!armed && out.console.find(from_text) != std::string::npos) {
            armed = true;
            kill_at = std::min(deadline, steady_clock::now() + kill_after);
        }
        if (steady_clock::now() >= kill_at) {
            kill(pid, SIGKILL);
            out.killed = true;
            out.hung = steady_clock::now() >= deadline;
            break;
        }
        if (!wait_readable(pipe_fds[0], 10)) continue;
        ssize_t n = read(pipe_fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.console.append(buf, static_cast<size_t>(n));
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    out.took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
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

// What one collection soak runs against: the BBS, its configuration, how
// the program reaches it, and the latest moment a run is killed at.
struct collection_soak {
    std::string name;
    std::string config;
    std::string scenario;
    std::vector<std::string> sim_args;  // besides the scenario, the port, the runs and the idle time
    std::string com1_prefix;            // "tcp:" (with -S) or "telnet:"
    std::vector<std::string> args;
    int kill_ms_max;         // 0: no bound but the length of an unkilled run
    bool (*selects)(int i);  // which of the scenario's messages the rules select
};

// A new directory with the soak's configuration, scenario and login.
std::string lay_out_soak_dir(const collection_soak& c) {
    std::string pattern = testing::TempDir() + "boxget-kill-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return "";
    const std::string dir = pattern;
    std::ofstream(dir + "/BOXGET.CNF", std::ios::binary) << c.config;
    std::ofstream(dir + "/scenario.txt", std::ios::binary) << c.scenario;
    std::ofstream(dir + "/.netrc") << "machine 127.0.0.1 login n0call password testpass\n";
    std::filesystem::permissions(dir + "/.netrc",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return dir;
}

std::vector<std::string> soak_sim_args(const collection_soak& c, const std::string& dir, int runs) {
    std::vector<std::string> args = {"--scenario", dir + "/scenario.txt", "--tcp",          "0",
                                     "--runs",     std::to_string(runs),  "--idle-timeout", "30"};
    args.insert(args.end(), c.sim_args.begin(), c.sim_args.end());
    return args;
}

// How long one unkilled run of the soak takes from a fresh start, against
// a simulator and in a directory of its own; zero when it did not end well.
milliseconds unkilled_run_length(const collection_soak& c) {
    const std::string dir = lay_out_soak_dir(c);
    if (dir.empty()) return milliseconds(0);
    milliseconds length(0);
    {
        SimProcess sim(soak_sim_args(c, dir, 1));
        const std::string where = sim.pid > 0 ? sim.first_line() : "";
        if (!where.empty()) {
            run_outcome run = run_program(dir, c.com1_prefix + where, c.args, {{"HOME", dir}}, milliseconds(0));
            EXPECT_EQ(run.status, 0) << "the unkilled run:\n" << run.console;
            if (run.status == 0) length = run.took;
        }
    }
    std::filesystem::remove_all(dir);
    return length;
}

// Where in its run a kill fell, from what the console showed by then.
enum kill_phase { KILLED_BEFORE_THE_READS, KILLED_IN_A_READ, KILLED_AFTER_THE_READS, KILL_PHASES };

// The console echoes a command as a line of its own, ended in CR LF.
bool echoes_after(const std::string& console, const std::string& command, size_t from) {
    return console.find("\n" + command + "\r\n", from) != std::string::npos;
}

kill_phase phase_of(const std::string& console) {
    size_t last_read = console.rfind(" : (");  // a read command echoed
    size_t from = last_read == std::string::npos ? 0 : last_read;
    // KM, the goodbye, the state save
    if (echoes_after(console, "KM", from) || echoes_after(console, "B", from)) return KILLED_AFTER_THE_READS;
    // the greeting and the list, or the message coming in, its store and append
    return last_read == std::string::npos ? KILLED_BEFORE_THE_READS : KILLED_IN_A_READ;
}

// The moments the runs are killed at.  Every third one falls anywhere in
// the length of an unkilled run (the greeting, the list, the waits for the
// BBS, KM, the goodbye, the state save); each run has at most as much left
// to do as the one before, and one that ended by itself is the measure
// anew.  The others fall in the read of a selected message that is not
// stored yet: from one of its text lines to a little after its end, which
// takes in its store and append and the next command (a run killed
// anywhere would mostly store them all at once, FBB's goodbye being half
// of a run).
struct kill_moment {
    milliseconds after;
    std::string from_text;  // counted from when the console shows it; empty: from the start
};

struct kill_moments {
    const collection_soak& soak;
    std::mt19937 rng;
    milliseconds run_length;
    int drawn = 0;

    kill_moment next(const std::string& mbx) {
        std::vector<int> unstored;
        for (int i = 0; i < kOwnMail + kBulletins; ++i)
            if (soak.selects(i) && mbx.find(text_of(kFirst + i)) == std::string::npos) unstored.push_back(kFirst + i);
        if (drawn++ % 3 != 2 && !unstored.empty()) {
            int n = unstored[std::uniform_int_distribution<size_t>(0, unstored.size() - 1)(rng)];
            int line = std::uniform_int_distribution<int>(1, 6)(rng);
            return {milliseconds(std::uniform_int_distribution<int>(0, 400)(rng)),
                    "Text of message " + std::to_string(n) + ", line " + std::to_string(line) + "."};
        }
        int latest = static_cast<int>(run_length.count());
        if (soak.kill_ms_max > 0) latest = std::min(latest, soak.kill_ms_max);
        return {milliseconds(std::uniform_int_distribution<int>(1, std::max(latest, 1))(rng)), ""};
    }
};

// Runs killed with SIGKILL at those moments, then clean runs until
// nothing is left to read.  Every selected message must then be stored
// once and whole.
void soak_the_collection(const collection_soak& c) {
    const std::string dir = lay_out_soak_dir(c);
    ASSERT_FALSE(dir.empty());
    const unsigned seed = static_cast<unsigned>(env_number("BOXGET_KILL_SEED", 20010305));
    const int killed_runs = env_number("BOXGET_KILL_RUNS", 7);
    const int clean_runs_max = 4;
    kill_moments moments{c, std::mt19937(seed), unkilled_run_length(c)};
    ASSERT_GT(moments.run_length.count(), 0) << "no unkilled run to measure the kill moments by";
    const milliseconds first_length = moments.run_length;

    SimProcess sim(soak_sim_args(c, dir, killed_runs + clean_runs_max + 10));
    ASSERT_GT(sim.pid, 0);
    const std::string where = sim.first_line();
    ASSERT_FALSE(where.empty()) << "boxget-sim gave no address";

    int kills = 0, hung = 0;
    int kills_in[KILL_PHASES] = {};
    for (int r = 0; r < killed_runs; ++r) {
        kill_moment moment = moments.next(slurp(dir + "/mail.mbx"));
        run_outcome run =
            run_program(dir, c.com1_prefix + where, c.args, {{"HOME", dir}}, moment.after, moment.from_text);
        if (run.hung) ++hung;
        if (!run.killed) {
            if (run.status == 0) moments.run_length = run.took;
            continue;
        }
        ++kills;
        ++kills_in[phase_of(run.console)];
    }
    int clean = 0;
    for (; clean < clean_runs_max; ++clean) {
        run_outcome run = run_program(dir, c.com1_prefix + where, c.args, {{"HOME", dir}}, milliseconds(0));
        EXPECT_FALSE(run.killed) << "a clean run did not end:\n" << run.console;
        if (run.killed) ++hung;
        EXPECT_EQ(run.status, 0) << run.console;
        if (run.console.find(" : (") == std::string::npos) break;  // nothing left to read
    }

    const std::string mbx = slurp(dir + "/mail.mbx");
    int wanted = 0, stored = 0, twice = 0;
    std::string lost;
    for (int i = 0; i < kOwnMail + kBulletins; ++i) {
        if (!c.selects(i)) continue;
        ++wanted;
        int copies = count_of(mbx, text_of(kFirst + i));
        if (copies > 0) ++stored;
        if (copies > 1) ++twice;
        if (copies == 0) lost += " " + std::to_string(kFirst + i);
    }
    int broken = broken_records(mbx);
    std::cout << "KillSoak " << c.name << " seed " << seed << ": an unkilled run takes " << first_length.count()
              << " ms; " << killed_runs << " runs, " << kills << " killed (" << kills_in[KILLED_BEFORE_THE_READS]
              << " before the reads, " << kills_in[KILLED_IN_A_READ] << " in a read or its store, "
              << kills_in[KILLED_AFTER_THE_READS] << " after the reads), then " << clean + 1 << " clean\n"
              << "  selected " << wanted << ", stored " << stored << " (" << twice << " more than once), lost "
              << wanted - stored << (lost.empty() ? "" : " (" + lost + " )") << ", broken records " << broken
              << ", hung runs " << hung << "\n";
    EXPECT_EQ(lost, "");
    EXPECT_EQ(twice, 0) << mbx;
    EXPECT_EQ(broken, 0) << mbx;
    EXPECT_EQ(hung, 0);
    // a soak whose runs end before their kill proves nothing
    EXPECT_GE(2 * kills, killed_runs) << "fewer than half of the runs were killed";
    std::filesystem::remove_all(dir);
}

TEST(KillSoak, ARunKilledAnywhereLosesNothingAndTheNextRunEnds) {
    soak_the_collection({"FBB",
                         config_text(),
                         scenario(),
                         {"--direct", "--connect-delay", "50", "--rate", "9600"},
                         "tcp:",
                         {"-Dn", "-S"},
                         0,
                         selected});
}

// The same against the simulated JNOS on its telnet port: numbers good for
// one session, KM only once every own message is stored, the Message-Id as
// the key of what was stored, and the public area "all" listed from where
// the last run stood (JNOS marks a bulletin read as it sends it, so one
// whose read a kill cut is in no list of the unread ones).
void soak_the_collection_from_jnos(const std::string& name, const std::string& user_settings) {
    std::ifstream sample(std::string(BOXGET_SOURCE_DIR) + "/examples/JNOS.CNF", std::ios::binary);
    std::string config((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
    config = config.substr(0, config.find("\nE    N0CALL") + 1) + "E    N0CALL *      *\nR    ALL    *      *\n";
    std::string messages = scenario();
    messages.replace(0, messages.find('\n') + 1, "kind JNOS\nbbs N0JNS\nuser N0CALL\n" + user_settings);
    for (size_t at = messages.find(" B $ "); at != std::string::npos; at = messages.find(" B $ ", at))
        messages.replace(at, 5, " B N ");
    soak_the_collection({name, config, messages, {"--rate", "2400"}, "telnet:", {"-Dn"}, 0, selected});
}

TEST(KillSoak, ARunKilledAnywhereAgainstJnosLosesNothing) { soak_the_collection_from_jnos("JNOS", ""); }

// The same with the account in expert mode: the one-line prompt ends each
// message.
TEST(KillSoak, ARunKilledAnywhereAgainstJnosInExpertModeLosesNothing) {
    soak_the_collection_from_jnos("JNOS expert", "expert yes\n");
}

// ---- the send phase

std::string temp_dir(const char* name) {
    std::string pattern = testing::TempDir() + name;
    return mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

struct soak_mail {
    std::string to;  // boxget-queue's argument
    bool bulletin;
    std::string title;
};

// The outbox of a soak in dir/outbox, for the user `call`.
std::vector<std::pair<std::string, std::string>> outbox_env(const std::string& dir, const std::string& call,
                                                            const std::string& home) {
    return {{"BOXGET_OUTBOX", dir + "/outbox"}, {"BOXGET_CALL", call}, {"HOME", home}};
}

void queue_mails(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& env,
                 const std::vector<soak_mail>& mails) {
    std::vector<std::string> vars;
    for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
    for (const soak_mail& m : mails) {
        std::ofstream(dir + "/mail.txt", std::ios::binary)
            << "From: soak@example.org\nTo: " << m.to << "\nSubject: " << m.title << "\n\nText of " << m.title
            << ",\nthe second line.\n";
        std::string command = std::string(BOXGET_QUEUE_BINARY) + (m.bulletin ? " -B " : " ") + m.to + " < mail.txt";
        process_result r = run_process({"/bin/sh", "-c", command}, vars, dir, 30);
        ASSERT_EQ(r.status, 0) << r.err;
    }
}

size_t mails_in(const std::string& folder) {
    size_t n = 0;
    if (!std::filesystem::exists(folder)) return 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        n += entry.is_regular_file() && entry.path().parent_path().filename() != "tmp";
    return n;
}

// Copies of each title in a listing (a line ending in the title).
int copies_in(const std::string& listing, const std::string& title) {
    int n = 0;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.size() >= title.size() && line.compare(line.size() - title.size(), title.size(), title) == 0) ++n;
    }
    return n;
}

struct send_soak {
    std::string name;
    std::string dir;
    std::string com1;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<soak_mail> mails;
    int kill_ms_max;
};

// Runs killed at random, clean runs until the outbox is empty; then what
// `listing` says is on the BBS against what was queued.
void soak_the_send_phase(const send_soak& soak, const std::function<std::string()>& listing) {
    queue_mails(soak.dir, soak.env, soak.mails);
    const unsigned seed = static_cast<unsigned>(env_number("BOXGET_KILL_SEED", 20010305));
    const int killed_runs = env_number("BOXGET_KILL_RUNS", 7);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> kill_ms(1, soak.kill_ms_max);
    int kills = 0, kills_sending = 0, hung = 0;
    // Messages of unknown outcome looked for: BPQ's "L< CALL", FBB's
    // refusal of a BID it holds (the message was on the BBS).
    int looks = 0, held = 0;
    auto count_looks = [&](const std::string& console) {
        looks += count_of(console, "\nL< ");
        held += count_of(console, "has been cancelled");
    };
    for (int r = 0; r < killed_runs; ++r) {
        // killed from 0 to kill_ms_max after the first command of the send
        // phase (or the first read, once nothing is left to send)
        run_outcome run = run_program(soak.dir, soak.com1, soak.args, soak.env, milliseconds(kill_ms(rng)), " : (1/");
        if (run.hung) ++hung;
        count_looks(run.console);
        if (!run.killed) continue;
        ++kills;
        size_t last_command = run.console.rfind(" : (");
        size_t line_start = last_command == std::string::npos ? 0 : run.console.rfind('\n', last_command) + 1;
        if (last_command != std::string::npos && run.console.compare(line_start, 1, "S") == 0) ++kills_sending;
    }
    const std::string outbox = soak.dir + "/outbox";
    int clean = 0;
    for (; clean < 4; ++clean) {
        run_outcome run = run_program(soak.dir, soak.com1, soak.args, soak.env, milliseconds(0));
        count_looks(run.console);
        EXPECT_FALSE(run.killed) << "a clean run did not end:\n" << run.console;
        if (run.killed) ++hung;
        EXPECT_EQ(run.status, 0) << run.console;
        if (mails_in(outbox + "/new") + mails_in(outbox + "/cur") + mails_in(outbox + "/sending") == 0) break;
    }
    std::string on_bbs = listing();
    int twice = 0, lost = 0;
    std::string faults;
    for (const soak_mail& m : soak.mails) {
        int copies = copies_in(on_bbs, m.title);
        if (copies > 1) ++twice;
        if (copies == 0) ++lost;
        if (copies != 1) faults += " \"" + m.title + "\" " + std::to_string(copies) + " times;";
    }
    size_t sent = mails_in(outbox + ".sent"), failed = mails_in(outbox + ".failed");
    std::cout << "KillSoak " << soak.name << " seed " << seed << ": " << killed_runs << " runs, " << kills
              << " killed (" << kills_sending << " in the send phase), then " << clean + 1 << " clean; " << looks
              << " BPQ looks by BID, " << held << " BIDs FBB held already\n"
              << "  queued " << soak.mails.size() << ", sent twice " << twice << ", lost " << lost << ", in sent/ "
              << sent << ", in failed/ " << failed << ", hung runs " << hung << "\n";
    EXPECT_EQ(faults, "") << on_bbs;
    EXPECT_EQ(sent, soak.mails.size());
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(hung, 0);
}

// A directory for runs against the simulator's BPQ through the telnet
// port: examples/BPQ.CNF with own mail selected, the login in .netrc.
std::string bpq_run_dir() {
    const std::string dir = temp_dir("boxget-bpq-send-XXXXXX");
    if (dir.empty()) return dir;
    std::ifstream sample(std::string(BOXGET_SOURCE_DIR) + "/examples/BPQ.CNF", std::ios::binary);
    std::string config((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
    config = config.substr(0, config.find("\n*\n") + 3) + "E    N0TST  *      *\n";
    std::ofstream(dir + "/BOXGET.CNF", std::ios::binary) << config;
    std::ofstream(dir + "/.netrc") << "machine 127.0.0.1 login n0tst password testpass\n";
    std::filesystem::permissions(dir + "/.netrc",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::ofstream(dir + "/scenario.txt", std::ios::binary)
        << "kind BPQ\nbbs N0BPQ\nuser N0TST\nreply-delay 300\n"
           "message 70000 P N N0TST N0BPQ N0ABC 2612201211 Hello from N0ABC\n|Hi Tester.\n";
    return dir;
}

// What N0TST sent, as the simulator's BPQ lists it ("L< N0TST").
std::string bpq_listing(const std::string& where) {
    bbs_session bpq(std::stoi(where.substr(where.rfind(':') + 1)));
    bool in = bpq.expect("user:") && bpq.send_line("n0tst") && bpq.expect("password:") && bpq.send_line("testpass") &&
              bpq.expect("Telnet Server") && bpq.send_line("BBS") && bpq.expect("de N0BPQ>\r\n") &&
              bpq.send_line("L< N0TST") && bpq.expect("de N0BPQ>\r\n");
    std::string listed = in ? bpq.last_before() : "<no listing>";
    bpq.send_line("B");
    return listed;
}

TEST(KillSoak, SendPhaseToTheSimulatedBpqSendsEachMailOnce) {
    const std::string dir = bpq_run_dir();
    ASSERT_FALSE(dir.empty());
    SimProcess sim({"--scenario", dir + "/scenario.txt", "--tcp", "0", "--runs", "100", "--idle-timeout", "60"});
    ASSERT_GT(sim.pid, 0);
    const std::string where = sim.first_line();
    ASSERT_FALSE(where.empty()) << "boxget-sim gave no address";
    send_soak soak{"BPQ",
                   dir,
                   "telnet:" + where,
                   {"-Dn"},
                   outbox_env(dir, "N0TST", dir),
                   {{"N0ABC", false, "Soak personal one"},
                    {"N0ABC", false, "Soak personal two"},
                    {"ALL@WW", true, "Soak bulletin"},
                    {"N0XYZ", false, "Soak personal three"},
                    {"N0ABC", false, "Soak personal four"},
                    {"ALL@WW", true, "Soak bulletin two"},
                    {"N0ABC", false, "Soak personal five"},
                    {"N0XYZ", false, "Soak personal six"}},
                   2500};
    soak_the_send_phase(soak, [&] { return bpq_listing(where); });
    std::filesystem::remove_all(dir);
}

// The link lost after BPQ stored a personal message and before it said so:
// the next run lists what N0TST sent, reads the message with the same
// addressee and title, finds the BID and does not send it again.  Lost in
// the text, the next run finds nothing and sends it.
TEST(SendPhaseBpq, AMessageOfUnknownOutcomeIsLookedForByItsBid) {
    const std::pair<const char*, bool> faults[] = {{"link-lost-after-text:1", true}, {"link-lost-in-text:1", false}};
    for (const auto& [fault, stored_first] : faults) {
        SCOPED_TRACE(fault);
        const std::string dir = bpq_run_dir();
        ASSERT_FALSE(dir.empty());
        SimProcess sim({"--scenario", dir + "/scenario.txt", "--tcp", "0", "--runs", "3", "--fault", fault,
                        "--idle-timeout", "60"});
        const std::string where = sim.first_line();
        ASSERT_FALSE(where.empty()) << "boxget-sim gave no address";
        auto env = outbox_env(dir, "N0TST", dir);
        // a title past what BPQ keeps: cut to 59 when sent, and its list
        // line past 80 columns
        const std::string title = "Sked on Saturday at the club station, then a long talk about antennas";
        queue_mails(dir, env, {{"N0ABC", false, title}});
        run_outcome first = run_program(dir, "telnet:" + where, {"-Dn"}, env, milliseconds(0));
        EXPECT_EQ(first.status, 5) << first.console;
        EXPECT_NE(first.console.find("is unknown (the link was lost)"), std::string::npos) << first.console;
        run_outcome second = run_program(dir, "telnet:" + where, {"-Dn"}, env, milliseconds(0));
        EXPECT_EQ(second.status, 0) << second.console;
        EXPECT_NE(second.console.find("\nL< N0TST\n"), std::string::npos) << second.console;
        EXPECT_EQ(second.console.find("SP N0ABC $") == std::string::npos, stored_first) << second.console;
        EXPECT_EQ(copies_in(bpq_listing(where), title.substr(0, 59)), 1);
        EXPECT_EQ(mails_in(dir + "/outbox.sent"), 1u);
        std::filesystem::remove_all(dir);
    }
}

// ---- the send phase against the simulated JNOS

// A directory for runs against the simulator's JNOS through the telnet
// port: examples/JNOS.CNF with a rule that selects nothing (the note to
// himself stays on the BBS to be read back), the login in .netrc; more
// settings of the scenario in `settings`.
std::string jnos_run_dir(const std::string& settings = "") {
    const std::string dir = temp_dir("boxget-jnos-send-XXXXXX");
    if (dir.empty()) return dir;
    std::ifstream sample(std::string(BOXGET_SOURCE_DIR) + "/examples/JNOS.CNF", std::ios::binary);
    std::string config((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
    config = config.substr(0, config.find("\nE    N0CALL") + 1) + "E    N0NONE *      *\n";
    std::ofstream(dir + "/BOXGET.CNF", std::ios::binary) << config;
    std::ofstream(dir + "/.netrc") << "machine 127.0.0.1 login n0tst password testpass\n";
    std::filesystem::permissions(dir + "/.netrc",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::ofstream(dir + "/scenario.txt", std::ios::binary)
        << "kind JNOS\nbbs N0JNS\nuser N0TST\nsend-date 2612201900\n"
        << settings
        << "message 1 P N N0TST - N0ABC 2612201702 Hello from N0ABC\n|Hi Tester.\n"
           "message 2 B N ALL - N0ABC 2612201703 Club news\n|Meeting on Friday.\n";
    return dir;
}

// A user at the simulated JNOS's telnet port: lines end in CR LF (a bare
// CR would swallow the next byte).
class jnos_user {
public:
    explicit jnos_user(int port) {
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
    ~jnos_user() {
        if (fd_ >= 0) close(fd_);
    }
    bool say(const std::string& line) {
        std::string text = line + "\r\n";
        return fd_ >= 0 && write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // Waits up to 10 s for `text`; what came before it is kept in `before`.
    bool expect(const std::string& text, std::string* before = nullptr) {
        auto deadline = steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            size_t at = received_.find(text);
            if (at != std::string::npos) {
                if (before) *before = received_.substr(0, at);
                received_.erase(0, at + text.size());
                return true;
            }
            auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
            if (fd_ < 0 || left.count() <= 0 || !wait_readable(fd_, static_cast<int>(left.count()))) return false;
            char buf[4096];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) return false;
            received_.append(buf, static_cast<size_t>(n));
        }
    }

private:
    int fd_ = -1;
    std::string received_;
};

// What the simulated JNOS shows n0tst: his own area listed whole and the
// first `own_reads` of it read with "R", then the same in the area "all";
// `expert`: his prompt is expert mode's one line.
std::string jnos_listing(const std::string& where, int own_reads = 0, int all_reads = 0, bool expert = false) {
    jnos_user jnos(std::stoi(where.substr(where.rfind(':') + 1)));
    const std::string menu =
        expert ? ") >\r\n" : "?,A,B,C,CONV,D,E,F,H,I,IH,IP,J,K,L,M,N,NR,O,P,PI,R,S,T,U,V,W,X,Z >\r\n";
    std::string shown;
    auto command = [&](const std::string& line) {
        std::string answer;
        bool ok = jnos.say(line) && jnos.expect(menu, &answer);
        shown += ok ? answer : "<no answer to " + line + ">";
        return ok;
    };
    bool in = jnos.expect("login: ") && jnos.say("n0tst") && jnos.expect("Password: ") && jnos.say("testpass") &&
              jnos.expect(menu) && command("XM 0") && command("LM");
    for (int n = 1; in && n <= own_reads; ++n) in = command("R " + std::to_string(n));
    in = in && command("A ALL") && command("L 1");
    for (int n = 1; in && n <= all_reads; ++n) in = command("R " + std::to_string(n));
    jnos.say("B");
    return in ? shown : "<no listing> " + shown;
}

// What the program sent in one run of the simulator's transcript, line by line.
std::vector<std::string> jnos_lines_sent(const std::string& transcript) {
    std::vector<std::string> sent;
    std::istringstream lines(transcript);
    for (std::string line; std::getline(lines, line);) {
        size_t mark = line.find(" < ");
        if (mark != std::string::npos && line.rfind("# ", 0) != 0) sent.push_back(line.substr(mark + 3));
    }
    return sent;
}

// The runs of the test below, in `dir`; the simulator ends with them.
void send_and_read_back(const std::string& dir) {
    SimProcess sim({"--scenario", dir + "/scenario.txt", "--tcp", "0", "--runs", "3", "--transcript",
                    dir + "/transcript.txt", "--idle-timeout", "60"});
    const std::string where = sim.first_line();
    ASSERT_FALSE(where.empty()) << "boxget-sim gave no address";
    auto env = outbox_env(dir, "N0TST", dir);
    queue_mails(dir, env,
                {{"N0XYZ", false, "Sked on Saturday"}, {"N0TST", false, "Note to myself"}, {"ALL", true, "Swap meet"}});
    run_outcome run = run_program(dir, "telnet:" + where, {"-Dn"}, env, milliseconds(0));
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(mails_in(dir + "/outbox.sent"), 3u);
    EXPECT_EQ(mails_in(dir + "/outbox/new") + mails_in(dir + "/outbox/cur") + mails_in(dir + "/outbox/sending"), 0u);

    std::string listed = jnos_listing(where);
    EXPECT_EQ(copies_in(listed, "Note to myself"), 1) << listed;
    EXPECT_EQ(copies_in(listed, "Swap meet"), 1) << listed;
    listed = jnos_listing(where, 2, 2);
    EXPECT_NE(listed.find("From: n0tst@n0jns\r\nTo: n0tst\r\nSubject: Note to myself\r\n\r\n"
                          "Text of Note to myself,\r\nthe second line.\r\n\r\n"),
              std::string::npos)
        << listed;
    EXPECT_NE(listed.find("To: all\r\nSubject: Swap meet\r\n\r\nText of Swap meet,\r\nthe second line.\r\n\r\n"),
              std::string::npos)
        << listed;

    // Every byte sent between "XM 0" and the list, as the transcript shows it, the BIDs masked.
    std::vector<std::string> sent = jnos_lines_sent(slurp(dir + "/transcript.txt"));
    auto from = std::find(sent.begin(), sent.end(), "XM 0\\r\\n");
    auto to = std::find(from, sent.end(), "LM\\r\\n");
    ASSERT_NE(to, sent.end()) << testing::PrintToString(sent);
    std::string dialogue;
    for (auto line = from + 1; line != to; ++line) dialogue += *line;
    dialogue = std::regex_replace(dialogue, std::regex("\\$[0-9A-Z]+"), "$BID");
    std::string expected;
    for (const char* what :
         {"SP N0XYZ $BID\\r\\nSked on Saturday", "SP N0TST $BID\\r\\nNote to myself", "SB ALL $BID\\r\\nSwap meet"}) {
        std::string title = std::string(what).substr(std::string(what).find("\\n") + 2);
        // JNOS's WILL ECHO and WILL SGA at the question refused, then the key and "XM" in one line
        expected += std::string(what) + "\\r\\nText of " + title + ",\\r\\nthe second line.\\r\\n/EX\\r\\n" +
                    "\\xFF\\xFE\\x01\\xFF\\xFE\\x03YXM\\r\\n";
    }
    EXPECT_EQ(dialogue, expected);
    EXPECT_EQ(dialogue.find("\\r\\n\\r\\n"), std::string::npos) << "an empty command reads a message";
}

// A private message to another call, a note to himself and a bulletin:
// each entered as JNOS asks ("Subject:", the text, "/EX"), the one-key
// "Send(N=no)?" answered with the key and "XM" in one line (never a key
// with a line end of its own, which would read a message), each once on
// the BBS as written.
TEST(SendPhaseJnos, PrivateMessagesAndABulletinGoOnceAndReadBackAsWritten) {
    const std::string dir = jnos_run_dir();
    ASSERT_FALSE(dir.empty());
    send_and_read_back(dir);
    std::filesystem::remove_all(dir);
}

// The link lost after the text: JNOS has the message, the program does not
// know.  The next run looks in the area it went to (a bulletin: "all"; a
// note to himself: his own area), reads what the user sent there with the
// same title, finds the text and does not send it again.  Lost in the
// text, the look finds nothing and the message goes once.  A private
// message to another call is in no area the user can read: it is not sent
// again but goes to failed/ with why (exit status 6).
TEST(SendPhaseJnos, AMessageOfUnknownOutcomeIsLookedForWhereTheUserCanSeeIt) {
    struct look {
        const char* fault;
        soak_mail mail;
        bool stored_first;
        bool can_look;
    };
    const look cases[] = {
        {"link-lost-after-text:1", {"ALL", true, "Bulletin cut after its text"}, true, true},
        {"link-lost-after-text:1", {"N0TST", false, "Note cut after its text"}, true, true},
        {"link-lost-in-text:1", {"ALL", true, "Bulletin cut in its text"}, false, true},
        {"link-lost-after-text:1", {"N0XYZ", false, "Private cut after its text"}, true, false},
    };
    for (const look& c : cases) {
        SCOPED_TRACE(c.mail.title);
        const std::string dir = jnos_run_dir();
        ASSERT_FALSE(dir.empty());
        SimProcess sim({"--scenario", dir + "/scenario.txt", "--tcp", "0", "--runs", "3", "--fault", c.fault,
                        "--idle-timeout", "60"});
        const std::string where = sim.first_line();
        ASSERT_FALSE(where.empty()) << "boxget-sim gave no address";
        auto env = outbox_env(dir, "N0TST", dir);
        queue_mails(dir, env, {c.mail});
        run_outcome first = run_program(dir, "telnet:" + where, {"-Dn"}, env, milliseconds(0));
        EXPECT_EQ(first.status, 5) << first.console;
        EXPECT_NE(first.console.find("is unknown (the link was lost)"), std::string::npos) << first.console;
        run_outcome second = run_program(dir, "telnet:" + where, {"-Dn"}, env, milliseconds(0));
        EXPECT_EQ(second.status, c.can_look ? 0 : 6) << second.console;
        EXPECT_EQ(second.console.find("\nLL 50\n") != std::string::npos, c.can_look) << second.console;
        bool sent_again = second.console.find(c.mail.bulletin ? "SB ALL $" : "SP N0") != std::string::npos;
        EXPECT_EQ(sent_again, c.can_look && !c.stored_first) << second.console;
        if (c.can_look) {
            EXPECT_EQ(copies_in(jnos_listing(where), c.mail.title), 1);
            EXPECT_EQ(mails_in(dir + "/outbox.sent"), 1u);
        } else {
            EXPECT_NE(second.console.find("cannot be checked"), std::string::npos) << second.console;
            EXPECT_EQ(mails_in(dir + "/outbox.failed"), 1u);
            EXPECT_EQ(mails_in(dir + "/outbox.sent"), 0u);
        }
        std::filesystem::remove_all(dir);
    }
}

// A user in expert mode (JNOS's one-line prompt): the send dialogue, and
// the look for a bulletin whose outcome a lost link left unknown, go as
// with the two-line prompt; the account's expert mode is left alone.
TEST(SendPhaseJnos, InExpertModeEachMailGoesOnceAndTheUnknownOneIsFound) {
    const std::string dir = jnos_run_dir("expert yes\n");
    ASSERT_FALSE(dir.empty());
    {
        SimProcess sim({"--scenario", dir + "/scenario.txt", "--tcp", "0", "--runs", "3", "--fault",
                        "link-lost-after-text:1", "--transcript", dir + "/transcript.txt", "--idle-timeout", "60"});
        const std::string where = sim.first_line();
        ASSERT_FALSE(where.empty()) << "boxget-sim gave no address";
        auto env = outbox_env(dir, "N0TST", dir);
        queue_mails(dir, env, {{"ALL", true, "Expert bulletin"}, {"N0TST", false, "Expert note"}});
        run_outcome first = run_program(dir, "telnet:" + where, {"-Dn"}, env, milliseconds(0));
        EXPECT_EQ(first.status, 5) << first.console;
        EXPECT_NE(first.console.find("is unknown (the link was lost)"), std::string::npos) << first.console;
        run_outcome second = run_program(dir, "telnet:" + where, {"-Dn"}, env, milliseconds(0));
        EXPECT_EQ(second.status, 0) << second.console;
        EXPECT_NE(second.console.find("\nLL 50\n"), std::string::npos) << second.console;
        EXPECT_EQ(second.console.find("SB ALL $"), std::string::npos) << second.console;
        EXPECT_NE(second.console.find("SP N0TST $"), std::string::npos) << second.console;
        std::string listed = jnos_listing(where, 0, 0, true);
        EXPECT_EQ(copies_in(listed, "Expert bulletin"), 1) << listed;
        EXPECT_EQ(copies_in(listed, "Expert note"), 1) << listed;
        EXPECT_EQ(mails_in(dir + "/outbox.sent"), 2u);
    }
    std::vector<std::string> sent = jnos_lines_sent(slurp(dir + "/transcript.txt"));
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "X\\r\\n"), 0) << testing::PrintToString(sent);
    std::filesystem::remove_all(dir);
}

// The send phase against the simulated JNOS, killed at random: notes to
// himself and bulletins, the mail a sender can look for again on JNOS (a
// private message to another call whose outcome a kill left unknown is
// moved to failed/ instead, never sent twice: the test above shows it).
TEST(KillSoak, SendPhaseToTheSimulatedJnosSendsEachMailOnce) {
    const std::string dir = jnos_run_dir();
    ASSERT_FALSE(dir.empty());
    {
        // at 600 characters a second each message's dialogue takes about half a second
        SimProcess sim({"--scenario", dir + "/scenario.txt", "--tcp", "0", "--rate", "600", "--runs", "100",
                        "--idle-timeout", "60"});
        ASSERT_GT(sim.pid, 0);
        const std::string where = sim.first_line();
        ASSERT_FALSE(where.empty()) << "boxget-sim gave no address";
        send_soak soak{"JNOS",
                       dir,
                       "telnet:" + where,
                       {"-Dn"},
                       outbox_env(dir, "N0TST", dir),
                       {{"N0TST", false, "Soak note one"},
                        {"ALL", true, "Soak bulletin one"},
                        {"N0TST", false, "Soak note two"},
                        {"ALL@WW", true, "Soak bulletin two"},
                        {"N0TST", false, "Soak note three"},
                        {"ALL", true, "Soak bulletin three"},
                        {"N0TST", false, "Soak note four"},
                        {"ALL", true, "Soak bulletin four"}},
                       700};
        soak_the_send_phase(soak, [&] { return jnos_listing(where); });
    }
    std::filesystem::remove_all(dir);
}

TEST(KillSoak, SendPhaseToTheRealFbbSendsEachMailOnce) {
    fbb_peer peer;
    peer.start("/tmp/boxget-kill-fbb-XXXXXX");
    if (!peer.skip.empty()) GTEST_SKIP() << peer.skip;
    ASSERT_TRUE(peer.failure.empty()) << peer.failure;
    const std::string dir = (peer.root / "run").string();
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/BOXGET.CNF", std::ios::binary)
        << "C TE1ST\n(#) TE1ST BBS (H for help) >\n30\n0\n0\nmail\n"
           "boxget.ctl\nboxget.pnd\nmsglist.txt\nmail.mbx\nboxget.tmp\nunmatch.txt\ncapture.txt\n"
           "YES\n/\n*\nE DL1ABC * *\n";
    std::ofstream(dir + "/.netrc") << "machine 127.0.0.1 login DL1ABC password SECRET1\n";
    std::filesystem::permissions(dir + "/.netrc",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    send_soak soak{"real FBB",
                   dir,
                   "telnet:127.0.0.1:" + std::to_string(peer.port),
                   {"-Dn"},
                   outbox_env(dir, "DL1ABC", dir),
                   {{"TE1ST", false, "Soak private one"},
                    {"TE1ST", false, "Soak private two"},
                    {"ALL", true, "Soak bulletin"},
                    {"TE1ST", false, "Soak private three"},
                    {"TE1ST", false, "Soak private four"},
                    {"ALL", true, "Soak bulletin two"},
                    {"TE1ST", false, "Soak private five"},
                    {"TE1ST", false, "Soak private six"}},
                   700};
    soak_the_send_phase(soak, [&] {
        bbs_session sysop(peer.port);
        std::string listed = "<no listing>";
        if (sysop.login("TE1ST", "SYSOP1")) {
            sysop.answer_to("OP");
            listed = sysop.answer_to("L< DL1ABC");
            sysop.answer_to("OP");
        }
        sysop.bye();
        return listed;
    });
    peer.stop();
}

}  // namespace
