// Fault soak: some hundreds of runs in a row against one simulated BBS whose
// message store carries over from run to run and gains a few messages
// between runs.  Each run meets one random fault: the link lost in a message
// or in the list, retries exceeded, a busy BBS, a silent TNC, Escape at a
// random moment, a message that stalls (time-out), a file call that fails
// (a failing write stores half its bytes), a crash while the state files
// are saved (the process ends there; the next run finds the files as they
// were left), or another fault of the connect or the disconnection.  Runs also vary the options (a file per message,
// capture, unmatched list) and the read and size limits.  After clean runs without
// limits every message that the rules select must be stored whole, in the
// MBX file or in a file of its own, the MBX file must hold whole records
// only, and the state files must load.  The same soak runs against each
// kind of BBS, and again for each kind with every run delivering into a
// Maildir (-Xm) or through a delivery command (-Xp) that at times fails:
// then every selected message must be delivered exactly once.
//
// BPQ and JNOS are reached as their telnet servers serve them, through the
// program's own telnet: port over the fake platform's TCP connection.
// There is no TNC to be silent, busy or out of retries; instead another
// user may kill a message between the list and its read.
//
// BOXGET_SOAK_SEED sets the seed (printed with the figures; each kind adds
// its index), BOXGET_SOAK_RUNS the runs with a fault per kind,
// BOXGET_SOAK_TRACE=1 prints one line per run and BOXGET_SOAK_DUMP=1 each
// run's console, message files, MBX file and the BBS's transcript.
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "config/config.h"
#include "list/state.h"
#include "program_fixture.h"
#include "sim.h"
#include "whole_run.h"

namespace sim {
// The kind by name in the test's parameter.
void PrintTo(Kind kind, std::ostream* out) { *out << kind_name(kind); }
}  // namespace sim

