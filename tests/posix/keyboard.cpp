// The keyboard on standard input: a pseudo-terminal put on descriptor 0
// plays the user's terminal; pipes and /dev/null play scripts and cron.
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>

#include "platform/platform.h"
#include "platform/posix/keyboard.h"
#include "posix_support.h"

using namespace posix_test;

namespace {

// Passed to plat_idle_wait as the port to wait on; no test here opens a port, so these waits have
// only the keyboard to attend to.
constexpr int unopened_port = 8;

// Runs body with fd as standard input, the keyboard looked at anew.
void with_stdin(int fd, const std::function<void()>& body) {
    // Descriptor 0 is kept as a duplicate because dup2 closes what was there. The second
    // keyboard_forget runs while fd is still on 0: the terminal test expects ICANON and ECHO back
    // on the pty once this returns, so the restore has to come before the old input is put back.
    int saved = dup(0);
    dup2(fd, 0);
    keyboard_forget();
    body();
    keyboard_forget();
    dup2(saved, 0);
    close(saved);
}

// The keys that come, up to `want` of them, within a few idle waits.
std::string keys_within(size_t want) {
    std::string keys;
    // Each pass either reads one byte or idles once, so want + 2 passes leave two idle waits when
    // all the bytes come. With want = 1 and no input it idles three times and returns "". An
    // extended key counts as two, since its 0 and its code are read separately.
    for (size_t pass = 0; pass < want + 2 && keys.size() < want; ++pass) {
        if (plat_key_waiting())
            keys += static_cast<char>(plat_read_key());
        else
            plat_idle_wait(unopened_port);
    }
    return keys;
}

tcflag_t local_flags(int fd) {
    struct termios settings;
    tcgetattr(fd, &settings);
    return settings.c_lflag;
}

// One input and the bytes plat_read_key must hand out for it. An extended key is a 0 followed by a
// code, so `keys` is built with an explicit length; a plain literal would end at the 0.
struct key_case {
    const char* name;
    std::string first;
    std::string later;  // written 10 ms after `first`
    std::string keys;
};

// The last row splits its literal before "b" because \x48b would be read as one hex escape. The
// unknown sequence must give 0 0, so that none of its characters turn up as typed keys.
const key_case key_cases[] = {
    {"lone Escape", "\x1b", "", "\x1b"},
    {"cursor up", "\x1b[A", "", std::string("\0\x48", 2)},
    {"sequence split in two writes", "\x1b", "[B", std::string("\0\x50", 2)},
    {"SS3 F1", "\x1bOP", "", std::string("\0\x3b", 2)},
    {"F5 with number", "\x1b[15~", "", std::string("\0\x3f", 2)},
    {"delete", "\x1b[3~", "", std::string("\0\x53", 2)},
    {"ctrl-right with parameters", "\x1b[1;5C", "", std::string("\0\x4d", 2)},
    {"Linux console F2", "\x1b[[B", "", std::string("\0\x3c", 2)},
    {"unknown sequence still one key", "\x1b[99z", "", std::string("\0\0", 2)},
    {"Escape then a letter", "\x1bx", "", "\x1bx"},
    {"two Escapes", "\x1b\x1b", "", "\x1b\x1b"},
    {"keys around a sequence", "a\x1b[Ab", "",
     std::string("a\0\x48"
                 "b",
                 4)},
};

TEST(Keyboard, TerminalGivesEscapeAloneAndSequencesAsOneExtendedKey) {
    pty_pair terminal;
    with_stdin(terminal.slave, [&] {
        EXPECT_EQ(plat_key_waiting(), 0);  // puts the terminal in key mode
        tcflag_t flags = local_flags(terminal.slave);
        EXPECT_EQ(flags & (ICANON | ECHO), 0u);
        // ISIG has to stay on, or Ctrl-C would arrive as a key and no longer raise SIGINT.
        EXPECT_NE(flags & ISIG, 0u);
        for (const key_case& c : key_cases) {
            SCOPED_TRACE(c.name);
            write_bytes(terminal.master, c.first);
            if (!c.later.empty()) {
                usleep(10000);
                write_bytes(terminal.master, c.later);
            }
            EXPECT_EQ(keys_within(c.keys.size()), c.keys);
            // All rows share one pty, so a byte left over here would spoil the next row; a
            // sequence that gave more than its two bytes is caught at this point.
            EXPECT_EQ(plat_key_waiting(), 0);
        }
        EXPECT_EQ(read_some(terminal.master, 1, 20), "");  // nothing echoed
    });
    EXPECT_NE(local_flags(terminal.slave) & ICANON, 0u);
    EXPECT_NE(local_flags(terminal.slave) & ECHO, 0u);
}

enum way_out { BY_PLAT_EXIT, BY_EXIT, BY_SIGTERM, BY_BREAK_DEFAULT, BY_SIGHUP };

// In a child with the pty as its terminal: key mode, then the way out.
void child_leaves(int slave, way_out how) {
    dup2(slave, 0);
    plat_key_waiting();
    // 99 says key mode was never entered and 98, below, that no way out ended the process. Both
    // differ from the expected 7 and 6, and _exit skips the atexit handlers, so neither failure
    // passes for a normal exit.
    if (local_flags(0) & ICANON) _exit(99);
    switch (how) {
    // This case and the next have no break: they rely on plat_exit and std::exit not returning.
    case BY_PLAT_EXIT: plat_exit(7);
    case BY_EXIT: std::exit(6);
    case BY_SIGTERM: raise(SIGTERM); break;
    case BY_BREAK_DEFAULT:
        // The first SIGINT must leave the process alive and the second must kill it. Were the
        // first one not ignored, the child would still die by SIGINT, so the parent's check shows
        // only that the default is back.
        plat_break_ignore();
        raise(SIGINT);  // ignored
        plat_break_default();
        raise(SIGINT);
        break;
    case BY_SIGHUP: raise(SIGHUP); break;
    }
    _exit(98);
}

TEST(Keyboard, TerminalIsRestoredOnEveryWayOut) {
    const struct {
        way_out how;
        int signal;  // 0: exits with status
        int status;
    } ways[] = {{BY_PLAT_EXIT, 0, 7},
                {BY_EXIT, 0, 6},
                {BY_SIGTERM, SIGTERM, 0},
                {BY_BREAK_DEFAULT, SIGINT, 0},
                {BY_SIGHUP, SIGHUP, 0}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        // A new pty for each way out, so settings restored by one child cannot hide a failure in
        // the next. The parent keeps the slave open and can read its flags after the child is
        // gone.
        pty_pair terminal;
        pid_t child = fork();
        if (child == 0) child_leaves(terminal.slave, way.how);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (way.signal != 0) {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), way.signal);
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), way.status);
        }
        tcflag_t flags = local_flags(terminal.slave);
        EXPECT_EQ(flags & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    }
}

