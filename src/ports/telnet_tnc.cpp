#include "ports/telnet_tnc.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "ports/echo_cut.h"
#include "ports/line_waits.h"
#include "ports/netrc.h"
#include "ports/telnet.h"
#include "ports/telnet_login.h"
#include "ports/virtual_tnc.h"

namespace {

constexpr int port_count = 9;
constexpr size_t read_chunk = 1024;
constexpr size_t catch_up_bound = 16 * read_chunk;
constexpr int send_bound_ms = 10000;

enum link_state { LINK_DOWN, LINK_LOGIN, LINK_UP };

struct virtual_tnc {
    port_setting setting;
    bool command_mode = true;
    link_state link = LINK_DOWN;
    int fd = -1;
    std::string call;   // the station the link goes to
    std::string typed;  // the command or converse line being typed
    tnc_output out;
    telnet_decoder decoder;
    telnet_login login;
    echo_cut echo;            // the password, cut from all the BBS sends while the connection lives
    long last_input_ms = -1;  // the BBS's last byte came then
};

virtual_tnc tncs[port_count];

virtual_tnc* tnc_at(int port) { return (port >= 0 && port < port_count) ? &tncs[port] : nullptr; }

void report(int port, const std::string& why) {
    std::string line = "boxget: COM" + std::to_string(port + 1) + ": " + why;
    plat_error(line.c_str());
}

void give(virtual_tnc* t, const uint8_t* bytes, size_t len) { tnc_give(&t->out, bytes, len); }

void say(virtual_tnc* t, const std::string& text) { tnc_say(&t->out, text); }

// The BBS's text for the program, without any echo of the password.
void give_session(virtual_tnc* t, const uint8_t* bytes, size_t len) {
    std::string text;
    echo_cut_pass(&t->echo, bytes, len, plat_clock_ms(), &text);
    give(t, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Bytes held back as a possible start of the password go on once the BBS
// has been quiet for a while.
void give_held_session_text(virtual_tnc* t) {
    std::string text;
    echo_cut_quiet(&t->echo, plat_clock_ms(), &text);
    give(t, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string link_state_text(const virtual_tnc* t) {
    switch (t->link) {
    case LINK_DOWN: return "Link state is: DISCONNECTED";
    case LINK_LOGIN: return "Link state is: CONNECT in progress";
    case LINK_UP: return "Link state is: CONNECTED to " + t->call;
    }
    return "";
}

bool send_bytes(int fd, const uint8_t* bytes, size_t len) { return plat_tcp_send(fd, bytes, len, send_bound_ms); }

// The text as telnet carries it, with CR LF as its line end when it has one
// (a bare CR is no telnet line end: JNOS swallows the byte after it, and
// LinBPQ answers CR NUL with a lone LF); the copy is wiped after.
bool send_text(int fd, const char* text, size_t len, bool line_end) {
    std::vector<uint8_t> wire(2 * len + 2);
    size_t wire_len = telnet_encode(reinterpret_cast<const uint8_t*>(text), len, wire.data());
    if (line_end) {
        wire[wire_len++] = '\r';
        wire[wire_len++] = '\n';
    }
    bool sent = send_bytes(fd, wire.data(), wire_len);
    explicit_bzero(wire.data(), wire.size());
    return sent;
}

void close_link(virtual_tnc* t) {
    plat_tcp_close(t->fd);
    t->fd = -1;
    t->link = LINK_DOWN;
    t->command_mode = true;
    t->typed.clear();
    login_end(&t->login);
    echo_cut_end(&t->echo);
}

// `report_text` names the BBS already (as the reasons of plat_tcp_connect do).
void connect_failed(virtual_tnc* t, int port, const std::string& report_text) {
    report(port, report_text);
    close_link(t);
    say(t, "*** retry count exceeded");
    say(t, "*** DISCONNECTED");
    say(t, "cmd:");
}

void link_failed(virtual_tnc* t, int port, const char* why) {
    connect_failed(t, port, t->setting.host + ":" + t->setting.service + ": " + why);
}

void link_lost(virtual_tnc* t, int port) {
    if (t->link == LINK_LOGIN) {
        link_failed(t, port, "the BBS closed the connection during the login");
        return;
    }
    close_link(t);
    say(t, "*** DISCONNECTED");
    say(t, "cmd:");
}

void connect(virtual_tnc* t, int port, const std::string& call) {
    netrc_entry credentials;
    std::string why;
    if (!netrc_lookup(t->setting.host.c_str(), &credentials, &why)) {
        link_failed(t, port, why.c_str());
        return;
    }
    char refusal[512];
    t->fd = plat_tcp_connect(t->setting.host.c_str(), t->setting.service.c_str(), refusal, sizeof refusal);
    if (t->fd < 0) {
        netrc_wipe(&credentials);
        connect_failed(t, port, refusal);
        return;
    }
    t->call = call;
    t->link = LINK_LOGIN;
    t->decoder = telnet_decoder();
    login_begin(&t->login, credentials, plat_clock_ms());
    // The quiet that tells a refused login is a settle of the path's own.
    login_fit_quiet(&t->login, line_waits_for(PORT_TELNET, plat_tcp_round_trip_ms(t->fd)).settle_ms);
    echo_cut_begin(&t->echo, credentials.has_password ? credentials.password : "", plat_clock_ms());
    netrc_wipe(&credentials);
}

void disconnect(virtual_tnc* t) {
    if (t->link == LINK_DOWN) {
        say(t, link_state_text(t));
    } else {
        close_link(t);
        say(t, "*** DISCONNECTED");
    }
    say(t, "cmd:");
}

void run_command(virtual_tnc* t, int port, const std::string& line) {
    std::vector<std::string> words = tnc_words(line);
    if (words.empty()) {
        say(t, "cmd:");
    } else if (tnc_abbreviates(words[0], "CONNECT", 1) && words.size() > 1 && t->link == LINK_DOWN) {
        connect(t, port, words[1]);
    } else if (tnc_abbreviates(words[0], "CONNECT", 1)) {
        say(t, link_state_text(t));
        say(t, "cmd:");
    } else if (tnc_abbreviates(words[0], "DISCONNECT", 1)) {
        disconnect(t);
    } else if (tnc_abbreviates(words[0], "CONVERSE", 4) || tnc_abbreviates(words[0], "K", 1)) {
        t->command_mode = false;
    } else {
        say(t, "cmd:");  // settings such as M OFF or CONOK OFF: nothing to set here
    }
}

void command_byte(virtual_tnc* t, int port, uint8_t ch) {
    std::string line;
    if (tnc_command_byte(&t->typed, ch, &line)) run_command(t, port, line);
}

// Converse mode: a line goes to the BBS at its CR, or when the buffer is full.
void converse_byte(virtual_tnc* t, int port, uint8_t ch) {
    bool line_end = ch == '\r';
    if (!line_end) t->typed += static_cast<char>(ch);
    if (!line_end && t->typed.size() < tnc_typed_limit) return;
    std::string line;
    line.swap(t->typed);
    if (t->link == LINK_UP && !send_text(t->fd, line.data(), line.size(), line_end)) link_lost(t, port);
}

// Ends the login when its quiet wait or its time bound is over.
void settle_login(virtual_tnc* t, int port) {
    login_settle(&t->login, plat_clock_ms());
    if (t->login.step == LOGIN_FAILED) {
        link_failed(t, port, t->login.failure);
    } else if (t->login.step == LOGIN_DONE) {
        t->link = LINK_UP;
        t->command_mode = false;
        say(t, "*** CONNECTED to " + t->call);
        const uint8_t* held;
        size_t held_len = login_held_text(&t->login, &held);
        give_session(t, held, held_len);
        login_end(&t->login);
    }
}

// Text from the BBS: the login's while it runs, the program's after.
void take_text(virtual_tnc* t, int port, const uint8_t* text, size_t len) {
    if (t->link == LINK_LOGIN) {
        size_t used = 0;
        login_answer answer = login_take(&t->login, text, len, plat_clock_ms(), &used);
        const netrc_entry& credentials = t->login.credentials;
        const char* field = answer == ANSWER_LOGIN ? credentials.login : credentials.password;
        if (answer != ANSWER_NONE && !send_text(t->fd, field, std::strlen(field), true)) {
            link_lost(t, port);
            return;
        }
        settle_login(t, port);
        text += used;
        len -= used;
    }
    if (t->link == LINK_UP) give_session(t, text, len);
}

// Moves what the connection has through the telnet decoder; false when
// nothing came.
bool pump(virtual_tnc* t, int port) {
    uint8_t wire[read_chunk];
    long got = plat_tcp_receive(t->fd, wire, sizeof wire);
    if (got == PLAT_TCP_NOTHING) return false;
    if (got <= 0) {
        link_lost(t, port);
        return false;
    }
    t->last_input_ms = plat_clock_ms();
    uint8_t text[read_chunk];
    std::string refusals;
    size_t len = telnet_decode(&t->decoder, wire, static_cast<size_t>(got), text, &refusals);
    if (!send_bytes(t->fd, reinterpret_cast<const uint8_t*>(refusals.data()), refusals.size())) {
        link_lost(t, port);
        return false;
    }
    take_text(t, port, text, len);
    return true;
}

// Takes in what the BBS has sent so far, up to a bound.
void catch_up(virtual_tnc* t, int port) {
    while (t->link != LINK_DOWN && t->out.said.size() < catch_up_bound && pump(t, port)) {
    }
}

}  // namespace

bool telnet_tnc_open(int port, const port_setting& setting, std::string* why) {
    virtual_tnc* t = tnc_at(port);
    if (t == nullptr) return false;
    netrc_entry credentials;
    bool found = netrc_lookup(setting.host.c_str(), &credentials, why);
    netrc_wipe(&credentials);
    if (!found) return false;
    close_link(t);
    *t = virtual_tnc();
    t->setting = setting;
    return true;
}

void telnet_tnc_write(int port, uint8_t ch) {
    virtual_tnc* t = tnc_at(port);
    if (t == nullptr) return;
    // What the BBS sent before this byte (its goodbye, say) comes before the answer.
    catch_up(t, port);
    if (tnc_take_ctrl_c(ch, &t->command_mode, &t->typed, &t->out)) return;
    if (t->command_mode) {
        command_byte(t, port, ch);
    } else {
        converse_byte(t, port, ch);
    }
}

ssize_t telnet_tnc_read(int port, uint8_t* into, size_t room) {
    virtual_tnc* t = tnc_at(port);
    if (t == nullptr) {
        errno = EAGAIN;
        return -1;
    }
    if (t->out.said.empty() && t->link != LINK_DOWN) pump(t, port);
    if (t->link == LINK_LOGIN) settle_login(t, port);
    if (t->link == LINK_UP) give_held_session_text(t);
    return tnc_hand_out(&t->out, into, room);
}

int telnet_tnc_wait_fd(int port) {
    virtual_tnc* t = tnc_at(port);
    return (t != nullptr && t->link != LINK_DOWN) ? t->fd : -1;
}

long telnet_tnc_last_input_ms(int port) {
    virtual_tnc* t = tnc_at(port);
    return t != nullptr ? t->last_input_ms : -1;
}

bool telnet_tnc_logging_in(int port) {
    virtual_tnc* t = tnc_at(port);
    return t != nullptr && t->link == LINK_LOGIN;
}

void telnet_tnc_close_all() {
    for (virtual_tnc& t : tncs) {
        close_link(&t);
        t = virtual_tnc();
    }
    login_set_bounds(login_bound_default_ms, login_quiet_default_ms);
}
