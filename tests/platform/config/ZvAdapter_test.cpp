// An adapter's charge and release of network usages, its network types and
// the cluster's adapter preemption switch.
#include "lib/config/ZvAdapter.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "lib/config/ZvAdapter_Allocation.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/ZvError.h"
#include "lib/job/AdapterReq.h"
#include "lib/job/Node.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

// Describes what one task uses. A US usage has one window per instance and any other has none, so
// two US instances cost a task 2 windows and two IP instances cost it nothing.
ZvNetworkUsage usage(ZvNetworkUsage::subsystem_t sub, int instances) {
    ZvNetworkUsage u;
    u.setSubsystem(sub);
    u.setInstances(static_cast<uint16_t>(instances));
    u.setNumberOfWindows(sub == ZvNetworkUsage::US ? 1 : 0);
    return u;
}

// Only US usages take windows; a release beyond the charge stops at none.
TEST(ZvAdapter, UsagesTakeTasksAndUsUsagesTakeWindows) {
    ZvSwitchAdapter sw(string("sw0"), string("switch"), 16, 1.0f, 3);
    sw.chargeUsage(usage(ZvNetworkUsage::US, 2), 3);
    sw.chargeUsage(usage(ZvNetworkUsage::IP, 2), 1);
    // 3 US tasks and 1 IP task make 4. The windows come from the US tasks alone: 3 tasks * 2
    // instances * 1 window = 6.
    EXPECT_EQ(sw.tasksInUse(), 4);
    EXPECT_EQ(sw.windowsInUse(), 6);
    // Gives back 2 * 2 = 4 of the 6 windows, and 2 of the 4 tasks.
    sw.releaseUsage(usage(ZvNetworkUsage::US, 2), 2);
    EXPECT_EQ(sw.windowsInUse(), 2);
    LogCapture log(DBG_ALWAYS);
    // Asks for 3 * 2 = 6 windows and 3 tasks while 2 of each are held. Each count stops at 0 and
    // logs its own line.
    sw.releaseUsage(usage(ZvNetworkUsage::US, 2), 3);
    EXPECT_EQ(sw.windowsInUse(), 0);
    EXPECT_EQ(sw.tasksInUse(), 0);
    EXPECT_TRUE(log->contains("adapter sw0 releases 6 windows but holds 2.\n"));
    EXPECT_TRUE(log->contains("adapter sw0 releases 3 tasks but holds 2.\n"));
}

TEST(ZvAdapter, NetworkTypesServeTheirUsageTypes) {
    struct Case {
        const char *type;
        int serves;
    };
    // The type name is compared with regard to case: "Ethernet" serves as usage type 0, not 1, as
    // does "switch".
    const Case cases[] = {{"ethernet", 1}, {"multilink", 2}, {"switch", 0}, {"Ethernet", 0}};
    for (const Case &c : cases) {
        ZvAdapter a(string("a0"), string(c.type));
        for (int t = 0; t <= 3; t++) EXPECT_EQ(a.compareNetworkType(t), t == c.serves) << c.type;
    }
}

TEST(ZvAdapter, AdapterPreemptionIsOnOnlyWithFullSupport) {
    struct Case {
        const char *text;
        PmptSupType type;
    };
    // Case does not matter here, as "Full" shows. An unknown word such as "partial" counts as not
    // set and does not fail the reading.
    const Case cases[] = {{"", PMPT_SUP_NOT_SET},
                          {"none", PMPT_SUP_NONE},
                          {"Full", PMPT_SUP_FULL},
                          {"NO_ADAPTER", PMPT_SUP_NO_ADAPTER},
                          {"partial", PMPT_SUP_NOT_SET}};
    for (const Case &c : cases) {
        std::string text = std::string("PREEMPTION_SUPPORT = ") + c.text + "\n";
        ASSERT_EQ(readTestConfiguration(text), 0) << c.text;
        ASSERT_NE(ZvConfig::this_cluster, nullptr);
        EXPECT_EQ(ZvConfig::this_cluster->get_preemption_support_type(), c.type) << c.text;
        // isAdptPmpt takes no argument and follows the configuration just read. NO_ADAPTER is off
        // like NONE, since only FULL turns it on.
        EXPECT_EQ(isAdptPmpt(), c.type == PMPT_SUP_FULL) << c.text;
    }
}

