#include "fetch/passes.h"

#include "fetch/download.h"
#include "fetch/select.h"
#include "config/cmdline.h"
#include "config/config.h"
#include "link/greeting.h"
#include "list/fetch_list.h"
#include "list/state.h"
#include "serial/driver.h"

namespace {

struct pass {
    list_slot* lines;
    uint16_t count;
    char mode;
    uint8_t skip_bit;  // bit of pass_skip that skips this pass, 0: never skipped
    uint8_t done_bit;  // bit of pass_flags set when the pass is over
};

// Between messages: the read limit ends the passes with 0, the size limit
// with 30.  RC_NOT_SELECTED stands for "go on".
result_code after_message_read(uint16_t* reads) {
    if (settings.read_limit != 0 && ++*reads >= settings.read_limit) return RC_OK;
    if (settings.size_limit != 0 && totals.total_bytes >= settings.size_limit) return RC_SIZE_LIMIT;
    return RC_NOT_SELECTED;
}

// One pass over a list store.  RC_NOT_SELECTED when it ran to its end, else
// the code that ends all passes.
result_code run_pass(const pass& p, uint16_t* reads) {
    for (uint16_t i = 0; i < p.count; ++i) {
        char* slot = p.lines[i];
        result_code code = download_message(slot, p.mode);
        if (code == RC_OK)
            code = after_message_read(reads);
        else if (code == RC_NOT_DELIVERED)
            code = RC_NOT_SELECTED;  // unmarked: offered again next run
        else if (code == RC_NOT_SELECTED && p.mode == 'R')
            slot[0] = '%';  // passed over for good
        if (code != RC_NOT_SELECTED) return code;
    }
    return RC_NOT_SELECTED;
}

// "KM" kills the user's mail that has been read; it is sent only when
// every own-mail message read in this run is stored.
result_code delete_own_mail() {
    if (totals.own_mail_count == 0 || totals.own_mail_failed != 0 || (cmdline.option_flags & OPT_M)) return RC_OK;
    send_text("KM\n", 1);
    return wait_greeting();
}

}  // namespace

result_code download_passes() {
    totals.own_mail_count = 0;
    totals.own_mail_failed = 0;
    clear_undelivered();
    uint16_t reads = 0;
    const uint16_t pending = lists.control_record.pending_count;
    const uint16_t fresh = lists.control_record.new_count;
    const pass passes[] = {
        {lists.pending_list, pending, 'E', 0x01, PASS1_DONE},
        {lists.new_list, fresh, 'E', 0, PASS2_DONE},
        {lists.pending_list, pending, 'R', 0x02, PASS3_DONE},
        {lists.new_list, fresh, 'R', 0, PASS4_DONE},
    };
    for (const pass& p : passes) {
        if (!(lists.control_record.pass_skip & p.skip_bit)) {
            result_code code = run_pass(p, &reads);
            if (code != RC_NOT_SELECTED) return code;
        }
        lists.control_record.pass_flags |= p.done_bit;
    }
    return delete_own_mail();
}
