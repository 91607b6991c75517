// Micro benchmarks of the paths every received character or line goes
// through: the line receiver (fed from the fake platform's serial queue),
// the prompt matcher, the selection matcher and the MBX header conversion.
// The fake platform runs in virtual time, so the settle wait of a prompt
// match costs no real time here; what is measured is the logic itself (and
// the fake's queue, which stands for the driver).
//
//   build:  cmake -S . -B build-bench -DBOXGET_BENCH=ON && cmake --build build-bench --target bench_micro
//   run:    build-bench/bench_micro   (or: make bench)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fake_platform.h"
#include "fetch/mbx_header.h"
#include "fetch/select.h"
#include "config/cmdline.h"
#include "config/config.h"
#include "config/rules.h"
#include "link/greeting.h"
#include "program_fixture.h"
#include "serial/prompt.h"
#include "serial/receiver.h"

namespace {

// ---- received text

// `head`, then each text at its column (blank filled).
std::string at_columns(const std::string& head, const std::vector<std::pair<size_t, std::string>>& fields) {
    std::string line = head;
    for (const auto& [column, text] : fields) {
        if (line.size() < column + text.size()) line.resize(column + text.size(), ' ');
        line.replace(column, text.size(), text);
    }
    return line;
}

// An FBB list line: To at 15, @BBS at 22, From at 29, date at 36, subject
// at 46.
std::string fbb_list_line(unsigned number, const char* to, const char* at, const char* from) {
    return at_columns(std::to_string(number) + "  B $  1234",
                      {{15, to}, {22, at}, {29, from}, {36, "0503/1207"}, {46, "Weekly bulletin of the packet group"}});
}

// A body line of `width` printable characters.
std::string body_line(size_t width, unsigned seed) {
    std::string line;
    for (size_t i = 0; i < width; ++i) line.push_back(static_cast<char>('!' + (seed + i * 7) % 94));
    return line;
}

// ---- receive_line

// `count` lines of `width` characters, each ending in CR as the BBS sends
// them.
std::string make_feed(size_t width, size_t count) {
    std::string stream;
    for (size_t i = 0; i < count; ++i) {
        stream += body_line(width, static_cast<unsigned>(i));
        stream += '\r';
    }
    return stream;
}

// Queues the next batch of lines and lets the virtual clock move a little,
// so that the fake does not take the steady polling for a hang.
void refill(const std::string& feed) {
    fake::clear_console();
    fake::advance_ms(1);
    receiver.timer_start = plat_time_seconds();
    fake::serial_now(feed);
}

// Lines of the given width, echoed to the (captured) console as every
// caller does; widths past 80 columns go through the cut.
void BM_receive_line(benchmark::State& state) {
    reset_program();
    const std::string feed = make_feed(static_cast<size_t>(state.range(0)), 256);
    size_t taken = 0;
    size_t lines = 0;
    for (auto _ : state) {
        if (fake::serial_unread() == 0) {
            state.PauseTiming();
            refill(feed);
            state.ResumeTiming();
        }
        int16_t result = receive_line(0, 1);
        benchmark::DoNotOptimize(result);
        taken += static_cast<size_t>(receiver.rx_len);
        ++lines;
    }
    state.counters["chars/s"] = benchmark::Counter(static_cast<double>(taken), benchmark::Counter::kIsRate);
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_receive_line)->Arg(1)->Arg(40)->Arg(79)->Arg(120);

// ---- prompt matching

struct prompt_case {
    const char* pattern;
    std::string line;
};

const std::vector<prompt_case>& prompt_cases() {
    static const std::vector<prompt_case> cases = {
        {"*>", body_line(79, 3) + "\n"},                                       // a message line, no match
        {"*>", "(11) N0BBS BBS>\n"},                                           // the prompt
        {"(#) N0BBS BBS>", fbb_list_line(1205, "ALL", "WW", "N0XYZ") + "\n"},  // a list line
        {"(#) N0BBS BBS>", "(1234) N0BBS BBS>\n"},
        {"N0BBS (* min left) >", "N0BBS (60 min left) >\n"},
        {"*A*B*>", body_line(79, 11) + "\n"},
    };
    return cases;
}

void BM_prompt_text_matches(benchmark::State& state) {
    const prompt_case& c = prompt_cases()[static_cast<size_t>(state.range(0))];
    for (auto _ : state) benchmark::DoNotOptimize(prompt_text_matches(c.pattern, c.line.c_str()));
    state.SetLabel(std::string(c.pattern) + (prompt_text_matches(c.pattern, c.line.c_str()) ? " match" : " no match"));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_prompt_text_matches)->DenseRange(0, 5);

// The whole matcher on a line that is no prompt, as every message line is
// tested, and on the prompt (its settle wait passes in virtual time).
void BM_match_prompt(benchmark::State& state) {
    reset_program();
    const prompt_case& c = prompt_cases()[static_cast<size_t>(state.range(0))];
    std::snprintf(settings.prompt_pattern, sizeof settings.prompt_pattern, "%s", c.pattern);
    std::snprintf(reinterpret_cast<char*>(receiver.rx_line), sizeof receiver.rx_line, "%s", c.line.c_str());
    fake::set_horizon_ms(1000ull * 1000 * 1000 * 1000);  // 2 virtual seconds per settled match
    for (auto _ : state) benchmark::DoNotOptimize(match_prompt());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_match_prompt)->Arg(0)->Arg(1);

// ---- select_line

// Rows as a user writes them: own call, two bulletin rules, one veto.
std::vector<rule_entry> sample_rules() {
    struct row {
        char mode;
        const char* to;
        const char* from;
        const char* at;
    };
    const row rows[] = {
        {'E', "N0CALL", "*", "*"}, {'R', "ALL", "*", "JA*"},  {'R', "ARRL", "*", "*"},
        {'R', "DX", "*", "*"},     {'U', "*", "N0SPAM", "*"},
    };
    std::vector<rule_entry> table;
    for (const row& r : rows) {
        rule_entry e{};
        e.mode = r.mode;
        std::strncpy(e.to, r.to, 6);
        std::strncpy(e.from, r.from, 6);
        std::strncpy(e.at, r.at, 6);
        table.push_back(e);
    }
    return table;
}

std::vector<std::string> sample_list() {
    const char* const tos[] = {"N0CALL", "ALL", "ARRL", "SALE", "DX", "PACKET", "WX", "ALL"};
    const char* const ats[] = {"N0BBS", "JA1XYZ", "WW", "EU", "N0BBS", "JAPAN", "NA", "WW"};
    const char* const froms[] = {"N0XYZ", "JA1ABC", "W1AW", "N0SPAM", "DL1AA", "G4XYZ", "K1ABC", "N0SPAM"};
    std::vector<std::string> lines;
    for (unsigned i = 0; i < 64; ++i)
        lines.push_back(fbb_list_line(1200 + i, tos[i % 8], ats[i % 8], froms[(i / 8) % 8]) + "\n");
    return lines;
}

void BM_select_line(benchmark::State& state) {
    reset_program();
    std::vector<rule_entry> table = sample_rules();
    rules.rule_table = table.data();
    rules.rule_count = static_cast<int16_t>(table.size());
    session.bbs_type = BBS_FBB;
    const std::vector<std::string> lines = sample_list();
    size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(select_line(lines[at].c_str(), (at & 1) ? 'R' : 'E'));
        at = (at + 1) % lines.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_select_line);

// ---- convert_header

struct header_form {
    const char* name;
    uint8_t kind;
    const char* read_cmd;
    std::vector<std::string> lines;  // the BBS's header lines, then a body line
};

const std::vector<header_form>& header_forms() {
    static const std::vector<header_form> forms = {
        {"FBB V",
         BBS_FBB,
         "V",
         {"To:N0CALL @N0BBS.#NCA.CA.USA.NOAM From:N0XYZ Date:0503/1207\n", "Bid   : 1205_N0BBS\n",
          "Type  : P  Status : N\n", "Subject : Sked tonight\n", "Hi,\n"}},
        {"MBL V",
         BBS_MBL,
         "V",
         {"From: N0XYZ\n", "To: N0CALL @N0BBS\n", "Subject: Sked tonight\n", "Date: 05-Mar-01 12:07\n", "Hi,\n"}},
        {"MBX RH",
         BBS_MBX,
         "RH",
         {" Msg# Stat Size To     From    @BBS    Date      Subject\n",
          at_columns(" 1205 PN",
                     {{15, "N0CALL"}, {22, "N0XYZ"}, {30, "N0BBS"}, {37, "05-Mar-01"}, {47, "Sked tonight"}}) +
              "\n",
          "Hi,\n"}},
    };
    return forms;
}

void put_rx(const std::string& line) {
    std::memcpy(receiver.rx_line, line.c_str(), line.size() + 1);
    receiver.rx_len = static_cast<int16_t>(line.size());
}

// One message header per iteration, state 1 to 0, written to an in-memory
// temporary file that is started afresh now and then.
void BM_convert_header(benchmark::State& state) {
    reset_program();
    const header_form& form = header_forms()[static_cast<size_t>(state.range(0))];
    session.bbs_type = form.kind;
    std::snprintf(settings.read_cmd, sizeof settings.read_cmd, "%s", form.read_cmd);
    std::snprintf(settings.connect_line, sizeof settings.connect_line, "C N0BBS-1\n");
    std::snprintf(settings.rline_bbs, sizeof settings.rline_bbs, "N0HUB");
    plat_file temp = plat_create("BOXGET.TMP", PLAT_BINARY);
    int64_t headers = 0;
    for (auto _ : state) {
        int header_state = 1;
        for (size_t i = 0; i < form.lines.size() && header_state > 0; ++i) {
            put_rx(form.lines[i]);
            header_state = convert_header(header_state, 1205, temp);
        }
        benchmark::DoNotOptimize(header_state);
        if (++headers % 4096 == 0) {
            state.PauseTiming();
            plat_close(temp);
            temp = plat_create("BOXGET.TMP", PLAT_BINARY);
            state.ResumeTiming();
        }
    }
    plat_close(temp);
    state.SetLabel(form.name);
    state.SetItemsProcessed(headers);
}
BENCHMARK(BM_convert_header)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
