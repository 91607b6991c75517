#include "link/connect.h"

#include <cstdio>
#include <cstring>

#include "config/cmdline.h"
#include "config/config.h"
#include "link/greeting.h"
#include "platform/platform.h"
#include "serial/driver.h"
#include "serial/receiver.h"

namespace {

bool shows_connection(const char* line) {
    return std::strstr(line, "*** CONNECTED to") != nullptr || std::strstr(line, "CONNECTED to") != nullptr;
}

// Sends a connect command and waits for the connection or a failure text.
result_code connect_step(const char* text) {
    send_text(text, 1);
    for (;;) {
        int16_t received = receive_whole_line();
        if (received != RC_LINE) return received;  // Escape, or rx_timeout ran out
        result_code failure = classify_failure();
        if (failure != RC_OK) return failure;
        if (shows_connection(rx_text())) {
            mark_connected();
            return RC_OK;
        }
    }
}

// The next line must be the expected text, line end included.
result_code receive_step(const char* expected) {
    int16_t received = receive_line(0, 1);
    if (received == RC_ESCAPE) return RC_ESCAPE;
    // A cut line or a time-out leaves no line end, so neither can match; after
    // a time-out rx_line may even still hold an older line.
    if (received != RC_LINE || std::strcmp(rx_text(), expected) != 0) return RC_SCRIPT;
    return RC_OK;
}

result_code run_step(const char* entry) {
    switch (entry[0]) {
    case 'C':
    case 'c': return connect_step(entry + 1);
    case 'R':
    case 'r': return receive_step(entry + 1);
    case 'S':
    case 's': send_text(entry + 1, 1); return RC_OK;
    default: return RC_OK;  // not a step
    }
}

// In direct-line mode the program itself announces the connection, with the
// call that follows the connect command's letter and blank.
void send_connect_line() {
    if (!(cmdline.option_flags & OPT_S)) {
        send_text(settings.connect_line, 1);
        return;
    }
    size_t length = strnlen(settings.connect_line, sizeof settings.connect_line);
    const char* call = settings.connect_line + (length < 2 ? length : 2);
    char notice[sizeof settings.connect_line + 17];
    std::snprintf(notice, sizeof notice, "*** CONNECTED TO %s", call);
    mark_connected();
    send_text(notice, 1);
}

}  // namespace

result_code run_script() {
    for (const script_node* step = settings.script; step != nullptr; step = step->next) {
        result_code code = run_step(step->text);
        if (code != RC_OK) return code;
    }
    return RC_OK;
}

// Direct:     -> connect_line  (TNC)  or  -> "*** CONNECTED TO " call  (direct line)
// Script:     C  -> text   <- lines up to "CONNECTED to" or a failure text
//             R            <- exactly the text
//             S  -> text
// Greeting:   <- "*** CONNECTED to ..."   connected, rx_timeout 600
//             <- "[MBL..." / "[FBB..." ...  the SID: bbs_type, read_cmd
//             <- prompt                     done
result_code connect_bbs() {
    set_awaiting("the connection and the BBS's greeting");
    if (settings.script != nullptr) {
        result_code code = run_script();
        if (code != RC_OK) return code;
    } else {
        send_connect_line();
    }
    receiver.timer_start = plat_time_seconds();
    result_code code = wait_greeting();
    // A BBS whose paging would stop an answer with a prompt that has no
    // line end has it turned off first.
    const char* paging_off = this_kind().paging_off;
    if (code != RC_OK || paging_off == nullptr) return code;
    char command[32];
    std::snprintf(command, sizeof command, "%s\n", paging_off);
    send_text(command, 1);
    return wait_greeting();
}
