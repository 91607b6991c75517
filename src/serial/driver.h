// The serial driver interface and the small console, keyboard, clock and
// break-key services the line handling needs, over the platform layer.
//
//   driver_present   presence check of the port com_port; prints
//                    "Not install COM-Driver. \n" when it is missing
//   receive_char     next character, 0x7F delivered as 0x08
//   char_waiting     1 when a character is waiting
//   transmit_char    waits for transmitter empty and clear to send, sends;
//                    after 30 seconds without them the program ends (5)
//   send_char        line-end and echo rules: CR dropped, LF sent as CR,
//                    echo only when the flag is exactly 1
//   send_text        send_char for each byte of a text
//   key_waiting, read_key, get_date_time, break_ignore, break_default
//   catch_stop_signals  a stop from outside (SIGTERM, SIGHUP) comes as one
//                    Escape key; stop_requested is true once one came
//
// No state of its own; every call goes to the port com_port.
#pragma once

#include <cstdint>

int driver_present();
uint8_t receive_char();
int char_waiting();
void transmit_char(uint8_t ch);
void send_char(uint8_t ch, uint16_t echo);
void send_text(const char* text, uint16_t echo);
int key_waiting();
uint8_t read_key();
void get_date_time(int16_t* year_1900, int16_t* month, int16_t* day, int16_t* hour, int16_t* minute);
void break_ignore();
void break_default();
void catch_stop_signals();
bool stop_requested();
