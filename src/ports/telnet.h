// The telnet protocol towards a BBS, as little of it as a BBS line needs:
// every option the far end offers or asks for is refused, so the connection
// stays a plain network virtual terminal.
//
//   telnet_decode   bytes from the connection -> the text they carry, and
//                   the refusals to send back (WILL is answered DONT, DO is
//                   answered WONT; WONT and DONT need no answer)
//   telnet_encode   text -> the bytes that carry it (0xFF doubled)
//
// Commands are stripped, sub-negotiations skipped, and IAC IAC is a data
// byte 0xFF.  Every line end becomes a single CR, as a TNC delivers it:
// CR LF and CR NUL (the two telnet line ends) and also a lone LF, which
// some servers send; a CR followed by anything else stays a CR.
//
// State: per connection, a telnet_decoder, which carries a command or a
// line end cut between two reads over to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum telnet_decode_state : uint8_t { TELNET_DATA, TELNET_COMMAND, TELNET_OPTION, TELNET_SUB, TELNET_SUB_COMMAND };

struct telnet_decoder {
    telnet_decode_state state = TELNET_DATA;
    uint8_t verb = 0;       // TELNET_OPTION: WILL, WONT, DO or DONT
    bool after_cr = false;  // the last data byte was a CR
};

// Writes the text carried by `in` to `out` (room for `len` bytes is always
// enough) and returns its length; appends refusals to *answers.
size_t telnet_decode(telnet_decoder* decoder, const uint8_t* in, size_t len, uint8_t* out, std::string* answers);
// Writes the bytes that carry `text` to `out` (room for 2 * len bytes) and
// returns their count.
size_t telnet_encode(const uint8_t* text, size_t len, uint8_t* out);
