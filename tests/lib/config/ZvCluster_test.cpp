/*
 * Tests how a ZvCluster turns its statements and its multicluster records into answers: the
 * scale-across role, the scheduler type, the scheduling resources, the floating resources and the
 * network ids. Statements go in through addStatement, as a reading would supply them, and the
 * getters are checked afterwards. ClusterWithRecord supplies the record on which the role depends.
 */
#include "lib/config/ZvCluster.h"

#include <gtest/gtest.h>

namespace {

// A cluster with its own record made from the given statements.
struct ClusterWithRecord {
    // The record is built by its member initializer, so it exists when this body runs. The test's
    // reference is taken first and keeps the record alive whatever the cluster does with its own.
    explicit ClusterWithRecord(bool main, bool allows) {
        record->get_ref("test");
        record->addStatement("MAIN_SCALE_ACROSS_CLUSTER", main ? "1" : "0", "test", 1);
        record->addStatement("ALLOW_SCALE_ACROSS_JOBS", allows ? "1" : "0", "test", 2);
        SimpleVector<ZvMCluster *> records(0, 5);
        records.insert(record);
        cluster.setMClusters(records, record);
    }
    // Only the test's reference goes here; the members are destroyed after this body, so the
    // cluster still holds the record at this point.
    ~ClusterWithRecord() { record->rel_ref("test"); }

    ZvCluster cluster;
    ZvMCluster *record = new ZvMCluster;
};

TEST(ZvCluster, ScaleAcrossRoleComesFromItsOwnRecord) {
    struct Case {
        bool main, allows;
        int is_main, is_local;
    };
    // Being main wins over allowing: with both set the cluster is main and not local. Local needs
    // a record that allows the jobs and is not main.
    const Case cases[] = {
        {false, false, 0, 0}, {false, true, 0, 1}, {true, false, 1, 0}, {true, true, 1, 0}};
    for (const Case &c : cases) {
        ClusterWithRecord w(c.main, c.allows);
        EXPECT_EQ(w.cluster.get_multicluster(), 1);
        EXPECT_EQ(w.cluster.isScaleAcrossMain(), c.is_main);
        EXPECT_EQ(w.cluster.isScaleAcrossLocal(), c.is_local);
        // The test, the record list and the own-record pointer; the look-ups
        // gave back theirs.
        EXPECT_EQ(w.record->display_ref(), 3);
    }
}

TEST(ZvCluster, WithoutARecordNeitherRoleHolds) {
    ZvCluster c;
    EXPECT_EQ(c.get_multicluster(), 0);
    EXPECT_FALSE(c.isScaleAcrossMain());
    EXPECT_FALSE(c.isScaleAcrossLocal());
    EXPECT_EQ(c.getMCluster(), nullptr);
    EXPECT_EQ(c.getMainCluster(), nullptr);
}

TEST(ZvCluster, ScheduleByIgnoresLetterCase) {
    ZvCluster c;
    c.addStatement("SCHEDULE_BY_RESOURCES", "ConsumableCpus ConsumableMemory", "test", 1);
    EXPECT_TRUE(c.scheduleBy("consumablecpus"));
    EXPECT_TRUE(c.scheduleBy("ConsumableMemory"));
    // A name matches only as a whole; this one is just the beginning of ConsumableCpus.
    EXPECT_FALSE(c.scheduleBy("ConsumableCpu"));
}

TEST(ZvCluster, NetworkIdCopyLeavesTheCallersVectorWhenEmpty) {
    ZvCluster c;
    Vector<int64_t> out(0, 7);
    out.insert(42);
    c.get_networkid_list_copy(out);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0], 42);

    Vector<int64_t> ids(0, 5);
    // This id does not fit in 32 bits, so it shows that ids keep their full width.
    ids.insert(int64_t(1) << 40);
    ids.insert(3);
    c.set_networkid_list(ids);
    c.get_networkid_list_copy(out);
    // The copy replaces the earlier 42 instead of adding to it; otherwise the size would be 3.
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0], int64_t(1) << 40);
    EXPECT_EQ(out[1], 3);
}

TEST(ZvCluster, SchedulerTypeSelectsTheKind) {
    const struct {
        const char *value;
        int api, backfill;
    } cases[] = {{"API", 1, 0}, {"Backfill", 0, 1}, {"hold", 0, 0}, {"", 0, 0}};
    for (auto &k : cases) {
        ZvCluster c;
        c.addStatement("SCHEDULER_TYPE", k.value, "test", 1);
        EXPECT_EQ(c.isApi(), k.api) << k.value;
        EXPECT_EQ(c.isBackfill(), k.backfill) << k.value;
    }
}

TEST(ZvCluster, FloatingResourcesSkipBadItems) {
    ZvCluster c;
    // Only the first item has the form name(amount): Tapes has no number, (3) has no name and
    // Disks lacks the closing parenthesis.
    c.addStatement("FLOATING_RESOURCES", "Licenses(10) Tapes(x) (3) Disks(2", "test", 1);
    ASSERT_NE(c.getResource("Licenses", 0), nullptr);
    EXPECT_EQ(c.getResource("Licenses", 0)->initial, 10);
    EXPECT_EQ(c.getResource("Tapes", 0), nullptr);
    EXPECT_EQ(c.getResource("Disks", 0), nullptr);
}

}  // namespace
