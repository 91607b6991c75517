/*
 * Finds one host's login in a single pass over the text, in which a cursor moves forward token by
 * token. A machine or default keyword switches the entry that later logins and passwords fill. The
 * choice between the two entries waits until the whole text is read, so a default standing before
 * the host's own entry does not win. Lookup supplies the path, read supplies the bytes, and parse
 * does the work on them. The buffers that held passwords are wiped on success and failure alike.
 */
#include "ports/netrc.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far more than any real netrc; a bigger file is not read at all.
constexpr size_t netrc_size_limit = 64 * 1024;

// The text has no NUL at its end, so the position must be checked against the end before a byte is
// read.
struct cursor {
    const char* at;
    const char* end;
};

struct token {
    char text[netrc_field_size];
    bool cut;  // longer than the buffer
};

struct parse_state {
    const char* host;
    netrc_entry machine;
    bool machine_found;
    netrc_entry fallback;
    bool default_found;
    netrc_entry* filling;  // the entry the current block belongs to, or nullptr
    bool field_too_long;
};

bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void skip_blanks(cursor* c) {
    while (c->at < c->end && blank(*c->at)) ++c->at;
}

void skip_line(cursor* c) {
    while (c->at < c->end && *c->at != '\n') ++c->at;
    if (c->at < c->end) ++c->at;
}

void put(token* t, size_t* len, char ch) {
    // The last byte is kept for the NUL, so 127 characters fit and the 128th sets the flag. The
    // caller still consumes the rest of the token, which keeps the parse in step.
    if (*len + 1 < sizeof t->text)
        t->text[(*len)++] = ch;
    else
        t->cut = true;
}

// The next token, quoted or not; false at the end of the text.
bool next_token(cursor* c, token* t) {
    skip_blanks(c);
    if (c->at == c->end) return false;
    size_t len = 0;
    t->cut = false;
    // A quote counts only at the start of a token. An empty pair gives a token of length 0 and
    // still returns true, so an empty password is a value.
    if (*c->at == '"') {
        ++c->at;
        while (c->at < c->end && *c->at != '"') {
            // The byte after a backslash is taken as it is, so an escaped quote does not end the
            // token.
            if (*c->at == '\\' && c->at + 1 < c->end) ++c->at;
            put(t, &len, *c->at++);
        }
        if (c->at < c->end) ++c->at;
    } else {
        while (c->at < c->end && !blank(*c->at)) put(t, &len, *c->at++);
    }
    t->text[len] = '\0';
    return true;
}

// A macro definition runs from the line after "macdef NAME" to an empty line.
void skip_macro(cursor* c) {
    // The cursor stands just after the name. Without this step the rest of that line would look
    // like the empty line that ends the macro.
    skip_line(c);
    while (c->at < c->end) {
        const char* line = c->at;
        skip_line(c);
        bool empty = true;
        for (const char* p = line; p < c->at; ++p)
            if (*p != '\n' && *p != '\r') empty = false;
        if (empty) return;
    }
}

void fill_field(parse_state* s, const token& value, char* field) {
    // A value that was cut is not stored, since a shortened password would merely fail at the
    // login. The flag makes choose_entry refuse with the reason.
    if (value.cut) {
        s->field_too_long = true;
        return;
    }
    std::memcpy(field, value.text, sizeof value.text);
}

