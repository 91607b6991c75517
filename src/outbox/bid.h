// BIDs for the messages the user sends.
//
//   bid_next        the next BID of an outbox for the user's call: at
//                   most 12 characters of A-Z, 0-9: a station letter (from
//                   the host's name, or BOXGET_STATION), minutes since
//                   2024-01-01 in five base-36 digits, then the call
//                   without its SSID (its first six characters)
//   bid_text        the BID of one stamp
//   bid_valid       whether a text is a BID the BBSes take
//   own_call        the user's call from BOXGET_CALL, upper-cased and
//                   checked; empty when not set or no call
//
// The minutes go strictly up in one outbox: the last one given is kept in
// the outbox's stamp file under the outbox's lock, so two BIDs of one
// outbox never meet even when many are made in one minute (they run ahead
// of the clock then).  Two machines of one call differ in the station
// letter; BOXGET_STATION (one letter or digit) sets it where two hosts'
// names give the same one.
//
// State owned here: none (the stamp is in the outbox's directory).
#pragma once

#include <cstdint>
#include <string>

// The stamp is OUTBOX/.bid-stamp, written under the lock OUTBOX/.bid-lock
// (held only while the BID is made).  False, with an English line in `why`,
// when the stamp cannot be read or written or the lock is not had within
// a few seconds.
bool bid_next(const std::string& outbox, const std::string& call, std::string* bid, std::string* why);
// The BID for `stamp` (minutes since 2024-01-01) of `station` (0-35) for
// `call`.
std::string bid_text(uint32_t stamp, int station, const std::string& call);
// The station letter's value (0-35) for this host.
int bid_station();
bool bid_valid(const std::string& bid);
std::string own_call();
