// The platform layer: the services of the host system that the program needs,
// as plain functions.  The real program links the POSIX implementation in
// src/platform/posix/; the tests link the fake in tests/support/ (virtual
// clock, scripted serial peer, in-memory files).  No state of the program
// lives here; each implementation keeps its own.
//
//   serial driver   plat_serial_present/_send/_receive/_status,
//                   plat_serial_waits, plat_serial_last_input_ms
//   console         plat_console_putc, plat_console_write, plat_error
//   keyboard        plat_key_waiting, plat_read_key
//   break key       plat_break_ignore, plat_break_default
//   stop signals    plat_catch_stop_signals, plat_stop_requested
//   clock           plat_time_seconds, plat_clock_ms, plat_sleep_seconds,
//                   plat_pause, plat_idle_wait, plat_idle_wait_ms,
//                   plat_local_date_time
//   process         plat_exit, plat_environment
//   files           plat_open_read, plat_create, plat_append, plat_read_line,
//                   plat_read, plat_write, plat_close, plat_size, plat_tell,
//                   plat_seek, plat_remove, plat_rename, plat_rename_new,
//                   plat_truncate, plat_file_missing, plat_lock_file,
//                   plat_lock_path
//   mail delivery   plat_make_dir, plat_sync, plat_sync_dir,
//                   plat_unique_name, plat_dir_has_name_with, plat_getenv, plat_run_command
//   outbox          plat_list_dir, plat_host_name, plat_lock_wait, plat_unlock
//   TCP connections plat_tcp_connect, plat_tcp_send, plat_tcp_receive,
//                   plat_tcp_round_trip_ms, plat_tcp_close
#pragma once

#include <cstddef>
#include <cstdint>

// ---- serial driver -------------------------------------------------------
// The four functions of a resident serial driver, for port 0 (COM1) to 8.

// Presence check: 0xAA when the port is configured and could be opened.
// Otherwise any other value; the implementation may have written one line on
// standard error saying why (bad setting, port in use).
int plat_serial_present(int port);
// Send one character (called only when the status allows it).
void plat_serial_send(int port, uint8_t ch);
// Take the next received character (called only when one is waiting).
uint8_t plat_serial_receive(int port);
// Line status in the high byte, modem status in the low byte:
// 0x0100 character waiting, 0x2000 transmitter empty, 0x0010 clear to send.
uint16_t plat_serial_status(int port);

enum : uint16_t {
    PLAT_RX_READY = 0x0100,
    PLAT_TX_EMPTY = 0x2000,
    PLAT_CTS = 0x0010,
};

// How long the waits on a port's line must be: a setting of the driver, as
// the port itself is.  A radio link between the TNC and the BBS (a serial
// TNC, an AGW server's radio) needs the long waits of a 1200-baud channel;
// a TCP path to the BBS (tcp:, telnet:) only a few of its round trips.
struct plat_line_waits {
    // How long the line must stay silent after a line that looks like the
    // prompt before that line is taken for it.
    int settle_ms;
    // The TNC is the driver's own (telnet:, agw:): the answer to a TNC
    // command is waiting as soon as the command has been sent.
    bool tnc_answers_at_once;
    // Every wait as long as on a radio TNC, whatever the line (the user
    // asked for the fixed waits).
    bool fixed;
};
plat_line_waits plat_serial_waits(int port);
// When a character last came in on the port's line (plat_clock_ms), as
// early as the driver can tell it came; -1 when none has come yet.  A
// settle counts from there: text the driver held back (a telnet login's)
// may have been followed by silence for a while already.
int64_t plat_serial_last_input_ms(int port);

// ---- console -------------------------------------------------------------
// Standard output, unbuffered enough that the dialogue shows as it happens.
// Bytes are code page 932 (or the BBS's own); the implementation may
// convert them for a reader that shows UTF-8.
void plat_console_putc(uint8_t ch);
void plat_console_write(const char* text, size_t len);
// One line on standard error (the text without its line end).
void plat_error(const char* text);

// ---- keyboard ------------------------------------------------------------
// 0 when no key is waiting, 0xFF when one is.
int plat_key_waiting();
// The next key, waiting for one.  An extended key comes as 0, then its code.
uint8_t plat_read_key();

