// The AGW frame codec against the layout the servers use (Dire Wolf's
// "<B3xBxBx10s10sII" header, little endian), byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "ports/agw.h"

namespace {

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

std::string padded(const std::string& call) { return call + std::string(10 - call.size(), '\0'); }

TEST(AgwFrames, HeaderLayoutByteForByte) {
    std::string frame = agw_frame(2, 'D', agw_pid_text, "N0CALL-1", "N0BBS", "hi\r");
    std::string expected = bytes({2, 0, 0, 0, 'D', 0, 0xF0, 0}) + padded("N0CALL-1") + padded("N0BBS") +
                           bytes({3, 0, 0, 0, 0, 0, 0, 0}) + "hi\r";
    EXPECT_EQ(frame, expected);
    // A call is cut to 9 characters, so that its field keeps a NUL.
    EXPECT_EQ(agw_frame(0, 'X', 0, "ABCDEFGHIJKL", "").substr(8, 10), "ABCDEFGHI" + std::string(1, '\0'));
}

TEST(AgwFrames, TakesWholeFramesOnlyAndSaysWhenTheStreamIsBroken) {
    std::string first =
        agw_frame(0, 'C', 0, "N0BBS", "N0CALL", std::string("*** CONNECTED With Station N0BBS\r") + '\0');
    std::string second = agw_frame(0, 'Y', 0, "N0CALL", "N0BBS", bytes({7, 0, 0, 0}));
    std::string received = first.substr(0, 20);
    agw_frame_in frame;
    EXPECT_EQ(agw_take_frame(&received, &frame), AGW_NONE);  // half a header
    received = first.substr(0, first.size() - 1);
    EXPECT_EQ(agw_take_frame(&received, &frame), AGW_NONE);  // the data not all there
    received = first + second.substr(0, 40);
    ASSERT_EQ(agw_take_frame(&received, &frame), AGW_FRAME);
    EXPECT_EQ(frame.kind, 'C');
    EXPECT_EQ(frame.from, "N0BBS");
    EXPECT_EQ(frame.to, "N0CALL");
    EXPECT_EQ(frame.data.size(), 34u);
    EXPECT_EQ(received, second.substr(0, 40));
    received += second.substr(40);
    ASSERT_EQ(agw_take_frame(&received, &frame), AGW_FRAME);
    EXPECT_EQ(agw_uint32(frame.data), 7u);
    EXPECT_TRUE(received.empty());

    // A call field filled to all 10 bytes is read up to its end.
    std::string full = agw_frame(0, 'd', 0, "", "N0CALL");
    full.replace(8, 10, "ABCDEFGHIJ");
    ASSERT_EQ(agw_take_frame(&full, &frame), AGW_FRAME);
    EXPECT_EQ(frame.from, "ABCDEFGHIJ");

    std::string huge = agw_frame(0, 'D', 0, "N0BBS", "N0CALL");
    huge.replace(28, 4, bytes({0x01, 0x00, 0x01, 0x00}));  // 65537 bytes of data
    EXPECT_EQ(agw_take_frame(&huge, &frame), AGW_BROKEN);
}

}  // namespace
