// list_number and is_list_header on any received line, for every kind of
// BBS and for a bbs_type out of range; a column header is never taken for a
// list line, and a number found is written in the line as it is.
//
// Input: the bbs_type tried after the five kinds, the line.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "link/greeting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_run([&] {
        fuzz_input in{data, size};
        uint8_t other_type = in.byte();
        put_rx_line(in.rest());
        for (int kind : {0, 1, 2, 3, 4, int(other_type)}) {
            session.bbs_type = static_cast<uint8_t>(kind);
            uint32_t number = list_number();
            int header = is_list_header();
            fuzz_check(header == 0 || header == 1);
            if (header == 1) fuzz_check(number == 0);
            // A number is the line's own digits, never a wrapped value.
            if (number != 0) fuzz_check(std::strstr(rx_text(), std::to_string(number).c_str()) != nullptr);
        }
    });
    return 0;
}
