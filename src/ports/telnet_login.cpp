/*
 * Carries a login from the first prompt, through a wait for the password prompt if there is a
 * password, to the last answer. Received text feeds a short tail of the open line, and a prompt
 * found there picks the answer the caller must send. After the last answer the text is also held,
 * until quiet, a full buffer or the deadline ends the login. The caller feeds in text, calls the
 * settle step regularly, and fetches the held text before wiping the login.
 */
#include "ports/telnet_login.h"

#include <cstring>
#include <strings.h>

namespace {

int login_bound_ms = login_bound_default_ms;
int login_quiet_ms = login_quiet_default_ms;

enum prompt_kind { PROMPT_NONE, PROMPT_LOGIN, PROMPT_PASSWORD };

const char no_password[] = "the BBS asks for a password and ~/.netrc gives none";

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True when text[0, len) ends with the word, which starts the text or
// follows a non-letter.
bool ends_with_word(const char* text, size_t len, const char* word) {
    size_t word_len = std::strlen(word);
    if (len < word_len || strncasecmp(text + len - word_len, word, word_len) != 0) return false;
    // The length test comes first, so the index cannot run below 0. "superuser" does not count as
    // "user" because a letter precedes it, but "2user" does.
    return len == word_len || !is_letter(text[len - word_len - 1]);
}

// "Callsign : ", "login:", "Password :" at the end of the open line.
prompt_kind prompt_at_end(const char* tail, size_t len) {
    while (len > 0 && tail[len - 1] == ' ') --len;
    if (len == 0 || tail[len - 1] != ':') return PROMPT_NONE;
    --len;
    while (len > 0 && tail[len - 1] == ' ') --len;
    if (ends_with_word(tail, len, "password")) return PROMPT_PASSWORD;
    for (const char* word : {"callsign", "login", "user"})
        if (ends_with_word(tail, len, word)) return PROMPT_LOGIN;
    return PROMPT_NONE;
}

void keep_in_tail(telnet_login* login, uint8_t byte) {
    // CR is the only line end to expect here, since telnet_decode turns the others into it.
    if (byte == '\r') {
        login->tail_len = 0;
        return;
    }
    if (login->tail_len == login_tail_size) {
        // A full tail drops its oldest byte, so a prompt at the end of a long line still matches.
        std::memmove(login->tail, login->tail + 1, login_tail_size - 1);
        --login->tail_len;
    }
    login->tail[login->tail_len++] = static_cast<char>(byte);
}

void fail(telnet_login* login, const char* why) {
    login->step = LOGIN_FAILED;
    login->failure = why;
}

login_answer answer(telnet_login* login, login_answer what, login_step next, long now_ms) {
    login->step = next;
    // Forgets the prompt just answered; left in the tail, it would match again on the next call
    // and pass for a refusal.
    login->tail_len = 0;
    login->held_len = 0;
    login->last_input_ms = now_ms;
    return what;
}

login_answer answer_prompt(telnet_login* login, prompt_kind prompt, long now_ms) {
    bool has_password = login->credentials.has_password;
    switch (login->step) {
    case LOGIN_WAIT_CALL:
        if (prompt == PROMPT_LOGIN)
            return answer(login, ANSWER_LOGIN, has_password ? LOGIN_WAIT_PASSWORD : LOGIN_ANSWERED, now_ms);
        // The BBS asked for the password first, so the login name is never sent.
        if (has_password) return answer(login, ANSWER_PASSWORD, LOGIN_ANSWERED, now_ms);
        fail(login, no_password);
        return ANSWER_NONE;
    case LOGIN_WAIT_PASSWORD:
        if (prompt == PROMPT_PASSWORD) return answer(login, ANSWER_PASSWORD, LOGIN_ANSWERED, now_ms);
        fail(login, "the BBS asks for the login again: it refused it");
        return ANSWER_NONE;
    case LOGIN_ANSWERED:
        if (prompt == PROMPT_PASSWORD && !has_password)
            fail(login, no_password);
        else
            fail(login, "the BBS asks again: it refused the login or the password of ~/.netrc");
        return ANSWER_NONE;
    case LOGIN_DONE:
    case LOGIN_FAILED: break;
    }
    return ANSWER_NONE;
}

// Cuts every copy of `cut` out of text[0, *len).
void cut_copies(uint8_t* text, size_t* len, const char* cut) {
    size_t cut_len = std::strlen(cut);
    // memmem finds an empty string at once, and cutting nothing would loop forever.
    if (cut_len == 0) return;
    void* found;
    // Each search starts again from the front, so a copy that a cut has just joined together goes
    // too: cutting "abc" from "aabcbc" leaves "abc", then nothing.
    while ((found = memmem(text, *len, cut, cut_len)) != nullptr) {
        uint8_t* at = static_cast<uint8_t*>(found);
        size_t after = *len - static_cast<size_t>(at - text) - cut_len;
        std::memmove(at, at + cut_len, after);
        *len -= cut_len;
    }
}

}  // namespace

