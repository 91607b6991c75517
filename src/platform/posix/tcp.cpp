// TCP connections: made within a bound, non-blocking, without Nagle's
// delay (the line carries a dialogue, one character at a time).  A handle
// is the socket's descriptor.  No state.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/descriptors.h"

namespace {

// Counted afresh for each address a host name gives, and without the name lookup: a host with two
// silent addresses can hold the caller for 30 s.
constexpr int connect_bound_ms = 15000;

// Monotonic, so setting the time of day during a wait neither stretches nor cuts it.
long now_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// Waits for a non-blocking connect to finish; 0, or an errno value.
int finish_connect(int fd) {
    long deadline = now_ms() + connect_bound_ms;
    struct pollfd writable = {fd, POLLOUT, 0};
    for (;;) {
        // Worked out again on each pass, so a poll cut short by a signal goes on with the time
        // that is left, not with a new 15 s.
        long left = deadline - now_ms();
        if (left <= 0) return ETIMEDOUT;
        int ready = poll(&writable, 1, static_cast<int>(left));
        if (ready > 0) break;
        if (ready < 0 && errno != EINTR) return errno;
    }
    // Writable means only that the attempt is over, failed or not; SO_ERROR holds its outcome, 0
    // for a connection made.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

// Gives a connected descriptor the caller must close, or -1 with *error set and no socket left
// open.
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
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

int refuse(char* why, size_t why_size, const std::string& where, const char* reason) {
    std::snprintf(why, why_size, "%s: %s", where.c_str(), reason);
    return -1;
}

}  // namespace

int plat_tcp_connect(const char* host, const char* service, char* why, size_t why_size) {
    // Has to come ahead of socket(), which takes the lowest free descriptor number.
    guard_standard_fds();
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* addresses = nullptr;
    std::string where = std::string(host) + ":" + service;
    int status = getaddrinfo(host, service, &hints, &addresses);
    if (status != 0) return refuse(why, why_size, where, gai_strerror(status));
    int fd = -1;
    int error = 0;
    // Addresses are tried in the resolver's order up to the first that connects; when none does,
    // the message gives the last one's error.
    for (const struct addrinfo* address = addresses; address != nullptr && fd < 0; address = address->ai_next)
        fd = connect_to(address, &error);
    freeaddrinfo(addresses);
    if (fd < 0) return refuse(why, why_size, where, std::strerror(error));
    return fd;
}

// bound_ms limits each wait for buffer space, not the whole call, so a slow peer that keeps taking
// bytes can hold it longer. After false, part of the bytes may already be sent.
bool plat_tcp_send(int connection, const uint8_t* bytes, size_t len, int bound_ms) {
    while (len > 0) {
        // Without MSG_NOSIGNAL, sending on a connection the peer has closed could raise SIGPIPE,
        // which ends the program by default.
        ssize_t done = send(connection, bytes, len, MSG_NOSIGNAL);
        if (done > 0) {
            bytes += done;
            len -= static_cast<size_t>(done);
            continue;
        }
        if (done < 0 && errno == EINTR) continue;
        if (done == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        struct pollfd writable = {connection, POLLOUT, 0};
        if (poll(&writable, 1, bound_ms) <= 0) return false;
    }
    return true;
}

// 0 stands for the peer's close and for a hard error alike; room must be above 0, as recv with no
// room gives 0 too.
long plat_tcp_receive(int connection, uint8_t* into, size_t room) {
    ssize_t got = recv(connection, into, room, 0);
    if (got >= 0) return got;
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? PLAT_TCP_NOTHING : 0;
}

int plat_tcp_round_trip_ms(int connection) {
    if (connection < 0) return 0;
    struct tcp_info info;
    socklen_t len = sizeof info;
    std::memset(&info, 0, sizeof info);
    if (getsockopt(connection, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
    // 1 to 1000 give 1, 1001 gives 2.
    return static_cast<int>((info.tcpi_rtt + 999) / 1000);  // microseconds, rounded up
}

void plat_tcp_close(int connection) {
    if (connection >= 0) close(connection);
}
