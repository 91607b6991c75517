// The virtual TNC of an AGW port, driven through the serial driver as the
// program drives a TNC, against a small model of an AGW server on a
// loopback port.  The model behaves as Dire Wolf 1.6 does (a 'd' while
// connecting is ignored, data before a link or over 2122 bytes would wedge
// it, a client that closes while connected leaves the far end connected)
// and records every such mistake of the client.
#include <algorithm>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "ports/agw.h"
#include "ports/agw_tnc.h"
#include "ports/port_open.h"
#include "ports/serial_port.h"
#include "posix_support.h"

using namespace posix_test;

namespace {

// Ports count from 0 here, so 4 goes with the variable BOXGET_COM5 and with "COM5" in the
// messages.
constexpr int port = 4;  // COM5
const char prompt[] = "(1) N0BBS BBS>\r";

// What the model does with a 'C' or 'v' frame. CONNECTS brings the link up and sends the greeting,
// RETRY_OUT and REFUSES both end in a 'd' and differ in its text, and NEVER_ANSWERS leaves the
// link connecting.
enum connect_answer { CONNECTS, NEVER_ANSWERS, RETRY_OUT, REFUSES };

// The defaults describe a server that serves a whole session; a test changes just the field whose
// effect it is after.
struct model_options {
    bool answer_version = true;
    bool answer_registration = true;
    char registration = 1;  // 0: refused
    connect_answer connect = CONNECTS;
    int connect_delay_ms = 50;
    int confirm_delay_ms = 50;  // 'd' on a link that is up -> its 'd'
    int polls_before_ack = 0;   // 'Y' answers that still count a frame sent
    std::string greeting = "[FBB-7.0.11-AB1FHMRX$]\r" + std::string(prompt);
};

// The time comes from monotonic_ms, the clock the tests read too, so the two can be subtracted.
struct seen_frame {
    long at;
    int client;  // the number of the AGW connection, from 1
    agw_frame_in frame;
};

// An AGW server with one link per client connection.
class agw_model {
public:
    int number = 0;
    model_options options;
    // Atomic because a test sets it while the server thread reads it.
    std::atomic<bool> hold_acks{false};  // while set, no frame sent gets acknowledged

    // The socket listens before the constructor returns, so a port can connect at once. The thread
    // is started in the body, when the members it uses have all been constructed.
    explicit agw_model(model_options given = model_options()) : options(std::move(given)) {
        listen_fd = loopback_socket(&number);
        listen(listen_fd, 4);
        thread = std::thread([this] { serve(); });
    }
    // The thread sees the flag after a poll of at most 10 ms and closes the client sockets itself.
    // The listening socket is closed after the join, because the thread polls it until then.
    ~agw_model() {
        stop = true;
        thread.join();
        close(listen_fd);
    }
    // Sends a frame to the newest client, as the server does by itself: on
    // the client's radio port, or on `radio`.
    void push(char kind, const std::string& from, const std::string& to, const std::string& data = "", int radio = -1) {
        // Runs on the test's thread. The lock keeps this frame from mixing with one the server
        // thread is writing to the same socket, and the client list from changing meanwhile.
        std::lock_guard<std::mutex> lock(mutex);
        if (clients.empty()) return;
        client& c = clients.back();
        write_bytes(c.fd, agw_frame(static_cast<uint8_t>(radio < 0 ? c.radio : radio), kind, 0, from, to, data));
        if (kind == 'd' && from == c.remote) c.state = DOWN;
    }
    // Returns a copy made under the lock, so a test can walk through it while the server thread
    // goes on recording.
    std::vector<seen_frame> frames() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    std::vector<std::string> faults() {
        std::lock_guard<std::mutex> lock(mutex);
        return mistakes;
    }
    std::vector<std::string> endings() {
        std::lock_guard<std::mutex> lock(mutex);
        return closes;
    }
    int clients_seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return accepted;
    }
    // One letter for each frame in order of arrival, over all client connections: "RXCRXC" is
    // version, registration and connect, twice. The lock is taken inside frames(), so it must not
    // be held here.
    std::string kinds() {
        std::string all;
        for (const seen_frame& f : frames()) all += f.frame.kind;
        return all;
    }

private:
    // The order is used: on_close takes the state as an index into its table of texts.
    enum link { DOWN, CONNECTING, UP };
    // A closed client stays in the list with fd -1. That keeps positions in the list equal to
    // positions in the poll set, and lets a late timer see that its client is gone.
    struct client {
        int fd;
        int number;
        std::string received;
        link state = DOWN;
        std::string own, remote, typed;
        uint8_t radio = 0;  // the port the client registered on
        uint32_t outstanding = 0;
        int polls_left = 0;
    };
    // An action names its client by number, not by pointer, because the list of clients can move
    // in memory when another one is accepted.
    struct timed {
        long due;
        int client_number;
        std::function<void(client&)> action;
    };
    int listen_fd = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
    // Held by the server thread while it handles events, and by the test thread inside push and
    // the methods that read the records. It is not recursive, so the handlers below must not call
    // those public methods.
    std::mutex mutex;
    std::vector<client> clients;
    std::vector<timed> timers;
    std::vector<seen_frame> seen;
    std::vector<std::string> mistakes;
    std::vector<std::string> closes;
    int accepted = 0;

