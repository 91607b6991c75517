// The program on the air: two real Dire Wolf TNCs (Debian's direwolf
// package) linked by a simulated radio channel (tests/peers/direwolf), the
// program on A through its AGW port (agw:HOST:PORT:MYCALL), on B the BBS
// simulator served over AGW or, through a small bridge, the real FBB 7.
// Each test starts its own pair on free ports in a private directory and
// stops it at the end; the suite is skipped where direwolf is not installed.
//
// A collection over the air must store exactly what the same collection
// over a serial line stores: each kind's run is compared with a run against
// the simulator on a pseudo-terminal, made at the same time.  Most runs are
// at 9600 baud; one is at 1200.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fbb_peer.h"
#include "peer_process.h"
#include "sim_process.h"
#include "shown.h"

namespace {

namespace fs = std::filesystem;

const std::string retry_text = shown(TXT_RETRY);
const std::string busy_text = shown(TXT_BUSY);
constexpr int run_failed = 5;
constexpr int run_bound_s = 240;

fs::path peer_dir(const char* peer) { return fs::path(BOXGET_SOURCE_DIR) / "tests" / "peers" / peer; }

// A free loopback port below 49152: Dire Wolf takes no AGW port above that
// (and the kernel hands out free ports from there up).
int free_agw_port() {
    static unsigned seed = static_cast<unsigned>(getpid());
    for (int tries = 0; tries < 100; ++tries) {
        int candidate = 20000 + static_cast<int>(rand_r(&seed) % 12000);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(static_cast<uint16_t>(candidate));
        bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (free) return candidate;
    }
    return 0;
}

bool installed(const char* program) {
    return run_process({"/bin/sh", "-c", std::string("command -v ") + program}, {}, "/", 10).status == 0;
}

// Two Dire Wolf TNCs on one channel, A for the program and B for the BBS.
struct direwolf_pair {
    int agw_a = 0, agw_b = 0;
    fs::path dir;
    bool running = false;
    std::string why;  // why it did not start

    // `settings`: DW_* variables of start_pair.sh, such as "DW_MODEM=9600".
    bool start(const fs::path& work, const std::vector<std::string>& settings) {
        dir = work / "direwolf";
        fs::create_directories(dir);
        std::string script = (peer_dir("direwolf") / "start_pair.sh").string();
        for (int attempt = 0; attempt < 3 && !running; ++attempt) {
            agw_a = free_agw_port();
            agw_b = free_agw_port();
            // The daemons keep standard error open: it goes to a file, not a pipe.
            process_result started = run_process({"/bin/bash", "-c", "exec \"$0\" \"$@\" 2>>\"$3/start.err\"", script,
                                                  std::to_string(agw_a), std::to_string(agw_b), dir.string()},
                                                 settings, dir.string(), 60);
            running = started.status == 0;
            why =
                "start_pair.sh failed (status " + std::to_string(started.status) + "): " + file_text(dir / "start.err");
            if (started.status != 3) break;  // 3: a port was taken meanwhile
        }
        return running;
    }
    void stop() {
        if (fs::exists(dir / "pids"))
            run_process({"/bin/bash", (peer_dir("direwolf") / "stop_pair.sh").string(), dir.string()}, {}, "/", 30);
        running = false;
    }
    std::string logs() { return file_text(dir / "direwolf-a.log") + file_text(dir / "direwolf-b.log"); }
};

// How long the BBS may take to see the link end after the run.  When the
// program's DISC crosses the BBS's own, the BBS's Dire Wolf repeats its DISC
// until its retries run out (about 10 times 2.6 s) before it says the link
// is down.
constexpr int kLinkEndMs = 45000;

struct kind_case {
    const char* preset;
    const char* prompt;
};

void PrintTo(const kind_case& kind, std::ostream* out) { *out << kind.preset; }

const kind_case kinds[] = {
    {"mbl", "(#) N0BBS>"},     {"mbx", "N0BBS (* min left) >"}, {"rli", "N0BBS BBS (#) >"},
    {"fbb", "(#) N0BBS BBS>"}, {"msys", "N0BBS (*) >"},
};

std::string config_text(const std::string& connect, const std::string& prompt) {
    return "; boxget on the air\n" + connect + "\n" + prompt +
           "\n10\n0\n0\nMAIL\n"
           "boxget.ctl\nboxget.pnd\nmsglist.txt\nmail.mbx\nboxget.tmp\nunmatch.txt\ncapture.txt\n"
           "YES\n/\n*\nE N0CALL * *\nR ALL * *\n";
}

// The MBX text with the date and time of the program's own "R:" lines masked.
std::string masked_mbx(const std::string& mbx) {
    static const std::regex own_stamp(R"((^|\n)R:\d{6}/\d{4}i )");
    return std::regex_replace(mbx, own_stamp, "$1R:YYMMDD/HHMMi ");
}

class OverTheAir : public ::testing::Test {
protected:
    fs::path work;
    direwolf_pair pair;
    std::unique_ptr<SimProcess> bbs;

