/*
 * Fills the program's global state structs for tests. reset_program runs first, since it replaces
 * the structs whole and would wipe what the other functions set. Those leave pointers in the
 * globals to storage kept here between calls.
 */
#include "program_fixture.h"

#include <cstring>
#include <memory>

#include "config/cmdline.h"
#include "config/config.h"
#include "config/results.h"
#include "fake_platform.h"
#include "fetch/download.h"
#include "link/greeting.h"
#include "list/areas.h"
#include "list/state.h"
#include "list/stored.h"
#include "platform/platform.h"
#include "serial/prompt.h"
#include "serial/receiver.h"

void reset_program() {
    fake::reset();
    release_config();
    release_lists();
    cmdline = {};
    settings = {};
    rules = {};
    receiver = {};
    prompts = {};
    session = {};
    lists = {};
    totals = {};
    clear_stored();
    clear_area_marks();
    forget_file_note();
}

namespace fixture {

// The 30 in list_count must match the array size. A second call frees the previous array, so older
// pointers into it dangle.
void use_files() {
    static std::unique_ptr<list_slot[]> store;
    settings.mail_dir = mail_dir_name;
    settings.temp_file = temp_name;
    settings.mbx_file = mbx_name;
    settings.control_file = control_name;
    settings.pending_file = pending_name;
    settings.list_count = 30;
    store.reset(new list_slot[30]());
    lists.new_list = store.get();
}

void set_rules(const std::vector<rule_entry>& rows) {
    static std::vector<rule_entry> kept;
    kept = rows;
    rules.rule_table = kept.data();
    rules.rule_count = static_cast<int16_t>(kept.size());
}

// strncpy leaves the last byte of each buffer untouched, so termination relies on reset_program
// having zeroed settings.
void connected_to(uint8_t kind, const char* prompt, const char* connect_line) {
    session.bbs_type = kind;
    session.connected = 1;
    std::strncpy(settings.prompt_pattern, prompt, sizeof settings.prompt_pattern - 1);
    std::strncpy(settings.connect_line, connect_line, sizeof settings.connect_line - 1);
    receiver.rx_timeout = 600;
    receiver.timer_start = plat_time_seconds();
}

}  // namespace fixture
