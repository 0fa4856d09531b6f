// The machine's adapters by interface name and the processor sets it hands
// to a step's tasks.
#include "lib/config/ZvMachine.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/BitArrays.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

std::vector<std::vector<int>> cpuSets(const SimpleVector<CpuUsage *> &usages) {
    std::vector<std::vector<int>> out;
    for (int i = 0; i < usages.size(); i++) out.push_back(setBits(usages[i]->cpuBArray));
    return out;
}

void freeAll(SimpleVector<CpuUsage *> &usages) {
    for (int i = 0; i < usages.size(); i++) delete usages[i];
    usages.clear();
}

// Free CPUs are taken lowest first, skipping those in use; a request the
// free CPUs cannot meet appends nothing.
TEST(ZvMachineCpuUsages, TasksGetTheLowestFreeCpusOrNothing) {
    ASSERT_EQ(readTestConfiguration("machine c1 {\n  CPUS = 6\n}\n"), 0);
    ZvMachine m("c1");
    m.init(string("c1"));
    ASSERT_NE(m.getCpuManager(), nullptr);
    m.getCpuManager()->usedCpus().increaseReal(bits(6, {1, 2}));
    struct Case {
        int cpus_per_task;
        int tasks;
        bool ok;
        std::vector<std::vector<int>> sets;
    };
    const Case cases[] = {
        {1, 3, true, {{0}, {3}, {4}}},
        {2, 2, true, {{0, 3}, {4, 5}}},
        {2, 3, false, {}},
        {5, 1, false, {}},
        {1, 0, true, {}},
    };
    for (const Case &c : cases) {
        RSetReq req;
        req.cpusPerTask = c.cpus_per_task;
        SimpleVector<CpuUsage *> out;
        LogCapture log(DBG_ALWAYS);
        EXPECT_EQ(m.assignCpuUsages(req, c.tasks, out), c.ok) << c.cpus_per_task << "x" << c.tasks;
        EXPECT_EQ(cpuSets(out), c.sets) << c.cpus_per_task << "x" << c.tasks;
        if (!c.ok) {
            EXPECT_TRUE(log->contains("c1 has no"));
        }
        freeAll(out);
    }
}

TEST(ZvMachineAdapters, InterfaceNamesMatchShortAndQualifiedForms) {
    ASSERT_EQ(
        readTestConfiguration("machine n1 {\n  ADAPTERS = en0:ethernet n1.example.org:ethernet "
                              "sw0:switch:4:1:77 sw1:switch:4:1:x\n}\n"),
        0);
    ZvMachine m("n1");
    m.init(string("n1"));
    ASSERT_EQ(m.adapterCount(), 3);  // the malformed network id is refused
    ZvAdapter *own = m.get_adapter_by_ifname("n1");
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own->adapterName(), "n1.example.org");
    EXPECT_EQ(m.get_adapter_by_ifname("n2"), nullptr);
    int cursor = 0;
    m.getFirstAdapter(cursor);
    m.getNextAdapter(cursor);
    ZvSwitchAdapter *sw = dynamic_cast<ZvSwitchAdapter *>(m.getNextAdapter(cursor));
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(sw->getSwitchNetworkId(), 77u);
    EXPECT_TRUE(sw->isAggregate());
    EXPECT_FALSE(own->isAggregate());
}

}  // namespace
