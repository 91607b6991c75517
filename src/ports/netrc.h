// The login of a telnet BBS from ~/.netrc, the standard place for such
// credentials: "machine HOST login CALL password PW", or "default ..." for
// every host without an entry of its own; "account" and "macdef" are
// passed over.  Tokens may be quoted ("a b" with \" and \\ inside).
//
//   netrc_parse    the entry for a host in the text of a netrc file
//   netrc_read     the same from a file that only its owner may read
//   netrc_lookup   the same from $HOME/.netrc
//   netrc_wipe     clears an entry, so that no password stays in memory
//
// No state: the file is read at each lookup and its text wiped after.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t netrc_field_size = 128;

struct netrc_entry {
    char login[netrc_field_size];
    char password[netrc_field_size];
    bool has_password;
};

// True and *out filled when the text has an entry with a login for host;
// false with the reason in *why (never the password).  `source` names the
// text in the reason.
bool netrc_parse(const char* text, size_t len, const char* host, const char* source, netrc_entry* out,
                 std::string* why);
bool netrc_read(const char* path, const char* host, netrc_entry* out, std::string* why);
bool netrc_lookup(const char* host, netrc_entry* out, std::string* why);
void netrc_wipe(netrc_entry* entry);
