// Preemption candidates of a step of class high, whose rule preempts class
// low by suspension (ENOUGH) and class mid by vacating (ALL); class other is
// covered by no rule. A timeline of spaces V0 to V3 at 1000, 1100, 1200 and
// 1300, the current space V0 and the last interfering one V3. Steps made
// here are preemptable, of MPL id 0, with an hour's wall-clock limit.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/queue/ClassRec.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/backfill/CollectionReset.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/cm/cmTestConfig.h"

class PreemptSpaceTest : public ::testing::Test {
protected:
    static constexpr const char *COLLECTION = "JobStartPreemptCollection";

    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(
            cfg.read("class default {\n}\nclass low {\n}\nclass mid {\n}\n"
                     "class other {\n}\n"
                     "class high {\n  PREEMPT_CLASS = low:ENOUGH:SUSPEND mid:ALL:VACATE\n}\n"),
            0);
        VirtualSpaces &vs = virtual_spaces();
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(4);
        for (int i = 0; i < 4; i++) vs.setTimeAtVirtualSpace(i, 1000 + 100 * i);
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(3);
        preemptor = step("p.1.0", "high", STATE_IDLE, 0, false);
    }
    void TearDown() override {
        delete process->_cas;
        process->_cas = nullptr;
        forgetCollection();
        process->resource_allocation_list.clear();
        for (TopDog *td : dogs) delete td;
        for (cmStep *s : on_path) {
            string key(s->id());
            process->global_steppath.dequeue(&key);
        }
        for (cmStep *s : steps) s->rel_ref("test");
        for (cmJob *j : jobs) {
            Job::step_cursor_t link = nullptr;
            for (JobStep *s = j->getFirstJobStep(link); s != nullptr; s = j->getNextJobStep(link))
                dynamic_cast<cmStep *>(s)->cm_job = nullptr;
            j->rel_ref("test");
        }
        deleteClassRecords(*process);
        virtual_spaces().resetForTesting();
        delete process->globalCMFairShareHashtable;
    }

    static JobStartPreemptCollection *collection() {
        return JobStartPreemptCollection::theInstance();
    }
    // A step of the class in the state, expected to end at end; entered
    // into the global step path when enter.
    cmStep *step(const std::string &id, const char *cls, StepState state, int end = 2000,
                 bool enter = true) {
        auto *s = new cmStep;
        s->get_ref("test");
        steps.push_back(s);
        s->id(id.c_str());
        s->class_rec = process->classpath.do_get(cls);
        s->state(state);
        s->set_expected_end_time(end);
        s->isPreemptable(1);
        s->mplID(0);
        s->stepVars().wallClockLimit().hard(3600);
        if (enter) {
            string key(s->id());
            EXPECT_EQ(process->global_steppath.enqueue(s, &key), 1);
            on_path.push_back(s);
        }
        return s;
    }
    // A job of base id whose steps base.0, base.1, ... are coscheduled,
    // running, of class low and on the path; its steps in order.
    std::vector<cmStep *> coscheduledJob(const std::string &base, int count) {
        cmJob *job = dynamic_cast<cmJob *>(Job::createNew());
        job->get_ref("test");
        jobs.push_back(job);
        std::vector<cmStep *> members;
        for (int i = 0; i < count; i++) {
            cmStep *s = step(base + "." + std::to_string(i), "low", STATE_RUNNING);
            s->stepVars().insert(
                ZV_VarStepVarsFlags,
                Element::allocate_int(s->stepVars().flags() | STEPVARS_FLAG_COSCHEDULE));
            job->addStep(s);
            s->cm_job = job;
            members.push_back(s);
        }
        return members;
    }
    // A top dog of the step on the allocation list, its instances 1 from
    // space from to space to.
    TopDog *topDog(cmStep *s, int from, int to) {
        auto *td = new TopDog(s);
        dogs.push_back(td);
        td->instances.increaseVirtual(1, from, to);
        process->resource_allocation_list.insert(td);
        return td;
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    cmStep *preemptor = nullptr;
    std::vector<cmStep *> steps;
    std::vector<cmStep *> on_path;
    std::vector<cmJob *> jobs;
    std::vector<TopDog *> dogs;
};
