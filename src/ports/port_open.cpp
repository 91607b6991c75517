#include "ports/port_open.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/descriptors.h"

namespace {

constexpr int connect_bound_ms = 15000;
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
    standard_baud(baud, &speed);
    cfmakeraw(&settings);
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

int fail(int fd, std::string* why, const std::string& reason) {
    if (fd >= 0) close(fd);
    *why = reason;
    return -1;
}

// Waits for a non-blocking connect to finish; 0, or an errno value.
int finish_connect(int fd) {
    long deadline = monotonic_ms() + connect_bound_ms;
    struct pollfd writable = {fd, POLLOUT, 0};
    for (;;) {
        long left = deadline - monotonic_ms();
        if (left <= 0) return ETIMEDOUT;
        int ready = poll(&writable, 1, static_cast<int>(left));
        if (ready > 0) break;
        if (ready < 0 && errno != EINTR) return errno;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

int connect_to(const struct addrinfo* address, int* error) {
    int fd = socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    *error = 0;
    if (connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
        *error = errno == EINPROGRESS ? finish_connect(fd) : errno;
    }
    if (*error != 0) {
        close(fd);
        return -1;
    }
    int on = 1;
    // The line carries a dialogue, one character at a time.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

}  // namespace

long monotonic_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

int open_tty_line(const port_setting& setting, bool* is_pty, std::string* why) {
    guard_standard_fds();
    int fd = open(setting.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(-1, why, setting.device + ": " + std::strerror(errno));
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
    guard_standard_fds();
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* addresses = nullptr;
    std::string where = setting.host + ":" + setting.service;
    int status = getaddrinfo(setting.host.c_str(), setting.service.c_str(), &hints, &addresses);
    if (status != 0) return fail(-1, why, where + ": " + gai_strerror(status));
    int fd = -1;
    int error = 0;
    for (const struct addrinfo* address = addresses; address != nullptr && fd < 0; address = address->ai_next)
        fd = connect_to(address, &error);
    freeaddrinfo(addresses);
    if (fd < 0) return fail(-1, why, where + ": " + std::strerror(error));
    return fd;
}

bool send_within(int fd, const uint8_t* bytes, size_t len, int bound_ms) {
    while (len > 0) {
        ssize_t done = send(fd, bytes, len, MSG_NOSIGNAL);
        if (done > 0) {
            bytes += done;
            len -= static_cast<size_t>(done);
            continue;
        }
        if (done < 0 && errno == EINTR) continue;
        if (done == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        struct pollfd writable = {fd, POLLOUT, 0};
        if (poll(&writable, 1, bound_ms) <= 0) return false;
    }
    return true;
}
