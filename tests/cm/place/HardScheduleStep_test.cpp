// The placement driver: the fabric stage driven with chosen strategy
// answers, the fabric count, the minimum check and the gates that refuse.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/place/Accumulator.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvAdapter.h"
#include "lib/job/AdapterReq.h"
#include "lib/job/Node.h"
#include "lib/thread/LockTrace.h"
#include "tests/support/LogCapture.h"

namespace {

class HardScheduleStepTest : public ::testing::Test {
protected:
    // Thread::setup comes before the cm is built. The fabric is a process-wide static that
    // outlives a test, so it is put back to 0, the value with which an adapter serves on whatever
    // network it has.
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        hard.NumberOfBits = 64;
        ZvSwitchAdapter::_use_fabric_global.store(0);
    }
    void TearDown() override {
        // Gives back the reference that step() took for each step. TearDown runs before the
        // fixture's members are destroyed, so the steps are released while the cm still exists.
        for (cmStep *s : steps) s->rel_ref("test");
    }
    // A step with one node requirement per entry of mins, and adapter
    // requirements over the named networks (US unless over IP).
    cmStep *step(std::vector<int> mins, std::vector<const char *> us_networks = {}) {
        cmStep *s = new cmStep;
        s->id("c.1.0");
        s->get_ref("test");
        for (int m : mins) {
            Node *n = new Node;
            // Minimum and maximum are the same, so each requirement asks for a fixed number of
            // nodes.
            n->instances(m, m);
            s->addNode(n);
        }
        for (const char *net : us_networks) {
            auto *req = new AdapterReq;
            req->name = net;
            req->subsystem = AdapterReq::US;
            s->addAdapterReq(req);
        }
        steps.push_back(s);
        return s;
    }
    static Vector<int64_t> networks(std::vector<int64_t> ids) {
        Vector<int64_t> v(0, 5);
        for (int64_t id : ids) v.insert(id);
        return v;
    }

    // Declared ahead of hard and therefore destroyed after it, since members go in reverse order.
    std::unique_ptr<cm> process;
    Hard hard;
    std::vector<cmStep *> steps;
};

