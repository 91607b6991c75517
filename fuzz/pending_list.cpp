// The unprocessed-list parser: an arbitrary unprocessed-list file behind a
// control record of the BBS connected to, loaded by load_state, saved again
// by save_state and loaded once more (see state_checks.h).
#include "state_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_run([&] {
        set_state_paths();
        std::strcpy(settings.connect_line, "C DB0XYZ-8\n");
        fake::fs_put(kControlPath, record_bytes("DB0XYZ", 0));
        fake::fs_put(kPendingPath, std::string(reinterpret_cast<const char*>(data), size));
        result_code code = load_state();
        fuzz_check(code == RC_OK || code == RC_PENDING_TOO_BIG);
        fuzz_check(fake::open_files() == 0);
        if (code != RC_OK) return;
        check_loaded_state();
        check_round_trip();
    });
    return 0;
}
