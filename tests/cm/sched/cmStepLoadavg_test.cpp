// A started step raises each of its machines' loads once, by all the
// initiators it takes there, whichever of its nodes name the machine; a
// raised machine moves on the server path only when its priority moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cm/backfill/TopDogFixture.h"

namespace {

TEST_F(TopDogTest, AStepRaisesEachMachineOnceByTheInitiatorsItTakesThere) {
    // Node 0 on m1 and m2, node 1 on m1 again: m1 takes two initiators.
    cmStep *step = makeStep("l.1.0", {{machines[0], machines[1]}, {machines[0]}});
    process->CMLoadAvgIncrement = 0.5;
    for (cmMachine *m : machines) {
        m->adjusted_loadavg_count = 1;
        m->loadavg = 1.0f;
    }

    ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
    cm::adjust_loadavg(step);
    ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");

    EXPECT_EQ(machines[0]->adjusted_loadavg_count, 2);
    EXPECT_FLOAT_EQ(machines[0]->loadavg, 2.0f);
    EXPECT_EQ(machines[1]->adjusted_loadavg_count, 2);
    EXPECT_FLOAT_EQ(machines[1]->loadavg, 1.5f);
    EXPECT_EQ(machines[2]->adjusted_loadavg_count, 1);
    EXPECT_FLOAT_EQ(machines[2]->loadavg, 1.0f);
    // Each stays on the server path.
    for (cmMachine *m : machines) EXPECT_NE(m->machine_flags & ON_SERVERPATH, 0u) << m->name();
}

// The server path ordered by a MACHPRIO that reads the load.
class ServerPathByLoadTest : public TopDogTest {
protected:
    void SetUp() override {
        cluster_config = "MACHPRIO = 0 - LoadAvg\n";
        TopDogTest::SetUp();
    }
    // Every machine at load 1 and its priority, so the path is in name order.
    void arrange() {
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        for (cmMachine *m : machines) {
            if ((m->machine_flags & ON_SERVERPATH) != 0) process->dequeue_serverpath(m);
            m->adjusted_loadavg_count = 1;
            m->loadavg = 1.0f;
            m->machprio = m->new_machprio = -1.0f;
            m->machine_flags &= ~SERVERPATH_CHANGE;
            process->enqueue_serverpath(m);
        }
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    }
    std::vector<std::string> path() {
        std::vector<std::string> names;
        for (cmMachine *m = process->serverpath.first(); m != nullptr;
             m = process->serverpath.next())
            names.emplace_back(m->name());
        return names;
    }
    uint64_t stamp() const { return process->serverpath.tree().base_tree()->stamp; }
};

TEST_F(ServerPathByLoadTest, ARaisedMachineMovesOnlyWhenItsPriorityMoves) {
    struct Case {
        const char *what;
        double increment;
        bool pending;  // a server-path change is pending for the machine
        std::vector<std::string> order;
        bool order_kept;
    };
    const Case cases[] = {
        {"the same priority", 0.0, false, {"m1", "m2", "m3"}, true},
        {"a lower priority", 0.5, false, {"m2", "m3", "m1"}, false},
        {"a change pending", 0.0, true, {"m2", "m3"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        arrange();
        cmMachine *m1 = machines[0];
        if (c.pending) m1->machine_flags |= SERVERPATH_CHANGE;
        process->CMLoadAvgIncrement = c.increment;
        const uint64_t before = stamp();
        SimpleVector<cmMachine *> raised(0, 1);
        raised.insert(m1);

        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        cm::adjust_loadavg_machs(&raised, nullptr);
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");

        EXPECT_EQ(path(), c.order);
        EXPECT_EQ(stamp() == before, c.order_kept);
        EXPECT_EQ(m1->adjusted_loadavg_count, 2);
        EXPECT_EQ((m1->machine_flags & ON_SERVERPATH) != 0, !c.pending);
        EXPECT_EQ(m1->machine_flags & SERVERPATH_CHANGE, 0u);
    }
    arrange();  // every machine on the path again for the tear-down
}

}  // namespace
