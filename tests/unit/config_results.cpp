// Result texts: the run-time report and the start-up texts, as CP932 bytes.
#include <gtest/gtest.h>

#include <string>

#include "fake_platform.h"
#include "config/results.h"
#include "config/sjis.h"
#include "config/texts.h"
#include "program_fixture.h"

namespace {

std::string reported(result_code code) {
    reset_program();
    report_result(code);
    return fake::console();
}

TEST(FrameResults, ReportPrintsTheRunTimeTextOrNothing) {
    struct report_case {
        result_code code;
        const char* console;
    };
    // clang-format off
    const report_case cases[] = {
        {RC_OK, ""},
        {RC_ESCAPE, ""},
        {RC_NO_NEW, ""},
        {RC_NOT_SELECTED, ""},
        {RC_NOT_DELIVERED, ""},
        {RC_STORED_WRITE, ""},  // the run goes on without the record
        {RC_LINE, ""},
        {RC_CFG_RULE, ""},  // a start-up code only
        {RC_TIMEOUT, "\n\nTime Out \x82\xc9\x82\xc8\x82\xe8\x82\xdc\x82\xb5\x82\xbd\x81" "B\n"},
        {RC_SCRIPT, "\n\nSCRIPT Error \n"},
        // U+3000 after the file name is 0x81 0x40
        {RC_MSGLIST_OPEN,
         "\n\nMsg_list_file\x81@\x82\xaaopen\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81" "B\n"},
        // U+FF0D between the katakana is 0x81 0x7C
        {RC_MBX_OPEN,
         "\n\n\x82l\x82" "a\x82w\x97p\x83t\x83@\x83" "C\x83\x8b\x82\xaa\x83I\x81|\x83v\x83\x93\x82\xc5\x82\xab\x82\xdc"
         "\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81" "B\n"},
        {RC_MEMORY, "\n\n\x83\x81\x83\x82\x83\x8a\x8am\x95\xdb\x83G\x83\x89\x81[  in exe_autm()\n"},
    };
    // clang-format on
    for (const report_case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(reported(c.code), c.console);
    }
}

TEST(FrameResults, EveryRunTimeCodeOfTheTableHasAText) {
    // the numbers the program has always had, then the codes of the Maildir
    // and of the records of what was stored and of the public areas
    const result_code with_text[] = {3,
                                     10,
                                     11,
                                     13,
                                     14,
                                     15,
                                     16,
                                     17,
                                     18,
                                     20,
                                     22,
                                     23,
                                     25,
                                     26,
                                     27,
                                     28,
                                     29,
                                     30,
                                     103,
                                     RC_MAILDIR_WRITE,
                                     RC_STORED_READ,
                                     RC_AREAS_READ};
    for (result_code code : with_text) {
        SCOPED_TRACE(code);
        ASSERT_NE(result_text(code), nullptr);
        EXPECT_GT(std::string(result_text(code)).size(), 5u);
    }
}

TEST(FrameResults, StartUpTexts) {
    EXPECT_STREQ(startup_text(RC_CFG_OPEN),
                 "Config \x83t\x83@\x83"
                 "C\x83\x8b\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1.");
    // RC_MEMORY has another text at start-up than during a run
    EXPECT_STREQ(
        startup_text(RC_MEMORY),
        "\x83\x81\x83\x82\x83\x8a\x8am\x95\xdb\x82\xc5\x83G\x83\x89\x81[\x82\xc9\x82\xc8\x82\xe8\x82\xdc\x82\xb5"
        "\x82\xbd\x81"
        "D");
    EXPECT_STREQ(startup_text(RC_CFG_LINE), console_text(TXT_CFG_LINE));
    EXPECT_STREQ(startup_text(RC_CFG_MARKER), console_text(TXT_CFG_MARKER));
    EXPECT_NE(startup_text(RC_CFG_RULE), nullptr);
    EXPECT_EQ(startup_text(RC_TIMEOUT), nullptr);
    EXPECT_EQ(startup_text(5), nullptr);
}

TEST(FrameResults, ConversionIsDoneOnceAndKept) {
    const char* first = to_cp932(text_utf8(TXT_BUSY));
    std::string text = text_utf8(TXT_BUSY);  // same text at another address
    EXPECT_EQ(to_cp932(text.c_str()), first);
    EXPECT_STREQ(first, "\x82\x61\x82\x61\x82r\x8eg\x97p\x92\x86\x82\xc5\x82\xb7.");
    EXPECT_STREQ(to_cp932("plain ASCII"), "plain ASCII");
}

}  // namespace
