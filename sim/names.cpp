/*
 * Translates kinds and faults to the names used in options and scenario files, and back. Both
 * directions walk the same table, so a new enumerator needs one row here to work both ways. The
 * lookups by name write through their pointer on a match alone, so a caller's default survives an
 * unknown name.
 */
#include <iterator>

#include "sim.h"
#include "words.h"

namespace sim {

namespace {

struct KindName {
    Kind kind;
    const char* name;
};
const KindName kKinds[] = {
    {Kind::MBL, "MBL"},   {Kind::MBX, "MBX"}, {Kind::RLI, "RLI"},   {Kind::FBB, "FBB"},
    {Kind::MSYS, "MSYS"}, {Kind::BPQ, "BPQ"}, {Kind::JNOS, "JNOS"},
};

struct FaultName {
    Fault fault;
    const char* name;
};
const FaultName kFaults[] = {
    {Fault::None, "none"},
    {Fault::Busy, "busy"},
    {Fault::BusyFrom, "busy-from"},
    {Fault::RetryExceeded, "retry-exceeded"},
    {Fault::FailureWith, "failure-with"},
    {Fault::ConnectHangs, "connect-hangs"},
    {Fault::TncSilent, "tnc-silent"},
    {Fault::BbsSilent, "bbs-silent"},
    {Fault::LinkLostInList, "link-lost-in-list"},
    {Fault::LinkLostInMessage, "link-lost-in-message"},
    {Fault::MessageStalls, "message-stalls"},
    {Fault::DisconnectUnconfirmed, "disconnect-unconfirmed"},
    {Fault::DisconnectHangs, "disconnect-hangs"},
    {Fault::NumbersWrap, "numbers-wrap"},
    {Fault::MessageGone, "message-gone"},
    {Fault::ReadRefused, "read-refused"},
    {Fault::SendRefused, "send-refused"},
    {Fault::LinkLostInText, "link-lost-in-text"},
    {Fault::LinkLostAfterText, "link-lost-after-text"},
    {Fault::DuplicatesAccepted, "duplicates-accepted"},
};

}  // namespace

const char* kind_name(Kind kind) {
    for (const KindName& k : kKinds)
        if (k.kind == kind) return k.name;
    // A value without a row gives "?" and not a null pointer, so the result can be printed as it
    // is.
    return "?";
}

bool kind_from_name(const std::string& name, Kind* kind) {
    // The table is in capitals, so "fbb" and "FBB" both match. Fault names are compared as written
    // and have to be in lower case.
    std::string wanted = upper(name);
    for (const KindName& k : kKinds) {
        if (wanted == k.name) {
            *kind = k.kind;
            return true;
        }
    }
    return false;
}

const char* fault_name(Fault fault) {
    for (const FaultName& f : kFaults)
        if (f.fault == fault) return f.name;
    return "?";
}

bool fault_from_name(const std::string& name, Fault* fault) {
    for (const FaultName& f : kFaults) {
        if (name == f.name) {
            *fault = f.fault;
            return true;
        }
    }
    return false;
}

}  // namespace sim