// ---- break key -----------------------------------------------------------
void plat_break_ignore();   // Ctrl-C and the quit key do nothing
void plat_break_default();  // they end the program again

// ---- stop signals ----------------------------------------------------------
// From this call on, a request from outside to end the program (a service
// being stopped, the terminal gone) does not end it: each one comes as one
// Escape key from plat_read_key, ahead of the keys typed, and
// plat_stop_requested says true from then on.
void plat_catch_stop_signals();
bool plat_stop_requested();

// ---- clock ---------------------------------------------------------------
// Calendar time in whole seconds.
int32_t plat_time_seconds();
// A clock for short spans, in milliseconds; it never goes back.
int64_t plat_clock_ms();
void plat_sleep_seconds(int seconds);
// A short pause between polls, standing for an empty counting loop of
// `iterations` (100 and 500 are used).
void plat_pause(int iterations);
// Called by a polling loop whose pass found nothing to do: blocks until a
// character arrives on `port`, a key is pressed, or a short bound (well under
// a second) passes.  Keeps a waiting program from spinning.
void plat_idle_wait(int port);
// The same, bounded by `bound_ms` (0 or less: returns at once).
void plat_idle_wait_ms(int port, int bound_ms);

struct plat_date_time {
    int year_1900;  // year minus 1900 (101 for 2001)
    int month;      // 1-12
    int day;        // 1-31
    int hour;       // 0-23
    int minute;     // 0-59
};
void plat_local_date_time(plat_date_time* out);

// ---- process -------------------------------------------------------------
// Ends the program with the status (restoring the terminal first).
[[noreturn]] void plat_exit(int status);
// The value of an environment variable, or nullptr when it is not set.
const char* plat_environment(const char* name);

// ---- files ---------------------------------------------------------------
// Paths are host paths as the configuration gives them.  Byte-exact files
// store bytes as they are; in text mode every line feed written is stored as
// carriage return and line feed.  Reads are always byte-exact.
typedef int plat_file;
constexpr plat_file PLAT_NO_FILE = -1;
enum plat_file_mode { PLAT_BINARY = 0, PLAT_TEXT = 1 };

// Only a regular file is opened for reading.
plat_file plat_open_read(const char* path);
// A new empty file: a file or a link at the path is removed first, never
// opened, so a link there is not followed and no other file is reused;
// anything else there (a FIFO, a device, a directory) makes it fail.
plat_file plat_create(const char* path, plat_file_mode mode);
// Creates the file when missing; a regular file (or a device).
plat_file plat_append(const char* path, plat_file_mode mode);
// Reads bytes up to and including the next line feed, at most size - 1 of
// them, and ends buf with a NUL.  Returns the number of bytes read, 0 at the
// end of the file, -1 on an error.
int plat_read_line(plat_file f, char* buf, int size);
// Reads up to n bytes; returns the number read (0 at the end), -1 on error.
long plat_read(plat_file f, void* buf, long n);
// Writes n bytes; 0 when all were written, -1 on an error.
int plat_write(plat_file f, const void* data, long n);
// Closes the file, flushing what was written; 0 or -1 on an error.
int plat_close(plat_file f);
long plat_size(plat_file f);                        // -1 on error
long plat_tell(plat_file f);                        // -1 on error
int plat_seek(plat_file f, long pos);               // 0 or -1
int plat_remove(const char* path);                  // 0 or -1
int plat_rename(const char* from, const char* to);  // replaces `to`; 0 or -1
// Like plat_rename, but fails (-1) when `to` is there already.
int plat_rename_new(const char* from, const char* to);
int plat_truncate(const char* path, long size);  // 0 or -1
// True only when the system says that no file is there; false when one is,
// or when it cannot tell (a file that is there but cannot be opened, or a
// link whose target is missing, is not a missing file).
bool plat_file_missing(const char* path);
// Why the file call that has just failed failed, in English (the system's
// text for it, "not a regular file" for a FIFO or device refused).  Valid
// right after the failing call, before any other file call.
const char* plat_file_error();
// Takes an exclusive lock on the file at the path (made empty when it is
// missing; a link there is not followed) and holds it until the program
// ends.  0 when taken; 1 when another process holds it; -1 when the file
// cannot be made or locked, after a line on standard error saying why.
int plat_lock_file(const char* path);
// An exclusive lock on the file or directory that is at the path (nothing is
// made; a link is followed, as an append follows it), waiting up to
// `wait_seconds` for another process to let it go, and held until
// plat_unlock: a handle (0 or more); -2 when another process still holds it;
// -1 when there is nothing to lock or it cannot be locked, after a line on
// standard error saying why.
int plat_lock_path(const char* path, int wait_seconds);

