// The virtual TNC of a telnet port, driven through the serial driver as the
// program drives a TNC, against a small telnet BBS on a loopback port.
#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

#include "platform/platform.h"
#include "ports/port_open.h"
#include "ports/serial_port.h"
#include "ports/telnet_login.h"
#include "posix_support.h"

using namespace posix_test;

namespace {

// Types TNC commands into a telnet port and checks both what the program reads back and what
// reaches the BBS. The BBS is a script that runs in a thread of its own on a loopback socket,
// while the test thread works the port through type and receive_until. The login comes from a
// .netrc in a temporary home directory that the fixture writes before the port is opened. What a
// script stores for the test may be read only after finish() has joined its thread.
constexpr int port = 4;  // COM5
const std::string IAC = "\xff";
const std::string refuse_tty_type = IAC + "\xfc\x18";  // IAC WONT TERMINAL-TYPE
const std::string fbb_greeting =
    "\r\nLogon Ok. Type NP to change password.\r\n\r\n[FBB-7.0.11-AB1FHMRX$]\r\nTE1ST BBS, QTH JO62QM.\r\n"
    "(1) TE1ST BBS (H for help) >\r\n";
// The same greeting with each CR LF as one CR. The first of the two leading CRs is the line end of
// the password echo, whose text was cut out.
const std::string greeting_as_delivered =
    "\r\rLogon Ok. Type NP to change password.\r\r[FBB-7.0.11-AB1FHMRX$]\rTE1ST BBS, QTH JO62QM.\r"
    "(1) TE1ST BBS (H for help) >\r";

// The BBS's side of one connection; every read is bounded.
struct bbs_peer {
    // Opened and closed by fake_bbs; a script only uses it.
    int fd;
    std::string received;  // every byte the BBS got
    void send(const std::string& bytes) { write_bytes(fd, bytes); }
    // A line up to its CR LF, without telnet commands and the line end.
    std::string line() {
        std::string text;
        struct pollfd in = {fd, POLLIN, 0};
        char byte;
        // Reads single bytes, so what follows the line stays in the socket for the next call.
        // Three seconds without a byte or a closed connection end it too, with what has come so
        // far.
        while (poll(&in, 1, 3000) > 0 && read(fd, &byte, 1) == 1) {
            received += byte;
            if (byte == '\n' && !text.empty() && text.back() == '\r') {
                text.pop_back();
                break;
            }
            text += byte;
        }
        // Takes out each command as three bytes, IAC, verb and option: a refusal in front of
        // "DL1ABC" leaves just the call. The raw bytes remain in received.
        for (size_t at; (at = text.find(IAC)) != std::string::npos;) text.erase(at, 3);
        return text;
    }
    bool closed_by_far_end() {
        struct pollfd in = {fd, POLLIN, 0};
        char byte;
        // A read of 0 bytes is the end of the stream. A byte that arrives, or three seconds of
        // silence, gives false.
        return poll(&in, 1, 3000) > 0 && read(fd, &byte, 1) == 0;
    }
};

// A telnet BBS like FBB: IAC WONT ECHO, an option request, the two login
// prompts, then the session that the test gives it.
void fbb_login(bbs_peer& bbs, std::string* call, std::string* password) {
    // WONT ECHO needs no answer, DO TERMINAL-TYPE has to be refused. Both go out in one write with
    // the prompt, so the login must find it behind the commands.
    bbs.send(IAC + "\xfc\x01" + IAC + "\xfd\x18" + "\r\nTE1ST BBS. TELNET Access\r\n\r\nCallsign : ");
    *call = bbs.line();
    bbs.send("Password : ");
    *password = bbs.line();
    bbs.send(*password + "\r\n");  // an echo, which the program must never see
}

// Answers each line with an echo and the prompt; says goodbye and closes on "B".
void fbb_session(bbs_peer& bbs) {
    bbs.send(fbb_greeting);
    // An empty line ends the session; line() also gives one after a timeout or a closed
    // connection, so the script cannot wait forever.
    for (std::string line = bbs.line(); !line.empty(); line = bbs.line()) {
        if (line == "B") {
            bbs.send("Bye, Hans.\r\n");
            return;
        }
        bbs.send("You said " + line + "\r\n(1) TE1ST BBS (H for help) >\r\n");
    }
}

// A loopback port on which nobody listens.
int unused_port() {
    int number;
    // The kernel chose a free number at bind; as the socket never listened, a connect to it is
    // refused.
    close(loopback_socket(&number));
    return number;
}

// Listens before the constructor returns, so a test can use number at once, and serves one
// connection. Scripts that store results by reference need those variables declared before the
// fake_bbs, whose destructor waits for the thread.
class fake_bbs {
public:
    int number = 0;
    explicit fake_bbs(std::function<void(bbs_peer&)> script) {
        listen_fd = loopback_socket(&number);
        listen(listen_fd, 1);
        // The script is copied into the thread, because the constructor's parameter is gone while
        // the thread still runs.
        thread = std::thread([this, script] { serve(script); });
    }
    ~fake_bbs() { finish(); }
    // Waits for the BBS to end; what it received.
    const std::string& finish() {
        // The BBS thread writes peer without a lock; the join is what makes it readable here. The
        // destructor calls finish() again, so the join and the close are both guarded against a
        // second time.
        if (thread.joinable()) thread.join();
        if (listen_fd >= 0) close(listen_fd);
        listen_fd = -1;
        return peer.received;
    }

private:
    int listen_fd = -1;
    bbs_peer peer = {-1, ""};
    std::thread thread;
    void serve(const std::function<void(bbs_peer&)>& script) {
        struct pollfd in = {listen_fd, POLLIN, 0};
        // Ends the thread when the program never connects, for otherwise finish() would wait
        // forever.
        if (poll(&in, 1, 5000) <= 0) return;
        peer.fd = accept(listen_fd, nullptr, nullptr);
        script(peer);
        // The end of the script is the end of the connection: this close is what the program sees
        // as the BBS hanging up.
        close(peer.fd);
    }
};

class TelnetTnc : public ::testing::Test {
protected:
    std::string home;
    std::string saved_home;
    std::string everything;  // all the program received in the test
    void SetUp() override {
        serial_close_all();
        // Short bounds keep the tests quick: 3 seconds for a prompt, 200 ms of quiet before the
        // session is handed over.
        login_set_bounds(3000, 200);
        // mkdtemp writes the final name over the X's, so the template must be an array that can be
        // changed.
        char dir[] = "/tmp/telnet-tnc-XXXXXX";
        home = mkdtemp(dir);
        if (const char* h = std::getenv("HOME")) saved_home = h;
        setenv("HOME", home.c_str(), 1);
        write_netrc("machine 127.0.0.1 login DL1ABC password SECRET1\n", 0600);
    }
    void TearDown() override {
        serial_close_all();
        unsetenv("BOXGET_COM5");
        // rmdir removes only an empty directory, so the file has to go first.
        unlink((home + "/.netrc").c_str());
        rmdir(home.c_str());
        setenv("HOME", saved_home.c_str(), 1);
        // Covers the whole test, also text split over several calls, but only what was read
        // through receive_until.
        EXPECT_EQ(everything.find("SECRET1"), std::string::npos);
    }
    void write_netrc(const std::string& text, mode_t mode) {
        std::string path = home + "/.netrc";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        write_bytes(fd, text);
        close(fd);
        // The mode given to open counts only when the file is created and is reduced by the umask;
        // chmod sets exactly the one the case asks for, also on a file already there.
        chmod(path.c_str(), mode);
    }
    void use_port(int number) { set_port_env(port, "telnet:127.0.0.1:" + std::to_string(number)); }
    void type(const std::string& text) { send_to_port(port, text); }
    // Tests read the port through this and not through receive_from_port, so that the password
    // check at the end sees all the text.
    std::string receive_until(const std::string& want, int bound_ms = 3000) {
        std::string got = receive_from_port(port, want, bound_ms);
        everything += got;
        return got;
    }
};

TEST_F(TelnetTnc, WholeSessionAsWithARadioTnc) {
    std::string call, password;
    fake_bbs bbs([&](bbs_peer& peer) {
        fbb_login(peer, &call, &password);
        fbb_session(peer);
    });
    use_port(bbs.number);
    ASSERT_EQ(plat_serial_present(port), 0xAA);
    EXPECT_EQ(plat_serial_status(port), PLAT_TX_EMPTY | PLAT_CTS);

    type("\x03");
    EXPECT_EQ(receive_until("cmd:\r"), "cmd:\r");
    type("M OFF\rCONOK OFF\r");
    EXPECT_EQ(receive_until("cmd:\rcmd:\r"), "cmd:\rcmd:\r");
    type("C\r");
    EXPECT_EQ(receive_until("cmd:\r"), "Link state is: DISCONNECTED\rcmd:\r");

    type("C TE1ST V DIGI1\r");
    // The connection goes to the address in the variable; the call typed here only appears in the
    // message, without the V DIGI1 part.
    EXPECT_EQ(receive_until("help) >\r"), "*** CONNECTED to TE1ST\r" + greeting_as_delivered);
    type("L 1-5\r");
    EXPECT_EQ(receive_until("help) >\r"), "You said L 1-5\r(1) TE1ST BBS (H for help) >\r");

    // Ctrl-C keeps the link; converse mode again carries lines.
    type("\x03");
    EXPECT_EQ(receive_until("cmd:\r"), "cmd:\r");
    type("C\r");
    EXPECT_EQ(receive_until("cmd:\r"), "Link state is: CONNECTED to TE1ST\rcmd:\r");
    type("CONV\rLM\r");
    EXPECT_EQ(receive_until("help) >\r"), "You said LM\r(1) TE1ST BBS (H for help) >\r");

    // As the program ends a link: goodbye, a wait without reading, Ctrl-C.
    // The BBS's closing is told before the answer to the Ctrl-C.
    type("B\r");
    // Time for the goodbye and the closing to arrive while nobody reads, so that both are there
    // when the Ctrl-C is typed.
    usleep(300000);
    type("\x03");
    // The first prompt belongs to the disconnect, the second answers the Ctrl-C.
    EXPECT_EQ(receive_until("cmd:\rcmd:\r"), "Bye, Hans.\r*** DISCONNECTED\rcmd:\rcmd:\r");
    type("C\r");
    EXPECT_EQ(receive_until("cmd:\r"), "Link state is: DISCONNECTED\rcmd:\r");

    // Joins the BBS thread, which also wrote call and password, before any of them is compared.
    std::string at_bbs = bbs.finish();
    EXPECT_EQ(call, "DL1ABC");
    EXPECT_EQ(password, "SECRET1");
    EXPECT_NE(at_bbs.find(refuse_tty_type), std::string::npos);
    // The CR typed at the port reaches the BBS as CR LF. That the lines follow each other directly
    // shows that CONV, C and the Ctrl-C between them stayed in the TNC.
    EXPECT_NE(at_bbs.find("DL1ABC\r\nSECRET1\r\nL 1-5\r\nLM\r\nB\r\n"), std::string::npos);
}

TEST_F(TelnetTnc, DisconnectCommandClosesTheConnection) {
    // Declared before the BBS, so that it still exists while the thread may write it.
    bool closed = false;
    fake_bbs bbs([&](bbs_peer& peer) {
        std::string call, password;
        fbb_login(peer, &call, &password);
        peer.send("[FBB-7.0.11-AB1FHMRX$]\r\nText without a line end");
        // Waits for the program's side to close first, so the result is true only if the D command
        // ends the connection.
        closed = peer.closed_by_far_end();
    });
    use_port(bbs.number);
    ASSERT_EQ(plat_serial_present(port), 0xAA);
    type("C TE1ST\r");
    EXPECT_EQ(receive_until("line end"), "*** CONNECTED to TE1ST\r\r[FBB-7.0.11-AB1FHMRX$]\rText without a line end");
    type("\x03");
    // The text stopped in the middle of a line, so a CR comes first and the prompt starts on a
    // line of its own.
    EXPECT_EQ(receive_until("cmd:\r"), "\rcmd:\r");
    type("D\r");
    EXPECT_EQ(receive_until("cmd:\r"), "*** DISCONNECTED\rcmd:\r");
    bbs.finish();
    EXPECT_TRUE(closed);
}

TEST_F(TelnetTnc, FailedConnectOrLoginIsRetryCountExceededWithTheReason) {
    struct failure_case {
        const char* name;
        std::function<void(bbs_peer&)> bbs;  // empty: nobody listens
        const char* why;
    } cases[] = {
        {"connection refused", nullptr, "Connection refused"},
        {"no prompt",
         [](bbs_peer& peer) {
             peer.send("Welcome\r\n");
             // Holds the connection open until the program gives up; a script that returned here
             // would make the reason a closed connection.
             peer.closed_by_far_end();
         },
         "no login prompt in time"},
        {"wrong password",
         [](bbs_peer& peer) {
             std::string call, password;
             fbb_login(peer, &call, &password);
             peer.send("Password error !\r\nPassword : ");
             peer.closed_by_far_end();
         },
         "refused the login or the password"},
        {"closed during the login",
         [](bbs_peer& peer) {
             peer.send("Callsign : ");
             // Reads the call and returns, which closes the connection while the login waits for
             // the password prompt.
             peer.line();
         },
         "the BBS closed the connection during the login"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        serial_close_all();
        // One second for a prompt lets the case without one fail well within the 3000 ms that
        // receive_until allows.
        login_set_bounds(1000, 200);
        std::unique_ptr<fake_bbs> bbs;
        if (c.bbs) bbs = std::make_unique<fake_bbs>(c.bbs);
        int number = bbs ? bbs->number : unused_port();
        use_port(number);
        ASSERT_EQ(plat_serial_present(port), 0xAA);
        std::string errors = capture_fd(2, [&] {
            type("C TE1ST\r");
            // The program gets the same three lines whatever the cause, as from a radio TNC; the
            // reason goes to stderr alone.
            EXPECT_EQ(receive_until("cmd:\r", 3000), "*** retry count exceeded\r*** DISCONNECTED\rcmd:\r");
        });
        std::string where = "127.0.0.1:" + std::to_string(number) + ": ";
        EXPECT_EQ(errors.find("boxget: COM5: " + where), 0u) << errors;
        // Searches again from just behind the first hit: the address must stand in the line once,
        // not also inside the reason.
        EXPECT_EQ(errors.find(where, errors.find(where) + 1), std::string::npos) << "named twice: " << errors;
        EXPECT_NE(errors.find(c.why), std::string::npos) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_EQ(errors.find("SECRET1"), std::string::npos);
        // After the failure the TNC still takes commands and knows of no link.
        type("C\r");
        EXPECT_EQ(receive_until("cmd:\r"), "Link state is: DISCONNECTED\rcmd:\r");
    }
}

TEST_F(TelnetTnc, PortWithoutAUsableLoginIsNotPresent) {
    struct absent_case {
        const char* netrc;
        mode_t mode;
        const char* why;
    } cases[] = {
        {"machine 127.0.0.1 login DL1ABC password SECRET1\n", 0644, ".netrc may be read by others"},
        {"machine 127.0.0.2 login DL1ABC password SECRET1\n", 0600, ".netrc has no entry for 127.0.0.1"},
    };
    for (const absent_case& c : cases) {
        SCOPED_TRACE(c.why);
        serial_close_all();
        write_netrc(c.netrc, c.mode);
        // The number does not matter, as no connection is tried yet: the case where nobody listens
        // shows that a port is present before it connects.
        use_port(23);
        std::string errors = capture_fd(2, [] { EXPECT_NE(plat_serial_present(port), 0xAA); });
        EXPECT_EQ(errors.find("boxget: COM5: " + home + "/.netrc"), 0u) << errors;
        EXPECT_NE(errors.find(c.why), std::string::npos) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    }
}

// The BBS echoes the password late (after the login's quiet wait, when the
// session is under way) and in pieces that fall into different reads: it
// is cut out all the same, for the whole connection.
TEST_F(TelnetTnc, LateEchoOfThePasswordInPiecesIsCutForTheWholeConnection) {
    fake_bbs bbs([](bbs_peer& peer) {
        std::string call, password;
        fbb_login(peer, &call, &password);
        peer.send(fbb_greeting);
        EXPECT_EQ(peer.line(), "L");
        usleep(500 * 1000);  // well past the login's quiet wait
        // The pauses put the pieces into different reads, so the password is split once as SEC and
        // RET1 and once as SECR and ET1. A filter that looked at each read alone would let both
        // through.
        peer.send("You said L\r\nSEC");
        usleep(100 * 1000);
        peer.send("RET1\r\nand SECR");
        usleep(100 * 1000);
        peer.send("ET1 again\r\n(1) TE1ST BBS (H for help) >\r\n");
        EXPECT_EQ(peer.line(), "B");
        peer.send("Bye SECRET1\r\n");
    });
    use_port(bbs.number);
    ASSERT_EQ(plat_serial_present(port), 0xAA);
    type("C TE1ST\r");
    ASSERT_NE(receive_until("(H for help) >\r").find("*** CONNECTED to TE1ST"), std::string::npos);
    type("L\r");
    std::string session = receive_until("again\r(1) TE1ST BBS (H for help) >\r");
    // The first echo leaves only its line end, hence the two CRs; the second leaves the blanks on
    // both its sides, hence two in a row.
    EXPECT_EQ(session, "You said L\r\rand  again\r(1) TE1ST BBS (H for help) >\r");
    type("B\r");
    // The cut still works in the last line before the BBS closes: "Bye SECRET1" arrives as "Bye "
    // and its line end.
    EXPECT_NE(receive_until("*** DISCONNECTED").find("Bye \r"), std::string::npos);
    bbs.finish();
}

}  // namespace
