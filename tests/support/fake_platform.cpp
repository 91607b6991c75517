/*
 * Implements the platform calls the program makes on top of memory, so that tests can script
 * serial lines, keys, files, locks and the clock. All the state sits in one world object reached
 * through w(): the fake:: functions set it up and read it back, the plat_ functions act on it, and
 * reset() starts it afresh. Virtual time moves only through tick(), called by sleeps, pauses, idle
 * waits, key reads, lock waits and advance_ms(); queued input becomes visible once its arrival
 * time is reached. A program that would wait for ever gets a hang exception, from the horizon in
 * tick() or from the spin limit in poll_made(). File operations such as open, read and write pass
 * through file_call(), where armed faults make them fail or crash.
 */
#include "fake_platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>

#include "platform/platform.h"
#include "ports/line_waits.h"
#include "ports/port_table.h"
#include "ports/telnet_tnc.h"

namespace fake {
namespace {

constexpr int32_t kDefaultEpoch = 983783220;  // 2001-03-05 09:07:00 UTC
// The longest a single idle wait may take, 100 ms; plat_idle_wait_ms() cuts larger bounds down to
// it.
constexpr uint64_t kIdleBoundUs = 100 * 1000;
constexpr long kSpinLimit = 20 * 1000 * 1000;  // polls without the clock moving

// A failure or crash armed by a test. remaining goes down by one at each matching call and the
// fault fires when it reaches zero; an empty path matches every path.
struct fault {
    int remaining;
    op which;
    std::string path;
    bool crashes;
};

// What a plat_file number stands for. It keeps the path and not the bytes, so each access looks
// the contents up again and sees what was written through other handles.
struct open_file {
    std::string path;
    long pos = 0;
    bool writable = false;
    bool append = false;
    plat_file_mode mode = PLAT_BINARY;
    bool open = false;
};

struct world {
    uint64_t now_us = 0;
    int32_t epoch = kDefaultEpoch;
    uint64_t horizon_us = 48ull * 3600 * 1000 * 1000;
    long polls_since_tick = 0;

    // Entries with equal times keep the order in which they were added, so a string queued for one
    // instant is read in its own order.
    std::multimap<uint64_t, uint8_t> serial_in;  // arrival time -> byte
    std::string endless;                         // the endless stream's pattern
    uint64_t endless_interval_us = 0;
    uint64_t endless_next_us = 0;
    size_t endless_at = 0;
    uint64_t endless_queued = 0;
    std::function<void(uint8_t, uint64_t)> responder;
    std::string sent;
    bool present = true;
    bool cts = true;
    int port = -1;
    plat_line_waits line_waits{2000, false, false};  // a serial TNC's
    int64_t last_input_ms = -1;                      // arrival of the last byte taken

    std::multimap<uint64_t, uint8_t> keys;
    std::vector<uint64_t> stops;  // times of the stop signals
    bool stops_caught = false;
    size_t stops_given = 0;  // given out as Escape
    std::string console;
    std::string errors;
    bool break_ignored = false;
    int break_default_calls = 0;

    std::map<std::string, std::string> files;
    // The index is the plat_file number. Closed entries stay in place.
    std::vector<open_file> handles;
    std::vector<fault> faults;
    int file_calls = 0;
    std::string file_error = "reason not known";  // what plat_file_error says

    std::set<std::string> dirs;
    std::map<std::string, std::string> env;
    command_handler command;
    std::vector<command_call> commands;
    int syncs = 0;
    // Tests fill the first two to script how a lock attempt ends; the third records the locks that
    // were granted.
    std::vector<std::string> locks_elsewhere, locks_failing, locks_taken;
    std::vector<std::string> locks_held;  // plat_lock_wait's, by handle; emptied by plat_unlock
    std::string host_name = "fakehost";
    std::map<std::string, std::string> environment;

    bool telnet = false;  // the serial driver is a telnet: port
    port_setting telnet_setting;
    bool telnet_tried = false;
    bool telnet_ok = false;
    std::string telnet_rx;  // from the virtual TNC, not yet taken by the program

