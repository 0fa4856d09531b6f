/*
 * Checks that a ZvResourceReq keeps one state per level, with set_mpl_id choosing the level that
 * state and setState work on.
 */
#include "lib/job/ZvResourceReq.h"

#include <gtest/gtest.h>

namespace {

TEST(ZvResourceReqLevels, StateIsKeptPerPlacementLevel) {
    ZvResourceReq r("ConsumableCpus", 4);
    r.set_mpl_id(1);
    r.setState(ZvResourceReq::notEnough);
    r.set_mpl_id(0);
    EXPECT_EQ(r.state(), ZvResourceReq::notSchedulingBy);
    r.setState(ZvResourceReq::hasEnough);
    r.set_mpl_id(1);
    EXPECT_EQ(r.state(), ZvResourceReq::notEnough);
    // Level 5 was never written, so it reads as notSchedulingBy, as level 0 did before its
    // setState.
    r.set_mpl_id(5);
    EXPECT_EQ(r.state(), ZvResourceReq::notSchedulingBy);
}

TEST(ZvResourceReqLevels, ANegativeLevelKeepsTheSelectedOne) {
    ZvResourceReq r("ConsumableCpus", 4);
    r.set_mpl_id(3);
    r.setState(ZvResourceReq::unknown);
    r.set_mpl_id(-1);
    EXPECT_EQ(r.mpl_id(), 3);
    EXPECT_EQ(r.state(), ZvResourceReq::unknown);
}

}  // namespace
