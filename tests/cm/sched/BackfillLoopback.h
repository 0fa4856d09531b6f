// A central manager under the backfill scheduler, fed over loopback as a
// cluster feeds it: a resource manager forwards the reports of four
// machines (three alike, one without the step's class), a job-queue daemon
// hands in jobs. A test builds a step's map, and places it, where a pass
// would: under serverpath, the queues lock and the step's lock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/daemon/ForwardStartdInfo.h"
#include "cm/daemon/JobNewTransactions.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/job/Node.h"
#include "lib/job/StepVars.h"
#include "lib/job/Task.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/ThreadPool.h"
#include "tests/cm/ForwardedReport.h"
#include "tests/cm/IntakeFixture.h"
#include "tests/cm/PassLocks.h"
#include "tests/peers/FakeResourceManager.h"
#include "tests/peers/InboundLoopback.h"
#include "tests/support/WaitFor.h"

inline const char *const ALIKE[] = {"10.79.0.1", "10.79.0.2", "10.79.0.3"};
inline const char *const OTHER = "10.79.0.4";

class BackfillLoopback : public IntakeFixture {
protected:
    void SetUp() override {
        config_prefix = "SCHEDULER_TYPE = BACKFILL\nclass other {\n}\n" + extra_classes;
        for (const char *m : ALIKE)
            config_prefix += std::string("machine ") + m + " {\n  CLASS = " + alike_classes + "\n" +
                             machine_extra + stanza_extra[m] + "}\n";
        config_prefix += std::string("machine ") + OTHER + " {\n  CLASS = other(2)\n" +
                         machine_extra + stanza_extra[OTHER] + "}\n";
        IntakeFixture::SetUp();
        if (HasFatalFailure()) return;
        delete process->the_scheduler;
        hard = makeHard();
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
    // The scheduler the cluster runs.
    virtual Hard *makeHard() { return new Hard; }
    static cmMachine *find(const char *name) {
        auto *m = dynamic_cast<cmMachine *>(Machine::find_machine(name, 0));
        EXPECT_NE(m, nullptr) << name;
        return m;
    }

    // One forwarded report of the machines over loopback, applied as the
    // worker threads apply it.
    void report(const std::vector<StartdReport> &reports) { serveForwardedReport(schedd, reports); }

    void build(cmStep *s) { buildMapAsAPass(*hard, s); }

    // Job node1.<number> of one step of class default, handed in by the
    // job-queue daemon over loopback and merged; its step gets one node
    // requirement of min to max machines, one task each.
    cmStep *handIn(int number, int min, int max) { return handInSet(number, 1, min, max).front(); }
    // The same with steps steps, coscheduled when there are more than one;
    // each step's entry is null when it was not merged. Without merge the
    // job waits among the new jobs for the next merge, and no step is
    // returned.
    std::vector<cmStep *> handInSet(int number, int steps, int min, int max, bool merge = true) {
        std::vector<StepSpec> specs;
        for (int k = 0; k < steps; k++) specs.push_back(StepSpec{k});
        WireBody body = [number, specs, steps, job_class = job_class, shape = step_shape,
                         queued = job_queued](NetStream &s) {
            JobSpec spec = job("node1", number, specs);
            if (queued != 0) spec.queued = queued;
            cmJob *j = buildJob(spec);
            Job::step_cursor_t c = nullptr;
            for (JobStep *st = j->getFirstJobStep(c); st != nullptr; st = j->getNextJobStep(c)) {
                StepVars &vars = static_cast<cmStep *>(st)->stepVars();
                vars.jobClass(job_class.c_str());
                // The backfill scheduler plans with end times.
                vars.wallClockLimit().hard(3600);
                if (steps > 1)
                    vars.insert(ZV_VarStepVarsFlags,
                                Element::allocate_int(vars.flags() | STEPVARS_FLAG_COSCHEDULE));
                if (shape) shape(static_cast<cmStep *>(st));
            }
            int rc = Element::route(s, j);
            j->rel_ref("test");
            Element *end = Element::allocate_int(0);
            rc = rc && Element::route(s, end);
            end->deallocate();
            return rc != 0;
        };
        InboundResult filed =
            serveOneInbound<JobNewCommand>(schedd, ZV_XactSchedd, JobNewCmd, body);
        EXPECT_TRUE(filed.served);
        if (!merge) return {};
        cm::thecm->lockQueues("test");
        hard->processNewJobs(nullptr);
        cm::thecm->unlockQueues("test");
        std::vector<cmStep *> merged;
        for (int k = 0; k < steps; k++) {
            const std::string id = "node1." + std::to_string(number) + "." + std::to_string(k);
            cmStep *step = heldStep(id.c_str());
            merged.push_back(step);
            if (step == nullptr) continue;
            ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
            auto *node = new Node;
            node->instances(min, max);
            node->addTask(new Task(Task::UNSPECIFIED, 1));
            step->addNode(node);
            ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        }
        return merged;
    }

    // Waits until the clock has passed every machine's last report, so a
    // map built now is newer than them.
    void passReports() {
        time_t reported = 0;
        for (cmMachine *m : machines) reported = std::max<time_t>(reported, m->domain_changed);
        ASSERT_TRUE(waitFor([&] { return time(nullptr) > reported; }));
    }

    // The step's placement at V0, as the dispatch pass asks it: the step's
    // lock promotable.
    Accumulator *place(cmStep *s) { return placeAsAPass(*hard, s); }

    // Statements every machine's stanza ends with, then those of one
    // machine's stanza by its name, the classes the alike machines serve
    // and class stanzas of the test's own; set before SetUp.
    std::string machine_extra;
    std::map<std::string, std::string> stanza_extra;
    std::string alike_classes = "default(2)";
    std::string extra_classes;
    // The class of the jobs handed in from then on, and their queue time
    // (0: the daemon's default).
    std::string job_class = "default";
    time_t job_queued = 0;
    // What a test adds to each step before the daemon sends it.
    std::function<void(cmStep *)> step_shape;
    Hard *hard = nullptr;
    std::vector<cmMachine *> machines;
};
