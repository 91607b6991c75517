// The configuration file: connect script, connect line, the fourteen fixed
// settings, the rule marker and the rule rows (parsed by rules.h).
//
//   load_config        reads config_path once at start-up; start-up code
//   read_config_line   the next line that is not skipped, line end removed
//   copy_upper         bounded copy that upper-cases a-z
//   add_script_line    appends cfg_line to script
//   refuse_config      keeps why and where the file is refused, for one
//                      English line on standard error
//   release_config     gives back the storage the configuration took
//
// State owned here: settings (every setting, cfg_line, script), the storage
// of the paths, the rule table and the script, and the open configuration
// file while load_config runs (it closes it on every way out).
// Filled once by load_config and then only read (read_cmd is rewritten once
// at the SID).
#pragma once

#include <cstdint>

#include "config/results.h"

struct script_node {
    char* text;  // the line as read, followed by "\n"
    script_node* next;
};

struct configuration {
    char cfg_line[256] = {};
    script_node* script = nullptr;

    char connect_line[128] = {};  // upper-cased, ends in "\n"
    char prompt_pattern[81] = {};
    int16_t list_count = 0;
    uint16_t read_limit = 0;   // 0 = no limit
    int32_t size_limit = 0;    // bytes; 0 = no limit
    char* mail_dir = nullptr;  // case kept, stored whole
    char* control_file = nullptr;
    char* pending_file = nullptr;
    char* Msg_list_file = nullptr;
    char* mbx_file = nullptr;
    char* temp_file = nullptr;
    char* unmatched_file = nullptr;
    char* capture_file = nullptr;
    char read_cmd[6] = {};     // upper-cased; rewritten at the SID
    char rline_bbs[129] = {};  // upper-cased; may be empty
};
// Settings are filled by load_config; the storage it took is kept until
// release_config (the program keeps it to its end).
extern configuration settings;

result_code load_config();
bool read_config_line();
// Keeps why the file is refused (at the line read last, unless at_line is
// false) and returns code; load_config tells standard error in one line.
result_code refuse_config(result_code code, const char* why, bool at_line = true);
void copy_upper(char* dest, const char* src, int n);
result_code add_script_line();
// The paths, rule table and script that load_config took are no more;
// settings and rules must be given new ones before they are used.
void release_config();
