// The machines' check generations: bumped from many threads at once, each
// machine's moves by its own changes, and the pass-wide count by every
// change and every reservation change of every thread, more threads than it
// has shards included; in bands, a change moves its machine's generation
// and its band's writes begun and done alike, and no other machine's or
// band's.
#include "cm/sched/MachineCheckGeneration.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "lib/thread/Thread.h"

namespace {

class MachineCheckGenerationTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
    }
    cmMachine *newMachine(const std::string &name) {
        auto *m = new cmMachine;
        m->init(string(name.c_str()));
        return m;
    }

    std::unique_ptr<cm> process;  // its index holds the machines
};

TEST_F(MachineCheckGenerationTest, EveryThreadsChangesMoveTheirMachineAndThePassWideCount) {
    struct Case {
        const char *name;
        int threads;
        int changes;              // each thread, on its own machine
        int reservation_changes;  // each thread
    };
    const Case cases[] = {
        {"one thread", 1, 5, 0},
        {"a few threads", 4, 300, 7},
        {"more threads than shards", 21, 200, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<cmMachine *> own;
        for (int t = 0; t < c.threads; t++)
            own.push_back(newMachine(std::string(c.name) + "-" + std::to_string(t)));
        std::vector<uint64_t> before;
        for (cmMachine *m : own) before.push_back(machine_check::generation(m));
        const uint64_t any_before = machine_check::anyGeneration();
        std::vector<std::thread> threads;
        for (int t = 0; t < c.threads; t++)
            threads.emplace_back([&c, m = own[static_cast<size_t>(t)]] {
                for (int k = 0; k < c.changes; k++) machine_check::changed(m);
                for (int k = 0; k < c.reservation_changes; k++)
                    machine_check::reservationsChanged();
            });
        for (std::thread &t : threads) t.join();
        for (size_t t = 0; t < own.size(); t++)
            EXPECT_EQ(machine_check::generation(own[t]) - before[t],
                      static_cast<uint64_t>(c.changes))
                << own[t]->name();
        EXPECT_EQ(machine_check::anyGeneration() - any_before,
                  static_cast<uint64_t>(c.threads) *
                      static_cast<uint64_t>(c.changes + c.reservation_changes));
    }
}

TEST_F(MachineCheckGenerationTest, AChangeMovesItsMachineAndItsBandOnly) {
    // Machines at the edges of bands, one outside every band and one
    // without an index.
    const std::vector<int> indexes = {
        0, machine_check::BAND - 1, machine_check::BAND, 3 * machine_check::BAND + 5, 5000000, -1};
    std::vector<cmMachine *> machines;  // the process's index holds them
    for (int index : indexes) {
        machines.push_back(new cmMachine);
        machines.back()->index_number = index;
    }
    struct Seen {
        uint64_t generation, started, ended;
    };
    auto seen = [&] {
        std::vector<Seen> out;
        for (const cmMachine *m : machines) {
            const int band = machine_check::bandOf(m);
            out.push_back({machine_check::generation(m), machine_check::bandStarted(band),
                           machine_check::bandEnded(band)});
        }
        return out;
    };
    EXPECT_EQ(machine_check::bandOf(machines[0]), machine_check::bandOf(machines[1]));
    EXPECT_NE(machine_check::bandOf(machines[1]), machine_check::bandOf(machines[2]));
    EXPECT_EQ(machine_check::bandOf(machines[4]), -1);
    EXPECT_EQ(machine_check::bandOf(machines[5]), -1);
    for (size_t changed = 0; changed < machines.size(); changed++) {
        SCOPED_TRACE("index " + std::to_string(indexes[changed]));
        const std::vector<Seen> before = seen();
        machine_check::changed(machines[changed]);
        const std::vector<Seen> after = seen();
        const int band = machine_check::bandOf(machines[changed]);
        for (size_t i = 0; i < machines.size(); i++) {
            const bool same_band = machine_check::bandOf(machines[i]) == band;
            // Those outside every band share one count.
            const bool same_count = i == changed || (band < 0 && same_band);
            EXPECT_EQ(after[i].generation, before[i].generation + (same_count ? 1 : 0)) << i;
            EXPECT_EQ(after[i].started, before[i].started + (same_band ? 1 : 0)) << i;
            EXPECT_EQ(after[i].ended, before[i].ended + (same_band ? 1 : 0)) << i;
            // No write under way once it is done.
            EXPECT_EQ(after[i].started, after[i].ended) << i;
        }
    }
    // A moving space's own write moves its machine's generation, so its
    // band too.
    const int band = machine_check::bandOf(machines[0]);
    const uint64_t started = machine_check::bandStarted(band);
    {
        const machine_check::MovingSpace moving(3);
        machine_check::virtuallyChanged(machines[0]);
    }
    EXPECT_EQ(machine_check::bandStarted(band), started + 1);
    EXPECT_EQ(machine_check::bandEnded(band), started + 1);
}

// Inside the scope this thread's per-space writes move no count, inside a
// moving space or not, while its other writes and every other thread's
// per-space writes do; once it ends, this thread's count again.
TEST_F(MachineCheckGenerationTest, WritesCountedAfterLeaveOnlyThisThreadsPerSpaceWritesUncounted) {
    cmMachine *m = newMachine("counted-after");
    auto counts = [m] {
        const int band = machine_check::bandOf(m);
        return std::vector<uint64_t>{machine_check::generation(m), machine_check::anyGeneration(),
                                     machine_check::bandStarted(band),
                                     machine_check::bandEnded(band)};
    };
    struct Case {
        const char *name;
        bool moving;  // inside a moving space
        bool scope;
        void (*write)(const cmMachine *);
        bool other_thread;
        bool counted;
    };
    auto per_space = [](const cmMachine *w) { machine_check::virtuallyChanged(w); };
    auto changed = [](const cmMachine *w) { machine_check::changed(w); };
    const Case cases[] = {
        {"per-space write in the scope", false, true, per_space, false, false},
        {"per-space write of a moving space in the scope", true, true, per_space, false, false},
        {"other write in the scope", false, true, changed, false, true},
        {"another thread's per-space write", false, true, per_space, true, true},
        {"per-space write after the scope", false, false, per_space, false, true},
        {"moving space's write after the scope", true, false, per_space, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint64_t> before = counts();
        {
            std::unique_ptr<machine_check::MovingSpace> moving;
            if (c.moving) moving = std::make_unique<machine_check::MovingSpace>(2);
            std::unique_ptr<machine_check::VirtualWritesCountedAfter> scope;
            if (c.scope) scope = std::make_unique<machine_check::VirtualWritesCountedAfter>();
            if (c.other_thread)
                std::thread([&] { c.write(m); }).join();
            else
                c.write(m);
        }
        const uint64_t moved = c.counted ? 1 : 0;
        const std::vector<uint64_t> after = counts();
        for (size_t i = 0; i < before.size(); i++) EXPECT_EQ(after[i], before[i] + moved) << i;
    }
}

}  // namespace
