// The configuration loader on an arbitrary file: script lines, connect line,
// the fourteen fixed lines, the rule marker and the rule rows, with the rule
// display of option D.  Whatever the file holds, the loader returns one of
// its start-up codes, closes the file, and a successful load leaves every
// setting within its bounds.
#include "fuzz_support.h"
#include "config/cmdline.h"

namespace {

bool bounded(const char* text, size_t capacity) { return strnlen(text, capacity) < capacity; }

void check_loaded_settings() {
    fuzz_check(bounded(settings.connect_line, sizeof settings.connect_line));
    size_t connect_len = std::strlen(settings.connect_line);
    fuzz_check(connect_len >= 1 && settings.connect_line[connect_len - 1] == '\n');
    fuzz_check(std::strlen(settings.prompt_pattern) <= 80);
    fuzz_check(std::strlen(settings.read_cmd) <= 5);
    fuzz_check(std::strlen(settings.rline_bbs) <= 128);
    fuzz_check(settings.list_count >= 1);
    for (char* path : {settings.mail_dir, settings.control_file, settings.pending_file, settings.Msg_list_file,
                       settings.mbx_file, settings.temp_file, settings.unmatched_file, settings.capture_file})
        fuzz_check(path != nullptr);
    fuzz_check(rules.rule_count >= 1 && rules.rule_table != nullptr);
    for (int i = 0; i < rules.rule_count; ++i) {
        const rule_entry& row = rules.rule_table[i];
        for (const char* field : {row.to, row.from, row.at}) fuzz_check(bounded(field, sizeof row.to));
    }
    for (const script_node* node = settings.script; node != nullptr; node = node->next) {
        size_t len = std::strlen(node->text);
        fuzz_check(len >= 1 && node->text[len - 1] == '\n');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_run([&] {
        fake::fs_put(cmdline.config_path, std::string(reinterpret_cast<const char*>(data), size));
        result_code code = load_config();
        fuzz_check(code == RC_OK || code == RC_CFG_LINE || code == RC_CFG_RULE || code == RC_CFG_MARKER);
        fuzz_check(fake::open_files() == 0);
        if (code == RC_OK) check_loaded_settings();
    });
    return 0;
}
