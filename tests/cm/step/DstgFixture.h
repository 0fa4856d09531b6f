// Data-staging jobs in the backfill decision's cluster: job node1.<number>
// of an inbound step (0), an application step (1) that names it, and more
// steps as a test lists them, each needing one machine; the windows and
// their allocations a test leaves are dropped before the steps go.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/sched/SchedWindowAllocation.h"
#include "cm/step/DstgSchedHelper.h"
#include "lib/job/StepVars.h"
#include "lib/sdo/Element.h"
#include "tests/cm/backfill/DecisionFixture.h"

class DstgFixture : public DecisionFixture {
protected:
    struct StagedStep {
        int flags;
        const char *depends_on;  // step numbers of the job, blank-separated; "" none
    };

    // The alike machines offer one data-staging starter beside their one
    // ordinary starter.
    void SetUp() override {
        DecisionFixture::SetUp();
        if (HasFatalFailure()) return;
        for (int i = 0; i < 3; i++) {
            cmMachine *m = machines[i];
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            m->dstg_max_starters = 1;
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
    }
    void TearDown() override {
        for (cmMachine *m : machines) m->dstg_max_starters = 0;
        SimpleVector<ResourceAllocation *> &list = process->resource_allocation_list;
        for (int i = list.size() - 1; i >= 0; i--)
            if (auto *a = dynamic_cast<SchedWindowAllocation *>(list[i])) delete a;
        DstgSchedHelper::theInstance()->removeAllSchedWindows();
        DecisionFixture::TearDown();
    }

    // The job's steps in order; the inbound step's hard wall-clock limit is
    // inbound_limit seconds.
    std::vector<cmStep *> stagedJob(int number, const std::vector<StagedStep> &steps,
                                    int inbound_limit = 600) {
        const std::string job = "node1." + std::to_string(number);
        step_shape = [steps, job, inbound_limit](cmStep *s) {
            const StagedStep &spec = steps.at(s->number());
            StepVars &vars = s->stepVars();
            const int flags = (vars.flags() & ~STEPVARS_FLAG_COSCHEDULE) | spec.flags;
            vars.insert(ZV_VarStepVarsFlags, Element::allocate_int(flags));
            std::string text;
            for (const char *c = spec.depends_on; *c != '\0'; c++)
                text += *c == ' ' ? std::string(" ") : job + "." + *c;
            vars.dstgDependency(text.c_str());
            if (s->number() == 0) vars.wallClockLimit().hard(inbound_limit);
        };
        std::vector<cmStep *> made = handInSet(number, static_cast<int>(steps.size()), 1, 1);
        step_shape = nullptr;
        for (cmStep *s : made) {
            EXPECT_NE(s, nullptr);
            if (s == nullptr) return {};
            build(s);
        }
        return made;
    }
    // The usual job: inbound, application, outbound naming the application.
    std::vector<cmStep *> inAppOut(int number, int inbound_limit = 600) {
        return stagedJob(number,
                         {{STEPVARS_FLAG_STAGE_IN_STEP, ""},
                          {STEPVARS_FLAG_DSTG_DEPENDENT, "0"},
                          {STEPVARS_FLAG_STAGE_OUT_STEP, "1"}},
                         inbound_limit);
    }

    // The step's window planned as the decision plans it: serverpath
    // (read), the queues lock, the collection's lock and the step's lock
    // promotable.
    SchedWindowAllocation *plan(cmStep *s) {
        space();
        JobStartPreemptCollection *c = JobStartPreemptCollection::theInstance();
        ZV_LOCK_READ(process->serverpath.lock, "serverpath");
        cm::thecm->lockQueues("test");
        ZV_LOCK_WRITE(c->lock, "JobStartPreemptCollection");
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        SchedWindowAllocation *a = DstgSchedHelper::theInstance()->scheduleDstgStep(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        ZV_LOCK_RELEASE(c->lock, "JobStartPreemptCollection");
        cm::thecm->unlockQueues("test");
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        return a;
    }
    static std::vector<std::string> hostsOf(cmStep *s) {
        std::vector<std::string> hosts;
        for (int i = 0; i < s->hostListCount(); i++) hosts.push_back(s->hostList(i).c_str());
        return hosts;
    }
    static bool listed(cmStep *s) {
        return DstgSchedHelper::theInstance()->findSchedWindowInList(s) >= 0;
    }
    static time_t windowStart(cmStep *s) {
        SchedWindow *w = s->getSchedWindow();
        return w != nullptr ? w->_expectedStartTime : 0;
    }
    // The step's state set as a report sets it, outside the queues.
    static void enter(cmStep *s, Step::state_code state) {
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        s->insertState(state);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    }
};
