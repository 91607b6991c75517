// The program against the real FBB 7 BBS (Debian's fbb package) on
// loopback, through the telnet port: each suite starts its BBS with
// tests/peers/fbb/start.sh and stops it at the end, and is skipped where the
// package is not installed (BOXGET_TEST_XFBBD names another daemon path).
// The second suite's BBS numbers its messages from 70001.  A first collection stores
// every message the rules select as a whole MBX record with the right "S"
// line and kills only the own mail it stored; between the runs the sysop
// posts new mail; the second collection lists from the saved number on,
// reads only the new selected messages and the pending line whose message
// is gone, and reads nothing twice.  Each run takes real seconds (the
// prompt settles for 2 s after each answer).
#include <algorithm>
#include <chrono>

#include "fbb_peer.h"
#include "shown.h"

namespace {

const char kUserPassword[] = "SECRET1";
const char kSysop[] = "TE1ST";
const char kSysopPassword[] = "SYSOP1";

// The records of an MBX file, each with its "/ex" line; the date and time
// in our own "R:" lines are masked, as they are the run's.
std::vector<std::string> mbx_records(const std::string& mbx) {
    static const std::regex our_date(R"(\r\nR:\d{6}/\d{4}i )");
    std::string masked = std::regex_replace(mbx, our_date, "\r\nR:YYMMDD/HHMMi ");
    std::vector<std::string> records;
    size_t start = 0;
    for (size_t end; (end = masked.find("/ex\r\n", start)) != std::string::npos; start = end + 5)
        records.push_back(masked.substr(start, end + 5 - start));
    if (start != masked.size()) records.push_back(masked.substr(start));  // a torn record
    return records;
}

std::string record(const std::string& s_line, const std::string& subject, unsigned number, const std::string& text) {
    return s_line + "\r\n" + subject + "\r\nR:YYMMDD/HHMMi " + std::to_string(number) +
           "@ TE1ST [BOXGET V1.45 DUMMY]\r\n" + text + "/ex\r\n";
}

// The numbers that `pattern` (one group of digits) finds in the console,
// in order: "V n : (k/0)" for the reads, the BBS's "Message #n has been
// killed." for what "KM" killed.
std::vector<unsigned> numbers_in(const std::string& console, const char* pattern) {
    const std::regex found(pattern);
    std::vector<unsigned> numbers;
    for (std::sregex_iterator it(console.begin(), console.end(), found), end; it != end; ++it)
        numbers.push_back(static_cast<unsigned>(std::stoul((*it)[1])));
    return numbers;
}

std::vector<unsigned> reads_in(const std::string& console) { return numbers_in(console, R"(\nV (\d+) : \(\d+/0\))"); }

std::set<unsigned> kills_in(const std::string& console) {
    std::vector<unsigned> killed = numbers_in(console, R"(Message #(\d+) has been killed\.)");
    return std::set<unsigned>(killed.begin(), killed.end());
}

struct control_fields {
    unsigned last_number;
    std::string bbs_call;
    unsigned list_layout;
};

control_fields control_of(const std::string& record) {
    if (record.size() != 128) return {0, "", 0};
    auto byte = [&](size_t at) { return static_cast<unsigned>(static_cast<uint8_t>(record[at])); };
    unsigned last = byte(0) | byte(1) << 8 | byte(26) << 16 | byte(27) << 24;  // low half first, high half at 26
    return {last, std::string(record.c_str() + 2), static_cast<uint8_t>(record[25])};
}

const char kConfig[] =
    "C TE1ST\n"
    "(#) TE1ST BBS (H for help) >\n"
    "30\n"  // list count
    "0\n"   // read limit
    "0\n"   // size limit
    "mail\n"
    "boxget.ctl\n"
    "boxget.pnd\n"
    "msglist.txt\n"
    "mail.mbx\n"
    "boxget.tmp\n"
    "unmatch.txt\n"
    "capture.txt\n"
    "YES\n"
    "/\n"
    "*\n"
    "E DL1ABC * *\n"
    "R LINUX * *\n"
    "R FBB * *\n"
    "R ALL * *\n";

// One BBS for each suite, started with its message counter at
// Suite::kFirstNumber ("" for the peer's own start at 101).
template <class Suite>
class FbbPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::vector<std::string> env;
        if (*Suite::kFirstNumber != '\0') env.push_back(std::string("FBB_FIRST_NUMBER=") + Suite::kFirstNumber);
        env.push_back(Suite::kPaging ? "FBB_PAGING=1" : "FBB_PAGING=0");
        peer_.start("/tmp/boxget-real-fbb-XXXXXX", env);
    }
    static void TearDownTestSuite() { peer_.stop(); }

    void SetUp() override {
        if (!peer_.skip.empty()) GTEST_SKIP() << peer_.skip;
        ASSERT_TRUE(peer_.failure.empty()) << peer_.failure;
        peer_.lay_out_user(&home_, &run_dir_, kConfig);
    }

    process_result collect() {
        return run_process(
            {BOXGET_BINARY, "COM1"},
            {"HOME=" + home_.string(), "BOXGET_COM1=telnet:127.0.0.1:" + std::to_string(peer_.port), "LANG=C"},
            run_dir_.string(), 120);
    }

    static inline fbb_peer peer_;
    fs::path home_;
    fs::path run_dir_;
};

