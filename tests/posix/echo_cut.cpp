// Cutting the password's echo out of what a telnet BBS sends: whole copies,
// copies cut across reads at every point, text that only begins like the
// password, and bytes held back until the line is quiet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ports/echo_cut.h"

namespace {

const char kSecret[] = "SECRET1";

// The text for the program when `chunks` arrive one read each, 10 ms apart,
// then the line is quiet.
std::string pass_chunks(const char* secret, const std::vector<std::string>& chunks) {
    echo_cut cut;
    echo_cut_begin(&cut, secret, 0);
    std::string out;
    long now = 0;
    for (const std::string& chunk : chunks) {
        now += 10;
        echo_cut_pass(&cut, reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), now, &out);
        echo_cut_quiet(&cut, now, &out);
    }
    echo_cut_quiet(&cut, now + echo_cut_quiet_ms, &out);
    echo_cut_end(&cut);
    return out;
}

struct cut_case {
    const char* name;
    std::vector<std::string> chunks;
    std::string out;
};

TEST(EchoCut, CopiesAreCutWhereverTheyFall) {
    const cut_case cases[] = {
        {"an echo and its line end", {"SECRET1\r"}, "\r"},
        {"an echo inside a line", {"Password ok SECRET1 welcome\r"}, "Password ok  welcome\r"},
        {"two copies in a row", {"SECRET1SECRET1\r"}, "\r"},
        {"a copy after a false start", {"SESECRET1\r"}, "SE\r"},
        {"the first letters only, then other text", {"SECRETARY\r"}, "SECRETARY\r"},
        {"in pieces of one byte", {"S", "E", "C", "R", "E", "T", "1", "\r"}, "\r"},
        {"in another case: not a copy", {"secret1\r"}, "secret1\r"},
        {"the first letters at the end, then quiet", {"prompt SEC"}, "prompt SEC"},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pass_chunks(kSecret, c.chunks), c.out);
    }
}

TEST(EchoCut, CopyCutAcrossTwoReadsAtEveryPoint) {
    const std::string text = "Hello SECRET1 there\r";
    for (size_t split = 0; split <= text.size(); ++split) {
        SCOPED_TRACE(split);
        EXPECT_EQ(pass_chunks(kSecret, {text.substr(0, split), text.substr(split)}), "Hello  there\r");
    }
}

// Bytes that may begin a copy wait for the next bytes while they come
// quickly, and go on once the line has been quiet for a while.
TEST(EchoCut, HeldBytesGoOnOnlyWhenTheLineIsQuiet) {
    echo_cut cut;
    echo_cut_begin(&cut, kSecret, 0);
    std::string out;
    echo_cut_pass(&cut, reinterpret_cast<const uint8_t*>("ok SECR"), 7, 100, &out);
    EXPECT_EQ(out, "ok ");
    echo_cut_quiet(&cut, 100 + echo_cut_quiet_ms - 1, &out);
    EXPECT_EQ(out, "ok ");
    echo_cut_quiet(&cut, 100 + echo_cut_quiet_ms, &out);
    EXPECT_EQ(out, "ok SECR");
    echo_cut_end(&cut);
}

TEST(EchoCut, WithoutAPasswordEverythingGoesThrough) {
    EXPECT_EQ(pass_chunks("", {"SECRET1 and all\r"}), "SECRET1 and all\r");
}

}  // namespace