    // Goes out on the client's own radio port. Only 'D' frames are marked as text; the other kinds
    // carry 0 there.
    static void reply(client& c, char kind, const std::string& from, const std::string& to,
                      const std::string& data = "") {
        write_bytes(c.fd, agw_frame(c.radio, kind, kind == 'D' ? agw_pid_text : 0, from, to, data));
    }
    // Lowest byte first: 2005 is 0x7D5 and becomes D5 07 00 00.
    static std::string number32(uint32_t n) {
        std::string bytes(4, '\0');
        for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
        return bytes;
    }
    // Only queues the action; run_timers carries it out on the server thread with the lock held.
    // Since the poll lasts up to 10 ms, it can come slightly later than asked.
    void later(const client& c, int delay_ms, std::function<void(client&)> action) {
        timers.push_back({monotonic_ms() + delay_ms, c.number, std::move(action)});
    }
    // The text gets the station, a CR and a NUL, as in "*** DISCONNECTED RETRYOUT With N0BBS\r"
    // and the NUL. The NUL is built as a string of length 1, because a "\0" literal would append
    // nothing.
    void link_down(client& c, const std::string& text) {
        reply(c, 'd', c.remote, c.own, text + c.remote + "\r" + std::string(1, '\0'));
        c.state = DOWN;
    }
    // Serves 'C' and 'v' alike; the digipeaters in the data of a 'v' are not looked at here, the
    // test reads them from the recorded frame. The state is CONNECTING until the timer fires, and
    // a 'd' that comes in this time has no effect.
    void on_connect(client& c, const agw_frame_in& f) {
        c.own = f.from;
        c.remote = f.to;
        c.state = CONNECTING;
        switch (options.connect) {
        case CONNECTS:
            later(c, options.connect_delay_ms, [this](client& cl) {
                // The 'C' goes out before the greeting, so the client knows of the link before its
                // first data arrives.
                reply(cl, 'C', cl.remote, cl.own, "*** CONNECTED With Station " + cl.remote + "\r" + '\0');
                cl.state = UP;
                if (!options.greeting.empty()) reply(cl, 'D', cl.remote, cl.own, options.greeting);
            });
            break;
        // The word RETRYOUT in the text is what lets the client tell a far end that never answered
        // from one that refused; both come as a 'd' frame.
        case RETRY_OUT:
            later(c, options.connect_delay_ms,
                  [this](client& cl) { link_down(cl, "*** DISCONNECTED RETRYOUT With "); });
            break;
        case REFUSES:
            later(c, options.connect_delay_ms, [this](client& cl) { link_down(cl, "*** DISCONNECTED From Station "); });
            break;
        case NEVER_ANSWERS: break;
        }
    }
    // The BBS behind the link: an echo and the prompt for each line; "B" ends it.
    void on_line(client& c, const std::string& line) {
        if (line == "B") {
            reply(c, 'D', c.remote, c.own, "73 de N0BBS\r");
            // The goodbye is sent at once and the 'd' after the delay, so the last data arrives
            // ahead of the end of the link.
            later(c, options.confirm_delay_ms, [this](client& cl) { link_down(cl, "*** DISCONNECTED From Station "); });
            return;
        }
        reply(c, 'D', c.remote, c.own, "You said " + line + "\r" + prompt);
    }
    void on_data(client& c, const agw_frame_in& f) {
        // A mistake is recorded and the frame is handled all the same; the test finds it later
        // through faults().
        if (c.state != UP) mistakes.push_back("data without a link (wedges Dire Wolf)");
        if (f.data.size() > 256) mistakes.push_back("a frame of " + std::to_string(f.data.size()) + " bytes");
        // Counts frames, not bytes, and a new frame starts the run of polls before the
        // acknowledgement afresh.
        c.outstanding += 1;
        c.polls_left = options.polls_before_ack;
        // Lines and frames need not match. A line of 600 characters and its CR comes in three
        // frames and is answered once, while one frame with two CRs is answered twice; a rest
        // without a CR waits in typed.
        for (char ch : f.data) {
            if (ch != '\r') {
                c.typed += ch;
                continue;
            }
            on_line(c, c.typed);
            c.typed.clear();
        }
    }
    // The count is sent first and changed afterwards, so the first answer after data still counts
    // it. With polls_before_ack = 3, one frame is reported as 1 in four answers while polls_left
    // goes 3, 2, 1, 0, and the fifth answer is 0.
    void on_outstanding(client& c, const agw_frame_in& f) {
        reply(c, 'Y', f.from, f.to, number32(c.outstanding));
        // While the test holds the acknowledgements the count stays as it is and can only grow
        // with new data.
        if (hold_acks) return;
        if (c.polls_left > 0)
            --c.polls_left;
        else
            c.outstanding = 0;
    }
    void on_frame(client& c, const agw_frame_in& f) {
        // Recorded before it is handled, so a frame that gets no answer or counts as a mistake is
        // in the list as well.
        seen.push_back({monotonic_ms(), c.number, f});
        if (f.kind != 'R') c.radio = f.radio;
        switch (f.kind) {
        case 'R':
            // The data is two 32-bit numbers, 8 bytes in all. Without this answer the port must
            // give up by its own time limit.
            if (options.answer_version) reply(c, 'R', "", "", number32(2005) + number32(127));
            break;
        case 'X':
            if (options.answer_registration) reply(c, 'X', f.from, "", std::string(1, options.registration));
            break;
        case 'C':
        case 'v': on_connect(c, f); break;
        case 'D': on_data(c, f); break;
        case 'Y': on_outstanding(c, f); break;
        case 'd':
            // Confirms just the end of the link that is up. A 'd' to another station, such as the
            // refusal of an incoming connect, gets no answer.
            if (c.state == UP && f.to == c.remote)
                later(c, options.confirm_delay_ms,
                      [this](client& cl) { link_down(cl, "*** DISCONNECTED From Station "); });
            break;  // ignored while connecting, as Dire Wolf does
        default: break;
        }
    }
    // Records in which state the client left. Closing with the link up counts as a mistake too,
    // because the far station would stay connected.
    void on_close(client& c) {
        const char* states[] = {"closed", "closed while connecting",
                                "closed while connected (leaves the BBS connected)"};
        closes.push_back(states[c.state]);
        if (c.state == UP) mistakes.push_back(states[UP]);
        close(c.fd);
        c.fd = -1;
    }
    void run_timers() {
        long now = monotonic_ms();
        // Due timers are first moved out of the list, so an action that queues a new one cannot
        // disturb the loop over it.
        std::vector<timed> due;
        for (auto it = timers.begin(); it != timers.end();) {
            if (it->due <= now) {
                due.push_back(*it);
                it = timers.erase(it);
            } else {
                ++it;
            }
        }
        // The client is looked up again by its number, and the action is dropped if the connection
        // has closed since.
        for (timed& t : due)
            for (client& c : clients)
                if (c.number == t.client_number && c.fd >= 0) t.action(c);
    }
    void take(client& c) {
        char chunk[4096];
        ssize_t got = recv(c.fd, chunk, sizeof chunk, 0);
        // An error is treated like an orderly close.
        if (got <= 0) {
            on_close(c);
            return;
        }
        // A read can end in the middle of a frame or bring several. All whole frames are handled
        // now and the rest waits for the next read.
        c.received.append(chunk, static_cast<size_t>(got));
        agw_frame_in f;
        while (agw_take_frame(&c.received, &f) == AGW_FRAME) on_frame(c, f);
    }
    void serve() {
        while (!stop) {
            // Entry 0 is the listening socket and entry i belongs to clients[i - 1]. Closed
            // clients keep their entry, since poll skips a negative fd.
            std::vector<pollfd> wanted = {{listen_fd, POLLIN, 0}};
            {
                std::lock_guard<std::mutex> lock(mutex);
                for (const client& c : clients) wanted.push_back({c.fd, static_cast<short>(c.fd >= 0 ? POLLIN : 0), 0});
            }
            // Waits without the lock, so push and the reading methods are not held up. The 10 ms
            // limit how late a timer fires and how long the destructor waits.
            poll(wanted.data(), wanted.size(), 10);
            std::lock_guard<std::mutex> lock(mutex);
            if (wanted[0].revents & POLLIN) {
                client fresh;
                fresh.fd = accept(listen_fd, nullptr, nullptr);
                fresh.number = ++accepted;
                // The new client has no entry in the poll set of this round. The loop below
                // therefore runs over wanted, not over clients; the next round polls it.
                clients.push_back(fresh);
            }
            for (size_t i = 1; i < wanted.size(); ++i)
                if (clients[i - 1].fd >= 0 && (wanted[i].revents & (POLLIN | POLLHUP))) take(clients[i - 1]);
            run_timers();
        }
        // Reached when the model is destroyed. The port sees the server close the connection, and
        // nothing is added to the endings.
        for (client& c : clients)
            if (c.fd >= 0) close(c.fd);
    }
};