class RealFbb : public FbbPeer<RealFbb> {
public:
    static constexpr const char* kFirstNumber = "";
    static constexpr bool kPaging = false;
};

// The account with FBB's paging on, as a new account has it.
class RealFbbPaging : public FbbPeer<RealFbbPaging> {
public:
    static constexpr const char* kFirstNumber = "";
    static constexpr bool kPaging = true;
};

// A BBS whose counter stood at 70000 before its messages came in: they are
// numbered 70001 to 70027.
class RealFbbPast65535 : public FbbPeer<RealFbbPast65535> {
public:
    static constexpr const char* kFirstNumber = "70001";
    static constexpr bool kPaging = false;
};

std::string numbered_lines(int count) {
    std::string text;
    char line[64];
    for (int i = 1; i <= count; ++i) {
        std::snprintf(line, sizeof line, "Line %02d of the long message.\r\n", i);
        text += line;
    }
    return text;
}

// The BID FBB 7 gives a message that came without one: the low 16 bits of
// its number (70002 gets 4466_TE1ST) and the BBS call.
std::string fbb_bid(unsigned number) { return std::to_string(number % 65536) + "_TE1ST"; }

// The seeded BBS, its messages numbered from base + 1: own mail base + 1,
// + 2, + 27 (E), bulletins + 4 ALL, + 5 LINUX, + 6 FBB (R); + 3 is hidden and
// the TEST fillers + 7 to + 26 are selected by no rule.  The records of the
// first collection, in the order read.
std::vector<std::string> first_collection(unsigned base) {
    const std::string own = fbb_bid(base + 2), live = fbb_bid(base + 27);
    return {
        record("S DL1ABC < DK2XYZ $4711_DK2XYZ", "Meeting on Saturday", base + 1,
               "R:261219/1200Z @:DK2XYZ.#BLN.DEU.EU #:4711 [Berlin] $:4711_DK2XYZ\r\n\r\nHi Hans,\r\n"
               "see you on Saturday at the club station.\r\n\r\n73 Klaus\r\n"),
        record("S DL1ABC < OE3ABC $" + own, "Long message with 30 lines", base + 2, numbered_lines(30)),
        record("S DL1ABC < TE1ST $" + live, "Welcome to the test BBS", base + 27,
               "Hello Hans,\r\nthis message was entered live with SP.\r\n73 de TE1ST\r\n"),
        record("S ALL @ WW < DK2XYZ $TST0001", "Test bulletin to all", base + 4,
               "R:261219/1300Z @:DK2XYZ.#BLN.DEU.EU #:4712 [Berlin] $:TST0001\r\n\r\nThis is a test bulletin.\r\n"),
        record("S LINUX @ EU < OE3ABC $TST0002", "Linux kernel news", base + 5, "Bulletin body.\r\n"),
        // FBB 7 keeps 60 characters of a subject.
        record("S FBB @ DEU < DK2XYZ $TST0003", "A very long subject line that will not fit into the 80 colum",
               base + 6, "Body of the bulletin with the long subject.\r\n"),
    };
}

