/*
 * Turns configuration rows into the rule table and prints that table. parse_rules fetches each row
 * into the shared settings.cfg_line, where next_token finds the patterns by position, so a row
 * must be fully parsed before the next one is read. The first refusal ends the parse, leaving
 * earlier rows filled in. rule_count and storage for that many rows must be set beforehand.
 */
#include "config/rules.h"

#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "config/texts.h"
#include "platform/platform.h"

rule_set rules;

namespace {

constexpr int pattern_width = 6;  // a call sign has at most 6 characters

// Copies the next token after `*at` into field; refused when there is none
// or it does not fit (cutting it would change what it matches).
result_code take_pattern(int* at, char* field, const char* column) {
    int length = 0;
    int start = next_token(*at, &length);
    if (start == 0)
        return refuse_config(RC_CFG_RULE, "a rule row needs a mode letter and three patterns (To, From, @BBS)");
    // Checked before the copy because the field has 7 bytes: six characters and the terminator.
    if (length > pattern_width) {
        char why[80];
        std::snprintf(why, sizeof why, "the %s pattern is longer than 6 characters", column);
        return refuse_config(RC_CFG_RULE, why);
    }
    copy_upper(field, settings.cfg_line + start, length);
    *at = start + length;
    return RC_OK;
}

result_code parse_rule_row(rule_entry* row) {
    if (settings.cfg_line[0] == '\0') return refuse_config(RC_CFG_RULE, "an empty rule row");
    row->mode = static_cast<char>(settings.cfg_line[0] & ~0x20);
    // Scanning starts right behind the mode letter, so "RALL" gives mode R and To pattern ALL,
    // just as "R ALL" does.
    int at = 1;
    result_code code = take_pattern(&at, row->to, "To");
    if (code == RC_OK) code = take_pattern(&at, row->from, "From");
    if (code == RC_OK) code = take_pattern(&at, row->at, "@BBS");
    return code;
}

void write_text(const char* text) { plat_console_write(text, std::strlen(text)); }

}  // namespace

result_code parse_rules() {
    for (int i = 0; i < rules.rule_count; ++i) {
        // The rows were counted just before; a row missing now is a read fault.
        if (!read_config_line()) return refuse_config(RC_CFG_LINE, "the rule rows cannot be read again", false);
        result_code code = parse_rule_row(&rules.rule_table[i]);
        if (code != RC_OK) return code;
    }
    return RC_OK;
}

// With "R ALL  *", start 1 gives position 2 and length 3, and start 5 gives position 7 and length
// 1. Only spaces separate tokens, and *length is left alone when none is found.
int next_token(int start, int* length) {
    int at = start;
    while (settings.cfg_line[at] == ' ') ++at;
    if (settings.cfg_line[at] == '\0') return 0;
    int end = at;
    while (settings.cfg_line[end] != ' ' && settings.cfg_line[end] != '\0') ++end;
    *length = end - at;
    return at;
}

void show_rules() {
    write_text("\n**********************************");
    write_text(console_text(TXT_RULES_TITLE));
    write_text("\n**********************************");
    write_text(console_text(TXT_RULES_MODES));
    write_text("\n\n   Mode     To      From    @bbs");
    for (int i = 0; i < rules.rule_count; ++i) {
        const rule_entry& row = rules.rule_table[i];
        char text[48];
        // A row comes to 35 characters, so it fits and n is the number of bytes really in text.
        int n = std::snprintf(text, sizeof text, "\n    %c       %-6s  %-6s  %-6s", row.mode, row.to, row.from, row.at);
        plat_console_write(text, static_cast<size_t>(n));
    }
    write_text("\n\n");
}