TEST_F(HardScheduleStepTest, FabricsToTryFollowTheStepsNeedAndTheClustersNetworks) {
    // A step without adapter requirements gets one attempt however many networks there are. One
    // that needs a fabric gets an attempt per network, so 7, 8 and 9 give 3. Without networks, a
    // step asking only for sn_all still gets one attempt, but a single sn_single among its
    // requirements brings that to 0, and only then is a reason recorded.
    const struct {
        const char *what;
        std::vector<int64_t> ids;
        std::vector<const char *> reqs;
        int fabrics;
        bool reason;
    } cases[] = {
        {"no fabric needed, no networks", {}, {}, 1, false},
        {"no fabric needed, three networks", {7, 8, 9}, {}, 1, false},
        {"fabric needed, three networks", {7, 8, 9}, {"sn_single"}, 3, false},
        {"fabric needed, only sn_all", {}, {"sn_all", "sn_all"}, 1, false},
        {"fabric needed, not all sn_all, no networks", {}, {"sn_all", "sn_single"}, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        string forgotten;
        // The reasons are collected outside the fixture, so whatever an earlier case or test left
        // is read out first. Otherwise the search below could find an old line.
        SchedulingReasons::getReport(forgotten);
        cmStep *s = step({1}, c.reqs);
        EXPECT_EQ(Hard::fabricsToTry(s, networks(c.ids)), c.fabrics);
        string all;
        SchedulingReasons::getAllReason(all);
        EXPECT_EQ(strstr(all.c_str(), "requires a network fabric") != nullptr, c.reason)
            << all.c_str();
    }
}

// Three fabrics, the counter after its advance at 4: the attempts go 1, 2,
// 0 of the list; each sets the process-wide fabric; the second and third
// inherit the first attempt's check caches.
TEST_F(HardScheduleStepTest, AttemptsRevolveOverTheFabricsAndHandTheCachesOn) {
    LogCapture log(DBG_SCHEDULE | DBG_DETAIL);
    cmStep *s = step({1, 1});
    // With three fabrics, 4 modulo 3 is 1, so the attempts start at index 1 and wrap round: 80,
    // 90, then 70.
    hard.revolving_fabric = 4;
    std::vector<uint64_t> tried, global;
    std::vector<int> history_bits;
    const std::vector<int> answers = {1, 1, 0};
    Accumulator *acc = hard.tryFabrics(
        s, 0, networks({70, 80, 90}), 3,
        [&](cmStep *, Accumulator *a, uint64_t fabric, int) {
            tried.push_back(fabric);
            global.push_back(ZvSwitchAdapter::_use_fabric_global.load());
            // Read before this attempt adds its own bit, so the count is what was inherited: 0 for
            // the first attempt, then 1, then 2.
            history_bits.push_back(a->stepVector_checkHistory[1]->count());
            a->stepVector_checkHistory[1]->set(static_cast<int>(tried.size()));
            // Every attempt sets the same bit, so the inherited set stays at one member. This is
            // why the count below is 1 after three attempts.
            a->stepVector_unusable->set(40);
            return answers[tried.size() - 1];
        },
        "schedule_by_nodes");
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(tried, (std::vector<uint64_t>{80, 90, 70}));
    EXPECT_EQ(global, tried);
    // The solution carries the fabric of the attempt that answered 0, here the third one, and not
    // that of the first.
    EXPECT_EQ(acc->fabric, 70u);
    EXPECT_EQ(history_bits, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(acc->stepVector_unusable->count(), 1);
    // One line only, because the handover to the second attempt carries one history bit and the
    // handover to the third carries two. The unusable line below appears at both handovers with
    // the same count.
    EXPECT_EQ(log->count("Accumulator* Hard::do_schedule_step(cmStep*, int): inherit machine "
                         "resource check state for Node 1: checkHistory[1], reusable[0]\n"),
              1u)
        << log->text();
    EXPECT_EQ(log->count("inherit machine resource check state: unusable[1]\n"), 2u);
    // A result of 0 means that the caller held the only reference, so no attempt left one behind.
    EXPECT_EQ(acc->rel_ref("test"), 0);
}

// An answer other than 0 or 1 ends the attempts at once; 1 on the last
// fabric ends them too; either way nothing is left for the caller.
TEST_F(HardScheduleStepTest, AttemptsStopOnAnAnswerNoFabricCanHelp) {
    // Each list must be as long as the number of attempts it expects, since the strategy takes one
    // answer per call. {1, 1, 1} uses up the three fabrics, while {1, 0} stops at the second with
    // a solution.
    const struct {
        std::vector<int> answers;
        size_t attempts;
        bool solution;
    } cases[] = {
        {{-1}, 1, false},      {{2}, 1, false},   {{1, -1}, 2, false},
        {{1, 1, 1}, 3, false}, {{1, 0}, 2, true}, {{0}, 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.answers));
        // Reference logging is captured because, when no accumulator is returned, the release of
        // the last one is visible only through its label in the log.
        LogCapture log(DBG_REFCOUNT);
        cmStep *s = step({1});
        size_t calls = 0;
        Accumulator *acc = hard.tryFabrics(
            s, 0, networks({1, 2, 3}), 3,
            [&](cmStep *, Accumulator *, uint64_t, int) { return c.answers[calls++]; },
            "schedule_by_nodes");
        EXPECT_EQ(calls, c.attempts);
        EXPECT_EQ(acc != nullptr, c.solution);
        if (acc != nullptr) {
            EXPECT_EQ(acc->rel_ref("test"), 0);
        } else {
            EXPECT_NE(log->text().find("label clean up acc_old"), std::string::npos) << log->text();
        }
    }
}

// The local half of a scale-across step takes the tasks that fit here.
TEST_F(HardScheduleStepTest, AScaleAcrossStepReceivesItsPartialSolution) {
    cmStep *s = step({4});
    s->stepVars().scaleAcross(true);
    const struct {
        int tasks;
        bool solution;
    } cases[] = {{0, false}, {3, true}};
    // The strategy answers 1, "not here", both times. With 0 tasks both fabrics are tried and
    // nothing comes back. With 3 of the 4 wanted tasks the first attempt is accepted despite that
    // answer, so there is one call.
    for (const auto &c : cases) {
        size_t calls = 0;
        Accumulator *acc = hard.tryFabrics(
            s, 0, networks({1, 2}), 2,
            [&](cmStep *, Accumulator *a, uint64_t, int) {
                calls++;
                a->setTaskCount(c.tasks);
                return 1;
            },
            "schedule_by_nodes");
        EXPECT_EQ(acc != nullptr, c.solution) << c.tasks;
        EXPECT_EQ(calls, c.solution ? 1u : 2u) << c.tasks;
        if (acc != nullptr) {
            EXPECT_EQ(acc->taskCount(), 3);
            acc->rel_ref("test");
        }
    }
}

TEST_F(HardScheduleStepTest, MinimumNodesNeedsEveryRequirementsMinimum) {
    // Requirements are judged one by one. In {2, 1} against {3, 0} the total of 3 matches, but the
    // second requirement has no machine, so the result is -1. More than the minimum is accepted,
    // and a step without requirements passes.
    const struct {
        std::vector<int> mins;
        std::vector<int> chosen;
        int rc;
    } cases[] = {
        {{}, {}, 0}, {{2, 1}, {2, 1}, 0}, {{2, 1}, {3, 0}, -1}, {{2}, {1}, -1}, {{2}, {5}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.mins) + " " + testing::PrintToString(c.chosen));
        cmStep *s = step(c.mins);
        Accumulator acc(static_cast<int>(c.mins.size()));
        std::vector<std::unique_ptr<int>> dummies;
        for (size_t i = 0; i < c.chosen.size(); i++)
            for (int k = 0; k < c.chosen[i]; k++) {
                dummies.push_back(std::make_unique<int>(0));
                // Only the length of the list matters to this check, so the entries are addresses
                // of plain ints. They must not be used as allocations, and dummies keeps them
                // distinct and alive.
                acc.run_list[i].insert_last(
                    reinterpret_cast<Machine_Allocation *>(dummies.back().get()));
            }
        EXPECT_EQ(hard.minimum_nodes(s, &acc), c.rc);
        // The lists are emptied before the accumulator goes out of scope, because their entries
        // are not real allocations.
        for (size_t i = 0; i < c.chosen.size(); i++) acc.run_list[i].destroy();
    }
}