    void SetUp() override {
        if (!installed("direwolf"))
            GTEST_SKIP()
                << "direwolf is not installed (Debian package direwolf); the tests over real Dire Wolf TNCs need it";
        if (!installed("python3")) GTEST_SKIP() << "python3 is not installed; the simulated radio channel needs it";
        char pattern[] = "/tmp/boxget-direwolf-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work = pattern;
    }
    void TearDown() override {
        bbs.reset();
        pair.stop();
        std::error_code ignored;
        if (!work.empty() && !HasFailure()) fs::remove_all(work, ignored);
        if (HasFailure()) std::fprintf(stderr, "kept for a look: %s\n", work.c_str());
    }
    void start_pair(std::vector<std::string> settings) { ASSERT_TRUE(pair.start(work, settings)) << pair.why; }
    // The simulator as the BBS on B; `extra` are more boxget-sim options.
    void serve_bbs(const std::string& preset, int runs, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--agw",          "127.0.0.1:" + std::to_string(pair.agw_b),
                                         "--preset",       preset,
                                         "--runs",         std::to_string(runs),
                                         "--idle-timeout", "200",
                                         "--transcript",   (work / "transcript.txt").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        bbs = std::make_unique<SimProcess>(args);
        ASSERT_NE(bbs->first_line(), "") << "boxget-sim did not reach Dire Wolf B";
    }
    fs::path run_dir(const char* name, const std::string& config) {
        fs::path dir = work / name;
        fs::create_directories(dir);
        put_file(dir / "BOXGET.CNF", config);
        return dir;
    }
    process_result collect(const fs::path& dir, const std::string& mycall = "N0CALL") {
        std::string com1 = "agw:127.0.0.1:" + std::to_string(pair.agw_a) + ":" + mycall;
        return run_process({BOXGET_BINARY, "-Dn"}, {"BOXGET_COM1=" + com1, "LANG=C"}, dir.string(), run_bound_s);
    }
    // The same collection against the simulator on a pseudo-terminal.
    static process_result collect_on_a_serial_line(const fs::path& dir, const std::string& preset) {
        SimProcess sim({"--pty", "--preset", preset, "--connect-delay", "100", "--idle-timeout", "100"});
        std::string pty = sim.first_line();
        return run_process({BOXGET_BINARY, "-Dn"}, {"BOXGET_COM1=" + pty, "LANG=C"}, dir.string(), run_bound_s);
    }
    // A whole collection on the air against the same one on a serial line.
    void same_as_on_a_serial_line(const kind_case& kind) {
        std::string config = config_text("C N0BBS", kind.prompt);
        fs::path serial_dir = run_dir("serial", config), air_dir = run_dir("air", config);
        process_result on_serial;
        std::thread reference([&] { on_serial = collect_on_a_serial_line(serial_dir, kind.preset); });
        process_result on_air = collect(air_dir);
        reference.join();
        ASSERT_EQ(on_serial.status, 0) << on_serial.out << on_serial.err;
        ASSERT_EQ(on_air.status, 0) << on_air.out << on_air.err << pair.logs();
        std::string mbx = file_text(air_dir / "mail.mbx");
        EXPECT_NE(mbx, "");
        EXPECT_EQ(masked_mbx(mbx), masked_mbx(file_text(serial_dir / "mail.mbx")));
        EXPECT_EQ(file_text(air_dir / "boxget.ctl"), file_text(serial_dir / "boxget.ctl"));
        EXPECT_EQ(file_text(air_dir / "boxget.pnd"), file_text(serial_dir / "boxget.pnd"));
        EXPECT_EQ(bbs->wait_exit(kLinkEndMs), 0) << "the BBS saw its link end";
    }
};

class EveryKindOverTheAir : public OverTheAir, public ::testing::WithParamInterface<kind_case> {};

TEST_P(EveryKindOverTheAir, StoresWhatASerialLineStores) {
    start_pair({"DW_MODEM=9600"});
    serve_bbs(GetParam().preset, 1);
    same_as_on_a_serial_line(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryKindOverTheAir, ::testing::ValuesIn(kinds),
                         [](const ::testing::TestParamInfo<kind_case>& info) {
                             return std::string(info.param.preset);
                         });

TEST_F(OverTheAir, SlowLinkAt1200BaudThroughADigipeater) {
    start_pair({"DW_MODEM=1200", "DW_DIGI=N0DIG"});
    serve_bbs("fbb", 1);
    fs::path dir = run_dir("air", config_text("C N0BBS V N0DIG", "(#) N0BBS BBS>"));
    process_result run = collect(dir);
    ASSERT_EQ(run.status, 0) << run.out << run.err << pair.logs();
    EXPECT_NE(run.out.find("*** CONNECTED to N0BBS"), std::string::npos);
    EXPECT_NE(file_text(pair.dir / "direwolf-b.log").find("N0CALL>N0BBS,N0DIG*"), std::string::npos)
        << "the link goes through the digipeater";
    std::string mbx = file_text(dir / "mail.mbx");
    for (const char* number : {"1202", "1207", "1212", "1209"})
        EXPECT_NE(mbx.find(std::string("#:") + number + " $:" + number + "_N0BBS"), std::string::npos) << number;
    EXPECT_EQ(bbs->wait_exit(kLinkEndMs), 0);
}

// Nobody answers: Dire Wolf's retries run out (FRACK 1, RETRY 4 on A to be
// quick, yet with room for a frame lost on a loaded machine in the next
// run), the run ends with the retry text and status 5, and Dire Wolf still
// serves the next run, which collects.
TEST_F(OverTheAir, NoAnswerIsRetryOverAndTheNextRunCollects) {
    start_pair({"DW_MODEM=9600", "DW_EXTRA_A=FRACK 1\nRETRY 4"});
    serve_bbs("fbb", 1);
    process_result unanswered = collect(run_dir("nobody", config_text("C N0NONE", "(#) N0BBS BBS>")));
    EXPECT_EQ(unanswered.status, run_failed) << unanswered.out << unanswered.err;
    EXPECT_NE(unanswered.out.find("*** retry count exceeded"), std::string::npos) << unanswered.out;
    EXPECT_NE(unanswered.out.find(retry_text), std::string::npos) << unanswered.out;

    fs::path dir = run_dir("air", config_text("C N0BBS", "(#) N0BBS BBS>"));
    process_result next = collect(dir);
    EXPECT_EQ(next.status, 0) << next.out << next.err << pair.logs();
    EXPECT_NE(file_text(dir / "mail.mbx").find("#:1209 $:1209_N0BBS"), std::string::npos);
}

// The BBS's TNC answers the connect with DM.
TEST_F(OverTheAir, RefusedConnectIsBusy) {
    start_pair({"DW_MODEM=9600"});
    serve_bbs("fbb", 1, {"--fault", "busy"});
    process_result run = collect(run_dir("air", config_text("C N0BBS", "(#) N0BBS BBS>")));
    EXPECT_EQ(run.status, run_failed) << run.out << run.err;
    EXPECT_NE(run.out.find("*** N0BBS busy"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(busy_text), std::string::npos) << run.out;
}

// The link goes down halfway through a message: no torn record is kept,
// the message waits in the unprocessed list, and the next run stores it.
TEST_F(OverTheAir, LinkLostInAMessageIsReadAgainNextRun) {
    start_pair({"DW_MODEM=9600"});
    serve_bbs("fbb", 1, {"--fault", "link-lost-in-message:1207"});
    fs::path dir = run_dir("air", config_text("C N0BBS", "(#) N0BBS BBS>"));
    process_result lost = collect(dir);
    EXPECT_EQ(lost.status, run_failed) << lost.out << lost.err;
    EXPECT_NE(lost.out.find("Your QSL card arrived today.\n*** DISCONNECTED\n"), std::string::npos) << lost.out;
    std::string mbx = file_text(dir / "mail.mbx");
    EXPECT_NE(mbx.find("#:1202 $:1202_N0BBS"), std::string::npos);
    EXPECT_EQ(mbx.find("#:1207 $:1207_N0BBS"), std::string::npos) << "no torn record";
    EXPECT_NE(file_text(dir / "boxget.pnd").find("1207"), std::string::npos);

    EXPECT_EQ(bbs->wait_exit(kLinkEndMs), 0) << "the BBS saw its link end";

    serve_bbs("fbb", 1);  // the same BBS, its link now holding
    process_result next = collect(dir);
    EXPECT_EQ(next.status, 0) << next.out << next.err << pair.logs();
    mbx = file_text(dir / "mail.mbx");
    EXPECT_NE(mbx.find("#:1207 $:1207_N0BBS"), std::string::npos);
    EXPECT_EQ(mbx.find("#:1202 $:1202_N0BBS"), mbx.rfind("#:1202 $:1202_N0BBS")) << "1202 stored once";
}

// A run stopped (SIGTERM, as systemctl stop does) while the link is up and
// the BBS silent: the program takes the link down on the air before it
// lets go of the AGW port, so the BBS side sees the end at once instead of
// staying connected until its idle timer runs out.
TEST_F(OverTheAir, StoppedRunTakesTheLinkDownOnTheAir) {
    start_pair({"DW_MODEM=9600"});
    serve_bbs("fbb", 1, {"--fault", "bbs-silent"});
    fs::path dir = run_dir("air", config_text("C N0BBS", "(#) N0BBS BBS>"));
    std::string com1 = "BOXGET_COM1=agw:127.0.0.1:" + std::to_string(pair.agw_a) + ":N0CALL";
    // The stop comes once Dire Wolf A reports the link up.
    std::string script =
        "\"$0\" -Dn & run=$!; log=\"$1\"; for i in $(seq 200); do "
        "grep -q 'Connected to N0BBS' \"$log\" && break; sleep 0.1; done; "
        "sleep 1; kill -TERM $run; wait $run";
    process_result run = run_process({"/bin/bash", "-c", script, BOXGET_BINARY, (pair.dir / "direwolf-a.log").string()},
                                     {com1, "LANG=C"}, dir.string(), run_bound_s);
    EXPECT_EQ(run.status, run_failed) << run.out << run.err;
    EXPECT_NE(run.out.find("*** CONNECTED to N0BBS"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("*** DISCONNECTED"), std::string::npos) << run.out;
    EXPECT_EQ(bbs->wait_exit(15000), 0) << "the BBS side saw the link end";
}

// The real FBB 7 (tests/peers/fbb) on the air: B's side is a bridge that
// takes the link in and logs in to FBB's telnet port as the caller.  The
// collection is the one of the telnet tests: the own mail and the selected
// bulletins, each stored whole, and KM kills only the own mail.
const char fbb_config[] =
    "C TE1ST\n(#) TE1ST BBS (H for help) >\n30\n0\n0\nmail\n"
    "boxget.ctl\nboxget.pnd\nmsglist.txt\nmail.mbx\nboxget.tmp\nunmatch.txt\ncapture.txt\n"
    "YES\n/\n*\nE DL1ABC * *\nR LINUX * *\nR FBB * *\nR ALL * *\n";

struct fbb_daemon {
    std::string pid;
    int port = 0;
    std::string why;
    bool start(const fs::path& dir, const std::string& xfbbd) {
        for (int attempt = 0; attempt < 3 && pid.empty(); ++attempt) {
            port = free_port();
            process_result started = run_process(
                {"/bin/bash", (peer_dir("fbb") / "start.sh").string(), std::to_string(port), (dir / "fbb").string()},
                {"FBB_PAGING=0", "XFBBD=" + xfbbd}, dir.string(), 120);
            std::smatch m;
            if (started.status == 0 && std::regex_search(started.out, m, std::regex(R"(PID=(\d+))"))) pid = m[1];
            why = "tests/peers/fbb/start.sh failed (status " + std::to_string(started.status) + "): " + started.err;
            if (started.err.find("already in use") == std::string::npos) break;
        }
        return !pid.empty();
    }
    ~fbb_daemon() {
        if (!pid.empty()) run_process({"/bin/bash", (peer_dir("fbb") / "stop.sh").string(), pid}, {}, "/", 60);
    }
};

TEST_F(OverTheAir, RealFbbThroughABridgeStoresEverySelectedMessage) {
    std::string xfbbd = find_xfbbd();
    if (xfbbd.empty()) GTEST_SKIP() << "the FBB BBS daemon xfbbd is not installed (Debian package fbb)";
    fbb_daemon fbb;
    ASSERT_TRUE(fbb.start(work, xfbbd)) << fbb.why;
    start_pair({"DW_MODEM=9600"});
    SimProcess bridge("/usr/bin/env", {"python3", (peer_dir("direwolf") / "agw_telnet_bridge.py").string(), "--agw",
                                       "127.0.0.1:" + std::to_string(pair.agw_b), "--call", "TE1ST", "--telnet",
                                       "127.0.0.1:" + std::to_string(fbb.port), "--password", "SECRET1"});
    ASSERT_EQ(bridge.first_line(), "bridge ready");
    fs::path dir = run_dir("air", fbb_config);
    process_result run = collect(dir, "DL1ABC");
    ASSERT_EQ(run.status, 0) << run.out << run.err << pair.logs();

    std::regex read(R"(\nV (\d+) : \(\d+/0\))"), killed(R"(Message #(\d+) has been killed\.)");
    std::vector<std::string> reads, kills;
    for (std::sregex_iterator it(run.out.begin(), run.out.end(), read), end; it != end; ++it) reads.push_back((*it)[1]);
    for (std::sregex_iterator it(run.out.begin(), run.out.end(), killed), end; it != end; ++it)
        kills.push_back((*it)[1]);
    EXPECT_EQ(reads, (std::vector<std::string>{"101", "102", "127", "104", "105", "106"}));
    std::sort(kills.begin(), kills.end());
    EXPECT_EQ(kills, (std::vector<std::string>{"101", "102", "127"}));

    // Every record whole: its S line first, its last text line before "/ex".
    std::string mbx = file_text(dir / "mail.mbx");
    const char* const wholes[][2] = {
        {"S DL1ABC < DK2XYZ $4711_DK2XYZ\r\n", "73 Klaus\r\n/ex\r\n"},
        {"S DL1ABC < OE3ABC $102_TE1ST\r\n", "Line 30 of the long message.\r\n/ex\r\n"},
        {"S DL1ABC < TE1ST $127_TE1ST\r\n", "73 de TE1ST\r\n/ex\r\n"},
        {"S ALL @ WW < DK2XYZ $TST0001\r\n", "This is a test bulletin.\r\n/ex\r\n"},
        {"S LINUX @ EU < OE3ABC $TST0002\r\n", "Bulletin body.\r\n/ex\r\n"},
        {"S FBB @ DEU < DK2XYZ $TST0003\r\n", "Body of the bulletin with the long subject.\r\n/ex\r\n"},
    };
    size_t at = 0;
    for (const auto& whole : wholes) {
        SCOPED_TRACE(whole[0]);
        EXPECT_EQ(mbx.compare(at, std::strlen(whole[0]), whole[0]), 0) << mbx.substr(at, 200);
        size_t end = mbx.find("/ex\r\n", at);
        ASSERT_NE(end, std::string::npos);
        end += 5;
        size_t tail = std::strlen(whole[1]);
        EXPECT_EQ(mbx.compare(end - tail, tail, whole[1]), 0) << mbx.substr(at, end - at);
        at = end;
    }
    EXPECT_EQ(at, mbx.size());
    EXPECT_EQ(bridge.wait_exit(15000), 0) << "the bridge saw the link end";
}

// Sending on the air: mails queued with boxget-queue go to the real FBB
// through the bridge before the collection, each once, and the sysop reads
// them on the BBS as they were written.
TEST_F(OverTheAir, RealFbbThroughABridgeTakesTheOutboxOnce) {
    std::string xfbbd = find_xfbbd();
    if (xfbbd.empty()) GTEST_SKIP() << "the FBB BBS daemon xfbbd is not installed (Debian package fbb)";
    fbb_daemon fbb;
    ASSERT_TRUE(fbb.start(work, xfbbd)) << fbb.why;
    start_pair({"DW_MODEM=9600"});
    SimProcess bridge("/usr/bin/env", {"python3", (peer_dir("direwolf") / "agw_telnet_bridge.py").string(), "--agw",
                                       "127.0.0.1:" + std::to_string(pair.agw_b), "--call", "TE1ST", "--telnet",
                                       "127.0.0.1:" + std::to_string(fbb.port), "--password", "SECRET1"});
    ASSERT_EQ(bridge.first_line(), "bridge ready");
    fs::path dir = run_dir("air", fbb_config);
    const std::vector<std::string> env = {"BOXGET_OUTBOX=" + (dir / "outbox").string(), "BOXGET_CALL=DL1ABC",
                                          "BOXGET_COM1=agw:127.0.0.1:" + std::to_string(pair.agw_a) + ":DL1ABC",
                                          "LANG=C"};
    const std::pair<std::string, std::string> mails[] = {
        {"TE1ST", "Subject: Sent on the air\n\nThis came over two Dire Wolf TNCs.\n73 Hans\n"},
        {"-B ALL", "Subject: Bulletin on the air\n\nA bulletin sent at 9600 baud.\n"},
    };
    for (const auto& [to, mail] : mails) {
        put_file(dir / "mail.txt", "From: dl1abc@example.org\nTo: " + to.substr(to.find(' ') + 1) + "\n" + mail);
        process_result q = run_process({"/bin/sh", "-c", std::string(BOXGET_QUEUE_BINARY) + " " + to + " < mail.txt"},
                                       env, dir.string(), 30);
        ASSERT_EQ(q.status, 0) << q.err;
    }
    process_result run = run_process({BOXGET_BINARY, "-Dn"}, env, dir.string(), run_bound_s);
    ASSERT_EQ(run.status, 0) << run.out << run.err << pair.logs();
    EXPECT_NE(run.out.find("\nV 101 : "), std::string::npos) << run.out;  // the collection followed
    EXPECT_EQ(bridge.wait_exit(15000), 0) << "the bridge saw the link end";

    bbs_session sysop(fbb.port);
    ASSERT_TRUE(sysop.login("TE1ST", "SYSOP1"));
    ASSERT_NE(sysop.answer_to("OP").find("no paging"), std::string::npos);
    std::string listing = sysop.answer_to("L< DL1ABC");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(listing, m, std::regex(R"((\d+) +P\S* +\d+ TE1ST .* Sent on the air\r)"))) << listing;
    EXPECT_EQ(listing.find("Sent on the air", listing.find("Sent on the air") + 1), std::string::npos);
    EXPECT_EQ(listing.find("Bulletin on the air", listing.find("Bulletin on the air") + 1), std::string::npos);
    EXPECT_NE(listing.find("Bulletin on the air"), std::string::npos) << listing;
    std::string read = sysop.answer_to("R " + std::string(m[1]));
    EXPECT_NE(read.find("Subject     : Sent on the air\r\n"), std::string::npos) << read;
    EXPECT_NE(read.find("\r\nThis came over two Dire Wolf TNCs.\r\n73 Hans\r\n"), std::string::npos) << read;
    sysop.answer_to("OP");
    sysop.bye();
}

}  // namespace
