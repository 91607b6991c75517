/*
 * Opens the line of a port and returns its descriptor, or -1 with a reason. A serial device is
 * opened, locked, set to raw mode and then tested for being a pseudo-terminal, and a failure after
 * the open closes it, which also gives up the lock. TCP connections and bounded sends are handed
 * to the platform layer.
 */
#include "ports/port_open.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/descriptors.h"

namespace {

// Linux device numbers of pseudo-terminal slaves: Unix98 ptys (/dev/pts/N)
// use majors 136-143, the old BSD ptys (/dev/ttyp0) major 3.
constexpr unsigned unix98_pty_first_major = 136;
constexpr unsigned unix98_pty_last_major = 143;
constexpr unsigned bsd_pty_major = 3;

bool is_pseudo_terminal(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
    unsigned dev_major = major(info.st_rdev);
    return (dev_major >= unix98_pty_first_major && dev_major <= unix98_pty_last_major) || dev_major == bsd_pty_major;
}

bool set_raw_line(int fd, int baud, std::string* why) {
    struct termios settings;
    speed_t speed;
    if (tcgetattr(fd, &settings) != 0) {
        *why = "not a serial device";
        return false;
    }
    // The rate must be in the baud table, as parse_port_setting ensures, because speed is set only
    // for a known rate.
    standard_baud(baud, &speed);
    cfmakeraw(&settings);
    // CSIZE is a mask of several bits and must be cleared before CS8 goes in. CLOCAL makes the
    // line ignore carrier, so a cable without it still works.
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With O_NONBLOCK this makes an empty read fail with EAGAIN, so that a
    // read of 0 bytes means the line was hung up.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        *why = std::string("cannot set the line: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// The caller builds the reason before this runs, so close cannot disturb the errno it reports.
int fail(int fd, std::string* why, const std::string& reason) {
    if (fd >= 0) close(fd);
    *why = reason;
    return -1;
}

}  // namespace

long monotonic_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

int open_tty_line(const port_setting& setting, bool* is_pty, std::string* why) {
    guard_standard_fds();
    // O_NONBLOCK keeps the open from waiting for carrier, and O_NOCTTY keeps the device from
    // becoming the controlling terminal.
    int fd = open(setting.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(-1, why, setting.device + ": " + std::strerror(errno));
    // The lock is taken before the line is set, so a device that another locking program uses
    // keeps its settings.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return fail(fd, why, setting.device + " is in use by another program");
        return fail(fd, why, setting.device + ": cannot lock: " + std::strerror(errno));
    }
    std::string line_why;
    if (!set_raw_line(fd, setting.baud, &line_why)) return fail(fd, why, setting.device + ": " + line_why);
    *is_pty = is_pseudo_terminal(fd);
    return fd;
}

int open_tcp_line(const port_setting& setting, std::string* why) {
    char reason[512];
    int fd = plat_tcp_connect(setting.host.c_str(), setting.service.c_str(), reason, sizeof reason);
    if (fd < 0) *why = reason;
    return fd;
}

bool send_within(int fd, const uint8_t* bytes, size_t len, int bound_ms) {
    return plat_tcp_send(fd, bytes, len, bound_ms);
}
