// The fake platform for tests: it implements src/platform/platform.h with a
// virtual clock, a scripted serial peer, scripted keys, a captured console
// and in-memory files with fault injection.  Sleeps and idle waits advance
// the virtual clock at once, so whole runs take milliseconds.  The serial
// line may instead be a telnet: port: the program's own virtual TNC
// (src/ports/telnet_tnc.h) over a scripted TCP connection.
//
// Time is virtual milliseconds since fake::reset(); the calendar clock is
// epoch() + elapsed seconds, and local time is UTC.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fake {

// Thrown by plat_exit().
struct exit_called {
    int status;
};
// Thrown at a file call chosen with crash_call(): the process "ends" there.
struct crash {};
// Thrown when the program waits past the horizon or spins without the clock
// moving: a test that would hang fails instead.
struct hang {
    std::string what;
};

// Clears everything: clock at 0 (calendar 2001-03-05 09:07:00 UTC), serial
// line empty and present with CTS on, no keys, console empty, no files, no
// faults, break key at its default.
void reset();

// ---- clock
uint64_t now_ms();
void advance_ms(uint64_t ms);
void set_epoch(int32_t calendar_seconds);  // calendar time at virtual 0
int32_t epoch();
void set_horizon_ms(uint64_t ms);  // default 48 hours

// ---- serial line (one port; the port number is recorded)
// Bytes that arrive at the virtual time at_ms (at once when at_ms <= now).
void serial_at(uint64_t at_ms, const std::string& bytes);
void serial_now(const std::string& bytes);
// A peer that never stops sending: `pattern` over and over, one byte every
// interval_us from now on (0: as fast as the program takes them), among
// whatever else is scheduled; an empty pattern stops it.  Nothing piles up
// while the program sleeps.
void serial_endless(const std::string& pattern, uint64_t interval_us);
// Called with every byte the program sends, at the time it is sent.
void set_responder(std::function<void(uint8_t byte, uint64_t now_ms)> responder);
// Every byte the program has sent.
const std::string& serial_sent();
void clear_serial_sent();
// Bytes arrived or scheduled that the program has not taken yet.
size_t serial_unread();
size_t serial_due();  // of those, the ones that have arrived by now
void set_present(bool present);
void set_cts(bool cts);
// What plat_serial_waits says (at reset: a serial TNC's, 2 s settle).
void set_line_waits(const plat_line_waits& waits);
int last_port();

// ---- telnet port
// From now on the serial driver is the telnet: port HOST:SERVICE, as the
// real driver has it: the program's bytes go to the port's virtual TNC,
// whose connect is served by the TCP peer below, and its login comes from a
// ~/.netrc (HOME points at a directory of the test process's own) that
// holds `login` and `password` for HOST.
void use_telnet_port(const std::string& host, const std::string& service, const std::string& login,
                     const std::string& password);

// ---- TCP connections (plat_tcp_*; one open at a time)
// Decides on each plat_tcp_connect whether it is taken; without one every
// connect is refused.
using tcp_acceptor = std::function<bool(const std::string& host, const std::string& service)>;
void set_tcp_acceptor(tcp_acceptor acceptor);
// Bytes that arrive on the open connection at the virtual time at_ms.
void tcp_at(uint64_t at_ms, const std::string& bytes);
// The far end closes the connection at at_ms: what arrived up to then is
// still taken.
void tcp_close_at(uint64_t at_ms);
// Called with every byte the program sends on the connection.
void set_tcp_responder(std::function<void(uint8_t byte, uint64_t now_ms)> responder);
const std::string& tcp_sent();
int tcp_connects();  // plat_tcp_connect calls that were taken

// ---- keyboard
void key_at(uint64_t at_ms, uint8_t key);

// ---- stop signals
// A stop signal (SIGTERM) at the virtual time: once the program catches
// them it comes as one Escape key and plat_stop_requested() is true.
void stop_at(uint64_t at_ms);
bool stops_caught();

// ---- console
const std::string& console();
void clear_console();
const std::string& errors();  // lines written with plat_error, each + "\n"

// ---- environment (plat_environment)
void set_environment(const std::string& name, const std::string& value);

// ---- break key
bool break_ignored();
int break_default_calls();

// ---- files
void fs_put(const std::string& path, const std::string& data);
std::optional<std::string> fs_get(const std::string& path);
bool fs_exists(const std::string& path);
void fs_erase(const std::string& path);
std::vector<std::string> fs_paths();
int open_files();  // handles not yet closed

// clang-format off
enum class op { any, open_read, create, append, read_line, read, write, close, size, tell, seek, remove, rename, truncate,
                make_dir, sync };
// clang-format on
// The nth matching file call from now on fails (1 = the next one).  A failing
// write stores the first half of its bytes.  An empty path matches any path.
void fail_call(int nth, op which = op::any, const std::string& path = "");
// The nth matching file call throws fake::crash before doing anything.
void crash_call(int nth, op which = op::any, const std::string& path = "");
void clear_faults();
// Faults armed with fail_call() or crash_call() that no call has met yet.
int armed_faults();
int file_calls();  // file calls made since reset()

// ---- mail delivery
// Directories made with plat_make_dir (the in-memory files have none).
bool dir_exists(const std::string& path);
// What plat_getenv finds (nothing is set at reset()).
void set_env(const std::string& name, const std::string& value);
// One plat_run_command: the command text, the NAME=VALUE texts added, what
// came on its standard input, its time bound.
struct command_call {
    std::string command;
    std::vector<std::string> env;
    std::string input;
    int timeout_seconds;
};
// Decides how each command ends; without one every command is PLAT_NOT_RUN.
using command_handler = std::function<plat_command_result(const command_call&)>;
void set_command(command_handler handler);
const std::vector<command_call>& commands();  // every call since reset()
int syncs();                                  // successful plat_sync and plat_sync_dir calls
// ---- locks (plat_lock_file; no file is made)
void lock_held_elsewhere(const std::string& path);  // another process holds it
void lock_fails(const std::string& path);           // it cannot be made
const std::vector<std::string>& locks_taken();
// Whether a lock of plat_lock_wait or plat_lock_path is held (taken and not
// let go).
bool lock_held(const std::string& path);
// ---- outbox
void set_host_name(const std::string& name);  // plat_host_name; "fakehost" at reset()

}  // namespace fake