// Suspended where it ran, a step is placed only by its resume test: with
// nothing in its way, a solution without machines and no fabric tried.
TEST_F(HardScheduleStepTest, APreemptedStepIsPlacedOnlyByItsResumeTest) {
    LogCapture log(DBG_ALWAYS | DBG_SCHEDULE);
    cmStep *s = step({1});
    s->insertState(STATE_PREEMPTED);
    // Called directly with the preempted state already set. The absence of any "Attempting fabric"
    // line below shows that the fabric stage was not entered.
    Accumulator *acc = hard.do_schedule_step(s, 0);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(acc->run_list[0].size(), 0);
    acc->rel_ref("test");
    EXPECT_EQ(log->count("PMPT LOG: test_schedule_with_requirements(c.1.0) - There is solution.\n"),
              1u)
        << log->text();
    EXPECT_EQ(log->count("Attempting fabric"), 0u);
}

// Past the reservation gate (once the timeline's check is built), a step
// placed by nodes is refused by the idle-machine gate with the 717 result.
TEST_F(HardScheduleStepTest, ANotSharedStepNeedsItsIdleMachines) {
    LogCapture log(DBG_ALWAYS | DBG_SCHEDULE);
    cmStep *s = step({5});
    s->nodeUsage(Step::NOT_SHARED);
    // Three idle machines against the five the step needs, the two numbers that come back in the
    // reason text.
    hard.num_idle_machines_avail.setReal(3);
    // The step's lock is held around schedule_step by the caller. It is released before the
    // checks, so no way out of the test leaves it held.
    ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
    Accumulator *acc = hard.schedule_step(s, 0);
    ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    EXPECT_EQ(acc, nullptr);
    if (log->count("stepWCLLessThanReservationDuration: not built yet") > 0)
        GTEST_SKIP() << "the reservation end check is not built yet";
    string all;
    SchedulingReasons::getAllReason(all);
    EXPECT_NE(strstr(all.c_str(),
                     "Not enough idle machines to start step c.1.0 which specified "
                     "\"node_usage = not_shared\", available = 3, needed = 5"),
              nullptr)
        << all.c_str();
}

TEST(SwitchAdapterFabricTest, AnAdapterServesOnlyOnTheFabricTried) {
    // Zero on either side matches anything: an adapter without a network serves on fabric 8, and
    // adapter 7 serves when no fabric is chosen. Only two different nonzero values, 7 and 8,
    // exclude each other.
    const struct {
        uint64_t adapter_network;
        uint64_t tried;
        bool on;
    } cases[] = {{7, 0, true}, {7, 7, true}, {7, 8, false}, {0, 8, true}};
    for (const auto &c : cases) {
        ZvSwitchAdapter a("sn0", "sn_single", 4, 1.0f, c.adapter_network);
        ZvSwitchAdapter::_use_fabric_global.store(c.tried);
        EXPECT_EQ(a.onChosenFabric(), c.on) << c.adapter_network << " " << c.tried;
    }
    // This test has no fixture to reset the process-wide fabric, so it restores 0 itself for the
    // tests that run after it.
    ZvSwitchAdapter::_use_fabric_global.store(0);
}

}  // namespace
