/*
 * Makes BIDs from a minute stamp kept on disk. bid_next takes the lock, reads the last stamp,
 * picks a higher one, writes it back and releases the lock; bid_text then turns stamp, station and
 * call into text. The new stamp has to be written before the BID is handed out and before the lock
 * goes, or a second process could give the same one.
 */
#include "outbox/bid.h"

#include <cstdio>
#include <cstdlib>

#include "outbox/mime.h"
#include "platform/platform.h"

namespace {

const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int32_t kStampEpoch = 1704067200;  // 2024-01-01 00:00 UTC
constexpr uint32_t kStampSpan = 36u * 36u * 36u * 36u * 36u;
constexpr int kLockWaitSeconds = 10;

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return -1;
}

// A missing or empty stamp file counts as stamp 0, but text that is no number is a failure:
// starting from 0 there could give out BIDs a second time.
bool read_stamp(const std::string& path, uint32_t* stamp) {
    *stamp = 0;
    if (plat_file_missing(path.c_str())) return true;
    plat_file f = plat_open_read(path.c_str());
    if (f == PLAT_NO_FILE) return false;
    char line[32] = "";
    int n = plat_read_line(f, line, sizeof line);
    plat_close(f);
    if (n < 0) return false;
    char* end = nullptr;
    unsigned long value = std::strtoul(line, &end, 10);
    if (end == line) return n == 0;  // an empty stamp is one never written
    *stamp = static_cast<uint32_t>(value);
    return true;
}

bool write_stamp(const std::string& outbox, uint32_t stamp) {
    std::string part = outbox + "/.bid-stamp.new";
    std::string whole = outbox + "/.bid-stamp";
    char text[32];
    int n = std::snprintf(text, sizeof text, "%lu\n", static_cast<unsigned long>(stamp));
    plat_file f = plat_create(part.c_str(), PLAT_BINARY);
    if (f == PLAT_NO_FILE) return false;
    bool written = plat_write(f, text, n) == 0 && plat_sync(f) == 0;
    // plat_close comes first in the condition so that the file is closed even when the write
    // failed. A failure up to the rename removes the temporary file and leaves the old stamp in
    // place.
    if (plat_close(f) != 0 || !written || plat_rename(part.c_str(), whole.c_str()) != 0) {
        plat_remove(part.c_str());
        return false;
    }
    plat_sync_dir(outbox.c_str());
    return true;
}

uint32_t minutes_now() {
    int32_t now = plat_time_seconds();
    return now > kStampEpoch ? static_cast<uint32_t>((now - kStampEpoch) / 60) : 0;
}

}  // namespace

// Stamp 100, station 5 and "n0call-7" give "50002SN0CALL": 100 is 2 * 36 + 28, and digit 28 is S.
// One, five and at most six characters stay within the 12 that bid_valid allows.
std::string bid_text(uint32_t stamp, int station, const std::string& call) {
    std::string bid(1, kDigits[station >= 0 && station < 36 ? station : 0]);
    char digits[5];
    uint32_t v = stamp % kStampSpan;
    for (int i = 4; i >= 0; --i) {
        digits[i] = kDigits[v % 36];
        v /= 36;
    }
    bid.append(digits, 5);
    std::string c = upper_case(call.substr(0, call.find('-')));
    for (char ch : c.substr(0, 6))
        if (digit_value(ch) >= 0) bid += ch;
    return bid;
}

int bid_station() {
    const char* set = plat_getenv("BOXGET_STATION");
    if (set != nullptr && set[1] == '\0') {
        int v = digit_value(upper_case(set)[0]);
        if (v >= 0) return v;
    }
    char host[256];
    plat_host_name(host, sizeof host);
    uint32_t sum = 2166136261u;  // FNV-1a
    for (const char* p = host; *p != '\0'; ++p) sum = (sum ^ static_cast<unsigned char>(*p)) * 16777619u;
    return static_cast<int>(sum % 36);
}

bool bid_valid(const std::string& bid) {
    if (bid.empty() || bid.size() > 12) return false;
    for (char c : bid)
        if (digit_value(c) < 0 && c != '_' && c != '-') return false;
    return true;
}

std::string own_call() {
    const char* set = plat_getenv("BOXGET_CALL");
    if (set == nullptr) return "";
    std::string call = upper_case(trimmed(set));
    std::string base = call.substr(0, call.find('-'));
    if (base.size() < 3 || base.size() > 6) return "";
    bool digit = false, letter = false;
    for (char c : base) {
        int v = digit_value(c);
        if (v < 0) return "";
        (v < 10 ? digit : letter) = true;
    }
    // A digit and a letter are both required, so "ABC" and "123" give an empty result; "n0call-7"
    // gives "N0CALL".
    return digit && letter ? base : "";
}

bool bid_next(const std::string& outbox, const std::string& call, std::string* bid, std::string* why) {
    std::string lock_path = outbox + "/.bid-lock";
    int lock = plat_lock_wait(lock_path.c_str(), kLockWaitSeconds);
    if (lock == -2)
        *why = lock_path + ": another process held the lock for " + std::to_string(kLockWaitSeconds) + " seconds";
    if (lock < 0) {
        if (lock == -1) *why = lock_path + ": the lock could not be taken";
        return false;
    }
    uint32_t last = 0;
    bool ok = read_stamp(outbox + "/.bid-stamp", &last);
    uint32_t next = minutes_now();
    // With the clock at 1000 and 1000 already given, the next is 1001, then 1002; once the clock
    // passes the last stamp it is used again. A clock set back does not repeat a stamp either.
    if (ok && last >= next) next = last + 1;
    if (!ok)
        *why = outbox + "/.bid-stamp: cannot be read";
    else if (!write_stamp(outbox, next))
        ok = false, *why = outbox + "/.bid-stamp: cannot be written";
    plat_unlock(lock);
    if (ok) *bid = bid_text(next, bid_station(), call);
    return ok;
}