class AgwTnc : public ::testing::Test {
protected:
    std::string everything;
    void SetUp() override {
        serial_close_all();
        // 1 s for an answer and 3 s for a confirmation. The messages that say "within 1 s" in the
        // tests below depend on the first number.
        agw_set_bounds(1000, 3000);
    }
    // The model is a local of the test's body and already gone here. A test of how the port closes
    // its link must therefore call serial_close_all itself, while the model still runs.
    void TearDown() override {
        serial_close_all();
        agw_set_bounds(agw_answer_bound_default_ms, agw_confirm_bound_default_ms);
        unsetenv("BOXGET_COM5");
    }
    void use_model(const agw_model& model, const std::string& rest = "N0CALL-1") {
        set_port_env(port, "agw:127.0.0.1:" + std::to_string(model.number) + ":" + rest);
    }
    void type(const std::string& text) { send_to_port(port, text); }
    // A wide bound: it only counts when a test fails, and under ASan on a
    // loaded machine the model server and the driver can be slow.
    std::string receive_until(const std::string& want, int bound_ms = 10000) {
        std::string got = receive_from_port(port, want, bound_ms);
        everything += got;
        return got;
    }
    // A failed ASSERT_EQ returns from this helper only, and the calling test goes on.
    void connect_to_bbs() {
        type("C N0BBS\r");
        ASSERT_EQ(receive_until(prompt), "*** CONNECTED to N0BBS\r[FBB-7.0.11-AB1FHMRX$]\r" + std::string(prompt));
    }
};