namespace {

constexpr char kUser[] = "N0CALL";
constexpr char kVetoed[] = "K1BAD";  // the U row's sender
constexpr unsigned kListCount = 20;
constexpr int kCleanRunsMax = 10;
const char* const kSenders[] = {"N0XYZ", "W1AW", "KA6ABC", "JA1XYZ", kVetoed};

// A BPQ's telnet port lands at the node, whose "BBS" command enters the
// mailbox; the other kinds greet at once.
std::string config_text(sim::Kind kind, int read_limit, int size_kb) {
    std::string connect = kind == sim::Kind::BPQ ? "CC N0BBS\r\nSBBS\r\nC N0BBS\r\n" : "C N0BBS\r\n";
    return connect + "*>\r\n" + std::to_string(kListCount) + "\r\n" + std::to_string(read_limit) + "\r\n" +
           std::to_string(size_kb) +
           "\r\nMAIL\r\nBOXGET.CTL\r\nBOXGET.PND\r\nMSGLIST.TXT\r\nMAIL.MBX\r\nBOXGET.TMP\r\n"
           "UNMATCH.TXT\r\nCAPTURE.TXT\r\nYES\r\n/\r\n*\r\n"
           "E N0CALL * *\r\nR ALL * *\r\nU * K1BAD *\r\n";
}

// What the rows above select, worked out from the message itself.
bool rules_select(const sim::Message& m) {
    if (m.from == kVetoed) return false;
    return (m.type == 'P' && m.to == kUser) || m.to == "ALL";
}

bool visible(const sim::Message& m) { return m.type != 'P' || m.to == kUser; }

enum fault_kind {
    LINK_LOST_IN_MESSAGE,
    LINK_LOST_IN_LIST,
    RETRY_EXCEEDED,
    BBS_BUSY,
    TNC_SILENT,
    ESCAPE_KEY,
    TIME_OUT,
    FILE_FAILS,
    STATE_SAVE_CRASH,
    OTHER_LINK_FAULT,
    PROCESS_KILLED,
    MESSAGE_GONE,
    FAULT_KINDS  // also: a clean run
};

// clang-format off
const char* const kFaultNames[FAULT_KINDS] = {
    "link lost in a message",    "link lost in the list", "retry count exceeded",
    "BBS busy",                  "TNC silent",            "Escape",
    "time-out (message stalls)", "file call fails",       "crash in save_state",
    "other link fault",          "killed",                "message gone after the list",
};
// clang-format on
// The faults a run over a TNC meets; on a telnet port there is no TNC to
// be silent, to give up its retries or to find the BBS busy (its other
// link faults are a refused connection and a BBS that never speaks), but
// a message may be killed by another user between the list and its read.
// clang-format off
const fault_kind kRadioFaults[] = {
    LINK_LOST_IN_MESSAGE, LINK_LOST_IN_LIST, RETRY_EXCEEDED, BBS_BUSY, TNC_SILENT, ESCAPE_KEY, TIME_OUT, FILE_FAILS,
    STATE_SAVE_CRASH, OTHER_LINK_FAULT, PROCESS_KILLED};
const fault_kind kTelnetFaults[] = {
    LINK_LOST_IN_MESSAGE, LINK_LOST_IN_LIST, ESCAPE_KEY, TIME_OUT, FILE_FAILS, STATE_SAVE_CRASH, OTHER_LINK_FAULT,
    PROCESS_KILLED, MESSAGE_GONE};
// clang-format on
bool over_telnet(sim::Kind kind) { return kind == sim::Kind::BPQ || kind == sim::Kind::JNOS; }

// Faults of the connect and the disconnection besides the ones above.  A
// telnet server may refuse the connection, or take it and never say
// anything (its login prompt never comes).
const sim::Fault kOtherLinkFaults[] = {
    sim::Fault::BusyFrom,  sim::Fault::FailureWith,           sim::Fault::ConnectHangs,
    sim::Fault::BbsSilent, sim::Fault::DisconnectUnconfirmed, sim::Fault::DisconnectHangs};

// The files a run touches, with about how many calls a run makes on each
// (0: about as many as the last run made on all files), and the option
// without which a run does not touch it.  "" stands for any file, the
// per-message files included.
struct file_target {
    const char* path;
    unsigned calls;
    const char* option;
};
// clang-format off
const file_target kFileTargets[] = {
    {"", 0, nullptr},           {"MAIL.MBX", 20, nullptr},        {"BOXGET.TMP", 60, nullptr},
    {"BOXGET.CTL", 4, nullptr}, {"BOXGET.PND", 4, nullptr},       {"BOXGET.CTL.new", 4, nullptr},
    {"BOXGET.PND.new", 8, nullptr}, {"MSGLIST.TXT", 12, nullptr}, {"UNMATCH.TXT", 12, "-U"},
    {"CAPTURE.TXT", 40, "-A"},
};
// clang-format on
// save_state writes each state file beside it first, then renames it.
const file_target kStateTemps[] = {{"BOXGET.CTL.new", 4, nullptr}, {"BOXGET.PND.new", 8, nullptr}};

struct dice {
    std::mt19937 gen;
    unsigned below(unsigned n) { return n == 0 ? 0 : static_cast<unsigned>(gen() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
};

unsigned env_number(const char* name, unsigned fallback) {
    const char* text = std::getenv(name);
    return text && *text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : fallback;
}

// ---- what the files hold

std::vector<std::string> crlf_lines(const std::string& text, bool* ends_whole) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    *ends_whole = at == text.size();
    return lines;
}

enum copy_kind { COPY_WHOLE, COPY_NO_TEXT, COPY_CUT };

// What lines [0, end) hold of the message: its whole body at their end, none
// of its text (the BBS's answer for a message it no longer has), or a part.
copy_kind judge_copy(const std::vector<std::string>& lines, size_t end, const sim::Message& m) {
    bool whole = end >= m.body.size();
    for (size_t i = 0; whole && i < m.body.size(); ++i) whole = lines[end - m.body.size() + i] == m.body[i];
    if (whole) return COPY_WHOLE;
    std::string tag = "Message " + std::to_string(m.number) + " line ";
    for (size_t i = 0; i < end; ++i)
        if (lines[i].rfind(tag, 0) == 0) return COPY_CUT;
    return COPY_NO_TEXT;
}

// The message number of an MBX record, from the first "R:" line that this
// program writes; 0 when there is none.
unsigned record_number(const std::vector<std::string>& record) {
    for (const std::string& line : record) {
        if (line.rfind("R:", 0) != 0 || line.find("[BOXGET V1.45 DUMMY]") == std::string::npos) continue;
        size_t i = line.find("i ");
        return i == std::string::npos ? 0 : static_cast<unsigned>(std::strtoul(line.c_str() + i + 2, nullptr, 10));
    }
    return 0;
}

// A JNOS numbers its messages afresh in every session, and so does what
// the program writes of them: the message is known by its subject ("Subject
// of N"), which every kind keeps whole.  0 when there is none.
unsigned subject_number(const std::string& text) {
    size_t at = text.find("Subject of ");
    return at == std::string::npos ? 0 : static_cast<unsigned>(std::strtoul(text.c_str() + at + 11, nullptr, 10));
}

// A BPQ frames the text of its answer: one or two blank lines and "[End of
// Message #N from CALL]" after it, which a file of its own keeps as the BBS
// sent them.  The lines before that frame.
size_t bpq_text_end(const std::vector<std::string>& lines) {
    size_t end = lines.size();
    if (end == 0 || lines[end - 1].rfind("[End of Message #", 0) != 0) return end;
    --end;
    for (int blanks = 0; blanks < 2 && end > 0 && lines[end - 1].empty(); ++blanks) --end;
    return end;
}

struct store_check {
    sim::Kind kind = sim::Kind::MBL;
    std::map<unsigned, int> whole;  // message number -> whole copies stored
    int records = 0;
    int message_files = 0;
    int without_text = 0;  // answers that held no message
    int broken = 0;
    int window_copies = 0;  // second deliveries after a kill before the record took the first
    std::vector<std::string> broken_what;

