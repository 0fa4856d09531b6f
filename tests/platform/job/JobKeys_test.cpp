#include "lib/job/JobKeys.h"

#include <gtest/gtest.h>

namespace {

// Steps are only recorded, never used, by the allocator.
Step *const STEP_A = reinterpret_cast<Step *>(0x10);
Step *const STEP_B = reinterpret_cast<Step *>(0x20);

TEST(JobKeysCreate, HandsOutTheNextFreeKeyAndWrapsAround) {
    JobKeys keys(4);
    EXPECT_EQ(keys.createJobKey(), 0);
    EXPECT_EQ(keys.createJobKey(), 1);
    EXPECT_EQ(keys.returnJobKey(STEP_A, 0), 0);
    EXPECT_EQ(keys.createJobKey(), 2);
    EXPECT_EQ(keys.createJobKey(), 3);
    // After the last key the search starts again from the first.
    EXPECT_EQ(keys.createJobKey(), 0);
    EXPECT_EQ(keys.createJobKey(), -1);
}

TEST(JobKeysCreate, TheCentralManagersAllocatorHas65536Keys) {
    JobKeys keys;
    EXPECT_EQ(keys.recordJobKey(STEP_A, 65535), 0);
    EXPECT_EQ(keys.recordJobKey(STEP_A, 65536), -1);
    EXPECT_EQ(keys.recordJobKey(STEP_A, -1), -1);
}

TEST(JobKeysRecord, SkipsRecordedKeys) {
    JobKeys keys(8);
    EXPECT_EQ(keys.recordJobKey(STEP_A, 0), 0);
    EXPECT_EQ(keys.recordJobKey(STEP_A, 1), 0);
    EXPECT_EQ(keys.createJobKey(), 2);
}

TEST(JobKeysDuplicates, AKeyStaysInUseUntilEveryClaimantGaveItBack) {
    JobKeys keys(8);
    EXPECT_EQ(keys.recordJobKey(STEP_A, 5), 0);
    EXPECT_EQ(keys.recordJobKey(STEP_B, 5), 1);
    EXPECT_EQ(keys.recordJobKey(STEP_B, 5), 1);
    EXPECT_EQ(keys.duplicates(5), 2);

    EXPECT_EQ(keys.returnJobKey(STEP_B, 5), 0);
    EXPECT_EQ(keys.returnJobKey(STEP_B, 5), 0);
    EXPECT_EQ(keys.duplicates(5), 0);
    EXPECT_TRUE(keys.inUse(5));
    EXPECT_EQ(keys.returnJobKey(STEP_A, 5), 0);
    EXPECT_FALSE(keys.inUse(5));
    EXPECT_EQ(keys.returnJobKey(STEP_A, 5), -1);
}

TEST(JobKeysDuplicates, DuplicatesOfOneKeyLeaveOthersAlone) {
    JobKeys keys(8);
    keys.recordJobKey(STEP_A, 1);
    keys.recordJobKey(STEP_A, 2);
    keys.recordJobKey(STEP_B, 1);
    keys.recordJobKey(STEP_B, 2);
    keys.returnJobKey(STEP_B, 1);
    EXPECT_EQ(keys.duplicates(1), 0);
    EXPECT_EQ(keys.duplicates(2), 1);
}

}  // namespace