void take_keyword(parse_state* s, cursor* c, const token& word, token* value) {
    if (std::strcmp(word.text, "default") == 0) {
        // Only the first default block counts. With no entry to fill, the fields of a later one
        // are read and dropped.
        s->filling = s->default_found ? nullptr : &s->fallback;
        s->default_found = true;
        return;
    }
    // This is tested only where a keyword is expected, so a password that begins with # is still
    // read as a value.
    if (word.text[0] == '#') {
        skip_line(c);
        return;
    }
    bool is_machine = std::strcmp(word.text, "machine") == 0;
    bool is_login = std::strcmp(word.text, "login") == 0;
    bool is_password = std::strcmp(word.text, "password") == 0;
    bool is_macro = std::strcmp(word.text, "macdef") == 0;
    // The account keyword is listed so that its value is consumed. Otherwise an account called
    // "login" would be taken for a keyword.
    bool has_value = is_machine || is_login || is_password || is_macro || std::strcmp(word.text, "account") == 0;
    if (!has_value || !next_token(c, value)) return;  // unknown words are passed over
    if (is_machine) {
        // The first block that names the host wins. A name that was cut never matches, and case is
        // ignored as usual for host names.
        bool match = !s->machine_found && !value->cut && strcasecmp(value->text, s->host) == 0;
        s->filling = match ? &s->machine : nullptr;
        s->machine_found = s->machine_found || match;
    } else if (is_macro) {
        skip_macro(c);
    } else if (s->filling != nullptr && is_login) {
        fill_field(s, *value, s->filling->login);
    } else if (s->filling != nullptr && is_password) {
        fill_field(s, *value, s->filling->password);
        s->filling->has_password = true;
    }
}

bool choose_entry(parse_state* s, const char* source, netrc_entry* out, std::string* why) {
    const netrc_entry* chosen = s->machine_found ? &s->machine : s->default_found ? &s->fallback : nullptr;
    if (chosen == nullptr) {
        *why = std::string(source) + " has no entry for " + s->host;
        return false;
    }
    // This comes before the test for a missing login, because a login that was too long is left
    // empty and would be reported as missing.
    if (s->field_too_long) {
        *why = std::string(source) + ": a login or password is longer than " + std::to_string(netrc_field_size - 1) +
               " characters";
        return false;
    }
    if (chosen->login[0] == '\0') {
        *why = std::string(source) + ": the entry for " + s->host + " has no login";
        return false;
    }
    *out = *chosen;
    return true;
}

// Reads the whole file into `text` (netrc_size_limit bytes of room);
// -1 with the reason in *why.
long read_private_file(const char* path, char* text, std::string* why) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string(path) + ": " + std::strerror(errno);
        return -1;
    }
    struct stat info;
    long len = -1;
    // The checks look at the open descriptor and not at the path, so they apply to the very file
    // that is read.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        *why = std::string(path) + " is not a regular file";
    else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        *why = std::string(path) + " may be read by others; it holds passwords (chmod 600 " + path + ")";
    else if (static_cast<unsigned long>(info.st_size) >= netrc_size_limit)
        *why = std::string(path) + " is too large";
    else
        len = read(fd, text, netrc_size_limit);
    // An empty reason means that fstat passed its checks and the read itself failed. This is why
    // netrc_read clears *why first.
    if (len < 0 && why->empty()) *why = std::string(path) + ": " + std::strerror(errno);
    close(fd);
    return len;
}

}  // namespace

bool netrc_parse(const char* text, size_t len, const char* host, const char* source, netrc_entry* out,
                 std::string* why) {
    parse_state state = {};
    state.host = host;
    cursor at = {text, text + len};
    token word;
    token value;
    while (next_token(&at, &word)) take_keyword(&state, &at, word, &value);
    bool found = choose_entry(&state, source, out, why);
    // A plain memset of buffers about to go out of use could be optimised away.
    explicit_bzero(&state, sizeof state);
    explicit_bzero(&word, sizeof word);
    explicit_bzero(&value, sizeof value);
    return found;
}

bool netrc_read(const char* path, const char* host, netrc_entry* out, std::string* why) {
    std::unique_ptr<char[]> text(new char[netrc_size_limit]);
    why->clear();
    long len = read_private_file(path, text.get(), why);
    bool found = len >= 0 && netrc_parse(text.get(), static_cast<size_t>(len), host, path, out, why);
    explicit_bzero(text.get(), netrc_size_limit);
    return found;
}

bool netrc_lookup(const char* host, netrc_entry* out, std::string* why) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        *why = std::string("HOME is not set, so there is no ~/.netrc with the login for ") + host;
        return false;
    }
    std::string path = std::string(home) + "/.netrc";
    return netrc_read(path.c_str(), host, out, why);
}

void netrc_wipe(netrc_entry* entry) { explicit_bzero(entry, sizeof *entry); }
