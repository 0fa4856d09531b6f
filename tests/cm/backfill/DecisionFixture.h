// The top-dog search's cluster for the per-step decision: three alike
// machines of one starter each serve class default and class high (whose
// steps may preempt default's), steps with a queue priority below the
// threshold (0: the priority every step here has) are not run, and a step
// is decided as a queue pass decides it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/thread/LockTrace.h"
#include "tests/cm/backfill/CollectionReset.h"
#include "tests/cm/backfill/TopDogSearchFixture.h"

class DecisionFixture : public TopDogSearchFixture {
protected:
    void SetUp() override {
        extra_classes = "SYSPRIO_THRESHOLD_TO_IGNORE_STEP = " + threshold + "\n" + cluster_extra +
                        "class high {\n  PREEMPT_CLASS = default:ENOUGH:VACATE\n}\n";
        alike_classes = "default(2) high(2)";
        TopDogSearchFixture::SetUp();
        if (HasFatalFailure()) return;
        // Class high's machines and initiators, as the fixture counts
        // default's; what the cycle's set-up counts: free initiators.
        VirtualSpaces &vs = virtual_spaces();
        vs.setLastInterferingVirtualSpace(1);
        ZV_LOCK_WRITE(process->classpath.lock, "classpath");
        ClassRec *high = process->classpath.do_get("high");
        ZV_LOCK_RELEASE(process->classpath.lock, "classpath");
        ASSERT_NE(high, nullptr);
        high->num_node_avail.setReal(3);
        high->num_init_avail.setReal(3);
        for (int i = 0; i < 3; i++) {
            cmMachine *m = machines[i];
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            m->get_runclass(high)->max_count = 2;
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
        vs.setLastInterferingVirtualSpace(0);
        hard->machines_avail = 3;
        max_top_dogs = process->max_top_dogs;
    }
    void TearDown() override {
        forgetCollection();
        for (cmStep *s : decided) {
            ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
            s->setAccForJobStart(nullptr);
            ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        }
        string dropped;
        SchedulingReasons::getReport(dropped);
        process->max_top_dogs = max_top_dogs;
        TopDogSearchFixture::TearDown();
    }

    // The decision and its close as a queue pass runs them: serverpath,
    // the queues lock, the collection's lock (read) and the step's lock
    // promotable.
    void decide(cmStep *s, cmReservation *reservation = nullptr) {
        decided.push_back(s);
        space();
        JobStartPreemptCollection *c = JobStartPreemptCollection::theInstance();
        ZV_LOCK_READ(process->serverpath.lock, "serverpath");
        cm::thecm->lockQueues("test");
        ZV_LOCK_READ(c->lock, "JobStartPreemptCollection");
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        int index = 0;
        hard->do_dispatching_schedule_step(s, index, reservation);
        hard->do_dispatching_post_schedule_step(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        ZV_LOCK_RELEASE(c->lock, "JobStartPreemptCollection");
        cm::thecm->unlockQueues("test");
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    }
    // An idle step of the class needing count machines.
    cmStep *idleOf(const char *cls, int number, int count) {
        job_class = cls;
        cmStep *s = idle(number, count);
        job_class = "default";
        return s;
    }
    static std::string message(cmStep *s) {
        string text;
        return s->getMessages(text).c_str();
    }
    // The step's lock held promotable, as the query-message writers expect
    // it, around act.
    template <class Act>
    void underStepLock(cmStep *s, Act act) {
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        act();
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    }

    std::string threshold = "0";  // set before SetUp
    std::string cluster_extra;    // cluster statements, set before SetUp
    std::vector<cmStep *> decided;
    int max_top_dogs = 0;
};