// What the sysop posts between the collections: base + 28 own mail, + 29
// LINUX, + 30 TEST (selected by no rule).
void post_second_run_mail(int port) {
    bbs_session sysop(port);
    ASSERT_TRUE(sysop.login(kSysop, kSysopPassword));
    ASSERT_TRUE(sysop.post("SP DL1ABC", "Second run mail", "Posted between the runs."));
    ASSERT_TRUE(sysop.post("SB LINUX @ EU", "Second kernel news", "New body."));
    ASSERT_TRUE(sysop.post("SB TEST @ WW", "Not selected", "Filler."));
    ASSERT_TRUE(sysop.bye());
}

TEST_F(RealFbb, TwoCollectionsStoreEverySelectedMessageOnce) {
    const std::vector<std::string> first = first_collection(100);
    process_result run1 = collect();
    ASSERT_EQ(run1.status, 0) << run1.out << run1.err;
    EXPECT_NE(run1.out.find("\nLL 30\r\n"), std::string::npos);
    EXPECT_EQ(reads_in(run1.out), (std::vector<unsigned>{101, 102, 127, 104, 105, 106}));
    EXPECT_EQ(mbx_records(file_text(run_dir_ / "mail.mbx")), first);
    EXPECT_EQ(kills_in(run1.out), (std::set<unsigned>{101, 102, 127}));
    EXPECT_EQ(run1.out.find("cannot kill"), std::string::npos);
    EXPECT_EQ(run1.out.find(kUserPassword), std::string::npos);
    control_fields control = control_of(file_text(run_dir_ / "boxget.ctl"));
    EXPECT_EQ(control.last_number, 127u);
    EXPECT_EQ(control.bbs_call, "TE1ST\n");
    EXPECT_EQ(control.list_layout, 1u);  // FBB 7's columns
    EXPECT_EQ(file_text(run_dir_ / "boxget.pnd"), "");

    // Between the runs: new mail (128 own, 129 LINUX, 130 TEST), and a
    // pending line of a message the BBS no longer has.
    post_second_run_mail(peer_.port);
    if (HasFatalFailure()) return;
    put_file(run_dir_ / "boxget.pnd", "200    B$      10 ALL   @WW     DK2XYZ 1220/0535 Gone before it was read\r\n");

    process_result run2 = collect();
    ASSERT_EQ(run2.status, 0) << run2.out << run2.err;
    EXPECT_NE(run2.out.find("\nL 128-157\r\n"), std::string::npos);
    EXPECT_EQ(reads_in(run2.out), (std::vector<unsigned>{128, 200, 129}));
    std::vector<std::string> both = first;
    both.push_back(record("S DL1ABC < TE1ST $128_TE1ST", "Second run mail", 128, "Posted between the runs.\r\n"));
    both.push_back(
        record("S ALL @ WW < DK2XYZ", "Gone before it was read", 200, "*** Error : Message #200 does not exist.\r\n"));
    both.push_back(record("S LINUX @ EU < TE1ST $129_TE1ST", "Second kernel news", 129, "New body.\r\n"));
    EXPECT_EQ(mbx_records(file_text(run_dir_ / "mail.mbx")), both);
    EXPECT_EQ(kills_in(run2.out), (std::set<unsigned>{128}));
    control = control_of(file_text(run_dir_ / "boxget.ctl"));
    EXPECT_EQ(control.last_number, 130u);
    EXPECT_EQ(control.list_layout, 1u);
    EXPECT_EQ(file_text(run_dir_ / "boxget.pnd"), "");
}

