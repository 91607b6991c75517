// A mail as any mail program (or anybody) may put it into the outbox,
// turned into a packet message.  The first byte picks the BBS's character
// set, the rest is the mail.  Whatever it holds, the mapping refuses it with
// a reason or gives a message the BBS takes as it is meant: an address of
// the checked form, no line that ends the text early (none begins with /ex,
// none holds a Ctrl-Z), none longer than the BBS takes, no line end inside
// a line, and a title that cuts to its limit.
#include "fuzz_support.h"
#include "outbox/packet.h"

namespace {

bool address_part(const std::string& s, bool region_allowed) {
    size_t start = region_allowed && !s.empty() && s[0] == '#' ? 1 : 0;
    if (s.size() <= start || s.size() - start > PACKET_CALL_MAX) return false;
    for (size_t i = start; i < s.size(); ++i)
        if (!((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= '0' && s[i] <= '9'))) return false;
    return true;
}

void check_message(const packet_message& m) {
    fuzz_check(address_part(m.to, false));
    fuzz_check(m.route.size() <= PACKET_ROUTE_MAX);
    for (size_t at = 0, n = 0; !m.route.empty() && at <= m.route.size(); ++n) {
        size_t dot = m.route.find('.', at);
        if (dot == std::string::npos) dot = m.route.size();
        fuzz_check(address_part(m.route.substr(at, dot - at), n > 0));
        at = dot + 1;
    }
    fuzz_check(m.kind == PACKET_PRIVATE || m.kind == PACKET_BULLETIN || m.kind == PACKET_TRAFFIC);
    for (const std::string& line : m.lines) {
        fuzz_check(line.size() <= PACKET_LINE_MAX);
        fuzz_check(line.find('\x1A') == std::string::npos);
        fuzz_check(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos);
        fuzz_check(!(line.size() >= 3 && line[0] == '/' && (line[1] | 0x20) == 'e' && (line[2] | 0x20) == 'x'));
    }
    for (size_t limit : {size_t{1}, size_t{30}, size_t{59}, size_t{80}}) {
        const size_t whole = m.title.empty() ? std::strlen("(no subject)") : m.title.size();
        packet_title_cut t = packet_title(m.title, limit);
        fuzz_check(t.title.size() <= limit);
        fuzz_check(t.cut == (whole > limit));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_run([&] {
        fuzz_input in{data, size};
        static const char* const kSets[] = {"US-ASCII", "ISO-8859-1", "UTF-8", "CP932"};
        const char* charset = kSets[in.byte() % 4];
        packet_message m;
        packet_refusal why;
        if (packet_of_mail(in.rest(), {}, charset, &m, &why) == PACKET_OK) {
            fuzz_check(why.why.empty());
            check_message(m);
        } else {
            fuzz_check(!why.why.empty() && why.result != PACKET_OK);
        }
    });
    return 0;
}
