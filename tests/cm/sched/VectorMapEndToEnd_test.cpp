// The vector map end to end, in process over loopback, under the backfill
// scheduler: a resource manager forwards the reports of four machines, three
// alike and one without the step's class; a job-queue daemon hands in a job;
// the map of its step holds the three, which form one machine group tested
// once. A later report changing one machine has the next build test only it.
// The backfill cycle does not build maps yet, so the test builds the map
// where a pass would: after the new jobs are merged, under serverpath, the
// queues lock and the step's lock.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/daemon/ForwardStartdInfo.h"
#include "cm/daemon/JobNewTransactions.h"
#include "cm/machine/cmMachine.h"
#include "cm/machine/cmMachineGroup.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/ThreadPool.h"
#include "lib/util/BitVector.h"
#include "tests/cm/IntakeFixture.h"
#include "tests/peers/FakeResourceManager.h"
#include "tests/peers/InboundLoopback.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitFor.h"

namespace {

const char *const ALIKE[] = {"10.79.0.1", "10.79.0.2", "10.79.0.3"};
const char *const OTHER = "10.79.0.4";

class VectorMapEndToEnd : public IntakeFixture {
protected:
    void SetUp() override {
        config_prefix = "SCHEDULER_TYPE = BACKFILL\nclass other {\n}\n";
        for (const char *m : ALIKE)
            config_prefix += std::string("machine ") + m + " {\n  CLASS = default(2)\n}\n";
        config_prefix += std::string("machine ") + OTHER + " {\n  CLASS = other(2)\n}\n";
        IntakeFixture::SetUp();
        if (HasFatalFailure()) return;
        delete process->the_scheduler;
        hard = new Hard;
        hard->internal_scheduler = HARD_ALGO;
        hard->NumberOfBits = 32;
        process->the_scheduler = hard;
        process->cm_thread_pool = new ThreadPool(2);
        for (const char *n : ALIKE) machines.push_back(find(n));
        machines.push_back(find(OTHER));
    }
    void TearDown() override {
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        for (cmMachine *m : machines)
            if (m->machine_flags & ON_SERVERPATH) process->dequeue_serverpath(m);
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        IntakeFixture::TearDown();
        delete process->cm_thread_pool;
        process->cm_thread_pool = nullptr;
    }
    static cmMachine *find(const char *name) {
        auto *m = dynamic_cast<cmMachine *>(Machine::find_machine(name, 0));
        EXPECT_NE(m, nullptr) << name;
        return m;
    }

    // One forwarded report of the machines over loopback, applied as the
    // worker threads apply it.
    void report(const std::vector<StartdReport> &reports) {
        std::vector<char> bytes = forwardedReport({{"rack", reports}});
        InboundResult r = serveOneInbound<ForwardStartdInfoInboundTransaction>(
            schedd, ZV_XactResd, ForwardStartdInfoTransaction, [&](NetStream &s) {
                datum d;
                d.dptr = bytes.data();
                d.dsize = static_cast<int>(bytes.size());
                return s.route(d) > 0;
            });
        ASSERT_TRUE(r.served);
        ASSERT_TRUE(cm::apply_forward_startd_info_work_items());
        cm::apply_update_serverpath_list();
    }

    void build(cmStep *s) {
        ZV_LOCK_READ(process->serverpath.lock, "serverpath");
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_READ(s->stepLock(), s->id());
        hard->create_vector_map(s, 0);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("test");
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    }

    Hard *hard = nullptr;
    std::vector<cmMachine *> machines;
};

TEST_F(VectorMapEndToEnd, ThreeAlikeMachinesAreMappedAsOneGroupAndAChangeIsTestedAlone) {
    std::vector<StartdReport> reports;
    for (const char *n : ALIKE) reports.push_back(StartdReport{n});
    reports.push_back(StartdReport{OTHER});
    report(reports);
    cmMachineGroup *group = machines[0]->getMachineGroup();
    ASSERT_NE(group, nullptr);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(machines[i]->getMachineGroup(), group) << machines[i]->name();
        EXPECT_TRUE(machines[i]->machine_flags & ON_SERVERPATH) << machines[i]->name();
    }
    EXPECT_NE(machines[3]->getMachineGroup(), group);

    WireBody body = [](NetStream &s) {
        cmJob *j = buildJob(job("node1", 1));
        Job::step_cursor_t c = nullptr;
        for (JobStep *st = j->getFirstJobStep(c); st != nullptr; st = j->getNextJobStep(c))
            static_cast<cmStep *>(st)->stepVars().jobClass("default");
        int rc = Element::route(s, j);
        j->rel_ref("test");
        Element *end = Element::allocate_int(0);
        rc = rc && Element::route(s, end);
        end->deallocate();
        return rc != 0;
    };
    InboundResult filed = serveOneInbound<JobNewCommand>(schedd, ZV_XactSchedd, JobNewCmd, body);
    ASSERT_TRUE(filed.served);
    cm::thecm->lockQueues("test");
    hard->processNewJobs(nullptr);
    cm::thecm->unlockQueues("test");
    cmStep *step = heldStep("node1.1.0");
    ASSERT_NE(step, nullptr);
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    auto *node = new Node;
    node->addTask(new Task(Task::UNSPECIFIED, 1));
    step->addNode(node);
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());

    // The map is newer than the machines' reports.
    time_t reported = 0;
    for (cmMachine *m : machines) reported = std::max<time_t>(reported, m->domain_changed);
    ASSERT_TRUE(waitFor([&] { return time(nullptr) > reported; }));

    LogCapture log(DBG_SCHEDULE | DBG_DETAIL);
    build(step);
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(step->step_vector[0]->isSet(machines[i]->index_number)) << i;
        EXPECT_EQ(step->max_machine_tasks[machines[i]->index_number], 2) << i;
    }
    EXPECT_FALSE(step->step_vector[0]->isSet(machines[3]->index_number));
    EXPECT_EQ(step->max_machine_tasks[machines[3]->index_number], -1);
    // The group is tested once, through whichever member comes first.
    EXPECT_EQ(log->count("create_vector_map: pass runclass check\n"), 1u) << log->text();
    EXPECT_EQ(log->count("broadcast map result to machine "), 2u);
    const std::string expected =
        std::string("Minimum initiators needed: 1 per machine, 1 total.\n") + "Machine " + OTHER +
        " does not support job class default.\n" +
        "1 machine does not support job class default.\n" +
        "3 machines can run at least 1 tasks per machine, 6 tasks total.\n";
    EXPECT_EQ(std::string(step->static_reasons.c_str()), expected);

    // A new configuration time on one member: the next build tests it alone.
    std::vector<StartdReport> changed = {StartdReport{ALIKE[1]}};
    changed[0].config_time = 200;
    report(changed);
    LogCapture again(DBG_SCHEDULE | DBG_DETAIL);
    build(step);
    EXPECT_EQ(again->count("create_vector_map: pass runclass check\n"), 1u) << again->text();
    EXPECT_EQ(again->count(std::string("create_vector_map: machine ") + ALIKE[1] + " mode is"), 1u);
    EXPECT_EQ(std::string(step->static_reasons.c_str()), expected);
}

}  // namespace
