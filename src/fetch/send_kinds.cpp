#include "fetch/send_kinds.h"

#include <cstring>

#include "link/greeting.h"

namespace {

// The old kinds in their classic form: "Subject:", a text prompt that
// names "/EX", "Msg queued" without a number.
constexpr send_dialogue classic = {
    "Subject:", "/EX", {"Msg queued", nullptr}, nullptr, nullptr, "BID", "/EX", nullptr, 60, true,
};

// FBB (old and 7): "Enter the title for this message to CALL : ", "Enter
// the text for this message, end with Ctrl-Z or /EX on a blank line) : ",
// then "Mid: BID  Size: N bytes" (a bulletin: "Bid: BID ..."), no number.
// A BID it holds: "Message for CALL has been cancelled (message has no
// title)." at once.  A call its white pages do not know: "WP has no
// routing to CALL. Press ENTER to abort and re-address.", then the title
// prompt, which an empty line answers with the abort.
constexpr send_dialogue fbb = {
    "Enter the title",
    "Enter the text",
    {"Mid: ", "Bid: "},
    nullptr,
    "Press ENTER to abort",
    "has been cancelled",
    "/EX",
    "new (unread) message(s).",
    60,
    true,
};

// BPQMail: "Enter Title (only):", "Enter Message Text (end with /ex or
// ctrl/z)", "Message: N Bid:  BID Size: S"; a bulletin's known BID gives
// "*** Error- Duplicate BID", a personal message's is taken again.
constexpr send_dialogue bpq = {
    "Enter Title",
    "Enter Message Text",
    {"Message: ", nullptr},
    "Message: ",
    nullptr,
    "Duplicate BID",
    "/ex",
    nullptr,
    59,
    false,
};

}  // namespace

const send_dialogue& send_dialogue_of(uint8_t kind) {
    switch (kind) {
    case BBS_FBB: return fbb;
    case BBS_BPQ: return bpq;
    default: return classic;
    }
}

bool line_has(const char* line, const char* text) { return text != nullptr && std::strstr(line, text) != nullptr; }
