// Host-list placement: each node requirement's named host alone, the
// reasons of a host that cannot be used, whether another fabric can help,
// the run modes, the reservation's selection, and the floating resources of
// the whole step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/step/cmJob.h"
#include "lib/job/AdapterReq.h"
#include "lib/job/ZvResourceReq.h"
#include "tests/cm/place/PlacementFixture_nodes.h"
#include "tests/support/LogCapture.h"

namespace {

constexpr uint64_t PLACEMENT_LOG = DBG_SCHEDULE | DBG_RESERVATION | DBG_TRACE | DBG_CONSUMABLE;
constexpr const char *CHECK_ENTERED =
    "int Scheduler::check_resources(Node*, Machine_Allocation*, bool): Entered\n";

// pn11 runs in machine mode "interactive", pn12 in "batch"; the cluster
// has four licences, scheduled by.
class ScheduleByHostlistTest : public NodesPlacementFixture {
protected:
    void SetUp() override {
        NodesPlacementFixture::SetUp();
        if (HasFatalFailure()) return;
        std::string text = std::string("FLOATING_RESOURCES = Licenses(4)\n") +
                           "SCHEDULE_BY_RESOURCES = Licenses\nclass " + CLASS + " {\n}\n";
        for (int i = 1; i <= MACHINES; i++) {
            text += "machine " + name(i) + " {\n";
            if (i == 11) text += "  MACHINE_MODE = interactive\n";
            if (i == 12) text += "  MACHINE_MODE = batch\n";
            text += "}\n";
        }
        ASSERT_EQ(cfg.read(text), 0);
    }
    void TearDown() override {
        for (cmStep *s : steps) s->job(nullptr);
        if (job != nullptr) job->rel_ref("test");
        NodesPlacementFixture::TearDown();
    }

    // Machine pn<i> idle on the server path, numbered in this test's
    // process: a configured machine outlives the process object of the
    // test that made it, and the placement finds hosts among the numbered
    // machines. The index holds a reference, which the process object
    // gives back when it goes.
    cmMachine *host(int i) {
        cmMachine *m = idleMachine(i);
        if (m == nullptr) return nullptr;
        process->lockMachineNumber("test");
        while (process->indexMachine.size() <= m->index_number)
            process->indexMachine.insert(nullptr);
        if (process->indexMachine[m->index_number] != m) {
            m->get_ref("test index");
            process->indexMachine[m->index_number] = m;
        }
        process->unlockMachineNumber("test");
        return m;
    }
    // A step of one node requirement (one machine, one task) per host,
    // node i naming hosts[i]; node i's vector holds the bits given for it.
    cmStep *hostStep(const char *id, const std::vector<std::string> &hosts,
                     const std::vector<std::vector<int>> &bits) {
        cmStep *s = step(id, std::vector<NodeSpec>(hosts.size(), NodeSpec{1, 1, 1}));
        for (size_t i = 0; i < hosts.size(); i++) {
            s->addHostList(hosts[i].c_str());
            nodeOf(s, static_cast<int>(i))->hostListIndex(static_cast<int>(i));
            vector(s, static_cast<int>(i), bits[i]);
        }
        return s;
    }
    void makeInteractive(cmStep *s) {
        if (job == nullptr) {
            job = dynamic_cast<cmJob *>(Job::createNew());
            ASSERT_NE(job, nullptr);
            job->get_ref("test");
            job->step_type(Job::INTERACTIVE);
        }
        s->job(job);
    }
    static void needsSwitchAdapter(cmStep *s) {
        auto *req = new AdapterReq;
        req->name = "sn_single";
        req->subsystem = AdapterReq::US;
        s->addAdapterReq(req);
    }

    int placeByHostlist(cmStep *s, Accumulator *a, int whatfor = 0) {
        ZV_LOCK_READ(process->serverpath.lock, "serverpath");
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        int rc = hard->schedule_by_hostlist(s, a, 0, whatfor);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("test");
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        return rc;
    }

