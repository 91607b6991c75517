/*
 * Asks the BBS for a mail area, then reads lines until the prompt, a failure text or a failed
 * receive.
 */
#include "link/area.h"

#include <cstring>

#include "link/greeting.h"
#include "serial/driver.h"
#include "serial/prompt.h"
#include "serial/receiver.h"

result_code enter_area(const std::string& name, bool* entered) {
    *entered = false;
    std::string command = "A " + name + "\n";
    send_text(command.c_str(), 1);
    // The closing blank keeps "all" from matching a longer name such as "Area: allied ".
    const std::string head = "Area: " + name + " ";
    for (;;) {
        int16_t got = receive_whole_line();
        if (got != RC_LINE) return static_cast<result_code>(got);
        result_code failure = classify_failure();
        if (failure != RC_OK) return failure;
        if (std::strncmp(rx_text(), head.c_str(), head.size()) == 0) *entered = true;
        if (match_prompt() == 1) return RC_OK;
    }
}
