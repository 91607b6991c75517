// Whole runs against a BBS whose message numbers stand past 65535 (across
// 65536, at 70001, at the top of the 32-bit range), for every kind: the read
// commands, the R: lines and the per-message files carry the numbers as the
// BBS writes them, the control file keeps the whole number, and the next run
// lists from the number after the newest one and reads nothing twice; and
// messages the BBS no longer has when they are read.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "sim.h"
#include "whole_run.h"
#include "shown.h"

namespace sim {
void PrintTo(Kind kind, std::ostream* out) { *out << kind_name(kind); }
}  // namespace sim

namespace {

struct numbering {
    const char* name;
    uint32_t first;               // the demo's 1201-1212 numbered anew from here
    const char* rules;            // the top of the range has no room for the columns: read all
    std::vector<uint32_t> reads;  // offsets from `first`, in the order read
    const char* second_list;      // the second run's list command, "-" for the FBB separator
};

const numbering kNumberings[] = {
    // E own mail first (1202, 1207, 1210, 1212), then the R rows (1201, 1209).
    {"across_65536", 65530, "E N0CALL * *\r\nR ALL * *\r\n", {1, 6, 9, 11, 0, 8}, "L 65542-65561"},
    {"at_70001", 70001, "E N0CALL * *\r\nR ALL * *\r\n", {1, 6, 9, 11, 0, 8}, "L 70013-70032"},
    // 1204 is private to somebody else; the range stops at 4294967295.
    {"top_of_range", 4294967270u, "R * * *\r\n", {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11}, "L 4294967282-4294967295"},
};

void PrintTo(const numbering& n, std::ostream* out) { *out << n.name; }

std::string config_text(const char* rules, int read_limit = 0) {
    return "C N0BBS\r\n*>\r\n20\r\n" + std::to_string(read_limit) +
           "\r\n0\r\nMAIL\r\nBOXGET.CTL\r\nBOXGET.PND\r\nMSGLIST.TXT\r\n"
           "MAIL.MBX\r\nBOXGET.TMP\r\nUNMATCH.TXT\r\nCAPTURE.TXT\r\nYES\r\n/\r\n*\r\n" +
           rules;
}

std::vector<unsigned long> numbers_in(const std::string& text, const char* pattern) {
    std::vector<unsigned long> found;
    std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        found.push_back(std::stoul((*it)[1]));
    return found;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

uint32_t control_number(const std::string& record) {
    auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(record.at(at))); };
    return byte(0) | byte(1) << 8 | byte(26) << 16 | byte(27) << 24;
}

sim::Message bulletin(uint32_t number) {
    sim::Message m;
    m.number = number;
    m.type = 'B';
    m.status = '$';
    m.to = "ALL";
    m.at = "WW";
    m.from = "W1AW";
    m.date = "0103061200";
    m.subject = "New bulletin";
    m.body = {"Bulletin " + std::to_string(number) + "."};
    return m;
}

class BigNumbers : public ::testing::TestWithParam<std::tuple<sim::Kind, numbering>> {
protected:
    void SetUp() override { fake::reset(); }
};

