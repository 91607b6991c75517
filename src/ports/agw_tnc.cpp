#include "ports/agw_tnc.h"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"
#include "ports/agw.h"
#include "ports/port_open.h"
#include "ports/virtual_tnc.h"

namespace {

constexpr int port_count = 9;
constexpr size_t paclen = 256;         // data bytes in one frame, as a TNC-2's PACLEN
constexpr uint32_t window_frames = 7;  // frames the server may hold unacknowledged
constexpr long outstanding_poll_ms = 250;
constexpr size_t read_chunk = 4096;
constexpr size_t catch_up_bound = 16 * 1024;
constexpr int send_bound_ms = 10000;
constexpr size_t digipeater_limit = 7;

int answer_bound_ms = agw_answer_bound_default_ms;
int confirm_bound_ms = agw_confirm_bound_default_ms;

enum link_state { LINK_DOWN, LINK_CONNECTING, LINK_UP, LINK_DRAINING, LINK_DISCONNECTING };

struct agw_tnc {
    port_setting setting;
    int fd = -1;           // the AGW connection, version asked and MYCALL registered
    std::string received;  // from the server, not yet a whole frame
    bool command_mode = true;
    bool conok = true;
    link_state link = LINK_DOWN;
    std::string call;               // the station the link goes to
    std::string typed;              // the command or converse line being typed
    std::string outgoing;           // for the link, not yet handed to the server
    uint32_t outstanding = 0;       // frames the server has not yet had acknowledged (at most)
    bool outstanding_known = true;  // the server's count, with every frame sent so far
    bool sent_since_asked = false;
    long asked_at = -1;  // the last 'Y' question, -1: none yet
    long drain_since = 0;
    tnc_output out;
};

agw_tnc tncs[port_count];
bool exit_hook_set = false;

agw_tnc* tnc_at(int port) { return (port >= 0 && port < port_count) ? &tncs[port] : nullptr; }

void report(int port, const std::string& why) {
    std::string line = "boxget: COM" + std::to_string(port + 1) + ": " + why;
    plat_error(line.c_str());
}

std::string where(const agw_tnc* t) { return t->setting.host + ":" + t->setting.service; }

void say(agw_tnc* t, const std::string& text) { tnc_say(&t->out, text); }

// A call without its SSID is SSID 0.
std::string with_ssid(const std::string& call) { return call.find('-') == std::string::npos ? call + "-0" : call; }

bool same_call(const std::string& a, const std::string& b) {
    return strcasecmp(with_ssid(a).c_str(), with_ssid(b).c_str()) == 0;
}

bool send_frame(agw_tnc* t, char kind, const std::string& to, const std::string& data = std::string(),
                uint8_t pid = 0) {
    std::string frame = agw_frame(static_cast<uint8_t>(t->setting.radio), kind, pid, t->setting.mycall, to, data);
    return send_within(t->fd, reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), send_bound_ms);
}

// Closing with a shutdown, so that the server sees the end at once (and
// stops the retries of a connect in progress).
void close_session(agw_tnc* t) {
    if (t->fd >= 0) {
        shutdown(t->fd, SHUT_RDWR);
        close(t->fd);
    }
    t->fd = -1;
    t->received.clear();
}

void link_ended(agw_tnc* t) {
    t->link = LINK_DOWN;
    t->command_mode = true;
    t->typed.clear();
    t->outgoing.clear();
    t->outstanding = 0;
    t->outstanding_known = true;
    t->sent_since_asked = false;
}

void say_down(agw_tnc* t, const char* first_line) {
    if (first_line != nullptr) say(t, first_line);
    say(t, "*** DISCONNECTED");
    say(t, "cmd:");
}

void connect_failed(agw_tnc* t, int port, const std::string& why) {
    report(port, why);
    link_ended(t);
    say_down(t, "*** retry count exceeded");
}

// The AGW connection went away under a link or a connect.
void session_lost(agw_tnc* t, int port, const char* why) {
    link_state was = t->link;
    close_session(t);
    if (was == LINK_CONNECTING) {
        connect_failed(t, port, where(t) + ": " + why);
    } else if (was != LINK_DOWN) {
        report(port, where(t) + ": " + why);
        link_ended(t);
        say_down(t, nullptr);
    }
}

std::string link_state_text(const agw_tnc* t) {
    switch (t->link) {
    case LINK_DOWN: return "Link state is: DISCONNECTED";
    case LINK_CONNECTING: return "Link state is: CONNECT in progress";
    case LINK_UP: return "Link state is: CONNECTED to " + t->call;
    case LINK_DRAINING:
    case LINK_DISCONNECTING: return "Link state is: DISCONNECT in progress";
    }
    return "";
}

