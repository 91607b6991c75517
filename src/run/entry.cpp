#include "run/entry.h"

#include <cstdio>
#include <cstring>

#include "config/cmdline.h"
#include "config/config.h"
#include "config/results.h"
#include "fetch/send.h"
#include "list/state_lock.h"
#include "run/run.h"
#include "platform/platform.h"
#include "serial/driver.h"
#include "serial/receiver.h"

namespace {

const char version_text[] = "Aug  1.1992  Ver 1.45";

void write_text(const char* text) { plat_console_write(text, std::strlen(text)); }

void show_start_banner() {
    char banner[80];
    int n = std::snprintf(banner, sizeof banner, "\n[* Auto Mail Down Program     %s *]\n", version_text);
    plat_console_write(banner, static_cast<size_t>(n));
}

// load_config closes the file on every way out, so only the text is left.
void report_startup_failure(result_code code) {
    write_text("\n");
    const char* text = startup_text(code);
    if (text != nullptr) write_text(text);
}

// Escape and a stop signal end a run without a result text of their own.
void tell_abandoned(result_code code) {
    if (code != RC_ESCAPE) return;
    if (stop_requested())
        plat_error("boxget: the run was abandoned: a stop signal (SIGTERM or SIGHUP) came");
    else if (receiver.rx_escape_pressed)
        plat_error("boxget: the run was abandoned with Escape");
}

}  // namespace

int program_main(int argc, char** argv) {
    show_start_banner();
    cmdline.config_path = "BOXGET.CNF";
    if (parse_command_line(argc, argv) != 0) plat_exit(EXIT_BAD_ARGUMENT);
    if (!driver_present()) plat_exit(EXIT_NO_DRIVER);
    break_ignore();
    catch_stop_signals();  // a service stopped ends the run as Escape does

    int status = EXIT_RUN_DONE;
    result_code code = load_config();
    if (code != RC_OK) {
        report_startup_failure(code);
        status = EXIT_NO_CONFIG;
    } else if (lock_state() != STATE_LOCKED) {
        plat_exit(EXIT_STATE_IN_USE);  // this run touches nothing
    } else {
        result_code run_code = exe_autm();
        tell_abandoned(run_code);
        if (run_code == RC_NOT_DELIVERED)
            status = EXIT_NOT_DELIVERED;
        else if (run_code != RC_OK)
            status = EXIT_RUN_FAILED;
        else if (send_failures() > 0)
            status = EXIT_SEND_FAILED;
    }
    write_text("\n\n[* Auto Mail Down Program end. V__{^_^}__Have_a_nice_day! *]\n");
    return status;
}