    tcp_acceptor acceptor;
    int tcp_handle = -1;  // the open connection
    // Goes up with each connection attempt and is not set back by a close, so the handle of an
    // earlier connection does not match a later one.
    int tcp_next_handle = 3;
    std::multimap<uint64_t, uint8_t> tcp_in;  // arrival time -> byte
    // The largest value means that no close by the peer is scheduled.
    uint64_t tcp_close_us = UINT64_MAX;
    std::function<void(uint8_t, uint64_t)> tcp_responder;
    std::string tcp_sent;
    int tcp_connects = 0;
};

// The single world, built at the first call. reset() assigns into the same object, so a reference
// to it stays valid, though its contents change.
world& w() {
    static world the_world;
    return the_world;
}

// The one place where virtual time moves on. Setting the poll count to zero here makes kSpinLimit
// a limit on polls within one instant.
void tick(uint64_t us) {
    fake::world& s = w();
    s.now_us += us;
    s.polls_since_tick = 0;
    if (s.now_us > s.horizon_us) throw hang{"virtual time passed the horizon"};
}

// Counts the calls a busy loop would repeat: serial status, key waiting and the two clock reads. A
// new call that programs may loop on needs this too, or such a loop would never end the test.
void poll_made() {
    if (++w().polls_since_tick > kSpinLimit) throw hang{"polling without the clock moving"};
}

uint64_t ms_to_us(uint64_t ms) { return ms * 1000; }

// Keeps a few bytes of the endless stream queued.
void refill_endless() {
    fake::world& s = w();
    // Besides meaning that there is no endless stream, an empty pattern would make the modulo
    // below divide by zero.
    if (s.endless.empty()) return;
    constexpr size_t kQueued = 16;
    // Scripted bytes count as well: with 16 of them queued, the stream adds nothing until some are
    // read.
    while (s.serial_in.size() < kQueued) {
        // What would have come while the program slept is not piled up: a
        // backlog taken without the clock moving would look like a spin.
        uint64_t at = std::max(s.endless_next_us, s.now_us);
        s.serial_in.emplace(at, static_cast<uint8_t>(s.endless[s.endless_at]));
        s.endless_at = (s.endless_at + 1) % s.endless.size();
        // With an interval of 1000 us, a next byte due at 5000 and the clock at 9000, the bytes
        // are queued at 9000, 10000, 11000 and so on.
        s.endless_next_us = at + s.endless_interval_us;
        ++s.endless_queued;
    }
}

// True when this file call is to fail; throws when it is to crash.
bool file_call(op which, const std::string& path) {
    fake::world& s = w();
    ++s.file_calls;
    // Faults are tried in the order they were armed. Each matching one counts the call, up to the
    // one that fires; those after it do not see this call.
    for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
        if (it->which != op::any && it->which != which) continue;
        if (!it->path.empty() && it->path != path) continue;
        if (--it->remaining > 0) continue;
        bool crashes = it->crashes;
        // Removed before the throw, so that a fault strikes once and a program restarted after the
        // crash does not meet it again. The crashes flag is copied first because the erase ends
        // the iterator.
        s.faults.erase(it);
        if (crashes) throw crash{};
        s.file_error = "Input/output error";
        return true;
    }
    return false;
}

// Gives null for a negative, unknown or closed number, which the callers turn into -1. The pointer
// leads into a vector, so it must not be kept across new_handle().
open_file* handle(plat_file f) {
    fake::world& s = w();
    if (f < 0 || static_cast<size_t>(f) >= s.handles.size() || !s.handles[f].open) return nullptr;
    return &s.handles[f];
}

// Appends and does not reuse closed entries, so a number held after its close cannot reach another
// file.
plat_file new_handle(open_file of) {
    fake::world& s = w();
    of.open = true;
    s.handles.push_back(of);
    return static_cast<plat_file>(s.handles.size() - 1);
}

// The path used to match faults. A bad handle gives an empty string, so a call on it is still
// counted and can still set off a fault armed without a path.
const std::string& path_of(plat_file f) {
    static const std::string none;
    open_file* h = handle(f);
    return h ? h->path : none;
}

}  // namespace

// A HOME of the test process's own for the telnet port's ~/.netrc, gone
// when the process ends.
struct netrc_home {
    std::string dir;
    netrc_home() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/boxget-fake-XXXXXX";
        // mkdtemp() writes the finished name into the string's own buffer. If it fails, dir stays
        // empty and the destructor has nothing to remove.
        if (mkdtemp(pattern.data()) != nullptr) dir = pattern;
        setenv("HOME", dir.c_str(), 1);
    }
    ~netrc_home() {
        if (dir.empty()) return;
        // The file has to go first, as rmdir() removes only an empty directory.
        unlink((dir + "/.netrc").c_str());
        rmdir(dir.c_str());
    }
    void write(const std::string& text) {
        std::string path = dir + "/.netrc";
        {
            // The inner block closes the stream, which puts the text on disk before the mode is
            // set and the file is read.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << text;
        }
        // Access for the owner only, as is usual for a .netrc with a password in it.
        chmod(path.c_str(), 0600);
    }
};

void reset() {
    // The virtual TNC of a telnet port keeps its own state, as the real
    // driver's does; it ends with the world it ran in.
    telnet_tnc_close_all();
    // Clears queued input, files, locks, armed faults and callbacks together, and sets the clock
    // back to zero.
    w() = world{};
}

void use_telnet_port(const std::string& host, const std::string& service, const std::string& login,
                     const std::string& password) {
    // Static, so the process has one such directory, removed at its normal exit. Each call here
    // overwrites the .netrc in it.
    static netrc_home home;
    home.write("machine " + host + " login " + login + " password " + password + "\n");
    fake::world& s = w();
    s.telnet = true;
    s.telnet_setting = port_setting();
    s.telnet_setting.kind = PORT_TELNET;
    s.telnet_setting.host = host;
    s.telnet_setting.service = service;
    // Makes the next use of the serial port open it with the new setting; nothing is opened here.
    s.telnet_tried = false;
}

