// The machines' check generations in bands: a change moves its machine's
// generation and its band's writes begun and done alike, and no other
// machine's or band's.
#include "cm/sched/MachineCheckGeneration.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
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
    std::unique_ptr<cm> process;  // numbers the machines
};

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
}

}  // namespace
