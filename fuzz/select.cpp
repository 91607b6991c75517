// The selection matcher: select_line with random rule rows and a random
// list line, for every kind of BBS (and a bbs_type out of range), in the
// modes E and R and one from the input.  A processed line ('%') is never
// selected and is passed over, and a line passed over is never selected.
//
// Input: mode, an unused byte, the extra bbs_type, number of rows (1-16), the
// rows (mode and three 6-byte fields each, a NUL ends a field early), the
// line (a list slot: at most 127 bytes).
#include "fuzz_support.h"
#include "fetch/select.h"
#include "link/greeting.h"

namespace {

constexpr int kFieldBytes = 6;

void take_field(fuzz_input& in, char* field) {
    std::string bytes = in.take(kFieldBytes);
    bytes = bytes.substr(0, bytes.find('\0'));
    std::memcpy(field, bytes.c_str(), bytes.size() + 1);
}

void take_rules(fuzz_input& in) {
    static rule_entry rows[16];
    rules.rule_count = static_cast<int16_t>(in.byte() % 16 + 1);
    std::memset(rows, 0, sizeof rows);
    rules.rule_table = rows;
    for (int i = 0; i < rules.rule_count; ++i) {
        rule_entry& row = rules.rule_table[i];
        row.mode = static_cast<char>(in.byte() & ~0x20);
        take_field(in, row.to);
        take_field(in, row.from);
        take_field(in, row.at);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_run([&] {
        fuzz_input in{data, size};
        char input_mode = static_cast<char>(in.byte());
        in.byte();  // unused: the seed corpus keeps its layout
        uint8_t other_type = in.byte();
        take_rules(in);
        std::string slot = in.rest().substr(0, LIST_SLOT - 1);
        const char* line = slot.c_str();

        for (int kind : {0, 1, 2, 3, 4, int(other_type)}) {
            session.bbs_type = static_cast<uint8_t>(kind);
            for (char mode : {'E', 'R', input_mode}) {
                line_selection found = select_line(line, mode);
                if (line[0] == '%') fuzz_check(found.number == 0 && found.skipped && !found.own_mail);
                if (found.skipped) fuzz_check(found.number == 0);
            }
        }
    });
    return 0;
}