// What an adapter can serve of a node's requirements: its network, its
// windows free now or at all, its readiness, and requirements already
// served elsewhere.
TEST(ZvAdapter, CanServiceCountsInstancesByWindowsAndChainsRefusals) {
    struct Case {
        const char *what;
        bool is_switch;
        int windows, in_use;
        bool ready;
        const char *network;
        AdapterReq::subsystem_t subsystem;
        int already_satisfied;
        ZvAdapter::_can_service_when when;
        int instances;      // the answer
        int windows_kept;   // set aside in the allocation
        int window_first;   // the first of them
        const char *error;  // the reason, "" for none
    };
    // A US request needs 2 windows per node instance, one for each of the node's two tasks. With 5
    // windows and 2 in use, 3 are free, so 3 / 2 gives 1 instance and the first window kept is 2.
    // FUTURE ignores what is in use: 4 / 2 gives 2. Only one instance's windows are set aside, so
    // 2 are kept even where the answer is 2. IP needs none, hence INT_MAX.
    const Case cases[] = {
        {"us fits twice", true, 4, 0, true, "sn_single", AdapterReq::US, 0, ZvAdapter::NOW, 2, 2, 0,
         ""},
        {"us after windows in use", true, 5, 2, true, "sn_all", AdapterReq::US, 0, ZvAdapter::NOW,
         1, 2, 2, ""},
        {"us short now", true, 4, 3, true, "sn_single", AdapterReq::US, 0, ZvAdapter::NOW, 0, 0, 0,
         "Adapter sw0 has 1 windows for network sn_single over US; 2 needed."},
        {"us short now fits in future", true, 4, 3, true, "sn_single", AdapterReq::US, 0,
         ZvAdapter::FUTURE, 2, 2, 0, ""},
        {"not ready", false, 4, 0, false, "sn_single", AdapterReq::US, 0, ZvAdapter::NOW, 0, 0, 0,
         "Adapter sw0 is not ready."},
        {"ip on ethernet", false, 0, 0, true, "ethernet", AdapterReq::IP, 0, ZvAdapter::NOW,
         INT_MAX, 0, 0, ""},
        {"us on a plain adapter", false, 0, 0, true, "ethernet", AdapterReq::US, 0, ZvAdapter::NOW,
         0, 0, 0, "Adapter en0 has 0 windows for network ethernet over US; 2 needed."},
        {"other network", false, 0, 0, true, "multilink", AdapterReq::IP, 0, ZvAdapter::NOW, 0, 0,
         0, "Adapter en0 serves no network the step asks for."},
        {"served elsewhere", false, 0, 0, true, "ethernet", AdapterReq::IP, 1, ZvAdapter::NOW, 0, 0,
         0, "Adapter en0 serves no network the step asks for."},
    };
    for (const Case &c : cases) {
        std::unique_ptr<ZvAdapter> adapter;
        // A case that is not ready gets a switch adapter even with is_switch false, because
        // readiness is set through ZvSwitchAdapter here. That is why its error names sw0.
        if (c.is_switch || !c.ready) {
            auto *sw = new ZvSwitchAdapter(string("sw0"), string("switch"), c.windows, 1.0f);
            ZvNetworkUsage used;
            used.setSubsystem(ZvNetworkUsage::US);
            used.setNumberOfWindows(1);
            // One window per task, so in_use tasks occupy in_use windows; 3 of 4 leaves the 1 that
            // the expected text reports.
            sw->chargeUsage(used, c.in_use);
            sw->setReady(c.ready);
            adapter.reset(sw);
        } else
            adapter = std::make_unique<ZvAdapter>(string("en0"), string("ethernet"));
        Node node;
        node.addTask(new Task(Task::PARALLEL, 2));
        AdapterReq req;
        req.name = c.network;
        req.subsystem = c.subsystem;
        req.satisfied = c.already_satisfied;
        std::vector<AdapterReq *> reqs{&req};
        ZvAdapter_Allocation alloc(adapter.get());
        alloc.addSatisfiedReq(nullptr);  // an earlier answer, which the check replaces
        ZvError *err = nullptr;
        EXPECT_EQ(adapter->canService(node, &alloc, reqs, c.when, &err), c.instances) << c.what;
        // The caller owns the errors. They are taken over at once, before an ASSERT below can
        // leave the test.
        std::unique_ptr<ZvError> errors(err);
        const bool served = c.instances > 0;
        EXPECT_EQ(alloc.satisfiedReqs(),
                  served ? std::vector<AdapterReq *>{&req} : std::vector<AdapterReq *>{})
            << c.what;
        // Goes up by one for a served request, however many instances fit, and stays as it was on
        // a refusal.
        EXPECT_EQ(req.satisfied, c.already_satisfied + (served ? 1 : 0)) << c.what;
        ASSERT_EQ(static_cast<int>(alloc.windows().size()), c.windows_kept) << c.what;
        if (c.windows_kept > 0) {
            EXPECT_EQ(alloc.windows()[0], c.window_first) << c.what;
        }
        if (*c.error == 0) {
            EXPECT_EQ(errors, nullptr) << c.what;
        } else {
            ASSERT_NE(errors, nullptr) << c.what;
            EXPECT_EQ(errors->text(), string(c.error)) << c.what;
        }
    }
}

// A refusal goes in front of the errors already in the slot.
TEST(ZvAdapter, CanServiceChainsTheNewestRefusalFirst) {
    ZvSwitchAdapter sw(string("sw0"), string("switch"), 4, 1.0f);
    sw.setReady(false);
    Node node;
    // The node has no tasks and the request no network name; readiness alone decides the answer.
    AdapterReq req;
    std::vector<AdapterReq *> reqs{&req};
    ZvAdapter_Allocation alloc(&sw);
    ZvError *err = new ZvError(string("older"));
    EXPECT_EQ(sw.canService(node, &alloc, reqs, ZvAdapter::NOW, &err), 0);
    // Ownership is taken only after the call, because the call makes the slot point to the new
    // error, with the older one behind it.
    std::unique_ptr<ZvError> errors(err);
    EXPECT_EQ(errors->text(), string("Adapter sw0 is not ready."));
    ASSERT_NE(errors->next(), nullptr);
    EXPECT_EQ(errors->next()->text(), string("older"));
}

}  // namespace