void set_tcp_acceptor(tcp_acceptor acceptor) { w().acceptor = std::move(acceptor); }
void tcp_at(uint64_t at_ms, const std::string& bytes) {
    // A time already past is moved up to now, so a script cannot place bytes in the past.
    uint64_t at = std::max(ms_to_us(at_ms), w().now_us);
    for (unsigned char c : bytes) w().tcp_in.emplace(at, c);
}
void tcp_close_at(uint64_t at_ms) { w().tcp_close_us = std::max(ms_to_us(at_ms), w().now_us); }
void set_tcp_responder(std::function<void(uint8_t, uint64_t)> responder) { w().tcp_responder = std::move(responder); }
const std::string& tcp_sent() { return w().tcp_sent; }
int tcp_connects() { return w().tcp_connects; }

uint64_t now_ms() { return w().now_us / 1000; }
// Like any other move of the clock, this throws a hang when it passes the horizon.
void advance_ms(uint64_t ms) { tick(ms_to_us(ms)); }
void set_epoch(int32_t calendar_seconds) { w().epoch = calendar_seconds; }
int32_t epoch() { return w().epoch; }
// Counted from virtual time zero, not from the present moment.
void set_horizon_ms(uint64_t ms) { w().horizon_us = ms_to_us(ms); }

void serial_at(uint64_t at_ms, const std::string& bytes) {
    uint64_t at = std::max(ms_to_us(at_ms), w().now_us);
    for (unsigned char c : bytes) w().serial_in.emplace(at, c);
}
void serial_now(const std::string& bytes) { serial_at(now_ms(), bytes); }
// The first byte is due at once. Giving an empty pattern stops the refilling, but the bytes
// already queued are still delivered.
void serial_endless(const std::string& pattern, uint64_t interval_us) {
    fake::world& s = w();
    s.endless = pattern;
    s.endless_interval_us = interval_us;
    s.endless_at = 0;
    s.endless_next_us = s.now_us;
    refill_endless();
}
void set_responder(std::function<void(uint8_t, uint64_t)> responder) { w().responder = std::move(responder); }
const std::string& serial_sent() { return w().sent; }
void clear_serial_sent() { w().sent.clear(); }
size_t serial_unread() { return w().serial_in.size(); }
// Counts the bytes the program could read now, one due at this very instant included;
// serial_unread() also counts those still to come.
size_t serial_due() {
    auto end = w().serial_in.upper_bound(w().now_us);
    return static_cast<size_t>(std::distance(w().serial_in.begin(), end));
}
void set_present(bool present) { w().present = present; }
void set_cts(bool cts) { w().cts = cts; }
void set_line_waits(const plat_line_waits& waits) { w().line_waits = waits; }
int last_port() { return w().port; }

void key_at(uint64_t at_ms, uint8_t key) { w().keys.emplace(std::max(ms_to_us(at_ms), w().now_us), key); }

void stop_at(uint64_t at_ms) {
    w().stops.push_back(std::max(ms_to_us(at_ms), w().now_us));
    std::sort(w().stops.begin(), w().stops.end());
}
bool stops_caught() { return w().stops_caught; }

namespace {
// Stays zero until the program has asked to catch the signals. From then on a signal whose time
// passed earlier counts too.
size_t stops_arrived() {
    if (!w().stops_caught) return 0;
    return static_cast<size_t>(
        std::count_if(w().stops.begin(), w().stops.end(), [](uint64_t at) { return at <= w().now_us; }));
}
// Each signal is given out once as an Escape key, tracked by stops_given, while
// plat_stop_requested() stays true after the first.
bool stop_waiting() { return stops_arrived() > w().stops_given; }
}  // namespace

const std::string& console() { return w().console; }
void clear_console() { w().console.clear(); }
const std::string& errors() { return w().errors; }

void set_environment(const std::string& name, const std::string& value) { w().environment[name] = value; }

bool break_ignored() { return w().break_ignored; }
int break_default_calls() { return w().break_default_calls; }

// The fs_ functions use the map directly and not file_call(), so a test's own setup and checks
// neither use up a fault nor change file_calls().
void fs_put(const std::string& path, const std::string& data) { w().files[path] = data; }
std::optional<std::string> fs_get(const std::string& path) {
    auto it = w().files.find(path);
    if (it == w().files.end()) return std::nullopt;
    return it->second;
}
bool fs_exists(const std::string& path) { return w().files.count(path) != 0; }
void fs_erase(const std::string& path) { w().files.erase(path); }
std::vector<std::string> fs_paths() {
    std::vector<std::string> paths;
    for (auto& [path, data] : w().files) paths.push_back(path);
    return paths;
}
// Closed entries stay in the vector, so the open flag is what counts. A number above zero once the
// program is done shows a file it left open.
int open_files() {
    return static_cast<int>(
        std::count_if(w().handles.begin(), w().handles.end(), [](const open_file& h) { return h.open; }));
}

