#include "link/greeting.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "platform/platform.h"
#include "serial/prompt.h"
#include "serial/receiver.h"

bbs_session session;

namespace {

struct failure_text {
    const char* text;
    result_code code;
    bool busy;  // a busy text fails only before the link is up
};

// Tested in this order; the first text found decides.
const failure_text failure_texts[] = {
    {"*** DISCONNE", RC_DISCONNECTED, false},
    {"*** retry count exceed", RC_RETRY, false},
    {"} Failure with ", RC_RETRY, false},
    {"sorry", RC_BUSY, true},
    {"Busy from", RC_BUSY, true},
    {"busy", RC_BUSY, true},
};

void rewrite_read_cmd() {
    const kind_traits& kind = this_kind();
    bool full = std::strcmp(settings.read_cmd, "YES") == 0 || kind.read_fixed;
    std::snprintf(settings.read_cmd, sizeof settings.read_cmd, "%s", full ? kind.full_read : kind.plain_read);
}

bool shows_connection(const char* line) {
    return std::strstr(line, "*** CONNECTED to") != nullptr || std::strstr(line, "Connected to ") != nullptr;
}

bool is_connect_request(const char* line) {
    return session.connected == 0 && session.sid_seen == 0 && std::strstr(line, "*** connect request") != nullptr;
}

result_code prompt_reached() {
    if (session.sid_seen != 0) return RC_OK;
    static const char sid_error[] = "\n---SID Error\n";
    plat_console_write(sid_error, sizeof sid_error - 1);
    return RC_ESCAPE;
}

// BPQMail greets with "Hello NAME. Latest Message is N, Last listed is M":
// N is the number its newest message has.  It is the greeting's last line
// of text; only notices of BPQMail's own can follow it.  True when the line
// is that one.
bool note_latest_message() {
    static const char key[] = "Latest Message is ";
    const char* at = std::strstr(rx_text(), key);
    if (at == nullptr) return false;
    at += sizeof key - 1;
    uint64_t n = 0;
    int digits = 0;
    for (; *at >= '0' && *at <= '9' && digits < 10; ++at, ++digits) n = n * 10 + static_cast<uint64_t>(*at - '0');
    if (digits == 0 || n > UINT32_MAX || (*at >= '0' && *at <= '9')) return true;
    session.latest_number = static_cast<uint32_t>(n);
    session.latest_seen = 1;
    return true;
}

}  // namespace

void mark_connected() {
    session.connected = 1;
    receiver.rx_timeout = 600;
}

int16_t receive_whole_line() {
    int16_t result = receive_line(0, 1);
    // A time-out while the rest is awaited ends the wait too: the receiver
    // restarts its timer at each time-out, so waiting on would never end.
    while (result == RC_CUT) result = receive_line(0, 1);
    return result;
}

result_code classify_failure() {
    for (const failure_text& failure : failure_texts) {
        if (failure.busy && session.connected != 0) break;
        if (std::strstr(rx_text(), failure.text) != nullptr) return failure.code;
    }
    return RC_OK;
}

const char* refused_paging_prompt(const char* text) { return paging_prompt_of_another_kind(session.bbs_type, text); }

int recognise_sid() {
    int kind = kind_of_sid(rx_text());
    if (kind < 0) return 0;
    session.bbs_type = static_cast<uint8_t>(kind);
    rewrite_read_cmd();
    receiver.paging_prompts = this_kind().paging_prompts;
    receiver.paging_refused = refused_paging_prompt;
    expect_prompt_forms(this_kind().one_line_prompt);
    return 1;
}

result_code wait_greeting() {
    bool text_over = false;  // the greeting's last line of text has come: no settle for the prompt
    for (;;) {
        int16_t received = receive_whole_line();
        if (received != RC_LINE) return received;
        if (shows_connection(rx_text())) {
            mark_connected();
            continue;
        }
        result_code failure = classify_failure();
        if (failure != RC_OK) return failure;
        if (is_connect_request(rx_text())) continue;
        if (session.sid_seen == 0 && recognise_sid() == 1) {
            session.sid_seen = 1;  // the SID line is never taken for the prompt
            continue;
        }
        if ((text_over ? match_prompt_after_end() : match_prompt()) == 1) {
            note_prompt_form(rx_text());
            return prompt_reached();
        }
        if (session.sid_seen != 0 && this_kind().greeting_names_latest && note_latest_message()) text_over = true;
    }
}