void login_begin(telnet_login* login, const netrc_entry& credentials, long now_ms) {
    login_end(login);
    login->step = LOGIN_WAIT_CALL;
    login->credentials = credentials;
    // Set once for the whole login; answers do not extend it.
    login->deadline_ms = now_ms + login_bound_ms;
    login->last_input_ms = now_ms;
    login->quiet_ms = login_quiet_ms;
}

void login_fit_quiet(telnet_login* login, int quiet_ms) {
    if (quiet_ms < login->quiet_ms) login->quiet_ms = quiet_ms;
}

login_answer login_take(telnet_login* login, const uint8_t* text, size_t len, long now_ms, size_t* used) {
    size_t i = 0;
    for (; i < len && login->step != LOGIN_DONE && login->step != LOGIN_FAILED; ++i) {
        keep_in_tail(login, text[i]);
        if (login->step != LOGIN_ANSWERED) continue;
        // Each byte after the last answer restarts the quiet wait.
        login->last_input_ms = now_ms;
        login->held[login->held_len++] = text[i];
        // A BBS that says this much after the last answer is not asking again.
        if (login->held_len == login_held_size) login->step = LOGIN_DONE;
    }
    *used = i;
    // Done at this point means the held buffer has just filled, so a prompt at its very end no
    // longer counts as a refusal.
    if (login->step == LOGIN_DONE || login->step == LOGIN_FAILED) return ANSWER_NONE;
    // Checked once the whole piece is in, so "login:" with more text behind it in the same piece
    // is not answered.
    prompt_kind prompt = prompt_at_end(login->tail, login->tail_len);
    return prompt == PROMPT_NONE ? ANSWER_NONE : answer_prompt(login, prompt, now_ms);
}

void login_settle(telnet_login* login, long now_ms) {
    // With a quiet of 2000 ms and the last byte at 5000, the login is done from 7000 on.
    if (login->step == LOGIN_ANSWERED && now_ms - login->last_input_ms >= login->quiet_ms)
        login->step = LOGIN_DONE;
    else if (now_ms < login->deadline_ms)
        return;
    else if (login->step == LOGIN_WAIT_CALL)
        fail(login, "no login prompt in time");
    else if (login->step == LOGIN_WAIT_PASSWORD)
        fail(login, "no password prompt in time");
    else if (login->step == LOGIN_ANSWERED)
        login->step = LOGIN_DONE;  // it kept talking: that is the session, not a prompt
}

size_t login_held_text(telnet_login* login, const uint8_t** text) {
    // Cutting waits until the text is complete, so an echo split between two reads is found whole.
    cut_copies(login->held, &login->held_len, login->credentials.password);
    *text = login->held;
    return login->held_len;
}

// explicit_bzero, because a compiler may drop a plain memset of memory that is not read again.
void login_end(telnet_login* login) { explicit_bzero(login, sizeof *login); }

// Reaches only logins begun afterwards; a running one keeps the deadline and quiet it copied at
// its start.
void login_set_bounds(int whole_ms, int quiet_ms) {
    login_bound_ms = whole_ms;
    login_quiet_ms = quiet_ms;
}
