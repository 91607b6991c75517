// Helpers for the tests of the POSIX platform layer: capturing what goes
// to a descriptor, pseudo-terminal pairs, loopback sockets, reading with a
// bound, a port driven as the program drives it.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "ports/port_open.h"

namespace posix_test {

// What `body` writes to descriptor fd (1 or 2).
inline std::string capture_fd(int fd, const std::function<void()>& body) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return "<no pipe>";
    int saved = dup(fd);
    dup2(pipe_fds[1], fd);
    close(pipe_fds[1]);
    body();
    dup2(saved, fd);
    close(saved);
    std::string got;
    char chunk[256];
    fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    ssize_t n;
    while ((n = read(pipe_fds[0], chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<size_t>(n));
    close(pipe_fds[0]);
    return got;
}

// Reads what arrives on fd until `want` bytes came or wait_ms passed
// without a byte.
inline std::string read_some(int fd, size_t want, int wait_ms = 500) {
    std::string got;
    struct pollfd in = {fd, POLLIN, 0};
    while (got.size() < want && poll(&in, 1, wait_ms) > 0) {
        char chunk[256];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        got.append(chunk, static_cast<size_t>(n));
    }
    return got;
}

// Runs `body` in a child process that an alarm ends after two seconds: the
// child's exit status, or 128 + the signal that ended it (SIGALRM: it
// blocked).
inline int in_child(const std::function<int()>& body) {
    pid_t child = fork();
    if (child == 0) {
        alarm(2);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline void write_bytes(int fd, const std::string& bytes) {
    ssize_t unused = write(fd, bytes.data(), bytes.size());
    (void)unused;
}

// A pseudo-terminal pair; the test plays the TNC on the master side.
struct pty_pair {
    int master = -1;
    int slave = -1;
    std::string slave_path;
    pty_pair() {
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) slave_path = name;
    }
    ~pty_pair() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    void close_slave() {
        close(slave);
        slave = -1;
    }
};

// A TCP socket bound to a free loopback port; *number gets the port.
inline int loopback_socket(int* number) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *number = ntohs(address.sin_port);
    return fd;
}

// Bytes to a port through the serial driver, as the program sends them.
inline void send_to_port(int port, const std::string& text) {
    for (char c : text) plat_serial_send(port, static_cast<uint8_t>(c));
}

// What the port delivers until `want` has come (and the rest of that
// burst), or the bound passes; with `want` empty, all within the bound.
inline std::string receive_from_port(int port, const std::string& want, int bound_ms) {
    std::string got;
    long end = monotonic_ms() + bound_ms;
    while (monotonic_ms() < end) {
        if (plat_serial_status(port) & PLAT_RX_READY)
            got += static_cast<char>(plat_serial_receive(port));
        else if (!want.empty() && got.find(want) != std::string::npos)
            break;
        else
            plat_idle_wait(port);
    }
    return got;
}

inline void set_port_env(int port, const std::string& value) {
    setenv(("BOXGET_COM" + std::to_string(port + 1)).c_str(), value.c_str(), 1);
}

}  // namespace posix_test