    void note_broken(const std::string& what) {
        ++broken;
        broken_what.push_back(what);
    }
    void note_copy(copy_kind kind, unsigned number, const std::string& what) {
        if (kind == COPY_WHOLE)
            ++whole[number];
        else if (kind == COPY_NO_TEXT)
            ++without_text;
        else
            note_broken(what);
    }
};

// A record runs from its "S " line to its "/ex" line, and its "R:" line
// names a message that was put up.
void judge_record(const std::vector<std::string>& record, const std::map<unsigned, sim::Message>& offered,
                  store_check* check) {
    ++check->records;
    unsigned number =
        check->kind == sim::Kind::JNOS ? subject_number(record.size() > 1 ? record[1] : "") : record_number(record);
    auto m = offered.find(number);
    std::string what = "MBX record " + std::to_string(check->records) + " (" + record.front() + ")";
    if (record.front().rfind("S ", 0) != 0 || m == offered.end())
        check->note_broken(what);
    else
        check->note_copy(judge_copy(record, record.size() - 1, m->second), number, what);
}

void check_mbx(const std::string& mbx, const std::map<unsigned, sim::Message>& offered, store_check* check) {
    bool ends_whole = false;
    std::vector<std::string> record;
    for (const std::string& line : crlf_lines(mbx, &ends_whole)) {
        record.push_back(line);
        if (line != "/ex") continue;
        judge_record(record, offered, check);
        record.clear();
    }
    if (!record.empty() || !ends_whole) check->note_broken("MBX file ends inside a record");
}

// The message a mail holds: its X-BBS-Number (a JNOS's: its subject); 0
// when it has none.
unsigned mail_number(const std::string& mail, sim::Kind kind) {
    size_t header_end = mail.find("\n\n");
    if (kind == sim::Kind::JNOS) {
        size_t field = mail.find("\nSubject: ");
        return field < header_end ? subject_number(mail.substr(field, mail.find('\n', field + 1) - field)) : 0;
    }
    size_t field = mail.find("\nX-BBS-Number: ");
    return field == std::string::npos ? 0 : static_cast<unsigned>(std::strtoul(mail.c_str() + field + 15, nullptr, 10));
}

// A mail: its number, its text after the header's blank line, LF line
// ends.
void judge_mail(const std::string& mail, const std::string& what, const std::map<unsigned, sim::Message>& offered,
                store_check* check) {
    ++check->message_files;
    size_t text = mail.find("\n\n");
    unsigned number = mail_number(mail, check->kind);
    auto m = offered.find(number);
    if (text == std::string::npos || m == offered.end() || mail.rfind("From: ", 0) != 0 ||
        mail.find('\r') != std::string::npos) {
        check->note_broken(what);
        return;
    }
    std::vector<std::string> lines;
    for (size_t at = text + 2; at < mail.size();) {
        size_t end = mail.find('\n', at);
        if (end == std::string::npos) {
            check->note_broken(what + " (text without its last line end)");
            return;
        }
        lines.push_back(mail.substr(at, end - at));
        at = end + 1;
    }
    check->note_copy(judge_copy(lines, lines.size(), m->second), number, what);
}

void check_message_files(const std::map<unsigned, sim::Message>& offered, store_check* check) {
    for (const std::string& path : fake::fs_paths()) {
        if (path.rfind("MAIL/", 0) != 0) continue;
        // A file being written that a killed run left behind: never taken
        // for a message file (the message was not entered as stored).
        if (path.ends_with(".new")) continue;
        ++check->message_files;
        char* end = nullptr;
        unsigned number = static_cast<unsigned>(std::strtoul(path.c_str() + 5, &end, 10));
        bool ends_whole = false;
        std::vector<std::string> lines = crlf_lines(*fake::fs_get(path), &ends_whole);
        // A JNOS's numbers are the session's: the file's name tells nothing.
        if (check->kind == sim::Kind::JNOS) number = subject_number(*fake::fs_get(path));
        if (check->kind == sim::Kind::BPQ) lines.resize(bpq_text_end(lines));
        auto m = offered.find(number);
        // NUMBER, or NUMBER.N for a later text under a number already stored
        bool copy_suffix = *end == '.' && end[1] != '\0' && std::strspn(end + 1, "0123456789") == std::strlen(end + 1);
        if ((*end != '\0' && !copy_suffix) || !ends_whole || m == offered.end())
            check->note_broken(path);
        else
            check->note_copy(judge_copy(lines, lines.size(), m->second), number, path);
    }
}

// ---- the soak

class FaultSoak : public ::testing::TestWithParam<sim::Kind> {
protected:
    dice rng;
    unsigned seed = 0;
    sim::Config bbs;                                     // the store as the last run left it
    std::map<unsigned, sim::Message> offered;            // every message ever put up
    std::map<unsigned, std::vector<std::string>> reads;  // the runs that read a message
    unsigned next_number = 1000;
    uint64_t run_ms = 60 * 1000;  // virtual length of the last run
    int file_calls = 100;         // file calls of the last run
    int runs = 0;
    int clean_runs = 0;
    size_t last_run_reads = 0;
    int faults[FAULT_KINDS] = {};
    int faults_met[FAULT_KINDS] = {};
    std::vector<std::string> problems;                   // hangs, files left open, state that does not load
    std::map<std::string, std::string> broken_since;     // broken item -> the run after which it was seen
    std::map<unsigned, std::string> out_of_reach_since;  // not stored, and no later run would read it
    std::map<unsigned, std::string> gone_since;          // killed by another user before it was stored
    const char* way = nullptr;                           // "-Xm" or "-Xp" in every run; none: the files
    std::vector<std::string> command_mails;              // what the delivery command took
    std::vector<std::string> command_ids;                // their Message-IDs
    size_t run_first_mail = 0;                           // the first of them this run took
    std::vector<size_t> unrecorded_mails;                // taken in a run killed before the record held them
    int command_refusals = 0;
    bool command_may_refuse = false;

