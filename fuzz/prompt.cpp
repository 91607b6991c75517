// The prompt matcher: prompt_text_matches with a pattern and a line from
// the input, and match_prompt on the same pattern and rx_line with the line
// silent, or with a character waiting or arriving within or after the
// settle time.  For plain lines (one line feed, at the end, no NUL) the
// textual result is checked against the rules the prompt patterns are
// written by: a pattern without wildcards is the whole line, "*" matches any
// line, and "*" followed by plain text matches the lines that end with it.
//
// Input: flags (0x03 serial: 0 silent, 1 a character waiting, 2 one after
// 1 s, 3 one after 3 s; 0x04 the line is taken as it is, without the line
// feed added), the pattern up to a line feed, the line.
#include "fuzz_support.h"
#include "serial/prompt.h"

namespace {

bool has_wildcard(const std::string& text) { return text.find_first_of("#*") != std::string::npos; }

// The matches a plain line must give, where the pattern's form fixes them.
void check_plain_line(const std::string& pattern, const std::string& line, int matched) {
    bool plain = line.find('\n') == line.size() - 1 && line.find('\0') == std::string::npos;
    if (!plain || pattern.empty()) return;
    std::string text = line.substr(0, line.size() - 1);
    if (!has_wildcard(pattern)) fuzz_check(matched == (text == pattern));
    if (pattern == "*") fuzz_check(matched == 1);
    if (pattern.size() > 1 && pattern[0] == '*' && !has_wildcard(pattern.substr(1)))
        fuzz_check(matched == ends_with(text, pattern.substr(1)));
}

void schedule_serial(uint8_t timing) {
    switch (timing) {
    case 1: fake::serial_now("x"); break;
    case 2: fake::serial_at(1000, "x"); break;
    case 3: fake::serial_at(3000, "x"); break;
    default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_run([&] {
        fuzz_input in{data, size};
        uint8_t flags = in.byte();
        std::string pattern = in.line().substr(0, sizeof settings.prompt_pattern - 1);
        pattern = pattern.substr(0, pattern.find('\0'));
        std::string line = in.rest();
        if (!(flags & 0x04)) line += '\n';
        line = line.substr(0, sizeof receiver.rx_line - 1);

        int matched = prompt_text_matches(pattern.c_str(), line.c_str());
        fuzz_check(matched == 0 || matched == 1);
        check_plain_line(pattern, line, matched);

        std::strcpy(settings.prompt_pattern, pattern.c_str());
        put_rx_line(line);
        uint8_t timing = flags & 0x03;
        schedule_serial(timing);
        size_t unread = fake::serial_unread();
        int prompt = match_prompt();
        fuzz_check(prompt == (matched && (timing == 0 || timing == 3)));
        fuzz_check(fake::serial_unread() == unread);
    });
    return 0;
}
