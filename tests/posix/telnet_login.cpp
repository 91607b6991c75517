// The login on a telnet BBS, on the clock given by the test: which open
// lines are prompts, the answers in order, a refused login, the quiet wait
// and the time bound, and the password cut out of what the program gets.
#include "ports/telnet_login.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Takes the login through its steps with text and times that the test makes up, so nothing here
// sleeps. login_begin starts it with an entry, login_take is given received text and says which
// answer is due, and login_settle lets time alone move it on. When it is done, login_held_text
// gives what the program is to see. The names and passwords are copied into the entry without a
// length check and must fit its fields; a null password leaves has_password false.
netrc_entry entry(const char* login, const char* password) {
    netrc_entry e = {};
    std::strcpy(e.login, login);
    if (password != nullptr) {
        std::strcpy(e.password, password);
        e.has_password = true;
    }
    return e;
}

class TelnetLogin : public ::testing::Test {
protected:
    telnet_login login;
    long now = 1000;
    void SetUp() override {
        // The bounds are not part of a login but hold for all that follow, so the values one test
        // sets would otherwise reach the next.
        login_set_bounds(login_bound_default_ms, login_quiet_default_ms);
        login_begin(&login, entry("DL1ABC", "SECRET1"), now);
    }
    // Passes the text at the current test time. The count of bytes taken matters only where the
    // login ends in the middle of a text, so other callers leave it out.
    login_answer take(const std::string& text, size_t* used = nullptr) {
        size_t unused;
        return login_take(&login, reinterpret_cast<const uint8_t*>(text.data()), text.size(), now,
                          used != nullptr ? used : &unused);
    }
    std::string held() {
        const uint8_t* text;
        size_t len = login_held_text(&login, &text);
        return std::string(reinterpret_cast<const char*>(text), len);
    }
};

TEST_F(TelnetLogin, OpenLinesThatArePromptsAndLinesThatAreNot) {
    struct prompt_case {
        const char* text;
        login_answer answer;
    } cases[] = {
        {"\rTE1ST BBS. TELNET Access\r\rCallsign : ", ANSWER_LOGIN},
        {"login:", ANSWER_LOGIN},
        {"user: ", ANSWER_LOGIN},
        {"CALLSIGN:", ANSWER_LOGIN},
        {"Please enter your callsign :  ", ANSWER_LOGIN},
        {"Password : ", ANSWER_PASSWORD},
        {"password:", ANSWER_PASSWORD},
        {"Callsign :\r", ANSWER_NONE},  // the line has ended: no prompt
        {"Last user: DL1ABC", ANSWER_NONE},
        {"superuser:", ANSWER_NONE},
        {"Welcome", ANSWER_NONE},
        {":", ANSWER_NONE},
    };
    // A prompt is an open line that ends in a known word and a colon, with blanks allowed around
    // the colon and case ignored. "superuser:" fails because user is not a word of its own there,
    // "Last user: DL1ABC" because text follows the colon.
    for (const prompt_case& c : cases) {
        SCOPED_TRACE(c.text);
        // An answered prompt moves the login to its next step, so each case starts from the
        // beginning.
        login_begin(&login, entry("DL1ABC", "SECRET1"), now);
        EXPECT_EQ(take(c.text), c.answer);
    }
}

TEST_F(TelnetLogin, AnswersInTurnThenHandsOverAfterQuietWithoutThePassword) {
    EXPECT_EQ(take("\rWelcome\r\rCall"), ANSWER_NONE);
    // The prompt came in two pieces, "Call" and "sign : "; the login joins them before it judges
    // the line.
    EXPECT_EQ(take("sign : "), ANSWER_LOGIN);
    EXPECT_EQ(login.step, LOGIN_WAIT_PASSWORD);
    EXPECT_EQ(take("Password : "), ANSWER_PASSWORD);
    EXPECT_EQ(take("SECRET1\r\rLogon Ok. Type NP to change password.\r"), ANSWER_NONE);
    now += 500;
    EXPECT_EQ(take("[FBB-7.0.11-AB1FHMRX$]\rSECRET1 (1) TE1ST BBS >\r"), ANSWER_NONE);
    // The quiet time counts from the last text, received at 1500, and not from the first at 1000.
    // One millisecond short of it the login still waits.
    now += login_quiet_default_ms - 1;
    login_settle(&login, now);
    EXPECT_EQ(login.step, LOGIN_ANSWERED);
    now += 1;
    login_settle(&login, now);
    EXPECT_EQ(login.step, LOGIN_DONE);
    // Text from before the last answer is not handed over, so "Welcome" is missing. Each password
    // is cut out alone: "SECRET1\r\r" leaves its two line ends and "SECRET1 (1)" the blank.
    EXPECT_EQ(held(), "\r\rLogon Ok. Type NP to change password.\r[FBB-7.0.11-AB1FHMRX$]\r (1) TE1ST BBS >\r");
    login_end(&login);
    EXPECT_EQ(std::string(login.credentials.password), "");
}