// ---- mail delivery -------------------------------------------------------
// A directory at `path`, made with mode 0700 when missing; 0, or -1 when it
// cannot be made or something other than a directory is there.
int plat_make_dir(const char* path);
// What was written to the open file is on the disk; 0 or -1.
int plat_sync(plat_file f);
// The names in a directory (after a rename into it) are on the disk; 0 or -1.
int plat_sync_dir(const char* path);
// A file name that no other delivery uses, on this host or another:
// "SECONDS.MMICROSPPIDQCOUNT.HOST"; false when it does not fit.
bool plat_unique_name(char* buf, size_t size);
// Whether a name in the directory holds `part`; false also when the
// directory cannot be read.
bool plat_dir_has_name_with(const char* dir, const char* part);
// The value of an environment variable of the user, nullptr when not set.
const char* plat_getenv(const char* name);

enum plat_command_end { PLAT_EXITED, PLAT_SIGNALLED, PLAT_TIMED_OUT, PLAT_STOPPED, PLAT_NOT_RUN };
struct plat_command_result {
    plat_command_end how;
    int value;  // the exit status, or the signal's number
};
// Runs `command` with /bin/sh -c, `input` on its standard input, the
// environment of the program with the NAME=VALUE texts of `env` (ended by
// nullptr) added, and its output on standard error; it starts with every
// signal at its default action and none blocked.  A command still running
// after `timeout_seconds` (PLAT_TIMED_OUT), or when a stop signal comes
// (PLAT_STOPPED), is stopped: TERM to its process group, KILL to the group
// after a grace time.  After a stop signal no command is started.
plat_command_result plat_run_command(const char* command, const char* const* env, const char* input, size_t len,
                                     int timeout_seconds);

// ---- outbox ----------------------------------------------------------------
// Calls `each` with every name in the directory except those that begin
// with '.'; 0, or -1 when the directory cannot be read.
int plat_list_dir(const char* dir, void (*each)(const char* name, void* context), void* context);
// This host's name in at most size - 1 bytes; "localhost" when unknown.
void plat_host_name(char* buf, size_t size);
// An exclusive lock on the file at the path (made empty when missing; a link
// there is not followed), waiting up to `wait_seconds` for another process
// to let it go, and held until plat_unlock: a handle (0 or more); -2 when
// another process still holds it; -1 when the file cannot be made or
// locked, after a line on standard error saying why.
int plat_lock_wait(const char* path, int wait_seconds);
void plat_unlock(int handle);

// ---- TCP connections -------------------------------------------------------
// The connections of the ports that reach a BBS or a TNC over the network
// (the telnet: port's virtual TNC).  A connection is a handle, 0 or more; on
// POSIX it is the socket's descriptor, which the serial driver's idle wait
// watches.  Every connection is non-blocking.

// A TCP connection to host:service, made within a bound of some seconds:
// its handle, or -1 with the reason (naming host:service) in `why`.
int plat_tcp_connect(const char* host, const char* service, char* why, size_t why_size);
// All bytes to the connection, waiting up to bound_ms for room; false when
// the connection is gone or took no byte for that long.
bool plat_tcp_send(int connection, const uint8_t* bytes, size_t len, int bound_ms);
// What has come, up to `room` bytes: their number; PLAT_TCP_NOTHING when
// nothing is waiting yet; 0 when the far end closed the connection or it
// failed.
constexpr long PLAT_TCP_NOTHING = -1;
long plat_tcp_receive(int connection, uint8_t* into, size_t room);
// The connection's smoothed round trip in milliseconds, 0 when not known.
int plat_tcp_round_trip_ms(int connection);
void plat_tcp_close(int connection);
