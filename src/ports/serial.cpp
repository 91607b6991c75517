#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/keyboard.h"
#include "ports/agw_tnc.h"
#include "ports/line_waits.h"
#include "ports/port_open.h"
#include "ports/port_table.h"
#include "ports/serial_port.h"
#include "ports/telnet_tnc.h"

namespace {

constexpr int port_count = 9;
constexpr size_t rx_capacity = 4096;
constexpr int idle_bound_ms = 200;  // longest idle wait
constexpr int login_poll_ms = 20;   // while a telnet login waits for quiet
// How long one send waits for a line whose buffers are full.
constexpr int send_bound_ms = 10000;

struct serial_port {
    bool open_tried = false;
    bool is_open = false;
    int fd = -1;  // PORT_TTY, PORT_TCP (a telnet or AGW port's TNC keeps its own)
    port_setting setting;
    bool is_pty = false;
    bool input_ended = false;   // hung up, or the peer closed its side
    bool output_ended = false;  // the peer no longer takes bytes
    bool send_stuck_reported = false;
    unsigned char rx[rx_capacity];
    size_t rx_start = 0;
    size_t rx_end = 0;
    long last_input_ms = -1;  // bytes last came into rx then
};

serial_port ports[port_count];

serial_port* port_at(int port) { return (port >= 0 && port < port_count) ? &ports[port] : nullptr; }

int number_of(const serial_port* p) { return static_cast<int>(p - ports); }

bool open_line(serial_port* p, std::string* why) {
    switch (p->setting.kind) {
    case PORT_TTY: p->fd = open_tty_line(p->setting, &p->is_pty, why); break;
    case PORT_TCP: p->fd = open_tcp_line(p->setting, why); break;
    case PORT_TELNET: return telnet_tnc_open(number_of(p), p->setting, why);
    case PORT_AGW: return agw_tnc_open(number_of(p), p->setting, why);
    }
    return p->fd >= 0;
}

// The port, opened on its first use; nullptr when it cannot be.
serial_port* opened(int port) {
    serial_port* p = port_at(port);
    if (p == nullptr) return nullptr;
    if (!p->open_tried) {
        p->open_tried = true;
        std::string error_line;
        if (!port_setting_from_env(port, &p->setting, &error_line)) {
            plat_error(error_line.c_str());
            return nullptr;
        }
        std::string why;
        p->is_open = open_line(p, &why);
        if (!p->is_open) {
            error_line = "boxget: COM" + std::to_string(port + 1) + ": " + why;
            plat_error(error_line.c_str());
        }
    }
    return p->is_open ? p : nullptr;
}

size_t rx_waiting(const serial_port* p) { return p->rx_end - p->rx_start; }

ssize_t read_line_bytes(serial_port* p, unsigned char* into, size_t room) {
    switch (p->setting.kind) {
    case PORT_TTY: return read(p->fd, into, room);
    case PORT_TCP: return recv(p->fd, into, room, 0);
    case PORT_TELNET: return telnet_tnc_read(number_of(p), into, room);
    case PORT_AGW: return agw_tnc_read(number_of(p), into, room);
    }
    return -1;
}

ssize_t write_line_byte(serial_port* p, unsigned char ch) {
    switch (p->setting.kind) {
    case PORT_TTY: return write(p->fd, &ch, 1);
    case PORT_TCP: return send(p->fd, &ch, 1, MSG_NOSIGNAL);
    case PORT_TELNET: telnet_tnc_write(number_of(p), ch); return 1;
    case PORT_AGW: agw_tnc_write(number_of(p), ch); return 1;
    }
    return -1;
}

int line_wait_fd(const serial_port* p) {
    switch (p->setting.kind) {
    case PORT_TTY:
    case PORT_TCP: return p->fd;
    case PORT_TELNET: return telnet_tnc_wait_fd(number_of(p));
    case PORT_AGW: return agw_tnc_wait_fd(number_of(p));
    }
    return -1;
}

void take_input(serial_port* p) {
    if (p->input_ended) return;
    if (p->rx_start == p->rx_end) p->rx_start = p->rx_end = 0;
    if (p->rx_end == rx_capacity && p->rx_start > 0) {
        std::memmove(p->rx, p->rx + p->rx_start, rx_waiting(p));
        p->rx_end -= p->rx_start;
        p->rx_start = 0;
    }
    if (p->rx_end == rx_capacity) return;
    ssize_t got = read_line_bytes(p, p->rx + p->rx_end, rx_capacity - p->rx_end);
    if (got > 0) {
        p->rx_end += static_cast<size_t>(got);
        p->last_input_ms = monotonic_ms();
    }
    // 0 bytes: the peer closed or the line hung up (an empty line gives
    // EAGAIN); EIO: the other side of a pty went away.
    else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        p->input_ended = true;
}

bool transmitter_empty(const serial_port* p) {
    if (p->setting.kind != PORT_TTY || p->is_pty) return true;
    int queued = 0;
    return ioctl(p->fd, TIOCOUTQ, &queued) != 0 || queued == 0;
}

bool clear_to_send(const serial_port* p) {
    if (p->setting.kind != PORT_TTY || p->is_pty || p->setting.nocts) return true;
    int lines = 0;
    if (ioctl(p->fd, TIOCMGET, &lines) != 0) return true;  // no modem lines
    return (lines & TIOCM_CTS) != 0;
}

bool wait_writable(const serial_port* p) {
    struct pollfd writable = {p->fd, POLLOUT, 0};
    return poll(&writable, 1, send_bound_ms) > 0;
}

void report_send_stuck(serial_port* p, int port) {
    if (p->send_stuck_reported) return;
    p->send_stuck_reported = true;
    std::string line = "boxget: COM" + std::to_string(port + 1) + ": the line takes no more bytes; bytes dropped";
    plat_error(line.c_str());
}

}  // namespace

