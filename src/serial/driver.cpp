/*
 * Passes characters, keys, clock readings and stop requests between the line handling and the
 * platform layer, looking up the configured port at each call. Outgoing text runs from send_text
 * through send_char, which settles line ends and echo, to transmit_char, which waits until the
 * port is ready. The command line must be parsed first, since it supplies the port.
 */
#include "serial/driver.h"

#include <cstdio>

#include "config/cmdline.h"
#include "platform/platform.h"

namespace {

// Both bits must be set at once before a byte may go out, hence the comparisons with the whole
// mask rather than with zero.
constexpr uint16_t TX_READY_MASK = PLAT_TX_EMPTY | PLAT_CTS;
constexpr int32_t TX_WAIT_LIMIT_SECONDS = 30;
constexpr int TX_POLL_PAUSE = 100;
constexpr int TX_STUCK_STATUS = 5;

int port() { return cmdline.com_port; }

[[noreturn]] void abandon_stuck_transmitter(uint16_t status) {
    char text[128];
    // The wait failed with at least one bit missing, so if clear to send is on, it was the
    // transmitter that stayed busy.
    const char* what = (status & PLAT_CTS) ? "transmitter stayed busy" : "clear to send stayed off";
    // Ports count from 0 inside the program and from 1 in the message: com_port 0 is shown as
    // COM1.
    std::snprintf(text, sizeof text, "boxget: COM%d: %s for %d seconds, run abandoned", port() + 1, what,
                  static_cast<int>(TX_WAIT_LIMIT_SECONDS));
    plat_error(text);
    plat_exit(TX_STUCK_STATUS);
}

void show(uint8_t ch) { plat_console_putc(ch); }

}  // namespace

int driver_present() {
    if (plat_serial_present(port()) == 0xAA) return 1;
    static const char text[] = "Not install COM-Driver. \n";
    plat_console_write(text, sizeof text - 1);
    return 0;
}

uint8_t receive_char() {
    uint8_t ch = plat_serial_receive(port());
    return ch == 0x7F ? 0x08 : ch;
}

int char_waiting() { return (plat_serial_status(port()) & PLAT_RX_READY) ? 1 : 0; }

// An unattended run must not hang on a TNC that never raises clear to send:
// the wait is bounded by the clock and ends the program.
void transmit_char(uint8_t ch) {
    uint16_t status = plat_serial_status(port());
    if ((status & TX_READY_MASK) != TX_READY_MASK) {
        int32_t started = plat_time_seconds();
        while ((status & TX_READY_MASK) != TX_READY_MASK) {
            int32_t now = plat_time_seconds();
            if (now < started) started = now;  // the clock was set back
            // A wait begun at second 1000 gives up at the first poll that reads 1030 or later;
            // setting the clock back starts the count again.
            if (now - started >= TX_WAIT_LIMIT_SECONDS) abandon_stuck_transmitter(status);
            plat_pause(TX_POLL_PAUSE);
            status = plat_serial_status(port());
        }
    }
    plat_serial_send(port(), ch);
}

void send_char(uint8_t ch, uint16_t echo) {
    if (ch == '\r') return;
    // This must follow the CR test: converted any earlier, the line feed would be dropped as a CR
    // and no line would ever end.
    if (ch == '\n') ch = '\r';
    if (echo == 1) {
        if (ch != 0) show(ch);
        // Here ch is already the converted byte, so a line feed in the text is echoed as CR LF
        // while the port gets the CR alone.
        if (ch == '\r') show('\n');
    }
    transmit_char(ch);
}

void send_text(const char* text, uint16_t echo) {
    for (const char* p = text; *p != '\0'; ++p) send_char(static_cast<uint8_t>(*p), echo);
}

int key_waiting() { return plat_key_waiting(); }

uint8_t read_key() { return plat_read_key(); }

// One platform call gives date and time together, so they cannot straddle
// midnight.
void get_date_time(int16_t* year_1900, int16_t* month, int16_t* day, int16_t* hour, int16_t* minute) {
    plat_date_time now;
    plat_local_date_time(&now);
    *year_1900 = static_cast<int16_t>(now.year_1900);
    *month = static_cast<int16_t>(now.month);
    *day = static_cast<int16_t>(now.day);
    *hour = static_cast<int16_t>(now.hour);
    *minute = static_cast<int16_t>(now.minute);
}

void break_ignore() { plat_break_ignore(); }

void break_default() { plat_break_default(); }

void catch_stop_signals() { plat_catch_stop_signals(); }

bool stop_requested() { return plat_stop_requested(); }