void incoming_connect(agw_tnc* t, const agw_frame_in& frame) {
    if (t->link == LINK_DOWN && t->conok) {
        t->call = frame.from;
        t->link = LINK_UP;
        t->command_mode = false;
        say(t, "*** CONNECTED to " + t->call);
        return;
    }
    send_frame(t, 'd', frame.from);  // refused: the server took the link up already
}

// The server's 'd' says the same for a refusal (DM) as for an end of the
// link; the state the link was in tells them apart.
void link_down_frame(agw_tnc* t, const agw_frame_in& frame) {
    bool retry_out = frame.data.find("RETRYOUT") != std::string::npos;
    std::string busy = "*** " + t->call + " busy";
    const char* first_line = nullptr;
    if (t->link == LINK_CONNECTING)
        first_line = retry_out ? "*** retry count exceeded" : busy.c_str();
    else if (retry_out && t->link != LINK_DISCONNECTING)
        first_line = "*** retry count exceeded";
    link_ended(t);
    say_down(t, first_line);
}

// The server passes on the frames of every link and station on every radio
// port it serves: only those on our port, to MYCALL, are this TNC's, and
// of those only the ones from the station of our link are the link's.
bool for_us(const agw_tnc* t, const agw_frame_in& frame) {
    return frame.radio == static_cast<uint8_t>(t->setting.radio) && same_call(frame.to, t->setting.mycall);
}

// The answer to our question about the link: the question's header, or the
// same calls the other way round.
bool answers_our_question(const agw_tnc* t, const agw_frame_in& frame) {
    if (t->link == LINK_DOWN || frame.radio != static_cast<uint8_t>(t->setting.radio)) return false;
    return (same_call(frame.from, t->setting.mycall) && same_call(frame.to, t->call)) ||
           (same_call(frame.from, t->call) && same_call(frame.to, t->setting.mycall));
}

void take_frame(agw_tnc* t, const agw_frame_in& frame) {
    if (frame.kind == 'Y') {
        if (answers_our_question(t, frame)) {
            t->outstanding = agw_uint32(frame.data);
            t->outstanding_known = !t->sent_since_asked;
        }
        return;
    }
    if (!for_us(t, frame)) return;  // another station's link, another port, monitored traffic
    bool ours = t->link != LINK_DOWN && same_call(frame.from, t->call);
    switch (frame.kind) {
    case 'C':
        if (t->link == LINK_CONNECTING && ours) {
            t->link = LINK_UP;
            t->command_mode = false;
            say(t, "*** CONNECTED to " + t->call);
        } else if (!ours) {
            incoming_connect(t, frame);
        }
        break;
    case 'd':
        if (ours) link_down_frame(t, frame);
        break;
    case 'D':
        if (ours && t->link != LINK_CONNECTING)
            tnc_give(&t->out, reinterpret_cast<const uint8_t*>(frame.data.data()), frame.data.size());
        break;
    default: break;  // version, registration and port answers outside the opening, monitor frames
    }
}

