// The prompt matcher: the textual match of a line against the pattern, and
// the settle test that keeps waiting characters with the driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_platform.h"
#include "config/cmdline.h"
#include "config/config.h"
#include "serial/prompt.h"
#include "program_fixture.h"
#include "serial/receiver.h"

namespace {

struct prompt_case {
    const char* pattern;
    const char* line;
    int match;
};

TEST(PromptText, Cases) {
    const prompt_case cases[] = {
        // '*' then a final literal: anchored at the line end
        {"*>", "DB0XYZ BBS>\n", 1},
        {"*>", ">\n", 1},
        {"*>", "DB0XYZ BBS> \n", 0},
        {"*>", "\n", 0},
        {"*>", "a>b>\n", 1},
        {"*B>", "B\n", 0},
        {"*BBS>", "BBS>\n", 1},
        {"*>", "\nDB0XYZ>\n", 1},  // a line feed left at the start by a CR LF peer
        // no wildcards: the identical line only
        {"DB0XYZ>", "DB0XYZ>\n", 1},
        {"DB0XYZ>", "DB0XYZ> \n", 0},
        {"DB0XYZ>", "DB0XYZ\n", 0},
        {"DB0XYZ>", "db0xyz>\n", 0},
        // '#': one or more digits, as many as there are
        {"(#) *>", "(123) DB0XYZ>\n", 1},
        {"(#) *>", "() DB0XYZ>\n", 0},
        {"(#) *>", "(12a) DB0XYZ>\n", 0},
        {"#", "4711\n", 1},
        {"#", "4711a\n", 0},
        {"#", "\n", 0},
        {"#>", "12>\n", 1},
        {"#>", "12\n", 0},
        {"#*", "12*\n", 1},  // a wildcard right after '#' is a literal
        {"#*", "12>\n", 0},
        // '*' alone and at the end
        {"*", "\n", 1},
        {"*", "anything at all\n", 1},
        {"A*", "ABC>\n", 1},
        {"A*", "A\n", 0},  // the line ends before the pattern
        {"A*", "BA\n", 0},
        // '*' followed by text with another wildcard: first occurrence, no retry
        {"*AB*>", "xxABc>\n", 1},
        {"*AB*>", "xAxABc>\n", 0},
        {"*A#*", "xA12*\n", 1},
        // '*' directly followed by '#' never matches
        {"*#", "123\n", 0},
        {"*#", "#123\n", 0},
        {"*#>", "x#5>\n", 0},
        // '*' then '*': the second one is searched as a byte
        {"**", "a*\n", 1},
        // the empty pattern never matches
        {"", "\n", 0},
        {"", "abc\n", 0},
        // without a line feed the line never matches a whole pattern
        {"abc", "abc", 0},
        {"*c", "abc", 0},
        {"*", "abc", 1},
    };
    for (const prompt_case& c : cases) {
        EXPECT_EQ(prompt_text_matches(c.pattern, c.line), c.match)
            << "pattern " << ::testing::PrintToString(c.pattern) << " line " << ::testing::PrintToString(c.line);
    }
}

class PromptSettle : public ::testing::Test {
protected:
    void SetUp() override {
        reset_program();
        std::strcpy(settings.prompt_pattern, "*>");
        std::strcpy(reinterpret_cast<char*>(receiver.rx_line), "DB0XYZ>\n");
        receiver.rx_len = 8;
    }
};

TEST_F(PromptSettle, SilentLinkAcceptsAfterTwoSeconds) {
    fake::serial_at(2500, "x");
    EXPECT_EQ(match_prompt(), 1);
    EXPECT_EQ(fake::now_ms(), 2000u);
}

TEST_F(PromptSettle, CharacterAlreadyWaiting) {
    fake::serial_now("x");
    EXPECT_EQ(match_prompt(), 0);
    EXPECT_EQ(fake::now_ms(), 0u);
    EXPECT_EQ(fake::serial_unread(), 1u);
}

TEST_F(PromptSettle, CharacterArrivingWithinTwoSeconds) {
    fake::serial_at(1500, "x");
    EXPECT_EQ(match_prompt(), 0);
    EXPECT_EQ(fake::serial_due(), 1u);
}

// The settle counts from the prompt's arrival, not from the test: a line
// that has been silent for a while already (the program was writing files,
// the telnet login held the text back) needs only the rest.
TEST_F(PromptSettle, CountsFromTheLastCharacterThatCame) {
    const struct {
        const char* name;
        int settle_ms;
        uint64_t tested_at_ms;
        uint64_t accepted_at_ms;
    } cases[] = {
        {"radio settle, tested at once", 2000, 0, 2000},
        {"radio settle, tested 1.5 s later", 2000, 1500, 2000},
        {"tested after the settle had passed", 300, 1000, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fake::set_line_waits({c.settle_ms, false, false});
        receiver.timer_start = plat_time_seconds();
        fake::serial_now("DB0XYZ>\r");
        ASSERT_EQ(receive_line(0, 0), 100);
        fake::advance_ms(c.tested_at_ms);
        EXPECT_EQ(match_prompt(), 1);
        EXPECT_EQ(fake::now_ms(), c.accepted_at_ms);
    }
}

TEST_F(PromptSettle, NoMatchCostsNoWait) {
    std::strcpy(reinterpret_cast<char*>(receiver.rx_line), "DB0XYZ> \n");
    EXPECT_EQ(match_prompt(), 0);
    EXPECT_EQ(fake::now_ms(), 0u);

    settings.prompt_pattern[0] = '\0';
    std::strcpy(reinterpret_cast<char*>(receiver.rx_line), "DB0XYZ>\n");
    EXPECT_EQ(match_prompt(), 0);
    EXPECT_EQ(fake::now_ms(), 0u);
}

}  // namespace
