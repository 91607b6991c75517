// boxget-sim: the simulated TNC and BBS on a pseudo-terminal or a loopback
// TCP port, for the demo, the end-to-end tests and the benchmarks.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "server.h"
#include "sim.h"

namespace {

const char kUsage[] =
    "usage: boxget-sim (--pty | --tcp PORT | --agw HOST:PORT) [options]\n"
    "  --pty                serve on a pseudo-terminal; its path is the first line of output\n"
    "  --tcp PORT           serve on 127.0.0.1:PORT (0: any free port); the address is the\n"
    "                       first line of output; a direct line unless --tnc is given\n"
    "  --agw HOST:PORT      serve the BBS on the air through an AGW server (Dire Wolf): its\n"
    "                       call registered, each connect to it one run; fault busy refuses\n"
    "                       connects with DM, retry-exceeded leaves them unanswered\n"
    "  --scenario FILE      the scenario to serve (see sim/README.md)\n"
    "  --preset NAME        a built-in scenario: demo (default), mbl, mbx, rli, fbb, msys, bpq, jnos\n"
    "  --kind KIND          MBL, MBX, RLI, FBB, MSYS, BPQ (a BPQ node on its telnet port)\n"
    "                       or JNOS (a JNOS mailbox on its telnet port)\n"
    "  --direct | --tnc     a direct line without TNC, or a TNC in front of the BBS\n"
    "  --bbs CALL, --user CALL, --prompt TEXT\n"
    "  --fault NAME[:N]     a fault (N: the message it hits), e.g. link-lost-in-message:1205\n"
    "  --fillers N[:LINES]  add N filler bulletins of LINES body lines (default 5)\n"
    "  --first-number N     number the messages anew from N on (e.g. 70001)\n"
    "  --rate CPS           characters per second (0: as fast as the line takes them)\n"
    "  --line-delay MS      pause after each line sent\n"
    "  --connect-delay MS   time a connect takes (default 3000)\n"
    "  --runs N             serve N runs, then exit (default 1)\n"
    "  --transcript FILE    write every run's transcript there\n"
    "  --idle-timeout S     exit with status 3 after S seconds without traffic (default 120)\n";

// Ends the program with status 2 and never returns, so code behind a call to it can rely on the
// value it has checked.
[[noreturn]] void usage_error(const std::string& what) {
    std::fprintf(stderr, "boxget-sim: %s\n%s", what.c_str(), kUsage);
    std::exit(2);
}

// The largest uint32_t. Message numbers are cast to that type, and without this bound 4294967296
// would wrap to 0.
constexpr unsigned long kHighestNumber = 4294967295ul;

// Reads a whole decimal argument or ends the program. The default limit fits both int and
// uint32_t, so callers that use it can cast the result without loss.
unsigned long number_arg(const std::string& option, const char* text, unsigned long max = 100000000ul) {
    char* end = nullptr;
    // strtoull sets errno on overflow but leaves it alone on success, so a value left from an
    // earlier call would get a good number refused.
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    // In order: empty text, characters after the digits ("12x" leaves end on the x), overflow, a
    // minus sign (strtoull would turn "-1" into a huge positive value) and the caller's limit.
    if (!*text || *end || errno || *text == '-' || value > max)
        usage_error(option + " needs a number up to " + std::to_string(max) + ", not \"" + text + "\"");
    return static_cast<unsigned long>(value);
}

// Returns the file's bytes unchanged, CRs included; the scenario parser drops a CR at a line end
// itself. An empty file gives an empty string, while one that cannot be opened ends the program.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) usage_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Args {
    bool pty = false;
    // -1 means that --tcp was not given; 0 cannot say so because it asks for any free port.
    long tcp_port = -1;
    // An empty host means that --agw was not given; parse refuses an empty one in the option.
    std::string agw_host, agw_port;
    int direct = -1;  // -1: as the scenario says (TCP: direct)
    sim::Config cfg;
    sim::ServeOptions serve;
};

// Takes NAME or NAME:N. Without N the message number already in cfg stays, so "busy" changes just
// the fault, while "link-lost-in-message:1205" sets both.
void apply_fault(sim::Config& cfg, const std::string& arg) {
    size_t colon = arg.find(':');
    // Without a colon, find gives npos and substr takes the whole argument as the name.
    if (!sim::fault_from_name(arg.substr(0, colon), &cfg.fault)) usage_error("unknown fault \"" + arg + "\"");
    if (colon != std::string::npos) {
        cfg.fault_message = static_cast<uint32_t>(number_arg("--fault", arg.c_str() + colon + 1, kHighestNumber));
    }
}

// Adds the bulletins at once, behind the messages already in cfg: "500:20" adds 500 of 20 lines,
// "500" adds 500 of 5. Giving the option twice adds both lots.
void add_fillers_arg(sim::Config& cfg, const std::string& arg) {
    size_t colon = arg.find(':');
    unsigned long count = number_arg("--fillers", arg.substr(0, colon).c_str());
    unsigned long lines = colon == std::string::npos ? 5 : number_arg("--fillers", arg.c_str() + colon + 1);
    // number_arg lets far larger values through, so these limits are tested before the casts.
    if (count > 65535 || lines > 1000) usage_error("--fillers goes up to 65535 bulletins of 1000 lines");
    sim::add_fillers(cfg, static_cast<unsigned>(count), static_cast<unsigned>(lines));
}

