/*
 * Checks that a route word holds the sender in its top 4 bits, the receiver in the next 4 and the
 * code in the low 24, and that each part can be read back.
 */
#include "lib/fwork/RouteWord.h"

#include <gtest/gtest.h>

namespace {

struct RouteCase {
    int sender, receiver, code;
    unsigned int word;
    ZV_RouteDaemon sender_kind, receiver_kind;
    // The code after masking to 24 bits: 0x1000027 loses its top bit and gives 0x27, which is 39.
    int code_part;
};

class RouteWord : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteWord, PacksAndUnpacksItsParts) {
    const RouteCase &c = GetParam();
    int word = zv_route_word(c.sender, c.receiver, c.code);
    // Compared as unsigned because a sender of 8 or more, as in 0xD9FFFFFF, makes the int
    // negative.
    EXPECT_EQ(static_cast<unsigned int>(word), c.word);
    EXPECT_EQ(zv_route_sender(word), c.sender_kind);
    EXPECT_EQ(zv_route_receiver(word), c.receiver_kind);
    EXPECT_EQ(zv_route_code(word), c.code_part);
}

INSTANTIATE_TEST_SUITE_P(
    Words, RouteWord,
    ::testing::Values(
        RouteCase{ZV_XactCM, ZV_XactSchedd, 131, 0x32000083u, ZV_XactCM, ZV_XactSchedd, 131},
        RouteCase{ZV_XactCM, 0x12, 131, 0x32000083u, ZV_XactCM, ZV_XactSchedd, 131},
        RouteCase{ZV_XactConfigurator, ZV_XactMaster, 0xFFFFFF, 0xD9FFFFFFu, ZV_XactConfigurator,
                  ZV_XactMaster, 0xFFFFFF},
        RouteCase{ZV_XactSchedd, ZV_XactHistory, 0, 0x27000000u, ZV_XactSchedd, ZV_XactHistory, 0},
        RouteCase{ZV_XactCommand, ZV_XactCM, 0x1000027, 0x13000027u, ZV_XactCommand, ZV_XactCM, 39},
        RouteCase{ZV_XactIgnore, ZV_XactIgnore, 0, 0u, ZV_XactIgnore, ZV_XactIgnore, 0}));

}  // namespace