// Leaves out the polls and other frames in between, so a test can compare what was typed with what
// was sent.
std::vector<std::string> data_of(const std::vector<seen_frame>& frames) {
    std::vector<std::string> data;
    for (const seen_frame& f : frames)
        if (f.frame.kind == 'D') data.push_back(f.frame.data);
    return data;
}

TEST_F(AgwTnc, WholeSessionAsWithARadioTnc) {
    agw_model model;
    // The call is given in small letters and with radio port 3; the frames are expected to carry
    // N0CALL-1 and 3.
    use_model(model, "n0call-1:3");
    ASSERT_EQ(plat_serial_present(port), 0xAA);
    EXPECT_EQ(model.kinds(), "RX");  // version and registration before anything else

    type("\x03");
    EXPECT_EQ(receive_until("cmd:\r"), "cmd:\r");
    type("M OFF\rCONOK OFF\r");
    EXPECT_EQ(receive_until("cmd:\rcmd:\r"), "cmd:\rcmd:\r");
    type("C\r");
    EXPECT_EQ(receive_until("cmd:\r"), "Link state is: DISCONNECTED\rcmd:\r");
    connect_to_bbs();
    type("L 1-5\r");
    EXPECT_EQ(receive_until(prompt), "You said L 1-5\r" + std::string(prompt));

    // Ctrl-C goes back to command mode and leaves the link up, as the answer to a bare C shows;
    // CONV returns to the BBS.
    type("\x03");
    EXPECT_EQ(receive_until("cmd:\r"), "cmd:\r");
    type("C\r");
    EXPECT_EQ(receive_until("cmd:\r"), "Link state is: CONNECTED to N0BBS\rcmd:\r");
    type("CONV\rLM\r");
    EXPECT_EQ(receive_until(prompt), "You said LM\r" + std::string(prompt));

    // As the program ends a link: goodbye, a wait, Ctrl-C; the BBS's end comes first.
    type("B\r");
    // Much longer than the model's 50 ms delay, so the end of the link is reported first with its
    // own prompt, and Ctrl-C then brings the second one.
    usleep(300000);
    type("\x03");
    EXPECT_EQ(receive_until("cmd:\rcmd:\r"), "73 de N0BBS\r*** DISCONNECTED\rcmd:\rcmd:\r");
    type("C\r");
    EXPECT_EQ(receive_until("cmd:\r"), "Link state is: DISCONNECTED\rcmd:\r");

    std::vector<seen_frame> frames = model.frames();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[1].frame.from, "N0CALL-1");
    for (const seen_frame& f : frames) EXPECT_EQ(f.frame.radio, 3);
    EXPECT_EQ(frames[2].frame.kind, 'C');
    EXPECT_EQ(frames[2].frame.from, "N0CALL-1");
    EXPECT_EQ(frames[2].frame.to, "N0BBS");
    EXPECT_EQ(data_of(frames), (std::vector<std::string>{"L 1-5\r", "LM\r", "B\r"}));
    EXPECT_EQ(model.clients_seen(), 1);
    EXPECT_TRUE(model.faults().empty());
}

