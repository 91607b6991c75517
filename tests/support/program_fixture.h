// The one fixture of the tests that run program code on the fake platform:
// every piece of program-wide state back to its value at program start, and
// the settings most tests then give it.  Links every subsystem.
//
//   reset_program   each subsystem's state struct at its start value, the
//                   record of what was stored empty, the fake platform
//                   reset (so one test binary can run many whole runs)
//   use_files       the paths of a run and a list store of 30 lines
//   set_rules       the rule table, from rows the fixture keeps
//   connected_to    a link up to a BBS of `kind`: its prompt, the connect
//                   line, the receive time-out of a link and its clock
//                   started now
#pragma once

#include <cstdint>
#include <vector>

#include "config/rules.h"

void reset_program();

namespace fixture {

inline char mail_dir_name[] = "Mail";
inline char temp_name[] = "MSG.TMP";
inline char mbx_name[] = "BOX.MBX";
inline char control_name[] = "BOXGET.CTL";
inline char pending_name[] = "BOXGET.PND";

void use_files();
void set_rules(const std::vector<rule_entry>& rows);
void connected_to(uint8_t kind, const char* prompt, const char* connect_line);

}  // namespace fixture
