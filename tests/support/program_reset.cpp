/*
 * Gives each global variable its start value one at a time, after the fake platform is reset.
 * Among the direct assignments, only option_flags, config_path and rx_timeout get something other
 * than zero, null or false. A new global has to be added here too, or its value leaks from one run
 * into the next.
 */
#include "program_reset.h"

#include <cstring>

#include "fake_platform.h"
#include "fetch/download.h"
#include "fetch/select.h"
#include "config/cmdline.h"
#include "config/config.h"
#include "config/rules.h"
#include "link/greeting.h"
#include "list/fetch_list.h"
#include "list/state.h"
#include "list/stored.h"
#include "serial/receiver.h"

void reset_program() {
    fake::reset();

    option_flags = 0x13;
    com_port = 0;
    config_path = "BOXGET.CNF";

    // Settings are filled by load_config; storage it took is never given back.
    std::memset(cfg_line, 0, sizeof cfg_line);
    script = nullptr;
    std::memset(connect_line, 0, sizeof connect_line);
    std::memset(prompt_pattern, 0, sizeof prompt_pattern);
    list_count = 0;
    read_limit = 0;
    size_limit = 0;
    // These only drop the pointers; nothing they pointed to is freed.
    mail_dir = control_file = pending_file = Msg_list_file = nullptr;
    mbx_file = temp_file = unmatched_file = capture_file = nullptr;
    std::memset(read_cmd, 0, sizeof read_cmd);
    std::memset(rline_bbs, 0, sizeof rline_bbs);
    rule_table = nullptr;
    rule_count = 0;

    // The receiver starts with no partial line or carried character, so bytes left from an earlier
    // run cannot join the next one's input.
    std::memset(rx_line, 0, sizeof rx_line);
    rx_len = 0;
    rx_carry_lead = 0;
    rx_carry_char = 0;
    rx_timeout = 180;
    timer_start = 0;
    rx_escape_pressed = false;
    set_run_limit(0);

    bbs_type = 0;
    sid_seen = 0;
    connected = 0;
    latest_seen = 0;
    latest_number = 0;

    std::memset(&control_record, 0, sizeof control_record);
    pending_list = nullptr;
    undelivered_lines = 0;
    new_list = nullptr;
    clear_stored();
    forget_file_note();

    skip_flag = 0;
    own_mail_flag = 0;
    msg_counter = 0;
    total_bytes = 0;
    own_mail_count = 0;
    own_mail_failed = 0;
    clear_undelivered();
    not_found_count = 0;
}