// The cases vary the keyword (V, VIA), the separator (comma, space, both) and the case of the
// letters; all must give the same kind of frame.
TEST_F(AgwTnc, DigipeatersGoIntoAViaConnect) {
    struct via_case {
        const char* line;
        std::vector<std::string> digis;
    } cases[] = {
        {"C N0BBS V DIGI1,DIGI2-3", {"DIGI1", "DIGI2-3"}},
        {"C N0BBS VIA DIGI1 DIGI2-3", {"DIGI1", "DIGI2-3"}},
        {"c n0bbs v digi1, digi2-3", {"DIGI1", "DIGI2-3"}},
        {"CONNECT N0BBS via W1AW", {"W1AW"}},
    };
    for (const via_case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case starts from a closed port and a model of its own, so its frames are counted
        // from zero.
        serial_close_all();
        agw_model model;
        use_model(model);
        ASSERT_EQ(plat_serial_present(port), 0xAA);
        type(std::string(c.line) + "\r");
        EXPECT_EQ(receive_until(prompt), "*** CONNECTED to N0BBS\r[FBB-7.0.11-AB1FHMRX$]\r" + std::string(prompt));
        std::vector<seen_frame> frames = model.frames();
        ASSERT_EQ(frames.size(), 3u);
        const agw_frame_in& via = frames[2].frame;
        EXPECT_EQ(via.kind, 'v');
        EXPECT_EQ(via.to, "N0BBS");
        // One byte for the number of digipeaters, then 10 bytes for each, filled up with NULs: two
        // of them make 21 bytes.
        std::string path(1, static_cast<char>(c.digis.size()));
        for (const std::string& digi : c.digis) path += digi + std::string(10 - digi.size(), '\0');
        EXPECT_EQ(via.data, path);
    }
}

