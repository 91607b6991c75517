// The selection matcher: select_line with random rule rows and a random
// list line, for every kind of BBS (and a bbs_type out of range), in the
// modes E and R and one from the input.  A processed line ('%') is never
// selected, and skip_flag, once set, is not cleared by the matcher.
//
// Input: mode, skip_flag, the extra bbs_type, number of rows (1-16), the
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
    rule_count = static_cast<int16_t>(in.byte() % 16 + 1);
    rule_table = static_cast<rule_entry*>(std::calloc(static_cast<size_t>(rule_count), sizeof(rule_entry)));
    for (int i = 0; i < rule_count; ++i) {
        rule_entry& row = rule_table[i];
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
        uint16_t skip_at_start = in.byte() & 0x01;
        uint8_t other_type = in.byte();
        take_rules(in);
        std::string slot = in.rest().substr(0, LIST_SLOT - 1);
        const char* line = slot.c_str();

        for (int kind : {0, 1, 2, 3, 4, int(other_type)}) {
            bbs_type = static_cast<uint8_t>(kind);
            for (char mode : {'E', 'R', input_mode}) {
                skip_flag = skip_at_start;
                uint32_t number = select_line(line, mode);
                fuzz_check(own_mail_flag == 0 || own_mail_flag == 1);
                if (line[0] == '%') fuzz_check(number == 0 && skip_flag == 1);
                if (skip_at_start) fuzz_check(skip_flag == 1);
            }
        }
    });
    return 0;
}