// The same two collections from a BBS numbered past 65535: the reads, the
// records' R: lines, the not-found answer and the control file carry the
// numbers as the BBS writes them, and the second run lists from the number
// after the newest one and reads nothing twice.
TEST_F(RealFbbPast65535, TwoCollectionsKeepTheNumbersAsTheBbsWritesThem) {
    const std::vector<std::string> first = first_collection(70000);
    process_result run1 = collect();
    ASSERT_EQ(run1.status, 0) << run1.out << run1.err;
    EXPECT_NE(run1.out.find("\nLL 30\r\n"), std::string::npos);
    std::vector<unsigned> read_first = reads_in(run1.out);
    EXPECT_EQ(read_first, (std::vector<unsigned>{70001, 70002, 70027, 70004, 70005, 70006}));
    EXPECT_EQ(mbx_records(file_text(run_dir_ / "mail.mbx")), first);
    EXPECT_EQ(kills_in(run1.out), (std::set<unsigned>{70001, 70002, 70027}));
    EXPECT_EQ(control_of(file_text(run_dir_ / "boxget.ctl")).last_number, 70027u);

    post_second_run_mail(peer_.port);
    if (HasFatalFailure()) return;
    put_file(run_dir_ / "boxget.pnd", "70100  B$      10 ALL   @WW     DK2XYZ 1220/0535 Gone before it was read\r\n");

    process_result run2 = collect();
    ASSERT_EQ(run2.status, 0) << run2.out << run2.err;
    EXPECT_NE(run2.out.find("\nL 70028-70057\r\n"), std::string::npos) << run2.out;
    std::vector<unsigned> read_second = reads_in(run2.out);
    EXPECT_EQ(read_second, (std::vector<unsigned>{70028, 70100, 70029}));
    for (unsigned n : read_second)
        EXPECT_EQ(std::count(read_first.begin(), read_first.end(), n), 0) << n << " read twice";
    std::vector<std::string> both = first;
    both.push_back(
        record("S DL1ABC < TE1ST $" + fbb_bid(70028), "Second run mail", 70028, "Posted between the runs.\r\n"));
    both.push_back(record("S ALL @ WW < DK2XYZ", "Gone before it was read", 70100,
                          "*** Error : Message #70100 does not exist.\r\n"));
    both.push_back(record("S LINUX @ EU < TE1ST $" + fbb_bid(70029), "Second kernel news", 70029, "New body.\r\n"));
    EXPECT_EQ(mbx_records(file_text(run_dir_ / "mail.mbx")), both);
    EXPECT_NE(run2.out.find(within_lines(shown(TXT_NOT_FOUND, 70100ul))), std::string::npos) << run2.out;
    EXPECT_NE(run2.out.find(within_lines(shown(TXT_NOT_FOUND_COUNT, 1u))), std::string::npos) << run2.out;
    EXPECT_EQ(control_of(file_text(run_dir_ / "boxget.ctl")).last_number, 70030u);
    EXPECT_EQ(file_text(run_dir_ / "boxget.pnd"), "");
}

}  // namespace

namespace {

// With paging on FBB stops the list after 20 lines and the 30-line message
// in its middle, and waits after each message, each time with a prompt of
// no line end.  The run answers each one and stores the same list and
// records as with paging off, none of the prompts in them, in far less than
// the receive time-out.
TEST_F(RealFbbPaging, PagingPromptsAreAnsweredAndEveryMessageStored) {
    auto started = std::chrono::steady_clock::now();
    process_result run = collect();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_LT(seconds.count(), 100);
    EXPECT_EQ(run.err.find("while awaiting"), std::string::npos) << run.err;
    EXPECT_EQ(reads_in(run.out), (std::vector<unsigned>{101, 102, 127, 104, 105, 106}));
    EXPECT_EQ(mbx_records(file_text(run_dir_ / "mail.mbx")), first_collection(100));
    // The list prompt came once, the one after a message at least once a message.
    const std::string list_prompt = "ENTER = continue, A = Abort, R/V # = Read message # ->";
    const std::string read_prompt = "ENTER = continue, A = Abort, N = Next, C = remove paging -->";
    EXPECT_NE(run.out.find(list_prompt + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(read_prompt + "\n"), std::string::npos) << run.out;
    for (const char* file : {"mail.mbx", "msglist.txt", "boxget.pnd"}) {
        std::string text = file_text(run_dir_ / file);
        EXPECT_EQ(text.find("ENTER = continue"), std::string::npos) << file;
    }
    EXPECT_EQ(kills_in(run.out), (std::set<unsigned>{101, 102, 127}));
}

}  // namespace
