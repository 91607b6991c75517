// The control file loader: an arbitrary control file (any length) and
// unprocessed-list file, either of them missing, a connect line that names
// the record's BBS or another one, and a file call that fails.  load_state
// closes what it opened on every way out; a successful load is saved and
// loaded again (see state_checks.h).
//
// Input: flags, control file length, control file, unprocessed-list file.
//   flags 0x01 control file present, 0x02 unprocessed-list file present,
//   0x04 connect line made from the record's call, 0xF0 the nth file call
//   fails (0: none).
#include "state_checks.h"

namespace {

// "C " and the record's call up to its NUL, upper-cased as the loader does.
void connect_line_for(const std::string& record) {
    std::string call = record.size() > 2 ? record.substr(2, 10) : "";
    call = call.substr(0, call.find('\0'));
    std::string line = "C " + call;
    if (line.empty() || line.back() != '\n') line += '\n';
    copy_upper(settings.connect_line, line.c_str(), sizeof settings.connect_line - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_run([&] {
        fuzz_input in{data, size};
        uint8_t flags = in.byte();
        std::string record = in.take(in.byte());
        std::string pending = in.rest();

        set_state_paths();
        if (flags & 0x04)
            connect_line_for(record);
        else
            std::strcpy(settings.connect_line, "C DB0XYZ\n");
        if (flags & 0x01) fake::fs_put(kControlPath, record);
        if (flags & 0x02) fake::fs_put(kPendingPath, pending);
        if (flags >> 4) fake::fail_call(flags >> 4);

        result_code code = load_state();
        fuzz_check(fake::open_files() == 0);
        fake::clear_faults();
        if (code != RC_OK) return;
        check_loaded_state();
        check_round_trip();
    });
    return 0;
}
