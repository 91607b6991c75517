#include "link/tnc_init.h"

#include "link/disconnect.h"
#include "link/probe.h"
#include "platform/platform.h"
#include "serial/driver.h"

result_code init_tnc() {
    send_text("\x03", 1);
    plat_sleep_seconds(1);
    drain_to_console();
    send_text("M OFF\nCONOK OFF\n", 1);
    plat_sleep_seconds(1);
    drain_to_console();
    int state = probe_link_or_stop();
    // A stop asked for from outside ends the run as Escape does; an old
    // link found up is taken down all the same.
    if (state == PROBE_GAVE_UP) return stop_requested() ? RC_ESCAPE : RC_TIMEOUT;
    if (state == PROBE_LINK_UP) disconnect_link(DISC_ABORT);
    return stop_requested() ? RC_ESCAPE : RC_OK;
}
