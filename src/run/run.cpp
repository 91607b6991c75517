#include "run/run.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fetch/bounce.h"
#include "fetch/download.h"
#include "fetch/passes.h"
#include "fetch/select.h"
#include "fetch/send.h"
#include "config/cmdline.h"
#include "config/config.h"
#include "config/texts.h"
#include "link/connect.h"
#include "link/disconnect.h"
#include "link/greeting.h"
#include "link/probe.h"
#include "link/tnc_init.h"
#include "list/fetch_list.h"
#include "list/state.h"
#include "platform/platform.h"
#include "serial/receiver.h"

namespace {

// The state files are written and the link is taken down first; then the
// codes are reported, the phase's own code before that of save_state.
result_code end_after_list_failure(result_code list_code) {
    disconnect_link(DISC_ABORT);
    result_code save_code = save_state();
    report_result(list_code);
    if (save_code != RC_OK) report_result(save_code);
    return list_code;
}

void print_byte_count() {
    char text[96];
    int n = std::snprintf(text, sizeof text, console_text(TXT_BYTES_READ), static_cast<long>(totals.total_bytes));
    plat_console_write(text, static_cast<size_t>(n));
}

// Only when the BBS lacked some of the selected messages.
void print_not_found_count() {
    if (totals.not_found_count == 0) return;
    char text[128];
    int n = std::snprintf(text, sizeof text, console_text(TXT_NOT_FOUND_COUNT),
                          static_cast<unsigned>(totals.not_found_count));
    plat_console_write(text, static_cast<size_t>(n));
}

// A run in which the delivery command refused messages is no success,
// although it went on with the others: the lines stay for the next run.
result_code tell_undelivered() {
    char text[160];
    int n = std::snprintf(text, sizeof text, console_text(TXT_UNDELIVERED_COUNT),
                          static_cast<unsigned>(lists.undelivered_lines));
    plat_console_write(text, static_cast<size_t>(n));
    char line[160];
    std::snprintf(line, sizeof line,
                  "boxget: %u of the selected messages not delivered; the next run offers them again",
                  static_cast<unsigned>(lists.undelivered_lines));
    plat_error(line);
    return RC_NOT_DELIVERED;
}

// Reads the BBS answered with words that were no message: the lines stay
// for the next run, and the run is no success.
result_code tell_refused_reads() {
    char text[160];
    int n =
        std::snprintf(text, sizeof text, console_text(TXT_REFUSED_COUNT), static_cast<unsigned>(lists.refused_lines));
    plat_console_write(text, static_cast<size_t>(n));
    char line[160];
    std::snprintf(line, sizeof line, "boxget: %u of the selected messages not read; the next run reads them again",
                  static_cast<unsigned>(lists.refused_lines));
    plat_error(line);
    return RC_READ_REFUSED;
}

result_code download_and_finish() {
    result_code passes_code = download_passes();
    disconnect_link(passes_code == RC_ESCAPE ? DISC_ABORT : DISC_NORMAL);
    if (passes_code != RC_ESCAPE) report_result(passes_code);
    result_code save_code = save_state();
    report_result(save_code);  // nothing for 0
    print_byte_count();
    print_not_found_count();
    plat_remove(settings.temp_file);
    if (passes_code != RC_OK) return passes_code;
    result_code refused = RC_OK;
    if (save_code == RC_OK && lists.refused_lines != 0) refused = tell_refused_reads();
    if (save_code == RC_OK && lists.undelivered_lines != 0) {
        result_code undelivered = tell_undelivered();
        return refused != RC_OK ? refused : undelivered;
    }
    if (refused != RC_OK) return refused;
    return save_code;
}

// The wall-clock bound of a whole run, BOXGET_RUN_LIMIT seconds (0: none).
// A cron job or timer must never find the last run still going because a
// peer kept it busy.
constexpr int32_t RUN_LIMIT_DEFAULT = 3600;

// Digits only, at most INT32_MAX; false for anything else.
bool parse_seconds(const char* text, int32_t* seconds) {
    int64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > INT32_MAX) return false;
    }
    *seconds = static_cast<int32_t>(value);
    return text[0] != '\0';
}

int32_t run_limit_seconds() {
    const char* text = plat_environment("BOXGET_RUN_LIMIT");
    int32_t seconds = RUN_LIMIT_DEFAULT;
    if (text == nullptr || parse_seconds(text, &seconds)) return seconds;
    char line[160];
    std::snprintf(line, sizeof line,
                  "boxget: BOXGET_RUN_LIMIT=\"%.40s\" is no number of seconds; the run is limited to %d", text,
                  static_cast<int>(RUN_LIMIT_DEFAULT));
    plat_error(line);
    return RUN_LIMIT_DEFAULT;
}

}  // namespace

namespace {

// One run:
//   load_state -> init_tnc (not in direct-line mode) -> connect_bbs
//   -> send_phase -> fetch_list -> download_passes -> disconnect_link
//   -> save_state -> byte count, temporary file removed
result_code run_phases() {
    set_run_limit(run_limit_seconds());
    if (take_new_list(settings.list_count) != RC_OK) {
        report_result(RC_MEMORY);
        return RC_MEMORY;
    }

    receiver.timer_start = plat_time_seconds();
    result_code code = load_state();
    if (code != RC_OK) {
        report_result(code);
        return code;
    }

    receiver.timer_start = plat_time_seconds();
    if (!(cmdline.option_flags & OPT_S)) {
        code = init_tnc();
        if (code != RC_OK) {  // the TNC never answered: nothing to connect with
            report_result(code);
            return code;
        }
    }

    code = connect_bbs();
    if (code != RC_OK) {
        report_result(code);  // prints nothing for Escape
        if (code != RC_BUSY) disconnect_link(DISC_ABORT);
        return code;
    }

    receiver.timer_start = plat_time_seconds();
    code = send_phase();  // a refusal or an unknown outcome goes on to the list
    if (code != RC_OK) return end_after_list_failure(code);

    receiver.timer_start = plat_time_seconds();
    lists.line_wanted = some_pass_reads;
    code = fetch_list();
    // With public areas to visit, nothing new in the user's own is no end.
    if (code == RC_NO_NEW && lists.control_record.pending_count == 0 && !this_kind().public_areas) {
        disconnect_link(DISC_NORMAL);
        return RC_OK;
    }
    if (code != RC_OK && code != RC_NO_NEW) return end_after_list_failure(code);
    return download_and_finish();
}

}  // namespace

// The bounces of refused messages go to the user once the link is down, so
// that a slow delivery command keeps no BBS waiting.
result_code exe_autm() {
    forget_file_note();
    result_code code = run_phases();
    deliver_bounces();
    return code;
}