// nth counts matching calls from 1, starting when the fault is armed. With 2, the first call
// lowers it to 1 and goes through; the second lowers it to 0 and fails.
void fail_call(int nth, op which, const std::string& path) { w().faults.push_back({nth, which, path, false}); }
void crash_call(int nth, op which, const std::string& path) { w().faults.push_back({nth, which, path, true}); }
void clear_faults() { w().faults.clear(); }
// Above zero after a run means that some armed fault was never reached.
int armed_faults() { return static_cast<int>(w().faults.size()); }
int file_calls() { return w().file_calls; }

bool dir_exists(const std::string& path) { return w().dirs.count(path) != 0; }
void set_env(const std::string& name, const std::string& value) { w().env[name] = value; }
void set_command(command_handler handler) { w().command = std::move(handler); }
const std::vector<command_call>& commands() { return w().commands; }
int syncs() { return w().syncs; }
void lock_held_elsewhere(const std::string& path) { w().locks_elsewhere.push_back(path); }
void lock_fails(const std::string& path) { w().locks_failing.push_back(path); }
const std::vector<std::string>& locks_taken() { return w().locks_taken; }
// Knows only the locks from plat_lock_wait(); those from plat_lock_file() appear in locks_taken()
// alone.
bool lock_held(const std::string& path) {
    return std::find(w().locks_held.begin(), w().locks_held.end(), path) != w().locks_held.end();
}
void set_host_name(const std::string& name) { w().host_name = name; }

}  // namespace fake

using fake::op;
using fake::w;

// ---- serial driver

namespace fake {
namespace {

// The telnet port, opened on its first use as the real driver opens it.
bool telnet_ready(int port) {
    fake::world& s = w();
    // A failed open is remembered as well, so the error is reported once and later calls return
    // false without another try.
    if (!s.telnet_tried) {
        s.telnet_tried = true;
        std::string why;
        s.telnet_ok = telnet_tnc_open(port, s.telnet_setting, &why);
        if (!s.telnet_ok) plat_error(("boxget: COM" + std::to_string(port + 1) + ": " + why).c_str());
    }
    return s.telnet_ok;
}

// Moves what the virtual TNC has for the program into telnet_rx.
void take_from_telnet(int port) {
    fake::world& s = w();
    // Nothing new is fetched while earlier bytes are waiting. The port is opened only when the
    // buffer is empty.
    if (!s.telnet_rx.empty() || !telnet_ready(port)) return;
    uint8_t chunk[1024];
    ssize_t got = telnet_tnc_read(port, chunk, sizeof chunk);
    if (got > 0) s.telnet_rx.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(got));
}

}  // namespace
}  // namespace fake

// In telnet mode the answer depends on the open, so asking can be what opens the port.
int plat_serial_present(int port) {
    w().port = port;
    if (w().telnet) return fake::telnet_ready(port) ? 0xAA : 0;
    return w().present ? 0xAA : 0;
}

void plat_serial_send(int port, uint8_t ch) {
    w().port = port;
    // Recorded before the byte is passed on, so serial_sent() also holds bytes that a telnet port
    // which failed to open did not take.
    w().sent.push_back(static_cast<char>(ch));
    if (w().telnet) {
        if (fake::telnet_ready(port)) telnet_tnc_write(port, ch);
        return;
    }
    // Runs inside the send, at the present virtual time. A responder answers by queuing bytes, as
    // peer::answer_commands does with serial_at().
    if (w().responder) w().responder(ch, fake::now_ms());
}

// Returns 0 when nothing is due, which looks the same as a received zero byte; PLAT_RX_READY in
// the status tells the two apart.
uint8_t plat_serial_receive(int port) {
    w().port = port;
    if (w().telnet) {
        fake::take_from_telnet(port);
        std::string& rx = w().telnet_rx;
        if (rx.empty()) return 0;
        uint8_t ch = static_cast<uint8_t>(rx[0]);
        rx.erase(0, 1);
        return ch;
    }
    fake::refill_endless();
    auto& in = w().serial_in;
    if (in.empty() || in.begin()->first > w().now_us) return 0;
    uint8_t ch = in.begin()->second;
    // The time of arrival and not of reading: a byte that came at 1500 ms and is taken at 4000 ms
    // leaves 1500.
    w().last_input_ms = static_cast<int64_t>(in.begin()->first / 1000);
    in.erase(in.begin());
    return ch;
}

uint16_t plat_serial_status(int port) {
    w().port = port;
    fake::poll_made();
    uint16_t status = PLAT_TX_EMPTY;
    if (w().telnet) {
        fake::take_from_telnet(port);
        // A telnet port reports CTS in every case, so set_cts() has no effect on it.
        return static_cast<uint16_t>(status | PLAT_CTS | (w().telnet_rx.empty() ? 0 : PLAT_RX_READY));
    }
    fake::refill_endless();
    if (w().cts) status |= PLAT_CTS;
    auto& in = w().serial_in;
    if (!in.empty() && in.begin()->first <= w().now_us) status |= PLAT_RX_READY;
    return status;
}