int plat_serial_present(int port) { return opened(port) != nullptr ? 0xAA : 0; }

void plat_serial_send(int port, uint8_t ch) {
    serial_port* p = opened(port);
    if (p == nullptr || p->output_ended) return;
    for (;;) {
        if (write_line_byte(p, ch) == 1) return;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            p->output_ended = true;  // peer gone: later sends are dropped quietly
            return;
        }
        if (!wait_writable(p)) {
            report_send_stuck(p, port);
            return;
        }
    }
}

uint8_t plat_serial_receive(int port) {
    serial_port* p = opened(port);
    if (p == nullptr) return 0;
    if (rx_waiting(p) == 0) take_input(p);
    if (rx_waiting(p) == 0) return 0;
    return p->rx[p->rx_start++];
}

uint16_t plat_serial_status(int port) {
    serial_port* p = opened(port);
    if (p == nullptr) return 0;
    if (rx_waiting(p) == 0) take_input(p);
    uint16_t status = 0;
    if (rx_waiting(p) > 0) status |= PLAT_RX_READY;
    if (transmitter_empty(p)) status |= PLAT_TX_EMPTY;
    if (clear_to_send(p)) status |= PLAT_CTS;
    return status;
}

int serial_wait_fd(int port) {
    serial_port* p = port_at(port);
    if (p == nullptr || !p->is_open || p->input_ended || rx_waiting(p) == rx_capacity) return -1;
    return line_wait_fd(p);
}

void serial_take_input(int port) {
    serial_port* p = port_at(port);
    if (p != nullptr && p->is_open) take_input(p);
}

void serial_close_all() {
    telnet_tnc_close_all();
    agw_tnc_close_all();
    for (serial_port& p : ports) {
        if (p.fd >= 0) close(p.fd);
        p = serial_port();
    }
}

plat_line_waits plat_serial_waits(int port) {
    serial_port* p = opened(port);
    if (p == nullptr) return line_waits_for(PORT_TTY, 0);
    int path_fd = p->setting.kind == PORT_TCP ? p->fd : p->setting.kind == PORT_TELNET ? line_wait_fd(p) : -1;
    return line_waits_for(p->setting.kind, round_trip_ms(path_fd));
}

int64_t plat_serial_last_input_ms(int port) {
    serial_port* p = port_at(port);
    if (p == nullptr || !p->is_open) return -1;
    // A telnet port knows when the BBS sent; its login may have held the text back.
    if (p->setting.kind == PORT_TELNET) return telnet_tnc_last_input_ms(port);
    return p->last_input_ms;
}

void plat_idle_wait(int port) { plat_idle_wait_ms(port, idle_bound_ms); }

// Blocks until new bytes come from the port or the keyboard, or the bound
// passes.  What arrives is moved into the user-space buffers at once, so a
// loop that leaves those bytes waiting does not wake up again for them.
void plat_idle_wait_ms(int port, int bound_ms) {
    if (bound_ms <= 0) return;
    bound_ms = bound_ms < idle_bound_ms ? bound_ms : idle_bound_ms;
    serial_port* p = port_at(port);
    bool logging_in = p != nullptr && p->is_open && p->setting.kind == PORT_TELNET && telnet_tnc_logging_in(port);
    if (logging_in && bound_ms > login_poll_ms) bound_ms = login_poll_ms;
    struct pollfd sources[2];
    int count = 0;
    int port_fd = serial_wait_fd(port);
    int key_fd = keyboard_wait_fd();
    if (port_fd >= 0) sources[count++] = {port_fd, POLLIN, 0};
    if (key_fd >= 0) sources[count++] = {key_fd, POLLIN, 0};
    if (count == 0) {
        poll(nullptr, 0, bound_ms);
        return;
    }
    if (poll(sources, count, bound_ms) <= 0) return;
    if (port_fd >= 0) serial_take_input(port);
    if (key_fd >= 0) keyboard_take_input();
}