    // Set up for the run in progress.
    std::string fault_text;
    std::vector<std::string> args;

    void SetUp() override {
        fake::reset();
        seed = env_number("BOXGET_SOAK_SEED", 20010305) + static_cast<unsigned>(GetParam());
        rng.gen.seed(seed);
        bbs.kind = GetParam();
        bbs.bbs_call = "N0BBS";
        bbs.user_call = kUser;
        grow_store(10);
    }

    sim::Message new_message(unsigned number) {
        sim::Message m;
        m.number = static_cast<uint32_t>(number);
        m.from = kSenders[rng.below(5)];
        switch (rng.below(4)) {
        case 0: m.type = 'P', m.to = kUser, m.at = "N0BBS"; break;
        case 1: m.type = 'B', m.to = "ALL", m.at = "WW"; break;
        case 2: m.type = 'B', m.to = rng.chance(50) ? "SALE" : "DX", m.at = "WW"; break;
        default: m.type = 'P', m.to = "W9ZZZ", m.at = "W9BBS"; break;
        }
        m.date = "0103050800";
        m.subject = "Subject of " + std::to_string(number);
        std::string tag = "Message " + std::to_string(number) + " line ";
        for (unsigned k = 1, lines = 1 + rng.below(6); k <= lines; ++k) m.body.push_back(tag + std::to_string(k) + ".");
        if (rng.chance(20)) m.body.push_back(tag + "long: " + std::string(90, 'x') + ".");  // cut at 80 columns
        return m;
    }

    void grow_store(unsigned count) {
        for (unsigned i = 0; i < count; ++i, ++next_number) {
            sim::Message m = new_message(next_number);
            offered[next_number] = m;
            bbs.messages.push_back(m);
        }
    }

    uint32_t some_visible_number() {
        std::vector<uint32_t> numbers;
        for (const sim::Message& m : bbs.messages)
            if (visible(m)) numbers.push_back(m.number);
        return numbers.empty() ? 0 : numbers[rng.below(static_cast<unsigned>(numbers.size()))];
    }

    // The numbers at the start of the lines of the unprocessed-list file.
    std::vector<unsigned> pending_numbers() {
        std::vector<unsigned> numbers;
        std::string text = fake::fs_get("BOXGET.PND").value_or("");
        for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
            numbers.push_back(static_cast<unsigned>(std::strtoul(text.c_str() + at, nullptr, 10)));
            if (text.find('\n', at) == std::string::npos) break;
        }
        return numbers;
    }

    // The nth call on one file fails, or (in save_state) ends the process.
    std::function<void()> arm_file_fault(bool crash, std::ostringstream* what) {
        const file_target& target =
            crash ? kStateTemps[rng.below(2)] : kFileTargets[rng.below(std::size(kFileTargets))];
        unsigned calls = target.calls != 0 ? target.calls : static_cast<unsigned>(std::max(file_calls, 20));
        if (std::string(target.path) == "BOXGET.PND.new") calls = 4 + static_cast<unsigned>(pending_numbers().size());
        int nth = 1 + static_cast<int>(rng.below(calls));
        std::string path = target.path;
        if (target.option) args.push_back(target.option);
        *what << ": call " << nth << " on " << (path.empty() ? "any file" : path);
        return [crash, nth, path] {
            if (crash)
                fake::crash_call(nth, fake::op::any, path);
            else
                fake::fail_call(nth, fake::op::any, path);
        };
    }