int64_t plat_serial_last_input_ms(int port) {
    w().port = port;
    if (w().telnet) return telnet_tnc_last_input_ms(port);
    return w().last_input_ms;
}

plat_line_waits plat_serial_waits(int port) {
    w().port = port;
    if (w().telnet) return line_waits_for(PORT_TELNET, plat_tcp_round_trip_ms(w().tcp_handle));
    return w().line_waits;
}

// ---- TCP connections

int plat_tcp_connect(const char* host, const char* service, char* why, size_t why_size) {
    fake::world& s = w();
    plat_tcp_close(s.tcp_handle);
    // Cleared before the acceptor runs, so that a greeting or a close which the acceptor schedules
    // belongs to the new connection and is kept.
    s.tcp_in.clear();
    s.tcp_close_us = UINT64_MAX;
    s.tcp_handle = s.tcp_next_handle++;
    // Without an acceptor every connection is refused.
    if (!s.acceptor || !s.acceptor(host, service)) {
        s.tcp_handle = -1;
        std::snprintf(why, why_size, "%s:%s: Connection refused", host, service);
        return -1;
    }
    ++s.tcp_connects;
    return s.tcp_handle;
}

namespace fake {
namespace {
// At the close time itself the connection already counts as gone.
bool tcp_alive(int connection) {
    return connection >= 0 && connection == w().tcp_handle && w().now_us < w().tcp_close_us;
}
}  // namespace
}  // namespace fake

bool plat_tcp_send(int connection, const uint8_t* bytes, size_t len, int) {
    // Checked once for the whole call, so a close scheduled by the responder does not cut short
    // the bytes of this send.
    if (!fake::tcp_alive(connection)) return false;
    for (size_t i = 0; i < len; ++i) {
        w().tcp_sent.push_back(static_cast<char>(bytes[i]));
        if (w().tcp_responder) w().tcp_responder(bytes[i], fake::now_ms());
    }
    return true;
}

// A positive result is a byte count, PLAT_TCP_NOTHING means open but nothing due, and 0 means
// closed or not the present connection.
long plat_tcp_receive(int connection, uint8_t* into, size_t room) {
    fake::world& s = w();
    if (connection < 0 || connection != s.tcp_handle) return 0;
    long got = 0;
    auto& in = s.tcp_in;
    // Bytes due by the close time can still be read after it, later ones cannot. With a close at
    // 5000 ms and bytes at 4900 and 5100, a read at 6000 gets the first, and the next read gets 0.
    while (static_cast<size_t>(got) < room && !in.empty() && in.begin()->first <= s.now_us &&
           in.begin()->first <= s.tcp_close_us) {
        into[got++] = in.begin()->second;
        in.erase(in.begin());
    }
    if (got > 0) return got;
    return s.now_us >= s.tcp_close_us ? 0 : PLAT_TCP_NOTHING;
}

int plat_tcp_round_trip_ms(int) { return 0; }

void plat_tcp_close(int connection) {
    // A number from an earlier connection is ignored, so closing it late leaves the present one
    // alone.
    if (connection >= 0 && connection == w().tcp_handle) {
        w().tcp_handle = -1;
        w().tcp_in.clear();
    }
}

// ---- console

void plat_console_putc(uint8_t ch) { w().console.push_back(static_cast<char>(ch)); }
void plat_console_write(const char* text, size_t len) { w().console.append(text, len); }
void plat_error(const char* text) {
    w().errors += text;
    w().errors += '\n';
}

// ---- keyboard

int plat_key_waiting() {
    fake::poll_made();
    if (fake::stop_waiting()) return 0xFF;
    auto& keys = w().keys;
    return (!keys.empty() && keys.begin()->first <= w().now_us) ? 0xFF : 0;
}

uint8_t plat_read_key() {
    // A stop signal goes ahead of typed keys and is read as Escape (27).
    if (fake::stop_waiting()) {
        ++w().stops_given;
        return 27;
    }
    auto& keys = w().keys;
    // With no key to come the wait could never end, so it is reported as a hang at once.
    if (keys.empty()) throw fake::hang{"read_key with no key scripted"};
    // Blocking is modelled by moving the clock to the time of the key.
    if (keys.begin()->first > w().now_us) fake::tick(keys.begin()->first - w().now_us);
    uint8_t key = keys.begin()->second;
    keys.erase(keys.begin());
    return key;
}

// ---- break key

void plat_break_ignore() { w().break_ignored = true; }
void plat_break_default() {
    w().break_ignored = false;
    ++w().break_default_calls;
}

// ---- stop signals

void plat_catch_stop_signals() { w().stops_caught = true; }
bool plat_stop_requested() { return fake::stops_arrived() > 0; }

// ---- clock