// In the first two cases the server ends the attempt. In the other three the model would connect,
// so the failure must come from the port itself, which then gives its reason on standard error.
TEST_F(AgwTnc, ConnectFailuresAreTnc2Texts) {
    struct failure_case {
        const char* name;
        connect_answer answer;
        const char* line;
        const char* texts;
        const char* why;  // on standard error; empty: nothing there
    } cases[] = {
        {"far end never answers", RETRY_OUT, "C N0BBS\r", "*** retry count exceeded\r*** DISCONNECTED\rcmd:\r", ""},
        {"far end refuses (DM)", REFUSES, "C N0BBS\r", "*** N0BBS busy\r*** DISCONNECTED\rcmd:\r", ""},
        {"not a call", CONNECTS, "C N0BBS-16\r", "*** retry count exceeded\r*** DISCONNECTED\rcmd:\r",
         "'N0BBS-16' is not a call to connect to"},
        {"not a digipeater", CONNECTS, "C N0BBS V TOOLONGCALL\r", "*** retry count exceeded\r*** DISCONNECTED\rcmd:\r",
         "'TOOLONGCALL' is not a call for a digipeater"},
        {"eight digipeaters", CONNECTS, "C N0BBS V A,B,C,D,E,F,G,H\r",
         "*** retry count exceeded\r*** DISCONNECTED\rcmd:\r", "more than 7 digipeaters"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        serial_close_all();
        model_options options;
        options.connect = c.answer;
        agw_model model(options);
        use_model(model);
        ASSERT_EQ(plat_serial_present(port), 0xAA);
        std::string errors = capture_fd(2, [&] {
            type(c.line);
            EXPECT_EQ(receive_until("cmd:\r"), c.texts);
        });
        if (*c.why == '\0') {
            EXPECT_EQ(errors, "");
        } else {
            EXPECT_EQ(errors, "boxget: COM5: " + std::string(c.why) + "\n");
        }
        type("C\r");
        EXPECT_EQ(receive_until("cmd:\r"), "Link state is: DISCONNECTED\rcmd:\r");
        EXPECT_TRUE(model.faults().empty());
    }
}

TEST_F(AgwTnc, ServerThatDoesNotServeMakesThePortNotPresent) {
    struct absent_case {
        const char* name;
        std::function<void(model_options&)> change;  // empty: nobody listens
        const char* why;
    } cases[] = {
        {"nobody listens", nullptr, "Connection refused"},
        {"no version answer (a fourth Dire Wolf client)", [](model_options& o) { o.answer_version = false; },
         "the AGW server did not answer its version request within 1 s"},
        {"no registration answer", [](model_options& o) { o.answer_registration = false; },
         "the AGW server did not answer the registration of N0CALL-1 within 1 s"},
        {"registration refused", [](model_options& o) { o.registration = 0; },
         "the AGW server refused the registration of N0CALL-1"},
    };
    for (const absent_case& c : cases) {
        SCOPED_TRACE(c.name);
        serial_close_all();
        model_options options;
        if (c.change) c.change(options);
        std::unique_ptr<agw_model> model = std::make_unique<agw_model>(options);
        int number = model->number;
        // The model was started just to get a port number; with it gone, nobody listens there and
        // the connect is refused.
        if (!c.change) model.reset();
        set_port_env(port, "agw:127.0.0.1:" + std::to_string(number) + ":N0CALL-1");
        long started = monotonic_ms();
        std::string errors = capture_fd(2, [] { EXPECT_NE(plat_serial_present(port), 0xAA); });
        // Leaves room for one answer bound of 1 s, but not for waiting through several of them.
        EXPECT_LT(monotonic_ms() - started, 2500);
        EXPECT_EQ(errors.find("boxget: COM5: 127.0.0.1:" + std::to_string(number) + ": "), 0u) << errors;
        EXPECT_NE(errors.find(c.why), std::string::npos) << errors;
        // One newline means one message, not a repeated or divided one.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    }
}

// The port has to poll with 'Y' until the count is 0 before it sends 'd', and must not report the
// end before the server's own 'd'.
TEST_F(AgwTnc, DisconnectWaitsForTheDataAndTheServersConfirmation) {
    model_options options;
    options.polls_before_ack = 3;
    options.confirm_delay_ms = 300;
    agw_model model(options);
    use_model(model);
    ASSERT_EQ(plat_serial_present(port), 0xAA);
    connect_to_bbs();
    type("KM\r");
    EXPECT_EQ(receive_until(prompt), "You said KM\r" + std::string(prompt));
    type("\x03");
    EXPECT_EQ(receive_until("cmd:\r"), "cmd:\r");
    type("D\r");
    EXPECT_EQ(receive_until("cmd:\r"), "*** DISCONNECTED\rcmd:\r");
    long reported = monotonic_ms();

    // 'd' only once the server counted nothing outstanding, after the last data.
    std::vector<seen_frame> frames = model.frames();
    auto d_frame = std::find_if(frames.begin(), frames.end(), [](const seen_frame& f) { return f.frame.kind == 'd'; });
    ASSERT_NE(d_frame, frames.end());
    int polls_before_d = static_cast<int>(
        std::count_if(frames.begin(), d_frame, [](const seen_frame& f) { return f.frame.kind == 'Y'; }));
    // With 3 polls before the acknowledgement, four answers still count the frame, so a 'd' after
    // fewer than four polls would be too early.
    EXPECT_GE(polls_before_d, options.polls_before_ack + 1);
    EXPECT_EQ(std::count_if(d_frame, frames.end(), [](const seen_frame& f) { return f.frame.kind == 'D'; }), 0);
    // At least 280 ms between the model getting 'd' and the text arriving: the report waited for
    // the confirmation.
    EXPECT_GE(reported - d_frame->at, options.confirm_delay_ms - 20);
    EXPECT_TRUE(model.faults().empty());
}

TEST_F(AgwTnc, ConnectInProgressIsAbandonedByClosingTheAgwConnection) {
    model_options options;
    options.connect = NEVER_ANSWERS;
    agw_model model(options);
    use_model(model);
    ASSERT_EQ(plat_serial_present(port), 0xAA);
    type("C N0BBS\r");
    type("\x03");
    EXPECT_EQ(receive_until("cmd:\r"), "cmd:\r");
    type("C\r");
    EXPECT_EQ(receive_until("cmd:\r"), "Link state is: CONNECT in progress\rcmd:\r");
    type("D\r");
    // The 1 s here is below the 3 s confirmation bound, so a port that waited for the server to
    // confirm would fail.
    EXPECT_EQ(receive_until("cmd:\r", 1000), "*** DISCONNECTED\rcmd:\r");
    // Gives the server thread time to notice the close before its record is read.
    usleep(100000);
    EXPECT_EQ(model.endings(), std::vector<std::string>{"closed while connecting"});

    // The next connect comes on a new AGW connection, registered again.
    model.options.connect = CONNECTS;
    connect_to_bbs();
    EXPECT_EQ(model.clients_seen(), 2);
    EXPECT_EQ(model.kinds(), "RXCRXC");
    EXPECT_TRUE(model.faults().empty());
}

TEST_F(AgwTnc, DataGoesOutInFramesOfAtMostPaclenHeldBackByTheWindow) {
    agw_model model;
    use_model(model);
    ASSERT_EQ(plat_serial_present(port), 0xAA);
    connect_to_bbs();
    // Set once the link is up, so that no data frame of this test is acknowledged until it is
    // cleared.
    model.hold_acks = true;
    std::string long_line(600, 'x');
    type(long_line + "\r");  // 256 + 256 + 88 and the CR
    for (int i = 0; i < 10; ++i) type("line " + std::to_string(i) + "\r");
    receive_until("", 800);
    std::vector<std::string> held = data_of(model.frames());
    // The long line takes three frames, so four more go out before the window is full.
    EXPECT_EQ(held.size(), 7u);  // a window's worth, the rest waits

    // The next 'Y' answer still gives the old count and clears it, so the port must keep polling
    // to learn that it may send again.
    model.hold_acks = false;
    receive_until("You said line 9\r", 3000);
    std::vector<std::string> sent = data_of(model.frames());
    std::string joined;
    for (const std::string& data : sent) joined += data;
    std::string expected = long_line + "\r";
    for (int i = 0; i < 10; ++i) expected += "line " + std::to_string(i) + "\r";
    // Compared as one string: no byte may be lost, doubled or moved, while how the short lines are
    // divided into frames is left open.
    EXPECT_EQ(joined, expected);
    EXPECT_EQ(sent[0].size(), 256u);
    EXPECT_EQ(sent[1].size(), 256u);
    EXPECT_EQ(sent[2], std::string(88, 'x') + "\r");
    EXPECT_TRUE(model.faults().empty());  // no frame over 256 bytes
}

TEST_F(AgwTnc, DataOnlyWhileTheLinkIsUp) {
    model_options options;
    options.connect = NEVER_ANSWERS;
    agw_model model(options);
    use_model(model);
    ASSERT_EQ(plat_serial_present(port), 0xAA);
    // The first K and line come with no link at all, the second K and line while the connect is
    // still unanswered. Nothing of either may reach the server as data.
    type("K\rL 1-5\r\003C N0BBS\rK\rLM\r");  // converse without a link, then while connecting
    receive_until("", 300);
    type("\003D\r");
    receive_until("cmd:\r");
    // Looks for the capital D of data; a small 'd' would be a disconnect.
    EXPECT_EQ(model.kinds().find('D'), std::string::npos);
    EXPECT_TRUE(model.faults().empty());
}

TEST_F(AgwTnc, LinkThatIsUpIsTakenDownBeforeTheAgwConnectionCloses) {
    model_options options;
    options.confirm_delay_ms = 200;
    agw_model model(options);
    use_model(model);
    ASSERT_EQ(plat_serial_present(port), 0xAA);
    connect_to_bbs();
    serial_close_all();  // what the exit of the program does
    usleep(100000);
    // "closed" means that the model's link was already down: the port sent 'd' and stayed for the
    // confirmation 200 ms later before it closed.
    EXPECT_EQ(model.endings(), std::vector<std::string>{"closed"});
    EXPECT_NE(model.kinds().find('d'), std::string::npos);
    EXPECT_TRUE(model.faults().empty());
}

// Each event is pushed by the server unasked. In the cases that are not the link's own, "still
// here" is sent last, so anything wrongly let through would stand before it and break the exact
// comparison.
TEST_F(AgwTnc, LinkEndsTheServerReports) {
    struct ending_case {
        const char* name;
        std::function<void(agw_model&)> event;
        const char* texts;
        bool reason;  // a line on standard error
    } cases[] = {
        {"BBS disconnects",
         [](agw_model& m) {
             m.push('d', "N0BBS", "N0CALL-1", std::string("*** DISCONNECTED From Station N0BBS\r") + '\0');
         },
         "*** DISCONNECTED\rcmd:\r", false},
        {"link lost (retries out)",
         [](agw_model& m) {
             m.push('d', "N0BBS", "N0CALL-1", std::string("*** DISCONNECTED RETRYOUT With N0BBS\r") + '\0');
         },
         "*** retry count exceeded\r*** DISCONNECTED\rcmd:\r", false},
        {"another station's end is not ours",
         [](agw_model& m) {
             m.push('d', "N0XYZ", "N0CALL-1", std::string("*** DISCONNECTED From Station N0XYZ\r") + '\0');
             m.push('D', "N0BBS", "N0CALL-1", "still here\r");
         },
         "still here\r", false},
        // The server passes on what the BBS sends to other stations, and what
        // comes on its other radio ports: none of it is the link's.
        {"the BBS's frames to another station are not ours",
         [](agw_model& m) {
             m.push('D', "N0BBS", "N0OTHER", "FORGED LINE FOR N0OTHER\r");
             m.push('d', "N0BBS", "N0OTHER", std::string("*** DISCONNECTED From Station N0BBS\r") + '\0');
             m.push('D', "N0BBS", "N0CALL-1", "still here\r");
         },
         "still here\r", false},
        {"the same calls on another radio port are not ours",
         [](agw_model& m) {
             // The last argument sends the frame on radio port 1 instead of the one the client
             // uses; the calls are those of the link, so the port number alone tells them apart.
             m.push('D', "N0BBS", "N0CALL-1", "FORGED LINE ON PORT 2\r", 1);
             m.push('d', "N0BBS", "N0CALL-1", std::string("*** DISCONNECTED From Station N0BBS\r") + '\0', 1);
             m.push('D', "N0BBS", "N0CALL-1", "still here\r");
         },
         "still here\r", false},
    };
    for (const ending_case& c : cases) {
        SCOPED_TRACE(c.name);
        serial_close_all();
        agw_model model;
        use_model(model);
        ASSERT_EQ(plat_serial_present(port), 0xAA);
        connect_to_bbs();
        std::string errors = capture_fd(2, [&] {
            c.event(model);
            EXPECT_EQ(receive_until(c.texts), c.texts);
        });
        EXPECT_EQ(errors.empty(), !c.reason) << errors;
        EXPECT_TRUE(model.faults().empty());
    }
}

TEST_F(AgwTnc, ServerGoneUnderTheLinkIsADisconnectWithTheReason) {
    auto model = std::make_unique<agw_model>();
    use_model(*model);
    ASSERT_EQ(plat_serial_present(port), 0xAA);
    connect_to_bbs();
    // Kept for the expected message, as the model no longer exists when that is compared.
    int number = model->number;
    std::string errors = capture_fd(2, [&] {
        // Destroyed inside the capture, because the reason is written when the port notices the
        // closed connection.
        model.reset();
        EXPECT_EQ(receive_until("cmd:\r"), "*** DISCONNECTED\rcmd:\r");
    });
    EXPECT_EQ(errors, "boxget: COM5: 127.0.0.1:" + std::to_string(number) + ": the AGW server closed the connection\n");
}

TEST_F(AgwTnc, IncomingConnectIsRefusedWithConokOff) {
    agw_model model;
    use_model(model);
    ASSERT_EQ(plat_serial_present(port), 0xAA);
    type("CONOK OFF\r");
    EXPECT_EQ(receive_until("cmd:\r"), "cmd:\r");
    model.push('C', "N0XYZ", "N0CALL-1", std::string("*** CONNECTED To Station N0XYZ\r") + '\0');
    EXPECT_EQ(receive_until("", 300), "");
    std::vector<seen_frame> frames = model.frames();
    ASSERT_FALSE(frames.empty());
    // The refusal is a 'd' to the calling station, and it must be the last frame sent. The
    // terminal shows nothing of it.
    EXPECT_EQ(frames.back().frame.kind, 'd');
    EXPECT_EQ(frames.back().frame.to, "N0XYZ");
    type("C\r");
    EXPECT_EQ(receive_until("cmd:\r"), "Link state is: DISCONNECTED\rcmd:\r");
}

// A station connecting to another call (a digipeated link, another program
// on the server) is none of ours: not taken, not refused.
TEST_F(AgwTnc, IncomingConnectToAnotherCallIsLeftAlone) {
    agw_model model;
    use_model(model);
    ASSERT_EQ(plat_serial_present(port), 0xAA);
    size_t before = model.frames().size();
    model.push('C', "N0XYZ", "N0OTHER", std::string("*** CONNECTED To Station N0XYZ\r") + '\0');
    EXPECT_EQ(receive_until("", 300), "");
    type("C\r");
    EXPECT_EQ(receive_until("cmd:\r"), "Link state is: DISCONNECTED\rcmd:\r");
    // The bare C was answered by the port itself, so the number of frames must not have changed at
    // all.
    EXPECT_EQ(model.frames().size(), before) << "a frame went out for a link that is not ours";
}

}  // namespace