TEST_P(BigNumbers, TwoRunsKeepTheNumbersAsTheBbsWritesThem) {
    const auto& [kind, n] = GetParam();
    bool found = false;
    sim::Config cfg = sim::preset("demo", &found);
    cfg.kind = kind;
    sim::renumber(cfg, n.first);
    fake::fs_put("BOXGET.CNF", config_text(n.rules));

    sim::Line first(cfg);
    whole_run r1 = run_boxget(first, {});
    ASSERT_EQ(r1.status, 0) << r1.console;
    std::vector<uint32_t> expected;
    for (uint32_t offset : n.reads) expected.push_back(n.first + offset);
    EXPECT_EQ(first.read_numbers(), expected);
    // The console's progress lines and the MBX records' R: lines name the
    // messages read, each once.
    std::vector<unsigned long> shown = numbers_in(r1.console, R"(\n(?:R|RH|V) (\d+) : \(\d+/0\))");
    EXPECT_EQ(shown, std::vector<unsigned long>(expected.begin(), expected.end()));
    std::string mbx = fake::fs_get("MAIL.MBX").value_or("");
    std::vector<unsigned long> in_records = numbers_in(mbx, R"(\nR:\d{6}/\d{4}i (\d+)@ N0BBS )");
    std::sort(in_records.begin(), in_records.end());
    std::vector<unsigned long> sorted(expected.begin(), expected.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(in_records, sorted) << mbx;
    EXPECT_EQ(control_number(fake::fs_get("BOXGET.CTL").value_or(std::string(128, '\0'))), n.first + 11);

    sim::Config later = cfg;
    later.messages = first.messages();
    later.messages.push_back(bulletin(n.first + 12));
    later.messages.push_back(bulletin(n.first + 13));
    sim::Line second(later);
    whole_run r2 = run_boxget(second, {});
    ASSERT_EQ(r2.status, 0) << r2.console;
    std::string list_command = n.second_list;
    if (kind != sim::Kind::FBB) std::replace(list_command.begin(), list_command.end(), '-', ' ');
    EXPECT_NE(r2.sent.find(list_command + "\r"), std::string::npos) << r2.sent;
    EXPECT_EQ(second.read_numbers(), (std::vector<uint32_t>{n.first + 12, n.first + 13})) << "nothing read twice";
    EXPECT_EQ(control_number(*fake::fs_get("BOXGET.CTL")), n.first + 13);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, BigNumbers,
                         ::testing::Combine(::testing::Values(sim::Kind::MBL, sim::Kind::MBX, sim::Kind::RLI,
                                                              sim::Kind::FBB, sim::Kind::MSYS),
                                            ::testing::ValuesIn(kNumberings)),
                         [](const auto& info) {
                             return std::string(sim::kind_name(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

// Messages left for the next run that the BBS no longer has: each kind's
// "no such message" answer is kept as the record's text, counted on the
// console as not found, and the run still ends with status 0.
class MessageGone : public ::testing::TestWithParam<sim::Kind> {
protected:
    void SetUp() override { fake::reset(); }
};

TEST_P(MessageGone, CountedAsNotFoundAndTheRunStillSucceeds) {
    bool found = false;
    sim::Config cfg = sim::preset("demo", &found);
    cfg.kind = GetParam();
    sim::renumber(cfg, 70001);
    const char* rules = "E N0CALL * *\r\nR ALL * *\r\n";
    fake::fs_put("BOXGET.CNF", config_text(rules, 2));
    sim::Line first(cfg);
    ASSERT_EQ(run_boxget(first, {}).status, 0);
    ASSERT_EQ(first.read_numbers(), (std::vector<uint32_t>{70002, 70007}));

    sim::Config later = cfg;
    later.messages = first.messages();
    std::erase_if(later.messages, [](const sim::Message& m) { return m.number == 70010 || m.number == 70009; });
    fake::fs_put("BOXGET.CNF", config_text(rules, 0));
    std::string mbx_before = fake::fs_get("MAIL.MBX").value_or("");
    sim::Line second(later);
    whole_run r = run_boxget(second, {});

    EXPECT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(second.read_numbers(), (std::vector<uint32_t>{70012, 70001}));
    for (unsigned long gone : {70010ul, 70009ul})
        EXPECT_NE(r.console.find(shown(TXT_NOT_FOUND, gone)), std::string::npos) << r.console;
    EXPECT_EQ(occurrences(r.console, shown_tail(TXT_NOT_FOUND)), 2u) << "the two lines alone";
    size_t bytes = r.console.find(shown_tail(TXT_BYTES_READ));
    size_t summary = r.console.find(shown(TXT_NOT_FOUND_COUNT, 2u));
    ASSERT_NE(summary, std::string::npos) << r.console;
    EXPECT_LT(bytes, summary);
    // Four records, the two of the missing messages with the BBS's answer as their text.
    std::string added = fake::fs_get("MAIL.MBX").value_or("").substr(mbx_before.size());
    EXPECT_EQ(numbers_in(added, R"(\nR:\d{6}/\d{4}i (\d+)@ N0BBS )").size(), 4u) << added;
    size_t answers = 0;
    for (const char* answer : {"not found", "does not exist", "No such message"}) answers += occurrences(added, answer);
    EXPECT_EQ(answers, 2u) << added;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, MessageGone,
                         ::testing::Values(sim::Kind::MBL, sim::Kind::MBX, sim::Kind::RLI, sim::Kind::FBB,
                                           sim::Kind::MSYS),
                         [](const auto& info) { return std::string(sim::kind_name(info.param)); });

// Without the MBX file each message goes to a file named by its number.
TEST(BigNumbersFiles, MessageFilesAreNamedByTheWholeNumber) {
    fake::reset();
    bool found = false;
    sim::Config cfg = sim::preset("fbb", &found);
    sim::renumber(cfg, 65535);  // 1201 becomes 65535, 1202 65536
    fake::fs_put("BOXGET.CNF", config_text("E N0CALL * *\r\nR ALL * *\r\n"));
    sim::Line line(cfg);
    whole_run r = run_boxget(line, {"-Xn"});
    ASSERT_EQ(r.status, 0) << r.console;
    std::set<std::string> files;
    for (const std::string& path : fake::fs_paths())
        if (path.rfind("MAIL/", 0) == 0) files.insert(path);
    EXPECT_EQ(files, (std::set<std::string>{"MAIL/65535", "MAIL/65536", "MAIL/65541", "MAIL/65543", "MAIL/65544",
                                            "MAIL/65546"}));
    EXPECT_NE(fake::fs_get("MAIL/65536").value_or("").find("Sked tonight"), std::string::npos)
        << "65536 is read, not taken for 0";
}

}  // namespace