    cmJob *job = nullptr;
};

TEST_F(ScheduleByHostlistTest, EachNodeGetsItsNamedHostOrTheStepFailsWithTheHostsReason) {
    cmMachine *pn01 = host(1);
    cmMachine *pn03 = host(3);
    cmMachine *pn11 = host(11);
    cmMachine *pn12 = host(12);
    const int b1 = pn01->index_number, b3 = pn03->index_number;
    const int b11 = pn11->index_number, b12 = pn12->index_number;
    const struct {
        const char *what;
        std::vector<std::string> hosts;
        std::vector<std::vector<int>> bits;
        bool adapter, interactive;
        int rc;
        std::vector<std::vector<std::string>> runs;
        const char *reason;  // null: none
    } cases[] = {
        {"both hosts fit",
         {"pn03", "pn01"},
         {{b3}, {b1}},
         false,
         false,
         0,
         {{"pn03"}, {"pn01"}},
         nullptr},
        {"node 0's host is not in the cluster",
         {"nosuch", "pn01"},
         {{b1}, {b1}},
         false,
         false,
         -1,
         {{}, {}},
         "Machine nosuch in hostlist is not in the cluster."},
        {"only a free adapter is missing on both",
         {"pn01", "pn03"},
         {{b1}, {b3}},
         true,
         false,
         1,
         {{}, {}},
         nullptr},
        {"an adapter failure and a host outside the vector",
         {"pn01", "pn03"},
         {{b1}, {}},
         true,
         false,
         -1,
         {{}, {}},
         nullptr},
        {"a batch step on an interactive host",
         {"pn11", "pn01"},
         {{b11}, {b1}},
         false,
         false,
         -1,
         {{}, {}},
         "Batch step pn01.1.%d cannot run on machine pn11, machine mode is interactive"},
        {"an interactive step on a batch host",
         {"pn01", "pn12"},
         {{b1}, {b12}},
         false,
         true,
         -1,
         {{"pn01"}, {}},
         "Interactive step cannot run on machine pn12, machine mode is batch."},
        {"an interactive step: an interactive host serves, a batch host does not",
         {"pn11", "pn12"},
         {{b11}, {b12}},
         false,
         true,
         -1,
         {{"pn11"}, {}},
         "Interactive step cannot run on machine pn12, machine mode is batch."},
        {"a batch step on a batch host", {"pn12"}, {{b12}}, false, false, 0, {{"pn12"}}, nullptr},
    };
    int k = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "pn01.1." + std::to_string(k++);
        cmStep *s = hostStep(id.c_str(), c.hosts, c.bits);
        if (c.adapter) needsSwitchAdapter(s);
        if (c.interactive) makeInteractive(s);
        Accumulator *acc = solution(s);
        LogCapture log(PLACEMENT_LOG);
        EXPECT_EQ(placeByHostlist(s, acc), c.rc) << log->text();
        for (size_t n = 0; n < c.runs.size(); n++)
            EXPECT_EQ(names(acc->run_list[n]), c.runs[n]) << n;
        size_t placed = 0;
        for (const auto &run : c.runs) placed += run.size();
        EXPECT_EQ(acc->taskCount(), static_cast<int>(placed));
        const std::string got = reasons();
        if (c.reason != nullptr) {
            char want[200];
            std::snprintf(want, sizeof want, c.reason, k - 1);
            EXPECT_NE(got.find(want), std::string::npos) << got;
        }
        if (c.adapter) {
            EXPECT_TRUE(acc->stepVector_reusable[0]->isSet(b1));
        }
        // A later host is still looked at up to its mode, but not checked.
        if (std::string(c.what) == "node 0's host is not in the cluster") {
            EXPECT_TRUE(log->contains("schedule_by_hostlist: machine pn01 mode is"));
            EXPECT_EQ(log->count(CHECK_ENTERED), 0u);
        }
    }
}

// The machine found by name is let go once, whichever test refuses it: a
// second release would take its count below the holders'.
TEST_F(ScheduleByHostlistTest, AHostRefusedForItsModeIsReleasedOnce) {
    cmMachine *pn11 = host(11);
    const int before = pn11->display_ref();
    cmStep *s = hostStep("pn01.2.0", {"pn11"}, {{pn11->index_number}});
    Accumulator *acc = solution(s);
    EXPECT_EQ(placeByHostlist(s, acc), -1);
    EXPECT_EQ(pn11->display_ref(), before);
}

TEST_F(ScheduleByHostlistTest, AReservationsSelectionTakesOnlyHostsOnItsPathAndChecksNothing) {
    cmMachine *pn01 = host(1);
    cmMachine *pn03 = host(3);
    process->RESserverpath.enqueue(pn01, pn01);
    cmStep *s =
        hostStep("pn01.3.0", {"pn01", "pn03"}, {{pn01->index_number}, {pn03->index_number}});
    Accumulator *acc = solution(s);
    LogCapture log(PLACEMENT_LOG);
    EXPECT_EQ(placeByHostlist(s, acc, 1), -1);
    process->RESserverpath.dequeue(pn01);
    EXPECT_EQ(names(acc->run_list[0]), (std::vector<std::string>{"pn01"}));
    EXPECT_NE(reasons().find("Machine pn03 in hostlist is unavailable."), std::string::npos);
    EXPECT_EQ(log->count(CHECK_ENTERED), 0u);
}

// The whole step's licences are tested before any host, and what that test
// set aside is given back for the hosts' own checks.
TEST_F(ScheduleByHostlistTest, TheStepsFloatingResourcesAreTestedWholeBeforeAnyHost) {
    cmMachine *pn01 = host(1);
    cmMachine *pn03 = host(3);
    const struct {
        uint64_t per_node;
        int rc;
        size_t placed;
    } cases[] = {{2, 0, 2}, {3, -1, 0}};
    int k = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.per_node);
        const std::string id = "pn01.4." + std::to_string(k++);
        cmStep *s =
            hostStep(id.c_str(), {"pn01", "pn03"}, {{pn01->index_number}, {pn03->index_number}});
        for (int n = 0; n < 2; n++)
            nodeOf(s, n)->addResourceReq(new ZvResourceReq("Licenses", c.per_node));
        Accumulator *acc = solution(s);
        LogCapture log(PLACEMENT_LOG);
        EXPECT_EQ(placeByHostlist(s, acc), c.rc) << log->text();
        EXPECT_EQ(acc->run_list[0].size() + acc->run_list[1].size(), static_cast<int>(c.placed));
        const bool short_of = reasons().find("Floating consumable resources are not sufficient.") !=
                              std::string::npos;
        EXPECT_EQ(short_of, c.rc != 0);
        if (c.rc != 0) {
            EXPECT_FALSE(log->contains("is looking at Machine"));
        }
    }
}

}  // namespace
