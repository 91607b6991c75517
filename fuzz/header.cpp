// The MBX header conversion: convert_header over a sequence of received
// lines (complete lines and cut pieces), for any bbs_type and read command,
// with any connect line and extra R: names, writing to a file of the fake,
// optionally with a write that fails.  The state stays within -1..4, -1
// only after a failed write, and each finished header ends with its R:
// lines.
//
// Input: a first line "<kind><fault><read command>" (kind: bbs_type + '0';
// fault: the nth write fails, '0' none), the connect line, the line for the
// R: names, then the received items (each up to and with its line feed).
#include "fuzz_support.h"
#include "fetch/mbx_header.h"
#include "link/greeting.h"

namespace {

constexpr char kTempPath[] = "BOXGET.TMP";
constexpr uint32_t kMessage = 4294967295u;  // the widest number an R: line carries
const std::string kRTag = " [BOXGET V1.45 DUMMY]\r\n";

// The settings as the configuration loader leaves them.
void take_settings(fuzz_input& in, int* failing_write) {
    std::string first = in.line();
    session.bbs_type = static_cast<uint8_t>(first.size() > 0 ? first[0] - '0' : 0);
    *failing_write = first.size() > 1 ? (first[1] - '0') & 0x0F : 0;
    copy_upper(settings.read_cmd, first.size() > 2 ? first.c_str() + 2 : "", sizeof settings.read_cmd - 1);
    copy_upper(settings.connect_line, in.line().c_str(), sizeof settings.connect_line - 2);
    std::strcat(settings.connect_line, "\n");
    std::string names = in.line();
    if (names[0] != '/') copy_upper(settings.rline_bbs, names.c_str(), sizeof settings.rline_bbs - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_run([&] {
        fuzz_input in{data, size};
        int failing_write = 0;
        take_settings(in, &failing_write);
        if (failing_write != 0) fake::fail_call(failing_write, fake::op::write);

        plat_file temp = plat_create(kTempPath, PLAT_BINARY);
        int state = 1;
        while (!in.empty()) {
            put_rx_line(in.item());
            state = convert_header(state, kMessage, temp);
            fuzz_check(state >= -1 && state <= 4);
            if (state < 0) {
                fuzz_check(failing_write != 0);
                break;
            }
            if (state == 0) {
                fuzz_check(ends_with(*fake::fs_get(kTempPath), kRTag));
                state = 1;  // the next message
            }
        }
        plat_close(temp);
    });
    return 0;
}
