/*
 * Turns a SID line into a kind number and a kind number into its descriptor, both through one
 * table indexed by that number. Beside the table stand the line tests that the kinds' own files
 * build their callbacks from, and the send dialogue in its classic form. The tests work on
 * zero-terminated lines and keep no state; the one thing kept between calls is the text buffer of
 * the paging check.
 */
#include "kinds/kind.h"

#include <cstdio>
#include <cstring>

#include "kinds/bpq.h"
#include "kinds/fbb.h"
#include "kinds/jnos.h"
#include "kinds/mbl.h"
#include "kinds/mbx.h"
#include "kinds/msys.h"
#include "kinds/rli.h"

namespace {

constexpr uint32_t kHighestNumber = 4294967295u;

// By bbs_type.
const kind_traits* const kinds[] = {&mbl_kind, &mbx_kind, &rli_kind, &fbb_kind, &msys_kind, &bpq_kind, &jnos_kind};
// Checks the count only: the rows must also stand in the order of the BBS_ values, since the index
// is the kind.
static_assert(sizeof kinds / sizeof kinds[0] == BBS_KINDS);

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int kind_of_sid(const char* line) {
    if (line[0] != '[') return -1;
    for (uint8_t kind = 0; kind < BBS_KINDS; ++kind)
        if (std::strncmp(line + 1, kinds[kind]->name, kinds[kind]->sid_letters) == 0) return kind;
    return -1;
}

const char* paging_prompt_of_another_kind(uint8_t kind, const char* text) {
    // Static because the caller gets a pointer to it; the next call that finds a match overwrites
    // the text.
    static char why[200];
    for (uint8_t other = 0; other < BBS_KINDS; ++other) {
        if (other == kind) continue;
        for (const paging_prompt* p = kinds[other]->paging_prompts; p != nullptr && p->text != nullptr; ++p) {
            // The whole text must be equal, so a line end left on it prevents a match.
            if (std::strcmp(p->text, text) != 0) continue;
            std::snprintf(why, sizeof why,
                          "it is %s's, not that of the %s the SID named, so it is not answered; turn paging off for "
                          "your account on the BBS",
                          kinds[other]->name, kind_traits_of(kind).name);
            return why;
        }
    }
    return nullptr;
}

const kind_traits& kind_traits_of(uint8_t kind) { return *kinds[kind < BBS_KINDS ? kind : uint8_t{BBS_MBL}]; }

// Optional blanks, decimal digits, a blank.  Blanks are skipped while the
// number is still 0, so "0 " in front is passed over too.  Digits that would
// pass the highest number make no list line.
uint32_t number_at_start(const char* line) {
    uint64_t n = 0;
    for (size_t i = 0; line[i] != '\0'; ++i) {
        char c = line[i];
        if (c == ' ') {
            // Only a blank ends the number: "12 PN" gives 12, but "12" or "12\n" gives 0.
            if (n != 0) return static_cast<uint32_t>(n);
        } else if (!is_digit(c)) {
            return 0;
        } else {
            n = n * 10 + static_cast<uint64_t>(c - '0');
            // Checked after each digit, so n stays far below the 64-bit limit.
            if (n > kHighestNumber) return 0;
        }
    }
    return 0;
}

bool line_names_number(const char* line, uint32_t number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%lu", static_cast<unsigned long>(number));
    size_t len = std::strlen(digits);
    for (const char* at = std::strstr(line, digits); at != nullptr; at = std::strstr(at + 1, digits)) {
        // A hit inside a longer number is passed over: for 12, "112 12" fails at the first hit and
        // matches at the second.
        if ((at == line || !is_digit(at[-1])) && !is_digit(at[len])) return true;
    }
    return false;
}

bool line_starts(const char* line, const char* text) { return std::strncmp(line, text, std::strlen(text)) == 0; }

bool says_not_found(const char* line, uint32_t number) {
    bool says_so = std::strstr(line, "not found") != nullptr || std::strstr(line, "does not exist") != nullptr ||
                   std::strstr(line, "No such message") != nullptr;
    return says_so && line_names_number(line, number);
}

// The test for an empty line keeps line + 1 inside the string.
bool is_msg_header_after_one(const char* line) { return line[0] != '\0' && std::strncmp(line + 1, "Msg# ", 5) == 0; }

const send_dialogue classic_send = {
    .title_prompt = "Subject:",
    .text_prompt = "/EX",
    .accepted = {"Msg queued", nullptr},
    .number_after = nullptr,
    .question = nullptr,
    .duplicate = "BID",
    .text_end = "/EX",
    .noise = nullptr,
    .title_max = 60,
    .refuses_every_known_bid = true,
    .key_question = nullptr,
    .key_line = nullptr,
    .key_line_done = nullptr,
    .looks_in_areas = false,
};
