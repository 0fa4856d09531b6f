// Host-list placement end to end, in process over loopback, under the
// backfill scheduler: the resource manager forwards the machines' reports,
// a job-queue daemon hands in a step whose host list names a reported
// machine and one the cluster does not know. The step is not placed, and
// the reasons name the unknown host; with both hosts reported it is placed
// on them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/place/Accumulator.h"
#include "cm/place/SchedStructs.h"
#include "cm/queue/ClassRec.h"
#include "cm/sched/SchedulingReasons.h"
#include "tests/cm/sched/BackfillLoopback.h"
#include "tests/support/LogCapture.h"

namespace {

class HostlistEndToEnd : public BackfillLoopback {
protected:
    // Job node1.<number>: one node requirement per host, node i naming
    // hosts[i], the host list sent with the step.
    cmStep *handInHosts(int number, const std::vector<std::string> &hosts) {
        step_shape = [hosts](cmStep *s) {
            for (const std::string &h : hosts) s->addHostList(h.c_str());
        };
        cmStep *s = handIn(number, 1, 1);
        step_shape = nullptr;
        if (s == nullptr) return nullptr;
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        for (size_t i = 1; i < hosts.size(); i++) {
            auto *node = new Node;
            node->instances(1, 1);
            node->addTask(new Task(Task::UNSPECIFIED, 1));
            s->addNode(node);
        }
        UiList<Node>::cursor_t c = nullptr;
        int i = 0;
        for (Node *n = s->getFirstNode(c); n != nullptr; n = s->getNextNode(c))
            n->hostListIndex(i++);
        s->buildHostmap();
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        return s;
    }
    // The class's available machines and initiators, as a backfill cycle's
    // set-up counts them.
    void countClassAvailability() {
        ZV_LOCK_WRITE(process->classpath.lock, "classpath");
        ClassRec *cls = process->classpath.do_get("default");
        ZV_LOCK_RELEASE(process->classpath.lock, "classpath");
        cls->num_node_avail.setReal(3);
        cls->num_init_avail.setReal(6);
    }
    void reportAll() {
        std::vector<StartdReport> reports;
        for (const char *n : ALIKE) reports.push_back(StartdReport{n});
        reports.push_back(StartdReport{OTHER});
        report(reports);
    }
    static std::string reasons() {
        string all;
        SchedulingReasons::getAllReason(all);
        return all.c_str();
    }
};

// One test: the fixture's machines outlive its class records, so a second
// test in the same process would meet records its predecessor deleted.
TEST_F(HostlistEndToEnd, AHostListNamingAnUnknownMachineIsNotPlacedAndOneOfReportedMachinesIs) {
    reportAll();
    cmStep *unknown = handInHosts(7, {ALIKE[0], "10.79.9.9"});
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->hostListCount(), 2);
    cmStep *known = handInHosts(8, {ALIKE[2], ALIKE[0]});
    ASSERT_NE(known, nullptr);
    passReports();
    build(unknown);
    build(known);
    countClassAvailability();

    LogCapture log(DBG_SCHEDULE);
    EXPECT_EQ(place(unknown), nullptr) << log->text();
    EXPECT_NE(reasons().find("Machine 10.79.9.9 in hostlist is not in the cluster."),
              std::string::npos)
        << reasons();

    Accumulator *acc = place(known);
    ASSERT_NE(acc, nullptr) << log->text() << reasons();
    ASSERT_EQ(acc->run_list[0].size(), 1);
    ASSERT_EQ(acc->run_list[1].size(), 1);
    EXPECT_STREQ(acc->run_list[0].first()->cm_machine->name(), ALIKE[2]);
    EXPECT_STREQ(acc->run_list[1].first()->cm_machine->name(), ALIKE[0]);
    acc->rel_ref("test");
}

}  // namespace
