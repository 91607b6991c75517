// Command line and usage.
//
//   parse_command_line   fills option_flags, com_port and config_path
//   show_usage           prints the usage text
//
// State owned here: cmdline (option_flags, com_port, config_path).
#pragma once

#include <cstdint>

enum : uint16_t {
    OPT_D = 0x01,         // show the rule table
    OPT_L = 0x02,         // save the message list
    OPT_N = 0x04,         // keep no message files
    OPT_M = 0x08,         // no "KM" after own mail was read
    OPT_X = 0x10,         // MBX file; clear: one file per message
    OPT_S = 0x20,         // direct line, no TNC
    OPT_U = 0x40,         // save unmatched list lines
    OPT_A = 0x80,         // capture everything received while reading
    OPT_MAILDIR = 0x100,  // -Xm: each message as a mail into the Maildir at mail_dir
    OPT_MDA = 0x200,      // -Xp: each message as a mail to the command in BOXGET_MDA
};

// The options at program start: show the rule table, save the message
// list, one MBX file.
constexpr uint16_t OPT_AT_START = OPT_D | OPT_L | OPT_X;

struct command_line {
    uint16_t option_flags = OPT_AT_START;
    int8_t com_port = 0;  // 0 = COM1
    const char* config_path = "BOXGET.CNF";
};
extern command_line cmdline;

// 0 when every argument was accepted, 1 after printing the usage for a
// refused one.  "-h" prints the usage and ends the program with status 3.
int parse_command_line(int argc, char** argv);
void show_usage();