    // Sets the fault into the BBS's config, or returns what arms it on the
    // fresh fake platform.
    std::function<void()> arm_fault(fault_kind kind, sim::Config* cfg) {
        std::ostringstream what;
        what << kFaultNames[kind];
        std::function<void()> arm;
        switch (kind) {
        case LINK_LOST_IN_MESSAGE:
        case TIME_OUT:
            cfg->fault = kind == TIME_OUT ? sim::Fault::MessageStalls : sim::Fault::LinkLostInMessage;
            cfg->fault_message = rng.chance(50) ? 0 : some_visible_number();
            what << " (message " << cfg->fault_message << ")";
            break;
        case LINK_LOST_IN_LIST: cfg->fault = sim::Fault::LinkLostInList; break;
        case MESSAGE_GONE:
            cfg->fault = sim::Fault::MessageGone;
            cfg->fault_message = rng.chance(50) ? 0 : some_visible_number();
            what << " (message " << cfg->fault_message << ")";
            break;
        case RETRY_EXCEEDED: cfg->fault = sim::Fault::RetryExceeded; break;
        case BBS_BUSY: cfg->fault = sim::Fault::Busy; break;
        case TNC_SILENT: cfg->fault = sim::Fault::TncSilent; break;
        case ESCAPE_KEY: {
            uint64_t at = rng.below(static_cast<unsigned>(run_ms + 1));
            what << " at " << at << " ms";
            arm = [at] { fake::key_at(at, 27); };
            break;
        }
        case FILE_FAILS:
        case STATE_SAVE_CRASH: arm = arm_file_fault(kind == STATE_SAVE_CRASH, &what); break;
        case PROCESS_KILLED: {
            // the process ends at any file call of the run: in the middle
            // of a message's temporary file, of an append, of a state file
            int nth = 1 + static_cast<int>(rng.below(static_cast<unsigned>(std::max(file_calls, 20))));
            what << " at file call " << nth;
            arm = [nth] { fake::crash_call(nth, fake::op::any, ""); };
            break;
        }
        case OTHER_LINK_FAULT:
            if (over_telnet(GetParam()) && rng.chance(50)) {
                what << ": connection refused";
                arm = [] { fake::set_tcp_acceptor(nullptr); };
                break;
            }
            cfg->fault = over_telnet(GetParam()) ? sim::Fault::BbsSilent
                                                 : kOtherLinkFaults[rng.below(std::size(kOtherLinkFaults))];
            what << ": " << sim::fault_name(cfg->fault);
            break;
        case FAULT_KINDS: break;
        }
        fault_text = what.str();
        return arm;
    }

    // -Xp: in a faulty run the command fails for some messages (status 75,
    // a signal, past its time); the others it takes, and in a clean run all.
    plat_command_result delivery_command(const fake::command_call& call) {
        if (command_may_refuse && rng.chance(8)) {
            ++command_refusals;
            const plat_command_result failures[] = {{PLAT_EXITED, 75}, {PLAT_SIGNALLED, 9}, {PLAT_TIMED_OUT, 120}};
            return failures[rng.below(3)];
        }
        command_mails.push_back(call.input);
        std::string id;
        for (const std::string& e : call.env)
            if (e.rfind("BOXGET_MESSAGE_ID=", 0) == 0) id = e.substr(18);
        command_ids.push_back(id);
        return {PLAT_EXITED, 0};
    }

    // A command cannot be asked what it took: a run killed after the command
    // took a mail and before the record of what was stored held it delivers
    // that mail once more in a later run, and says so in the README.  So
    // may one whose record could not be written (it says so on standard
    // error), where only the record keeps the next run from taking the
    // message again (a JNOS's area offered whole when its mark is gone).
    void note_unrecorded_mails() {
        std::string record = fake::fs_get("BOXGET.CTL.stored").value_or("");
        for (size_t i = run_first_mail; i < command_mails.size(); ++i)
            if (command_ids[i].empty() || record.find(" " + command_ids[i] + "\n") == std::string::npos)
                unrecorded_mails.push_back(i);
    }

    std::function<void()> with_delivery_command(std::function<void()> arm) {
        if (way == nullptr || std::string(way) != "-Xp") return arm;
        return [this, arm] {
            fake::set_env("BOXGET_MDA", "deliver");
            fake::set_command([this](const fake::command_call& call) { return delivery_command(call); });
            if (arm) arm();
        };
    }