// Takes in the frames the server has sent; false when nothing came.
bool pump(agw_tnc* t, int port) {
    if (t->fd < 0) return false;
    char chunk[read_chunk];
    ssize_t got = recv(t->fd, chunk, sizeof chunk, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    if (got <= 0) {
        session_lost(t, port, "the AGW server closed the connection");
        return false;
    }
    t->received.append(chunk, static_cast<size_t>(got));
    agw_frame_in frame;
    agw_take_result taken;
    while ((taken = agw_take_frame(&t->received, &frame)) == AGW_FRAME) take_frame(t, frame);
    if (taken == AGW_BROKEN) session_lost(t, port, "the AGW server sent a frame too long to be one");
    return true;
}

// At most every outstanding_poll_ms: the server answers at once, and its
// answer wakes the idle wait.
void ask_outstanding(agw_tnc* t, int port) {
    long now = monotonic_ms();
    if (t->asked_at >= 0 && now - t->asked_at < outstanding_poll_ms) return;
    t->asked_at = now;
    t->sent_since_asked = false;
    if (!send_frame(t, 'Y', t->call)) session_lost(t, port, "the AGW server takes nothing more");
}

// Hands the server what it may take now, and asks how far it has got.
void send_data(agw_tnc* t, int port) {
    while (!t->outgoing.empty() && t->outstanding < window_frames) {
        size_t len = std::min(paclen, t->outgoing.size());
        if (!send_frame(t, 'D', t->call, t->outgoing.substr(0, len), agw_pid_text)) {
            session_lost(t, port, "the AGW server takes nothing more");
            return;
        }
        t->outgoing.erase(0, len);
        ++t->outstanding;
        t->outstanding_known = false;
        t->sent_since_asked = true;
    }
    if (!t->outgoing.empty()) ask_outstanding(t, port);
}

// A link being taken down gets 'd' once all its data is acknowledged, or
// once the confirmation bound has passed without that.
void drain(agw_tnc* t, int port) {
    bool delivered = t->outgoing.empty() && t->outstanding_known && t->outstanding == 0;
    if (!delivered && monotonic_ms() - t->drain_since < confirm_bound_ms) {
        ask_outstanding(t, port);
        return;
    }
    if (!send_frame(t, 'd', t->call)) {
        session_lost(t, port, "the AGW server takes nothing more");
        return;
    }
    t->link = LINK_DISCONNECTING;
}

// The work that time or the server's answers make due.
void tick(agw_tnc* t, int port) {
    if (t->link == LINK_UP || t->link == LINK_DRAINING) send_data(t, port);
    if (t->link == LINK_DRAINING) drain(t, port);
}

void catch_up(agw_tnc* t, int port) {
    while (t->out.said.size() < catch_up_bound && pump(t, port)) {
    }
    tick(t, port);
}

// Waits up to the bound for a frame of the given kind; the others are
// taken as they come.
bool await_frame(agw_tnc* t, char kind, agw_frame_in* answer) {
    long deadline = monotonic_ms() + answer_bound_ms;
    for (;;) {
        while (agw_take_frame(&t->received, answer) == AGW_FRAME) {
            if (answer->kind == kind) return true;
            take_frame(t, *answer);
        }
        long left = deadline - monotonic_ms();
        struct pollfd readable = {t->fd, POLLIN, 0};
        if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0) return false;
        char chunk[read_chunk];
        ssize_t got = recv(t->fd, chunk, sizeof chunk, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return false;
        if (got > 0) t->received.append(chunk, static_cast<size_t>(got));
    }
}

std::string seconds(int ms) { return std::to_string((ms + 999) / 1000) + " s"; }

// The AGW connection, its version asked (so that the server is known to
// serve us) and MYCALL registered.
bool open_session(agw_tnc* t, std::string* why) {
    t->fd = open_tcp_line(t->setting, why);
    if (t->fd < 0) return false;
    agw_frame_in answer;
    std::string failure;
    if (!send_frame(t, 'R', "") || !await_frame(t, 'R', &answer)) {
        failure = "the AGW server did not answer its version request within " + seconds(answer_bound_ms) +
                  " (is it serving its limit of clients already?)";
    } else if (!send_frame(t, 'X', "") || !await_frame(t, 'X', &answer)) {
        failure = "the AGW server did not answer the registration of " + t->setting.mycall + " within " +
                  seconds(answer_bound_ms);
    } else if (answer.data.empty() || answer.data[0] != 1) {
        failure = "the AGW server refused the registration of " + t->setting.mycall +
                  " (is another program using that call?)";
    }
    if (failure.empty()) return true;
    close_session(t);
    *why = where(t) + ": " + failure;
    return false;
}

// "C CALL [V|VIA DIGI[,DIGI...] ...]": the calls of the digipeaters.
bool connect_path(const std::vector<std::string>& words, std::vector<std::string>* digis, std::string* why) {
    std::string joined;
    for (size_t i = 2; i < words.size(); ++i) {
        if (i == 2 && (strcasecmp(words[i].c_str(), "V") == 0 || strcasecmp(words[i].c_str(), "VIA") == 0)) continue;
        joined += "," + words[i];
    }
    size_t at = 0;
    while ((at = joined.find_first_not_of(',', at)) != std::string::npos) {
        size_t end = joined.find(',', at);
        std::string digi;
        if (!ax25_call(joined.substr(at, end - at), &digi)) {
            *why = "'" + joined.substr(at, end - at) + "' is not a call for a digipeater";
            return false;
        }
        digis->push_back(digi);
        at = end;
    }
    if (digis->size() > digipeater_limit) {
        *why = "more than 7 digipeaters";
        return false;
    }
    return true;
}

std::string path_data(const std::vector<std::string>& digis) {
    std::string data(1, static_cast<char>(digis.size()));
    for (const std::string& digi : digis) {
        std::string field(agw_call_size, '\0');
        field.replace(0, digi.size(), digi);
        data += field;
    }
    return data;
}

void connect(agw_tnc* t, int port, const std::vector<std::string>& words) {
    std::string call;
    std::vector<std::string> digis;
    std::string why;
    if (!ax25_call(words[1], &call)) {
        connect_failed(t, port, "'" + words[1] + "' is not a call to connect to");
        return;
    }
    if (!connect_path(words, &digis, &why)) {
        connect_failed(t, port, why);
        return;
    }
    if (t->fd < 0 && !open_session(t, &why)) {
        connect_failed(t, port, why);
        return;
    }
    t->call = call;
    bool sent = digis.empty() ? send_frame(t, 'C', call) : send_frame(t, 'v', call, path_data(digis));
    t->link = LINK_CONNECTING;
    if (!sent) session_lost(t, port, "the AGW server takes nothing more");
}

void disconnect(agw_tnc* t, int port) {
    switch (t->link) {
    case LINK_DOWN:
        say(t, link_state_text(t));
        say(t, "cmd:");
        break;
    case LINK_CONNECTING:
        close_session(t);
        link_ended(t);
        say_down(t, nullptr);
        break;
    case LINK_UP:
        t->link = LINK_DRAINING;
        t->drain_since = monotonic_ms();
        tick(t, port);
        break;
    case LINK_DRAINING:
    case LINK_DISCONNECTING: say(t, "cmd:"); break;
    }
}

void set_conok(agw_tnc* t, const std::vector<std::string>& words) {
    if (words.size() > 1)
        t->conok = strcasecmp(words[1].c_str(), "OFF") != 0 && strcasecmp(words[1].c_str(), "NO") != 0;
    say(t, "cmd:");
}

void run_command(agw_tnc* t, int port, const std::string& line) {
    std::vector<std::string> words = tnc_words(line);
    if (words.empty()) {
        say(t, "cmd:");
    } else if (tnc_abbreviates(words[0], "CONOK", 4)) {
        set_conok(t, words);
    } else if (tnc_abbreviates(words[0], "CONNECT", 1) && words.size() > 1 && t->link == LINK_DOWN) {
        connect(t, port, words);
    } else if (tnc_abbreviates(words[0], "CONNECT", 1)) {
        say(t, link_state_text(t));
        say(t, "cmd:");
    } else if (tnc_abbreviates(words[0], "DISCONNECT", 1)) {
        disconnect(t, port);
    } else if (tnc_abbreviates(words[0], "CONVERSE", 4) || tnc_abbreviates(words[0], "K", 1)) {
        t->command_mode = false;
    } else {
        say(t, "cmd:");  // settings such as M OFF: nothing to set here
    }
}

// Converse mode: a line goes out at its CR, or when a frame is full.
void converse_byte(agw_tnc* t, int port, uint8_t ch) {
    t->typed += static_cast<char>(ch);
    if (ch != '\r' && t->typed.size() < paclen) return;
    if (t->link == LINK_UP) t->outgoing += t->typed;
    t->typed.clear();
    tick(t, port);
}

// At the end: every link down as the server confirms it, within the bound,
// and the AGW connection closed.
void finish(agw_tnc* t, int port) {
    if (t->link == LINK_UP) disconnect(t, port);
    long deadline = monotonic_ms() + confirm_bound_ms;
    while (t->fd >= 0 && (t->link == LINK_DRAINING || t->link == LINK_DISCONNECTING) && monotonic_ms() < deadline) {
        struct pollfd readable = {t->fd, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(outstanding_poll_ms)) > 0) pump(t, port);
        tick(t, port);
    }
    close_session(t);
    link_ended(t);
}

}  // namespace