// The scenario first (file or preset), then the options that change it.
Args parse(int argc, char** argv) {
    Args a;
    uint32_t first_number = 0;  // renumbered after the fillers are in
    bool found = true;
    // The starting point when neither --scenario nor --preset is given.
    a.cfg = sim::preset("demo", &found);
    // Both options replace the whole Config, so they get a pass of their own ahead of the rest.
    // That way "--rate 120 --preset fbb" keeps its rate of 120. If several are given, the last one
    // wins.
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        if (opt == "--scenario" || opt == "--preset") {
            if (i + 1 >= argc) usage_error(opt + " needs a value");
            std::string value = argv[++i];
            if (opt == "--preset") {
                a.cfg = sim::preset(value, &found);
                if (!found) usage_error("no preset \"" + value + "\"");
            } else {
                std::string error;
                a.cfg = sim::load_scenario(read_file(value), &error);
                // An empty error is the sign of success, as load_scenario clears it then.
                if (!error.empty()) usage_error(value + ": " + error);
            }
        }
    }
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        // Moves i on to the option's value, so the loop goes on behind it. Call it once per
        // option; a second call would take the next argument.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage_error(opt + " needs a value");
            return argv[++i];
        };
        // clang-format off
        if (opt == "--pty") a.pty = true;
        else if (opt == "--tcp") a.tcp_port = static_cast<long>(number_arg(opt, value()));
        else if (opt == "--agw") {
            std::string where = value();
            // The last colon splits host from port, since an IPv6 address has colons of its own:
            // "[::1]:8000" gives "[::1]" and "8000".
            size_t colon = where.rfind(':');
            if (colon == std::string::npos || colon == 0) usage_error("--agw needs HOST:PORT");
            a.agw_host = where.substr(0, colon);
            a.agw_port = where.substr(colon + 1);
            // The brackets just set the address off from the port, so "[::1]" is passed on as
            // "::1".
            if (a.agw_host.size() > 2 && a.agw_host.front() == '[' && a.agw_host.back() == ']')
                a.agw_host = a.agw_host.substr(1, a.agw_host.size() - 2);
            // Called for its check alone: a port that is empty or no number ends the program here,
            // and it stays text for serve_agw.
            number_arg("--agw", a.agw_port.c_str());
        }
        else if (opt == "--scenario" || opt == "--preset") ++i;
        else if (opt == "--kind") {
            // value() has moved i by the time the message is built, so argv[i] is the unknown name
            // and not the option.
            if (!sim::kind_from_name(value(), &a.cfg.kind)) usage_error("unknown kind \"" + std::string(argv[i]) + "\"");
        }
        else if (opt == "--direct") a.direct = 1;
        else if (opt == "--tnc") a.direct = 0;
        else if (opt == "--bbs") a.cfg.bbs_call = value();
        else if (opt == "--user") a.cfg.user_call = value();
        else if (opt == "--prompt") a.cfg.prompt = value();
        else if (opt == "--fault") apply_fault(a.cfg, value());
        else if (opt == "--fillers") add_fillers_arg(a.cfg, value());
        else if (opt == "--first-number") first_number = static_cast<uint32_t>(number_arg(opt, value(), kHighestNumber));
        else if (opt == "--rate") a.cfg.chars_per_second = static_cast<uint32_t>(number_arg(opt, value()));
        else if (opt == "--line-delay") a.cfg.line_delay_ms = static_cast<uint32_t>(number_arg(opt, value()));
        else if (opt == "--connect-delay") a.cfg.connect_delay_ms = static_cast<uint32_t>(number_arg(opt, value()));
        else if (opt == "--runs") a.serve.runs = static_cast<int>(number_arg(opt, value()));
        else if (opt == "--transcript") a.serve.transcript_path = value();
        else if (opt == "--idle-timeout") a.serve.idle_timeout_s = static_cast<int>(number_arg(opt, value()));
        else if (opt == "--help" || opt == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        else usage_error("unknown option \"" + opt + "\"");
        // clang-format on
    }
    // Comes after the loop so that fillers are renumbered too, and so that --fault can use the old
    // numbers wherever it stands. With the demo messages, --fault link-lost-in-message:1205 and
    // --first-number 70001, the fault moves to 70005. A first number of 0 leaves the numbers
    // alone.
    if (first_number != 0) sim::renumber(a.cfg, first_number);
    // Each way of serving counts as 1, so both none and two of them are refused.
    if (int(a.pty) + int(a.tcp_port >= 0) + int(!a.agw_host.empty()) != 1)
        usage_error("give one of --pty, --tcp PORT and --agw HOST:PORT");
    if (a.tcp_port > 65535) usage_error("no TCP port " + std::to_string(a.tcp_port));
    // An explicit --direct or --tnc wins over everything. Otherwise TCP means a direct line
    // whatever the scenario says, and the other two ways keep the scenario's setting.
    if (a.direct >= 0)
        a.cfg.direct = a.direct == 1;
    else if (a.tcp_port >= 0)
        a.cfg.direct = true;
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    // Writing to a connection the peer has closed would otherwise kill the process; with the
    // signal ignored the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    Args a = parse(argc, argv);
    // parse has made sure that exactly one way is set, so the last return can count on a valid TCP
    // port. The result of serving becomes the exit status.
    if (a.pty) return sim::serve_pty(a.cfg, a.serve);
    if (!a.agw_host.empty()) return sim::serve_agw(a.cfg, a.agw_host, a.agw_port, a.serve);
    return sim::serve_tcp(a.cfg, static_cast<int>(a.tcp_port), a.serve);
}