    void random_options() {
        if (way != nullptr)
            args.push_back(way);
        else if (rng.chance(20))
            args.push_back("-Xn");  // a file per message
        if (rng.chance(25)) args.push_back("-A");
        if (rng.chance(25)) args.push_back("-U");
    }

    // One run; `kind` FAULT_KINDS for a clean run without limits.
    void run_once(fault_kind kind) {
        sim::Config cfg = bbs;
        std::function<void()> arm;
        int read_limit = 0;
        int size_kb = 0;
        args.clear();
        fault_text = "clean run";
        command_may_refuse = kind != FAULT_KINDS;
        if (kind == FAULT_KINDS && way != nullptr) args.push_back(way);
        if (kind != FAULT_KINDS) {
            ++faults[kind];
            random_options();
            arm = arm_fault(kind, &cfg);
            if (rng.chance(30)) read_limit = 1 + static_cast<int>(rng.below(4));
            if (rng.chance(20)) size_kb = 1 + static_cast<int>(rng.below(3));
        }
        std::string label = "run " + std::to_string(runs + clean_runs + 1) + " (" + fault_text + ")";
        fake::fs_put("BOXGET.CNF", config_text(GetParam(), read_limit, size_kb));
        sim::Line line(cfg);
        bool crashed = false;
        run_first_mail = command_mails.size();
        whole_run result{};
        try {
            result = run_boxget(line, args, with_delivery_command(arm));
        } catch (const fake::crash&) {
            crashed = true;
        } catch (const fake::hang& h) {
            problems.push_back(label + " hung: " + h.what);
        }
        if (!crashed && fake::open_files() != 0) problems.push_back(label + " left files open");
        bool record_unwritten = fake::errors().find("cannot write the record of what was stored") != std::string::npos;
        if (crashed || record_unwritten) note_unrecorded_mails();
        bool file_fault = kind == FILE_FAILS || kind == STATE_SAVE_CRASH || kind == PROCESS_KILLED;
        if (file_fault && fake::armed_faults() == 0) ++faults_met[kind];
        for (uint32_t n : line.read_numbers()) reads[n].push_back(label);
        last_run_reads = line.read_numbers().size();
        run_ms = std::max<uint64_t>(fake::now_ms(), 1000);
        file_calls = fake::file_calls();
        note_gone(cfg.messages, line, label);
        bbs.messages = line.messages();
        bbs.bpq = line.bpq_counters();
        bbs.jnos = line.jnos_counters();

        store_check check = check_store();
        for (const std::string& what : check.broken_what) broken_since.emplace(what, label);
        note_out_of_reach(check, label);
        if (std::getenv("BOXGET_SOAK_TRACE")) trace(label, result, line, crashed);
        if (std::getenv("BOXGET_SOAK_DUMP")) dump(result, line);
        if (result_code code = state_loads(); code != RC_OK)
            problems.push_back(label + " left state files that do not load (code " + std::to_string(code) + ")");
    }

    void dump(const whole_run& result, const sim::Line& line) {
        for (const std::string& path : fake::fs_paths())
            if (path.rfind("MAIL/", 0) == 0) std::cout << "----" << path << "\n" << *fake::fs_get(path);
        std::cout << result.console << "\n----MBX\n"
                  << fake::fs_get("MAIL.MBX").value_or("") << "\n---- errors\n"
                  << fake::errors() << "\n---- transcript\n"
                  << line.transcript() << "\n";
    }

    // One line per run: what it asked for and read, and what it left.
    void trace(const std::string& label, const whole_run& result, const sim::Line& line, bool crashed) {
        std::ostringstream out;
        out << label;
        for (const std::string& arg : args) out << " " << arg;
        out << (crashed ? " crashed" : " status " + std::to_string(result.status)) << "; read";
        for (uint32_t n : line.read_numbers()) out << " " << n;
        out << "; killed";
        for (uint32_t n : line.killed()) out << " " << n;
        out << "; listed up to " << listed_up_to() << "; pending";
        for (unsigned n : pending_numbers()) out << " " << n;
        std::cout << out.str() << "\n";
    }

    // The last number listed, from the control file (0 without one).
    unsigned listed_up_to() {
        std::string ctl = fake::fs_get("BOXGET.CTL").value_or("");
        return ctl.size() < 2 ? 0 : static_cast<unsigned char>(ctl[0]) | static_cast<unsigned char>(ctl[1]) << 8;
    }

    std::vector<unsigned> newest_visible() {
        std::vector<unsigned> numbers;
        for (const sim::Message& m : bbs.messages)
            if (visible(m)) numbers.push_back(m.number);
        std::sort(numbers.rbegin(), numbers.rend());
        return numbers;
    }

