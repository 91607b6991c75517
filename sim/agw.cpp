// Serving the simulated BBS on the air: as a client of an AGW server (Dire
// Wolf), the BBS call registered, each incoming connect one run of the BBS
// as on a direct line.  Its own small AGW codec: nothing here comes from
// the program.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "server.h"

namespace sim {

namespace {

constexpr size_t kHeader = 36;
constexpr size_t kFrameData = 256;  // PACLEN
// Upper limit on one wait in poll(), so the main loop comes round often enough to send bytes as
// they fall due and to check the hang-up and the idle limit.
constexpr int kPollMs = 20;
constexpr int kOutstandingPollMs = 200;
// Each 'Y' query sent during a hang-up refreshes last_activity, so the idle limit cannot end that
// wait; this bound does.
constexpr uint64_t kConfirmBoundMs = 60000;

// The steady clock keeps due times and timeouts right when the system time is changed. Its
// readings mean something only as differences.
uint64_t clock_ms() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

struct Frame {
    char kind = 0;
    std::string from, to, data;
};

// A call takes at most 9 of the 10 bytes, so the field keeps a closing NUL however long the call
// is.
std::string call_field(const std::string& call) {
    std::string field(10, '\0');
    field.replace(0, std::min<size_t>(call.size(), 9), call.substr(0, 9));
    return field;
}

// Built byte by byte, so the result does not depend on the host's byte order: 300 (0x12c) becomes
// 2c 01 00 00.
std::string le32(uint32_t n) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[size_t(i)] = char((n >> (8 * i)) & 0xff);
    return b;
}

// The caller makes sure that four bytes exist from `at` on.
uint32_t read_le32(const std::string& b, size_t at) {
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | uint8_t(b[at + size_t(i)]);
    return n;
}

// The 36-byte header: port (4 bytes, zero), kind at 4, PID at 6, the two calls at 8 and 18, the
// data length at 28, four unused bytes at 32. unpack reads the same offsets, so the two must
// change together.
std::string pack(char kind, const std::string& from, const std::string& to, const std::string& data = "") {
    std::string f(4, '\0');
    f += kind;
    f += '\0';
    // Data frames carry PID 0xf0, which in AX.25 means no layer 3 protocol; the other kinds leave
    // the byte zero.
    f += char(kind == 'D' ? 0xf0 : 0);
    f += '\0';
    f += call_field(from) + call_field(to) + le32(uint32_t(data.size())) + le32(0) + data;
    return f;
}

// Without a NUL, find gives npos and the whole field is returned.
std::string cstr(const std::string& field) { return field.substr(0, field.find('\0')); }

// The first whole frame of buf, taken off it; false when there is none yet.
bool unpack(std::string& buf, Frame* f) {
    if (buf.size() < kHeader) return false;
    uint32_t len = read_le32(buf, 28);
    // A partial frame stays in buf untouched; the next read appends to it and the caller tries
    // again.
    if (buf.size() < kHeader + len) return false;
    f->kind = buf[4];
    f->from = cstr(buf.substr(8, 10));
    f->to = cstr(buf.substr(18, 10));
    f->data = buf.substr(kHeader, len);
    buf.erase(0, kHeader + len);
    return true;
}

// Letter case does not matter, but the SSID does: "N0BPQ" and "N0BPQ-1" are different calls.
bool same_call(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// ---- raw AX.25, for refusing a connect with DM

std::string ax25_call_at(const std::string& raw, size_t at) {
    std::string call;
    // AX.25 sends each character shifted left by one bit and pads short calls with blanks: 0x9c
    // gives 'N', 0x40 gives a blank, which is dropped.
    for (size_t i = 0; i < 6; ++i) {
        char c = char(uint8_t(raw[at + i]) >> 1);
        if (c != ' ') call += c;
    }
    // The SSID sits in bits 1 to 4 of the seventh byte: 0x62 gives 1, so "-1" is added. SSID 0 is
    // written as the bare call.
    int ssid = (uint8_t(raw[at + 6]) >> 1) & 0x0f;
    if (ssid) call += "-" + std::to_string(ssid);
    return call;
}

// The reverse of ax25_call_at: six shifted characters and an SSID byte. For "N0BPQ-1" that byte is
// 0x62, with the command bit 0xe2, and as the last address too 0xe3. The lowest bit tells the
// receiver that the control byte follows.
std::string ax25_address(const std::string& call, bool last, bool command_bit) {
    size_t dash = call.find('-');
    std::string base = call.substr(0, dash);
    int ssid = dash == std::string::npos ? 0 : std::atoi(call.c_str() + dash + 1);
    base.resize(6, ' ');
    std::string a;
    for (char c : base) a += char(uint8_t(c) << 1);
    a += char(0x60 | (ssid << 1) | (command_bit ? 0x80 : 0) | (last ? 1 : 0));
    return a;
}

// A raw frame ('K': one port byte, then the frame without FCS): the caller
// of a SABM or SABME addressed to `to`, or empty.
std::string connect_request_from(const std::string& data, const std::string& to) {
    // The least that can be read: the port byte, two addresses of 7 bytes and the control byte.
    if (data.size() < 16) return "";
    std::string raw = data.substr(1);
    // The control byte follows the two addresses at 14, or later when digipeaters are listed: with
    // one of them it is at 21. The bounds test in the loop keeps the index inside raw when no
    // address is marked as the last.
    size_t control_at = 14;
    while (!(uint8_t(raw[control_at - 1]) & 1) && control_at + 7 < raw.size()) control_at += 7;  // digipeaters
    // The poll bit is masked out, so 0x3f and 0x2f both count as SABM, 0x7f and 0x6f as SABME.
    uint8_t control = uint8_t(raw[control_at]) & uint8_t(~0x10);
    if (control != 0x2f && control != 0x6f) return "";
    if (!same_call(ax25_call_at(raw, 0), to)) return "";
    return ax25_call_at(raw, 7);
}

// ---- the connection to the AGW server

int connect_server(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    // The host may resolve to several addresses, for example IPv6 and IPv4; the first that accepts
    // the connection wins, and a socket that failed is closed before the next try.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd >= 0) {
        int one = 1;
        // Without this, TCP may hold back small frames to join them, which would blur the timing
        // of the BBS's answers.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

// The server connection and the one link it can carry. `line` tells whether a link is up:
// begin_run creates it, end_run destroys it, and the run's other fields mean something only in
// between. `base` outlives the runs and carries the message store from one to the next.
struct AgwBbs {
    Config base;
    ServeOptions options;
    int fd = -1;
    std::string in;
    int served = 0;
    uint64_t last_activity = clock_ms();

    // The run of the link that is up.
    std::unique_ptr<Line> line;
    std::string caller;
    // The zero point of the run's times: the times given to Line::feed and those in `pending` are
    // milliseconds from here.
    uint64_t start = 0;
    std::deque<std::pair<uint64_t, uint8_t>> pending;
    bool hanging_up = false;  // the BBS ended: 'd' once the data is acknowledged
    bool d_sent = false;
    uint64_t hangup_since = 0;
    uint32_t outstanding = 0;
    bool outstanding_known = false;
    uint64_t asked_at = 0;

    // write() may take only part of a frame, so it is repeated until the rest is out. A false
    // return means the connection is unusable.
    bool send(const std::string& frame) {
        size_t done = 0;
        while (done < frame.size()) {
            ssize_t n = write(fd, frame.data() + done, frame.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        last_activity = clock_ms();
        return true;
    }
    uint64_t now() const { return clock_ms() - start; }

    // Called after bytes are fed to the line, so that its answers join the queue with their due
    // times.
    void collect() {
        for (const auto& timed : line->take_output()) pending.push_back(timed);
    }
    void begin_run(const std::string& from) {
        caller = from;
        Config cfg = base;
        cfg.direct = true;
        line = std::make_unique<Line>(cfg);
        start = clock_ms();
        pending.clear();
        // The hang-up state of the last run must go, or the new link would count as already being
        // closed.
        hanging_up = d_sent = false;
        outstanding = 0;
        outstanding_known = false;
        // The BBS greets on the connection notice, as on a direct line.
        for (char c : "*** CONNECTED TO " + from + "\r") line->feed(uint8_t(c), 0);
        collect();
    }
    // Harmless without a link, so error paths can call it at any time. The transcript and the
    // messages are taken from the line before it is destroyed.
    void end_run() {
        if (!line) return;
        ++served;
        const std::string& path = options.transcript_path;
        if (!path.empty()) {
            // The first run starts the transcript afresh, later ones append to it.
            FILE* f = std::fopen(path.c_str(), served == 1 ? "w" : "a");
            if (f) {
                std::fprintf(f, "# run %d\n%s", served, line->transcript().c_str());
                std::fclose(f);
            }
        }
        // Messages read or killed in this run stay so for the next caller.
        base.messages = line->messages();
        line.reset();
    }
    bool write_due() {
        std::string due;
        uint64_t t = now();
        // Stops at the first byte not yet due, so bytes leave in queue order.
        while (!pending.empty() && pending.front().first <= t) {
            due += char(pending.front().second);
            pending.pop_front();
        }
        // Everything due goes out in frames of at most 256 bytes: 600 bytes make 256, 256 and 88.
        for (size_t at = 0; at < due.size(); at += kFrameData) {
            if (!send(pack('D', base.bbs_call, caller, due.substr(at, kFrameData)))) return false;
            // New data makes an earlier count of unacknowledged frames worthless; hang_up has to
            // ask again.
            outstanding_known = false;
        }
        return true;
    }
    // After the BBS's goodbye: everything delivered, then 'd'.
    bool hang_up() {
        // The main loop calls this on each round once the line has closed and its output is sent.
        // A 'd' sent too early could cut off the goodbye, so it waits until the server reports no
        // outstanding frames.
        if (!hanging_up) {
            hanging_up = true;
            hangup_since = clock_ms();
        }
        // The run itself ends only when the server's own 'd' arrives.
        if (d_sent) return true;
        bool delivered = pending.empty() && outstanding_known && outstanding == 0;
        if (delivered || clock_ms() - hangup_since > kConfirmBoundMs) {
            d_sent = true;
            return send(pack('d', base.bbs_call, caller));
        }
        if (clock_ms() - asked_at < kOutstandingPollMs) return true;
        asked_at = clock_ms();
        outstanding_known = true;  // unless a frame goes out before the answer
        // Not zero until the answer comes, so a query still open is not taken for delivery.
        outstanding = UINT32_MAX;
        return send(pack('Y', base.bbs_call, caller));
    }
    // False ends the service; of the frames, only a refused registration does that. Failed sends
    // in here are not reported.
    bool on_frame(const Frame& f) {
        switch (f.kind) {
        case 'X':
            if (f.data.empty() || f.data[0] != 1) {
                std::fprintf(stderr, "boxget-sim: the AGW server refused the registration of %s\n",
                             base.bbs_call.c_str());
                return false;
            }
            break;
        case 'C':
            if (!line && same_call(f.to, base.bbs_call))
                begin_run(f.from);
            else if (line)
                send(pack('d', base.bbs_call, f.from));  // one link at a time
            break;
        case 'D':
            // Data from a station other than the current caller is dropped.
            if (line && same_call(f.from, caller)) {
                uint64_t t = now();
                for (char c : f.data) line->feed(uint8_t(c), t);
                collect();
            }
            break;
        case 'd':
            // Handles a caller who leaves as well as the confirmation of our own 'd'. Bytes still
            // pending are cleared by the next begin_run.
            if (line && same_call(f.from, caller)) end_run();
            break;
        case 'Y':
            // The four added zero bytes keep read_le32 in range when the answer is short. A count
            // that a later data frame has made stale is ignored.
            if (line && outstanding_known) outstanding = read_le32(f.data + std::string(4, '\0'), 0);
            break;
        case 'K': {
            std::string from = connect_request_from(f.data, base.bbs_call);
            if (!from.empty()) {
                std::string dm =
                    ax25_address(from, false, false) + ax25_address(base.bbs_call, true, true) + char(0x1f);
                // The DM goes out as a raw frame: port byte, caller, BBS call, then control 0x1f,
                // which is DM with the final bit set. The command bit on the source address only
                // marks it as a response. No run begins, so a refusal does not count towards
                // options.runs.
                send(pack('K', base.bbs_call, from, std::string(1, '\0') + dm));
            }
            break;
        }
        default: break;
        }
        return true;
    }
    int wait_ms() const {
        if (!line || pending.empty()) return kPollMs;
        uint64_t due = pending.front().first, t = now();
        // A byte due in 5 ms gives a wait of 5, one due in 3 seconds a wait of 20, and one already
        // due no wait.
        return due <= t ? 0 : int(std::min<uint64_t>(due - t, kPollMs));
    }
};

}  // namespace

// Returns 0 after options.runs runs, 1 when the connection or registration fails and 3 when
// traffic stops for too long.
int serve_agw(Config base, const std::string& host, const std::string& port, const ServeOptions& options) {
    AgwBbs bbs;
    bbs.base = std::move(base);
    bbs.options = options;
    // The server may be coming up: a few tries.
    for (int tries = 0; tries < 50 && bbs.fd < 0; ++tries) {
        bbs.fd = connect_server(host, port);
        if (bbs.fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (bbs.fd < 0) {
        std::fprintf(stderr, "boxget-sim: cannot reach the AGW server at %s:%s: %s\n", host.c_str(), port.c_str(),
                     std::strerror(errno));
        return 1;
    }
    // A busy BBS answers every connect with DM (watching the raw frames);
    // one that never answers has nobody registered for its call.
    bool refuses = bbs.base.fault == Fault::Busy;
    bool silent = bbs.base.fault == Fault::RetryExceeded;
    if (refuses)
        bbs.send(pack('k', "", ""));
    else if (!silent)
        bbs.send(pack('X', bbs.base.bbs_call, ""));
    std::printf("%s:%s %s\n", host.c_str(), port.c_str(), bbs.base.bbs_call.c_str());
    // Flushed so that a program reading this through a pipe sees the line at once. The
    // registration has been sent by now but not yet confirmed.
    std::fflush(stdout);
    while (bbs.served < options.runs) {
        pollfd p{bbs.fd, POLLIN, 0};
        int ready = poll(&p, 1, bbs.wait_ms());
        // A signal only interrupts the wait; the round then goes on without a read.
        if (ready < 0 && errno != EINTR) return 1;
        if (ready > 0) {
            char chunk[4096];
            ssize_t n = read(bbs.fd, chunk, sizeof chunk);
            if (n <= 0) {
                std::fprintf(stderr, "boxget-sim: the AGW server closed the connection\n");
                // Ending the run first keeps the transcript of a link that was cut.
                bbs.end_run();
                return 1;
            }
            bbs.last_activity = clock_ms();
            bbs.in.append(chunk, size_t(n));
            // One read may bring several frames or only part of one, so all whole frames are
            // handled and the rest stays in bbs.in.
            Frame f;
            while (unpack(bbs.in, &f))
                if (!bbs.on_frame(f)) return 1;
        }
        if (bbs.line) {
            // Due bytes go out before the hang-up test, which wants `pending` empty.
            if (!bbs.write_due()) return 1;
            if (bbs.line && bbs.line->closed() && bbs.pending.empty() && !bbs.hang_up()) return 1;
        }
        if (clock_ms() - bbs.last_activity > uint64_t(options.idle_timeout_s) * 1000) {
            bbs.end_run();
            std::fprintf(stderr, "boxget-sim: no traffic for a while, giving up\n");
            return 3;
        }
    }
    shutdown(bbs.fd, SHUT_RDWR);
    close(bbs.fd);
    return 0;
}

}  // namespace sim
