/*
 * Runs each received byte through a state machine kept in the caller's decoder, so a command, a
 * sub-negotiation or a line end split between two reads resumes where it stopped. Text bytes pass
 * through one line-end filter, while refusals collect in a separate string for the caller to send.
 * Encoding keeps no state.
 */
#include "ports/telnet.h"

namespace {

constexpr uint8_t IAC = 255;
constexpr uint8_t DONT = 254;
constexpr uint8_t DO = 253;
constexpr uint8_t WONT = 252;
constexpr uint8_t WILL = 251;
constexpr uint8_t SB = 250;
constexpr uint8_t SE = 240;
constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;

// One data byte; returns the number of text bytes it gives (0 or 1).
size_t data_byte(telnet_decoder* d, uint8_t byte, uint8_t* out) {
    bool line_end_tail = d->after_cr && (byte == LF || byte == 0);
    // The flag is set anew even when the byte is dropped, so CR LF LF gives two line ends: the
    // first LF belongs to the CR, the second stands alone.
    d->after_cr = byte == CR;
    if (line_end_tail) return 0;
    *out = byte == LF ? CR : byte;
    return 1;
}

void refuse(uint8_t verb, uint8_t option, std::string* answers) {
    if (verb != WILL && verb != DO) return;
    answers->push_back(static_cast<char>(IAC));
    answers->push_back(static_cast<char>(verb == WILL ? DONT : WONT));
    answers->push_back(static_cast<char>(option));
}

void command_byte(telnet_decoder* d, uint8_t byte) {
    if (byte >= WILL && byte <= DONT) {
        d->verb = byte;
        d->state = TELNET_OPTION;
    } else {
        d->state = byte == SB ? TELNET_SUB : TELNET_DATA;  // NOP, GA and the rest carry nothing
    }
}

}  // namespace

size_t telnet_decode(telnet_decoder* d, const uint8_t* in, size_t len, uint8_t* out, std::string* answers) {
    size_t made = 0;
    for (size_t i = 0; i < len; ++i) {
        uint8_t byte = in[i];
        switch (d->state) {
        case TELNET_DATA:
            if (byte == IAC)
                d->state = TELNET_COMMAND;
            else
                made += data_byte(d, byte, out + made);
            break;
        case TELNET_COMMAND:
            if (byte == IAC) {
                // An escaped 0xFF takes the same filter, so it also clears a pending CR.
                made += data_byte(d, byte, out + made);
                d->state = TELNET_DATA;
            } else {
                command_byte(d, byte);
            }
            break;
        case TELNET_OPTION:
            refuse(d->verb, byte, answers);
            d->state = TELNET_DATA;
            break;
        case TELNET_SUB:
            if (byte == IAC) d->state = TELNET_SUB_COMMAND;
            break;
        // A doubled IAC inside the block goes back to skipping, so in IAC IAC SE the SE does not
        // end it.
        case TELNET_SUB_COMMAND: d->state = byte == SE ? TELNET_DATA : TELNET_SUB; break;
        }
    }
    return made;
}

size_t telnet_encode(const uint8_t* text, size_t len, uint8_t* out) {
    size_t made = 0;
    for (size_t i = 0; i < len; ++i) {
        out[made++] = text[i];
        if (text[i] == IAC) out[made++] = IAC;
    }
    return made;
}