    // The messages that another user killed in the run (the message-gone
    // fault): no longer in the store, or killed there, and not by this
    // program's KM.
    void note_gone(const std::vector<sim::Message>& before, const sim::Line& line, const std::string& label) {
        std::vector<uint32_t> killed = line.killed();
        std::vector<sim::Message> after = line.messages();
        for (const sim::Message& m : before) {
            if (m.status == 'K' || std::count(killed.begin(), killed.end(), m.number) > 0) continue;
            auto now =
                std::find_if(after.begin(), after.end(), [&m](const sim::Message& a) { return a.number == m.number; });
            if (now == after.end() || now->status == 'K') gone_since.emplace(m.number, label);
        }
    }

    // A JNOS lists its whole own area every run, and a public one from
    // where the last run stood: a message is in reach while the store has
    // it.
    bool jnos_lists_again(unsigned number) {
        return std::any_of(bbs.messages.begin(), bbs.messages.end(),
                           [number](const sim::Message& m) { return m.number == number; });
    }

    // A selected message that is not stored yet is in reach of the next run
    // when its line waits in the unprocessed list or the next list will name
    // it; the first run after which one is out of reach is noted.
    void note_out_of_reach(store_check& check, const std::string& label) {
        if (GetParam() == sim::Kind::JNOS) {
            for (const auto& [number, m] : offered)
                if (rules_select(m) && check.whole[number] == 0 && !out_of_reach_since.count(number) &&
                    !gone_since.count(number) && !jnos_lists_again(number))
                    out_of_reach_since[number] = label;
            return;
        }
        std::vector<unsigned> pending = pending_numbers();
        std::vector<unsigned> newest = newest_visible();
        if (newest.size() > kListCount) newest.resize(kListCount);
        bool fresh = !fake::fs_exists("BOXGET.CTL");
        unsigned last = listed_up_to();
        for (const auto& [number, m] : offered) {
            if (!rules_select(m) || check.whole[number] > 0 || out_of_reach_since.count(number)) continue;
            bool listed_next = fresh ? std::count(newest.begin(), newest.end(), number) > 0 : number > last;
            if (!listed_next && std::count(pending.begin(), pending.end(), number) == 0)
                out_of_reach_since[number] = label;
        }
    }

    // Clean runs until the BBS has listed everything (one, unless faults
    // left more than one list's worth unlisted).  A JNOS keeps no numbers:
    // until a run reads nothing (what a run reads again, its public area's
    // mark not yet past it, is not stored again).
    void clean_up() {
        if (GetParam() == sim::Kind::JNOS) {
            do {
                run_once(FAULT_KINDS);
                ++clean_runs;
            } while (last_run_reads > 0 && clean_runs < kCleanRunsMax);
            return;
        }
        do {
            run_once(FAULT_KINDS);
            ++clean_runs;
        } while (listed_up_to() < newest_visible().front() && clean_runs < kCleanRunsMax);
    }

    store_check check_store() {
        store_check check;
        check.kind = GetParam();
        if (way != nullptr) {
            for (const std::string& path : fake::fs_paths())
                if (path.rfind("MAIL/new/", 0) == 0) judge_mail(*fake::fs_get(path), path, offered, &check);
            for (size_t i = 0; i < command_mails.size(); ++i)
                judge_mail(command_mails[i], "delivered mail " + std::to_string(i + 1), offered, &check);
            for (size_t i : unrecorded_mails) {
                unsigned number = mail_number(command_mails[i], check.kind);
                if (number == 0) continue;
                int& copies = check.whole[number];
                if (copies > 1) {
                    --copies;
                    ++check.window_copies;
                }
            }
            return check;
        }
        check_mbx(fake::fs_get("MAIL.MBX").value_or(""), offered, &check);
        check_message_files(offered, &check);
        return check;
    }

    // load_state on the files as they are (the fake is set up afresh).
    result_code state_loads() {
        std::map<std::string, std::string> files;
        for (const std::string& path : fake::fs_paths()) files[path] = *fake::fs_get(path);
        reset_program();
        for (const auto& [path, data] : files) fake::fs_put(path, data);
        result_code code = load_config();
        return code != RC_OK ? code : load_state();
    }

    std::string lost_report(unsigned number) {
        const sim::Message& m = offered[number];
        std::string text = "  lost " + std::to_string(number) + " (to " + m.to + " from " + m.from + "), read in:";
        for (const std::string& run : reads[number]) text += "\n    " + run;
        if (reads[number].empty()) text += " no run";
        if (gone_since.count(number)) text += "\n    killed by another user in " + gone_since[number];
        if (out_of_reach_since.count(number)) text += "\n    out of reach since " + out_of_reach_since[number];
        return text;
    }

    std::vector<fault_kind> drawn_faults() {
        if (over_telnet(GetParam())) return {std::begin(kTelnetFaults), std::end(kTelnetFaults)};
        return {std::begin(kRadioFaults), std::end(kRadioFaults)};
    }

