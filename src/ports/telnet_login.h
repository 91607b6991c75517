// The login on a telnet BBS, which the driver does itself before it reports
// the link as connected: it answers the BBS's "Callsign :" (also "login:",
// "user:") prompt with the login of ~/.netrc and its "Password :" prompt
// with the password.  A prompt is the end of a line that the BBS leaves open
// when it stops sending; case and the blanks around the colon do not matter.
// After the last answer the BBS's text is held back until it has been quiet
// for a moment: a further prompt then means the login was refused, anything
// else is the start of the session and goes to the program, with any copy
// of the password (an echo) cut out (echo_cut.h goes on cutting it for the
// rest of the connection).  The whole login is bounded in time.
//
//   login_begin       starts a login with the entry of ~/.netrc
//   login_take        the BBS's text; says which answer to send, if any
//   login_settle      ends the quiet wait, or the login at its time bound
//   login_held_text   the text held back, for the program
//   login_end         wipes the credentials and the held text
//   login_fit_quiet   shortens this login's quiet wait to what the path needs
//   login_set_bounds  the time bounds (tests shorten them)
//
// State: per login, a telnet_login; program-wide, the two time bounds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ports/netrc.h"

constexpr int login_bound_default_ms = 30000;
constexpr int login_quiet_default_ms = 2000;
constexpr size_t login_held_size = 4096;
constexpr size_t login_tail_size = 64;

enum login_step { LOGIN_WAIT_CALL, LOGIN_WAIT_PASSWORD, LOGIN_ANSWERED, LOGIN_DONE, LOGIN_FAILED };
enum login_answer { ANSWER_NONE, ANSWER_LOGIN, ANSWER_PASSWORD };

struct telnet_login {
    login_step step;
    netrc_entry credentials;
    char tail[login_tail_size];  // the last bytes of the line the BBS is writing
    size_t tail_len;
    uint8_t held[login_held_size];  // the BBS's text since the last answer
    size_t held_len;
    long deadline_ms;     // the end of the whole login
    long last_input_ms;   // since the last answer or byte after it
    int quiet_ms;         // the quiet after the last answer that ends the login
    const char* failure;  // LOGIN_FAILED: why, without the credentials
};

void login_begin(telnet_login* login, const netrc_entry& credentials, long now_ms);
// Takes the BBS's text up to the point where the login ends (*used bytes;
// the rest belongs to the session).
login_answer login_take(telnet_login* login, const uint8_t* text, size_t len, long now_ms, size_t* used);
void login_settle(telnet_login* login, long now_ms);
// LOGIN_DONE: the held text with every copy of the password cut out.
size_t login_held_text(telnet_login* login, const uint8_t** text);
void login_end(telnet_login* login);
// The quiet wait becomes `quiet_ms` when that is shorter.
void login_fit_quiet(telnet_login* login, int quiet_ms);
void login_set_bounds(int whole_ms, int quiet_ms);