TEST_F(TelnetLogin, PromptAfterTheLastAnswerIsARefusal) {
    struct refusal_case {
        const char* name;
        const char* password;  // nullptr: ~/.netrc gives none
        const char* after_login;
        const char* then;
        const char* why;
    } cases[] = {
        {"wrong password", "WRONG99", "Password : ", "Password error !\rPassword : ", "refused"},
        {"unknown call", "SECRET1", "Sorry, unknown call\rCallsign : ", "", "asks for the login again"},
        {"no password to give", nullptr, "Password : ", "", "gives none"},
        {"no password, asked later", nullptr, "\rHello\r", "Password : ", "gives none"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        login_begin(&login, entry("DL1ABC", c.password), now);
        EXPECT_EQ(take("Callsign : "), ANSWER_LOGIN);
        // For the wrong password this prompt is still answered, and the next one, after the error
        // line, is the refusal. With no password to give, this first prompt already ends the
        // login, and the empty text after it changes nothing.
        take(c.after_login);
        take(c.then);
        EXPECT_EQ(login.step, LOGIN_FAILED);
        EXPECT_NE(std::string(login.failure).find(c.why), std::string::npos) << login.failure;
    }
}

TEST_F(TelnetLogin, TimeBoundEndsAWaitForAPrompt) {
    login_set_bounds(5000, 200);
    login_begin(&login, entry("DL1ABC", "SECRET1"), now);
    take("\rWelcome, please wait\r");
    // The quiet time of 200 has long passed here, but it counts only once the answers are given.
    // The bound itself is inclusive: begun at 1000, the login waits at 5999 and fails at 6000.
    login_settle(&login, now + 4999);
    EXPECT_EQ(login.step, LOGIN_WAIT_CALL);
    login_settle(&login, now + 5000);
    EXPECT_EQ(login.step, LOGIN_FAILED);
    EXPECT_STREQ(login.failure, "no login prompt in time");

    login_begin(&login, entry("DL1ABC", "SECRET1"), now);
    take("Callsign : ");
    login_settle(&login, now + 5000);
    EXPECT_STREQ(login.failure, "no password prompt in time");
}

TEST_F(TelnetLogin, LongAnswerEndsTheLoginAndLeavesTheRestForTheSession) {
    take("Callsign : ");
    take("Password : ");
    std::string greeting(login_held_size + 10, 'x');
    size_t used = 0;
    take(greeting, &used);
    EXPECT_EQ(login.step, LOGIN_DONE);
    // The held text is full after login_held_size bytes, which ends the login without a quiet
    // wait. The count tells the caller that the last 10 bytes are still his to pass on.
    EXPECT_EQ(used, login_held_size);
    EXPECT_EQ(held().size(), login_held_size);
}

// LinBPQ's telnet port (t01, t06 of tests/peers/linbpq, as the decoder
// delivers them): "user:" and "password:" without line ends, then the
// node's greeting, which asks nothing; a refused login or password is asked
// again.
TEST_F(TelnetLogin, LinBpqPrompts) {
    login_begin(&login, entry("n0tst", "testpass"), now);
    EXPECT_EQ(take("user:"), ANSWER_LOGIN);
    EXPECT_EQ(take("password:"), ANSWER_PASSWORD);
    EXPECT_EQ(take("\r"), ANSWER_NONE);
    EXPECT_EQ(take("Connected to N0BPQ's Telnet Server\r\r"), ANSWER_NONE);
    now += login_quiet_default_ms;
    login_settle(&login, now);
    EXPECT_EQ(login.step, LOGIN_DONE);
    EXPECT_EQ(held(), "\rConnected to N0BPQ's Telnet Server\r\r");

    const std::pair<const char*, const char*> refusals[] = {
        {"user:", "the BBS asks for the login again: it refused it"},
        {"\rpassword:", "the BBS asks again: it refused the login or the password of ~/.netrc"},
    };
    for (const auto& [again, why] : refusals) {
        SCOPED_TRACE(again);
        login_begin(&login, entry("n0tst", "testpass"), now);
        EXPECT_EQ(take("user:"), ANSWER_LOGIN);
        // The second "user:" comes in place of the password prompt, while the second "password:"
        // can only be a refusal after a password was sent.
        if (std::strcmp(again, "user:") != 0) {
            EXPECT_EQ(take("password:"), ANSWER_PASSWORD);
        }
        // A repeated prompt gets no answer, so a refused login is not tried again and again.
        EXPECT_EQ(take(again), ANSWER_NONE);
        EXPECT_EQ(login.step, LOGIN_FAILED);
        EXPECT_STREQ(login.failure, why);
    }
}

}  // namespace