int32_t plat_time_seconds() {
    fake::poll_made();
    return w().epoch + static_cast<int32_t>(w().now_us / 1000000);
}

int64_t plat_clock_ms() {
    fake::poll_made();
    return static_cast<int64_t>(w().now_us / 1000);
}

void plat_sleep_seconds(int seconds) {
    if (seconds > 0) fake::tick(static_cast<uint64_t>(seconds) * 1000000);
}

// Each iteration counts as 20 us, so 50 of them make a millisecond.
void plat_pause(int iterations) {
    if (iterations > 0) fake::tick(static_cast<uint64_t>(iterations) * 20);
}

void plat_idle_wait(int port) { plat_idle_wait_ms(port, static_cast<int>(fake::kIdleBoundUs / 1000)); }

// Moves the clock to the nearest event or to the bound, whichever is first. At 1000 ms with a
// bound of 500, the bound is cut to 100; a byte due at 1030 ends the wait there, and with no event
// it ends at 1100.
void plat_idle_wait_ms(int port, int bound_ms) {
    w().port = port;
    if (bound_ms <= 0) return;
    fake::refill_endless();
    uint64_t bound_us = std::min<uint64_t>(fake::kIdleBoundUs, static_cast<uint64_t>(bound_ms) * 1000);
    uint64_t until = w().now_us + bound_us;
    auto& in = w().serial_in;
    auto& keys = w().keys;
    if (!in.empty()) until = std::min(until, in.begin()->first);
    if (!w().tcp_in.empty()) until = std::min(until, w().tcp_in.begin()->first);
    // A close already past must not count, or every later wait would end at once and the clock
    // would stand still.
    if (w().tcp_handle >= 0 && w().tcp_close_us > w().now_us) until = std::min(until, w().tcp_close_us);
    // A key already there has been taken in, as the real idle wait does: it
    // wakes the wait no more.
    auto next_key = keys.upper_bound(w().now_us);
    if (next_key != keys.end()) until = std::min(until, next_key->first);
    for (uint64_t at : w().stops)
        if (at > w().now_us) until = std::min(until, at);
    // Input that is already due makes until no later than now, so the clock stays put. The poll
    // count then stays as it is too, and a loop that never takes the input runs into the spin
    // limit.
    if (until > w().now_us) fake::tick(until - w().now_us);
}

void plat_local_date_time(plat_date_time* out) {
    time_t now = plat_time_seconds();
    struct tm tm_now;
    // UTC, so the result does not depend on the time zone of the machine. The default epoch gives
    // year 101, month 3, day 5, 09:07.
    gmtime_r(&now, &tm_now);
    out->year_1900 = tm_now.tm_year;
    out->month = tm_now.tm_mon + 1;
    out->day = tm_now.tm_mday;
    out->hour = tm_now.tm_hour;
    out->minute = tm_now.tm_min;
}

// ---- process

void plat_exit(int status) { throw fake::exit_called{status}; }

// Reads what set_environment() stored. plat_getenv() has a separate map, filled by set_env(), and
// neither sees the other's values.
const char* plat_environment(const char* name) {
    auto found = w().environment.find(name);
    return found == w().environment.end() ? nullptr : found->second.c_str();
}

// ---- files

namespace fake {
namespace {
// Returns true in every case, so that it can stand in a failure condition and set the error text
// on the way.
bool no_such_file() {
    w().file_error = "No such file or directory";
    return true;
}
}  // namespace
}  // namespace fake

plat_file plat_open_read(const char* path) {
    // The fault check comes first, so the call counts even for a missing file, and an injected
    // failure keeps its own error text.
    if (fake::file_call(op::open_read, path) || (!fake::fs_exists(path) && fake::no_such_file())) return PLAT_NO_FILE;
    return fake::new_handle({path, 0, false, false, PLAT_BINARY, true});
}

plat_file plat_create(const char* path, plat_file_mode mode) {
    if (fake::file_call(op::create, path) || (path[0] == '\0' && fake::no_such_file())) return PLAT_NO_FILE;
    // Creates the entry or empties it. Coming after the checks, it leaves the old contents alone
    // when the create fails.
    w().files[path].clear();
    return fake::new_handle({path, 0, true, false, mode, true});
}

plat_file plat_append(const char* path, plat_file_mode mode) {
    if (fake::file_call(op::append, path) || (path[0] == '\0' && fake::no_such_file())) return PLAT_NO_FILE;
    long size = static_cast<long>(w().files[path].size());
    return fake::new_handle({path, size, true, true, mode, true});
}

// Returns the number of characters, newline included, 0 at the end of the file and -1 on failure.
// A long line is continued by the next call: with size 5, "abcdefg\n" comes as "abcd" and then
// "efg\n".
int plat_read_line(plat_file f, char* buf, int size) {
    fake::open_file* h = fake::handle(f);
    if (fake::file_call(op::read_line, fake::path_of(f)) || !h || size < 1) return -1;
    const std::string& data = w().files[h->path];
    int n = 0;
    while (n < size - 1 && h->pos < static_cast<long>(data.size())) {
        char c = data[h->pos++];
        buf[n++] = c;
        if (c == '\n') break;
    }
    buf[n] = '\0';
    return n;
}

