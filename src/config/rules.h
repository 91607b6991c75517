// The download rule table: the rows after the "*" marker of the
// configuration file.  It and the loader (config.h) call each other by
// design, as two halves of reading one file: the loader hands the rows to
// parse_rules, which reads them with the loader's line reader, upper-cases
// with its copy_upper and refuses with its refuse_config.
//
//   parse_rules   reads rule_count rows with read_config_line
//   next_token    finds the next blank-separated token in cfg_line
//   show_rules    prints the table (option D)
//
// State owned here: rules (rule_table, rule_count).
#pragma once

#include <cstdint>

#include "config/results.h"

struct rule_entry {
    char mode;   // first character with bit 0x20 cleared: E, R or U
    char to[7];  // at most 6 characters, upper-cased, NUL-terminated
    char from[7];
    char at[7];
};

struct rule_set {
    rule_entry* rule_table = nullptr;
    int16_t rule_count = 0;
};
extern rule_set rules;

result_code parse_rules();
// Position of the next token at or after `start` in cfg_line and its
// length; returns 0 (never a token's position) when there is none.
int next_token(int start, int* length);
void show_rules();
