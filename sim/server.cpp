#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace sim {

namespace {

constexpr int kPollMs = 20;

uint64_t clock_ms() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void say(const char* what) { std::fprintf(stderr, "boxget-sim: %s: %s\n", what, std::strerror(errno)); }

struct Server {
    Config base;
    ServeOptions options;
    int served = 0;
    uint64_t last_activity = clock_ms();

    bool idle_too_long() const { return clock_ms() - last_activity > uint64_t(options.idle_timeout_s) * 1000; }
};

// One run in real time: the line, its output not yet written, and the
// moment the run began (the line's time 0).
struct Run {
    Line line;
    uint64_t start = clock_ms();
    std::deque<std::pair<uint64_t, uint8_t>> pending;

    explicit Run(const Config& cfg) : line(cfg) { collect(); }
    uint64_t now() const { return clock_ms() - start; }
    void collect() {
        for (const auto& timed : line.take_output()) pending.push_back(timed);
    }
    void feed(const uint8_t* bytes, size_t n) {
        uint64_t at = now();
        for (size_t i = 0; i < n; ++i) line.feed(bytes[i], at);
        collect();
    }
    // How long poll may sleep before the next output byte is due.
    int wait_ms() const {
        if (pending.empty() || pending.front().first >= now() + kPollMs) return kPollMs;
        return static_cast<int>(pending.front().first > now() ? pending.front().first - now() : 0);
    }
};

// Writes the output bytes that are due; false when the far side is gone.
bool write_due(Server& server, int fd, Run& run) {
    std::string chunk;
    uint64_t now = run.now();
    while (!run.pending.empty() && run.pending.front().first <= now) {
        chunk += static_cast<char>(run.pending.front().second);
        run.pending.pop_front();
    }
    size_t done = 0;
    while (done < chunk.size()) {
        ssize_t n = write(fd, chunk.data() + done, chunk.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, kPollMs);
            continue;
        }
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
        server.last_activity = clock_ms();
    }
    return true;
}

// Reads what is waiting on fd into the run; false at the end of the stream.
bool read_into(Server& server, int fd, Run& run) {
    uint8_t buf[512];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        if (n <= 0) return false;
        server.last_activity = clock_ms();
        run.feed(buf, static_cast<size_t>(n));
    }
}

// Ends a run: the transcript, the store for the next run.  A run in which
// the program sent nothing (a presence check, say) does not count.
void finish_run(Server& server, const Run& run) {
    if (run.line.received().empty()) return;
    ++server.served;
    const std::string& path = server.options.transcript_path;
    if (!path.empty()) {
        FILE* f = std::fopen(path.c_str(), server.served == 1 ? "w" : "a");
        if (!f) {
            say(path.c_str());
        } else {
            std::fprintf(f, "# run %d\n%s", server.served, run.line.transcript().c_str());
            std::fclose(f);
        }
    }
    server.base.messages = run.line.messages();
    server.base.bpq = run.line.bpq_counters();
    server.base.jnos = run.line.jnos_counters();
    server.base.sends_before = run.line.send_commands();
}

int idle_exit() {
    std::fprintf(stderr, "boxget-sim: no traffic for a while, giving up\n");
    return 3;
}

// ---- pseudo-terminal

int open_pty(std::string* slave_path) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        say("pseudo-terminal");
        return -1;
    }
    *slave_path = ptsname(master);
    // Raw from the start, so nothing is changed on the way before the
    // program sets the line up itself.
    int slave = open(slave_path->c_str(), O_RDWR | O_NOCTTY);
    if (slave >= 0) {
        termios t;
        if (tcgetattr(slave, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
        }
        close(slave);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    return master;
}

// Opens and closes of the slave device, in order, as the kernel saw them:
// a quick close and reopen by the next run cannot be missed this way.
std::vector<bool> device_events(int watch) {  // true: an open
    std::vector<bool> events;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        ssize_t n = read(watch, buf, sizeof buf);
        if (n <= 0) return events;
        for (ssize_t i = 0; i < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
            if (e->mask & IN_OPEN) events.push_back(true);
            if (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) events.push_back(false);
            i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
}

struct PtyServer {
    Server server;
    int master = -1;
    int watch = -1;
    int opens = 0;  // descriptors of the slave that programs hold now
    std::unique_ptr<Run> run;

    // Applies the device events; a run begins at the first open and ends
    // when the last descriptor is closed.
    void on_events(const std::vector<bool>& events) {
        for (size_t i = 0; i < events.size(); ++i) {
            server.last_activity = clock_ms();
            if (events[i]) {
                if (opens++ == 0) run = std::make_unique<Run>(server.base);
                continue;
            }
            if (opens == 0 || --opens > 0) continue;
            bool reopened = std::find(events.begin() + i, events.end(), true) != events.end();
            if (run && !reopened) read_into(server, master, *run);  // what was sent before the close
            if (run) finish_run(server, *run);
            run.reset();
        }
    }
};

}  // namespace

int serve_pty(Config base, const ServeOptions& options) {
    PtyServer pty;
    pty.server.base = std::move(base);
    pty.server.options = options;
    std::string path;
    pty.master = open_pty(&path);
    if (pty.master < 0) return 1;
    pty.watch = inotify_init1(IN_NONBLOCK);
    if (pty.watch < 0 || inotify_add_watch(pty.watch, path.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        say("inotify");
        return 1;
    }
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    while (pty.server.served < options.runs) {
        pollfd p[2] = {{pty.watch, POLLIN, 0}, {pty.master, POLLIN, 0}};
        int r = poll(p, pty.run ? 2 : 1, pty.run ? pty.run->wait_ms() : kPollMs);
        if (r < 0 && errno != EINTR) return 1;
        pty.on_events(device_events(pty.watch));
        if (pty.run) {
            read_into(pty.server, pty.master, *pty.run);  // EIO only until the close event comes
            write_due(pty.server, pty.master, *pty.run);
        }
        if (pty.server.idle_too_long()) {
            if (pty.run) finish_run(pty.server, *pty.run);
            return idle_exit();
        }
    }
    close(pty.master);
    return 0;
}

// ---- TCP

// One connection; ends when the peer closes or the line has closed and its
// output is out.
bool serve_connection(Server& server, int conn) {
    Run run(server.base);
    bool idle = false;
    for (;;) {
        if (!write_due(server, conn, run)) break;
        if (run.line.closed() && run.pending.empty()) break;
        if (server.idle_too_long()) {
            idle = true;
            break;
        }
        pollfd p{conn, POLLIN, 0};
        if (poll(&p, 1, run.wait_ms()) > 0 && !read_into(server, conn, run)) break;
    }
    close(conn);
    finish_run(server, run);
    return !idle;
}

int serve_tcp(Config base, int port, const ServeOptions& options) {
    Server server{std::move(base), options};
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 4) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        say("tcp");
        return 1;
    }
    std::printf("127.0.0.1:%d\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    while (server.served < options.runs) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0) {
            if (server.idle_too_long()) return idle_exit();
            continue;
        }
        int conn = accept(listener, nullptr, nullptr);
        if (conn < 0) continue;
        setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fcntl(conn, F_SETFL, fcntl(conn, F_GETFL) | O_NONBLOCK);
        server.last_activity = clock_ms();
        if (!serve_connection(server, conn)) return idle_exit();
    }
    close(listener);
    return 0;
}

}  // namespace sim