long plat_read(plat_file f, void* buf, long n) {
    fake::open_file* h = fake::handle(f);
    if (fake::file_call(op::read, fake::path_of(f)) || !h || n < 0) return -1;
    const std::string& data = w().files[h->path];
    // After a seek beyond the end the difference is negative; it is raised to 0, so the read
    // returns no bytes and not an error.
    long left = std::max(0L, static_cast<long>(data.size()) - h->pos);
    long count = std::min(n, left);
    std::copy_n(data.data() + h->pos, count, static_cast<char*>(buf));
    h->pos += count;
    return count;
}

int plat_write(plat_file f, const void* data, long n) {
    fake::open_file* h = fake::handle(f);
    bool fails = fake::file_call(op::write, fake::path_of(f));
    if (!h || !h->writable || n < 0) return -1;
    std::string bytes(static_cast<const char*>(data), static_cast<size_t>(n));
    // An injected failure still writes the first half, as a disk that fills up might: of 10 bytes,
    // 5 are stored before -1 is returned.
    if (fails) bytes.resize(bytes.size() / 2);
    // Text mode stores a carriage return before each newline, so "a\nb" takes four bytes. Reading
    // does not turn it back.
    if (h->mode == PLAT_TEXT) {
        std::string text;
        for (char c : bytes) {
            if (c == '\n') text += '\r';
            text += c;
        }
        bytes = text;
    }
    std::string& file = w().files[h->path];
    if (h->append) h->pos = static_cast<long>(file.size());
    // A position beyond the end is filled up with zero bytes first.
    if (static_cast<long>(file.size()) < h->pos) file.resize(h->pos, '\0');
    // Overwrites what is there and extends the file with the rest: 5 bytes at position 8 of a
    // 10-byte file replace 2 and leave it 13 long.
    file.replace(h->pos, std::min(bytes.size(), file.size() - h->pos), bytes);
    h->pos += static_cast<long>(bytes.size());
    return fails ? -1 : 0;
}

int plat_close(plat_file f) {
    fake::open_file* h = fake::handle(f);
    bool fails = fake::file_call(op::close, fake::path_of(f));
    if (!h) return -1;
    // The handle is given up even when an injected fault makes the close report failure.
    h->open = false;
    return fails ? -1 : 0;
}

long plat_size(plat_file f) {
    fake::open_file* h = fake::handle(f);
    if (fake::file_call(op::size, fake::path_of(f)) || !h) return -1;
    return static_cast<long>(w().files[h->path].size());
}

long plat_tell(plat_file f) {
    fake::open_file* h = fake::handle(f);
    if (fake::file_call(op::tell, fake::path_of(f)) || !h) return -1;
    return h->pos;
}

int plat_seek(plat_file f, long pos) {
    fake::open_file* h = fake::handle(f);
    if (fake::file_call(op::seek, fake::path_of(f)) || !h || pos < 0) return -1;
    // Positions beyond the end are allowed; what they mean is settled at the next read or write.
    h->pos = pos;
    return 0;
}

int plat_remove(const char* path) {
    if (fake::file_call(op::remove, path) || !fake::fs_exists(path)) return -1;
    w().files.erase(path);
    return 0;
}

int plat_rename(const char* from, const char* to) {
    if (fake::file_call(op::rename, from) || !fake::fs_exists(from)) return -1;
    // Taking a copy before the erase keeps the data when both names are the same. An existing
    // target is replaced.
    std::string data = w().files[from];
    w().files.erase(from);
    w().files[to] = data;
    return 0;
}

int plat_rename_new(const char* from, const char* to) {
    // Differs from plat_rename() in refusing an existing target; both are hit by faults armed for
    // op::rename.
    if (fake::file_call(op::rename, from) || !fake::fs_exists(from) || fake::fs_exists(to)) return -1;
    w().files[to] = w().files[from];
    w().files.erase(from);
    return 0;
}

bool plat_file_missing(const char* path) { return !fake::fs_exists(path); }

const char* plat_file_error() { return w().file_error.c_str(); }

int plat_truncate(const char* path, long size) {
    if (fake::file_call(op::truncate, path) || !fake::fs_exists(path) || size < 0) return -1;
    // A size above the present one lengthens the file with zero bytes.
    w().files[path].resize(static_cast<size_t>(size), '\0');
    return 0;
}

// ---- mail delivery

int plat_make_dir(const char* path) {
    // Fails when a file has that name. A directory that exists already is no error, and a missing
    // parent is not checked.
    if (fake::file_call(op::make_dir, path) || path[0] == '\0' || fake::fs_exists(path)) return -1;
    w().dirs.insert(path);
    return 0;
}

int plat_sync(plat_file f) {
    fake::open_file* h = fake::handle(f);
    if (fake::file_call(op::sync, fake::path_of(f)) || !h) return -1;
    ++w().syncs;
    return 0;
}

