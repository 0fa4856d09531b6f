// The check generations bumped from many threads at once: each machine's
// moves by its own changes, and the pass-wide count by every change and
// every reservation change of every thread, more threads than it has
// shards included.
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

}  // namespace