bool agw_tnc_open(int port, const port_setting& setting, std::string* why) {
    agw_tnc* t = tnc_at(port);
    if (t == nullptr) return false;
    finish(t, port);
    *t = agw_tnc();
    t->setting = setting;
    if (!exit_hook_set) {
        exit_hook_set = true;
        std::atexit(agw_tnc_close_all);
    }
    return open_session(t, why);
}

void agw_tnc_write(int port, uint8_t ch) {
    agw_tnc* t = tnc_at(port);
    if (t == nullptr) return;
    // What the server sent before this byte (the link's end, say) comes before the answer.
    catch_up(t, port);
    if (tnc_take_ctrl_c(ch, &t->command_mode, &t->typed, &t->out)) return;
    if (t->command_mode) {
        std::string line;
        if (tnc_command_byte(&t->typed, ch, &line)) run_command(t, port, line);
    } else {
        converse_byte(t, port, ch);
    }
}

ssize_t agw_tnc_read(int port, uint8_t* into, size_t room) {
    agw_tnc* t = tnc_at(port);
    if (t == nullptr) {
        errno = EAGAIN;
        return -1;
    }
    if (t->out.said.empty()) pump(t, port);
    tick(t, port);
    return tnc_hand_out(&t->out, into, room);
}

int agw_tnc_wait_fd(int port) {
    agw_tnc* t = tnc_at(port);
    return t != nullptr ? t->fd : -1;
}

void agw_tnc_close_all() {
    for (int port = 0; port < port_count; ++port) {
        finish(&tncs[port], port);
        tncs[port] = agw_tnc();
    }
}

void agw_set_bounds(int answer_ms, int confirm_ms) {
    answer_bound_ms = answer_ms;
    confirm_bound_ms = confirm_ms;
}