int plat_sync_dir(const char* path) {
    // Shares op::sync and the counter with plat_sync(), so a fault without a path may hit either
    // one.
    if (fake::file_call(op::sync, path) || !fake::dir_exists(path)) return -1;
    ++w().syncs;
    return 0;
}

// Unique in the whole test process, as a real one is between runs (each
// run is another process).
bool plat_unique_name(char* buf, size_t size) {
    // Kept outside the world, so reset() does not start the numbers again.
    static unsigned long names_made = 0;
    int n = std::snprintf(buf, size, "%ld.M0P1Q%lu.fake", static_cast<long>(plat_time_seconds()), ++names_made);
    // snprintf() returns the length it needed, so a name cut short by the buffer is reported as a
    // failure.
    return n > 0 && static_cast<size_t>(n) < size;
}

bool plat_dir_has_name_with(const char* dir, const char* part) {
    // The slash keeps a directory such as "in" from matching files under "inbox".
    const std::string prefix = std::string(dir) + "/";
    for (const auto& [path, bytes] : w().files) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string name = path.substr(prefix.size());
        if (name.find('/') == std::string::npos && name.find(part) != std::string::npos) return true;
    }
    return false;
}

const char* plat_getenv(const char* name) {
    auto it = w().env.find(name);
    return it == w().env.end() ? nullptr : it->second.c_str();
}

plat_command_result plat_run_command(const char* command, const char* const* env, const char* input, size_t len,
                                     int timeout_seconds) {
    fake::command_call call{command, {}, std::string(input, len), timeout_seconds};
    // env is a list ended by a null pointer, and may itself be null.
    for (const char* const* e = env; e != nullptr && *e != nullptr; ++e) call.env.push_back(*e);
    // Recorded before the handler is looked for, so commands() also lists calls that were answered
    // with PLAT_NOT_RUN.
    w().commands.push_back(call);
    if (!w().command) return {PLAT_NOT_RUN, 0};
    return w().command(w().commands.back());
}
int plat_lock_file(const char* path) {
    auto listed = [path](const std::vector<std::string>& paths) {
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    };
    // 1 means that another holder has the lock, -1 that locking failed, 0 that it was taken. A
    // path on both lists counts as held elsewhere.
    if (listed(w().locks_elsewhere)) return 1;
    if (listed(w().locks_failing)) {
        plat_error((std::string("boxget: ") + path + ": Permission denied").c_str());
        return -1;
    }
    w().locks_taken.push_back(path);
    return 0;
}

// ---- outbox

int plat_list_dir(const char* dir, void (*each)(const char* name, void* context), void* context) {
    // The directory must have been made with plat_make_dir(); files stored under its path are not
    // enough.
    if (fake::file_call(op::read, dir) || !fake::dir_exists(dir)) return -1;
    const std::string prefix = std::string(dir) + "/";
    // The names are gathered before the first callback, so that each() may remove or rename
    // entries without disturbing the loops.
    std::vector<std::string> names;
    for (const auto& [path, bytes] : w().files) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        std::string name = path.substr(prefix.size());
        // Names that start with a dot and entries in deeper directories are left out.
        if (!name.empty() && name[0] != '.' && name.find('/') == std::string::npos) names.push_back(name);
    }
    for (const std::string& path : w().dirs) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        std::string name = path.substr(prefix.size());
        if (!name.empty() && name[0] != '.' && name.find('/') == std::string::npos) names.push_back(name);
    }
    for (const std::string& name : names) each(name.c_str(), context);
    return 0;
}

void plat_host_name(char* buf, size_t size) {
    if (size == 0) return;
    std::snprintf(buf, size, "%s", w().host_name.c_str());
}

int plat_lock_path(const char* path, int wait_seconds) { return plat_lock_wait(path, wait_seconds); }

int plat_lock_wait(const char* path, int wait_seconds) {
    auto listed = [path](const std::vector<std::string>& paths) {
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    };
    if (listed(w().locks_elsewhere)) {
        // A lock held elsewhere uses up the whole wait: with wait_seconds of 10 the clock moves on
        // by 10000 ms before -2 is returned.
        fake::advance_ms(static_cast<uint64_t>(wait_seconds) * 1000);
        return -2;
    }
    if (listed(w().locks_failing)) {
        plat_error((std::string("boxget: ") + path + ": Permission denied").c_str());
        return -1;
    }
    w().locks_taken.push_back(path);
    w().locks_held.push_back(path);
    // The handle is the index of the entry just added to locks_held.
    return static_cast<int>(w().locks_held.size()) - 1;
}

// Empties the entry and does not erase it, as an erase would shift the later ones and make their
// handles point to the wrong lock. Unknown handles, negative error results included, are ignored.
void plat_unlock(int handle) {
    if (handle >= 0 && static_cast<size_t>(handle) < w().locks_held.size())
        w().locks_held[static_cast<size_t>(handle)].clear();
}