    fault_kind draw_fault() {
        std::vector<fault_kind> kinds = drawn_faults();
        return kinds[rng.below(static_cast<unsigned>(kinds.size()))];
    }

    // The runs with faults, the clean runs, the checks; the messages stored
    // more than once.
    int soak();

    std::string figures(const store_check& check, int selected, const std::vector<unsigned>& lost) {
        int more_than_once = 0;
        for (const auto& [number, copies] : check.whole) more_than_once += copies > 1;
        std::ostringstream out;
        out << "FaultSoak " << sim::kind_name(GetParam()) << " seed " << seed << ": " << runs << " runs with a fault + "
            << clean_runs << " clean\n  faults:";
        const char* comma = " ";
        for (fault_kind k : drawn_faults()) {
            out << comma << kFaultNames[k] << " " << faults[k];
            if (k == FILE_FAILS || k == STATE_SAVE_CRASH || k == PROCESS_KILLED)
                out << " (met " << faults_met[k] << ")";
            comma = ", ";
        }
        if (way != nullptr) out << "\n  way " << way;
        if (way != nullptr && std::string(way) == "-Xp") out << ", delivery command refusals " << command_refusals;
        out << "\n  messages: " << offered.size() << " put up, " << selected << " selected, "
            << selected - static_cast<int>(lost.size()) << " stored (" << more_than_once << " more than once), "
            << check.records << " MBX records, " << check.message_files << " message files, " << check.without_text
            << " answers without the message";
        if (!gone_since.empty()) out << ", " << gone_since.size() << " killed by another user before they were stored";
        if (check.window_copies > 0)
            out << ", " << check.window_copies
                << " delivered again after a kill (or a failed write) before the record took them";
        out << "\n  lost " << lost.size() << ", broken records " << check.broken << "\n";
        for (size_t i = 0; i < lost.size() && i < 10; ++i) out << lost_report(lost[i]) << "\n";
        for (const auto& [number, copies] : check.whole) {
            if (copies < 2) continue;
            out << "  stored " << copies << " times: " << number << ", read in:";
            for (const std::string& run : reads[number]) out << "\n    " << run;
            out << "\n";
        }
        for (size_t i = 0; i < check.broken_what.size() && i < 10; ++i)
            out << "  broken: " << check.broken_what[i] << ", since " << broken_since[check.broken_what[i]] << "\n";
        for (const std::string& what : problems) out << "  " << what << "\n";
        return out.str();
    }
};

TEST_P(FaultSoak, NothingSelectedIsLostAndTheMbxFileHoldsWholeRecords) { soak(); }

// Delivered twice counts as a fault here: the record of what was stored
// holds every mail delivered.
TEST_P(FaultSoak, MaildirGetsEverySelectedMessageOnce) {
    way = "-Xm";
    EXPECT_EQ(soak(), 0);
}

TEST_P(FaultSoak, DeliveryCommandGetsEverySelectedMessageOnce) {
    way = "-Xp";
    EXPECT_EQ(soak(), 0);
}

int FaultSoak::soak() {
    const int planned = static_cast<int>(env_number("BOXGET_SOAK_RUNS", 240));
    for (; runs < planned; ++runs) {
        run_once(draw_fault());
        // Until a first list is recorded, a run asks for the newest messages
        // only; what arrived before that is no new mail.
        if (fake::fs_exists("BOXGET.CTL")) grow_store(rng.below(4));
        // The user, logged in by hand, turns a JNOS's expert mode (its
        // one-line prompt) on or off now and then.
        if (GetParam() == sim::Kind::JNOS && rng.chance(5)) bbs.jnos.expert = !bbs.jnos.expert;
    }
    clean_up();

    store_check check = check_store();
    int selected = 0;
    std::vector<unsigned> lost;
    for (const auto& [number, m] : offered) {
        if (!rules_select(m) || (check.whole[number] == 0 && gone_since.count(number))) continue;
        ++selected;
        if (check.whole[number] == 0) lost.push_back(number);
    }
    std::cout << figures(check, selected, lost);

    EXPECT_TRUE(lost.empty());
    EXPECT_EQ(check.broken, 0);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(state_loads(), RC_OK);
    int more_than_once = 0;
    for (const auto& [number, copies] : check.whole) more_than_once += copies > 1;
    return more_than_once;
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultSoak,
                         ::testing::Values(sim::Kind::MBL, sim::Kind::MBX, sim::Kind::RLI, sim::Kind::FBB,
                                           sim::Kind::MSYS, sim::Kind::BPQ, sim::Kind::JNOS),
                         [](const ::testing::TestParamInfo<sim::Kind>& info) {
                             return std::string(sim::kind_name(info.param));
                         });

}  // namespace
