/*
 * Turns the answer of plat_lock_file into three states: 0 is the lock taken, below zero a failure,
 * above zero another run's hold, which is also reported.
 */
#include "list/state_lock.h"

#include <string>

#include "config/config.h"
#include "platform/platform.h"

int lock_state() {
    std::string lock_path = std::string(settings.control_file) + ".lock";
    int taken = plat_lock_file(lock_path.c_str());
    if (taken == 0) return STATE_LOCKED;
    if (taken < 0) return STATE_LOCK_FAILED;
    std::string text = std::string("boxget: ") + settings.control_file + " is in use by another run of boxget";
    plat_error(text.c_str());
    return STATE_IN_USE;
}
