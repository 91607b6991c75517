#include "link/tnc_init.h"

#include "link/disconnect.h"
#include "link/probe.h"
#include "serial/driver.h"
#include "serial/receiver.h"
#include "serial/waits.h"

result_code init_tnc() {
    set_awaiting("the TNC's answers");
    send_text("\x03", 1);
    await_tnc_answer(1);
    drain_to_console();
    send_text("M OFF\nCONOK OFF\n", 1);
    await_tnc_answer(1);
    drain_to_console();
    int state = probe_link_or_stop();
    // A stop asked for from outside ends the run as Escape does, the end of
    // the run's time as a time-out; an old link found up is taken down all
    // the same.
    if (state == PROBE_LINK_UP) disconnect_link(DISC_ABORT);
    if (stop_requested()) return RC_ESCAPE;
    if (state == PROBE_GAVE_UP || run_time_over()) return RC_TIMEOUT;
    return RC_OK;
}