TEST(Keyboard, PipeBytesAreKeysVerbatimAndItsEndGivesNoKey) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // The length 6 is given because the data holds a 0 byte. On a pipe the ESC [ A stays three
    // separate keys, where the terminal test gets 0 0x48 for it.
    write_bytes(pipe_fds[1], std::string("a\x1b[A\0\xff", 6));
    with_stdin(pipe_fds[0], [&] {
        EXPECT_EQ(keys_within(6), std::string("a\x1b[A\0\xff", 6));
        // The pipe is empty but its write end is still open: no key now, yet the ESC written next
        // must still come. Only the close further down makes the end final.
        EXPECT_EQ(plat_key_waiting(), 0);
        write_bytes(pipe_fds[1], "\x1b");
        EXPECT_EQ(keys_within(1), "\x1b");
        close(pipe_fds[1]);
        EXPECT_EQ(keys_within(1), "");
        EXPECT_EQ(plat_read_key(), 0);  // nothing can come: no wait
    });
    close(pipe_fds[0]);
}

TEST(Keyboard, DevNullAndClosedStdinNeverGiveAKey) {
    int null_fd = open("/dev/null", O_RDONLY);
    with_stdin(null_fd, [] {
        EXPECT_EQ(keys_within(1), "");
        EXPECT_EQ(plat_read_key(), 0);
    });
    close(null_fd);

    // with_stdin needs a descriptor to put in place, so the closed case is set up by hand. The
    // keyboard is told to forget after the close and again after the restore, so that nothing
    // learned about one input is applied to the other.
    int saved = dup(0);
    close(0);
    keyboard_forget();
    EXPECT_EQ(keys_within(1), "");
    dup2(saved, 0);
    close(saved);
    keyboard_forget();
}

}  // namespace
