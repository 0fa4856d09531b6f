// A backfill cluster whose job-queue daemon's send queue records the start
// (3) and resume (96) orders it is given; a test places a step of two to
// three machines at V0 and hands it to the start and preempt collection as
// the backfill decision does. The machine registry outlives a test, and the
// run-class records of its machines would name the last test's class
// records: each test binary runs one test of this fixture.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cm/daemon/JobStartCommand.h"
#include "cm/daemon/StepOrders.h"
#include "cm/place/Accumulator.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/queue/ClassRec.h"
#include "lib/fwork/MachineQueue.h"
#include "tests/cm/sched/BackfillLoopback.h"

class StartFixture : public BackfillLoopback {
protected:
    void SetUp() override {
        BackfillLoopback::SetUp();
        if (HasFatalFailure()) return;
        queue = std::make_unique<MachineQueue>(schedd, ZV_XactSchedd, "127.0.0.1", 1);
        queue->setCaptureSink([this](OutboundTransAction &tx) {
            if (dynamic_cast<JobStartCommand *>(&tx) != nullptr) start_orders++;
            if (auto *resume = dynamic_cast<ResumeJobOutboundTransaction *>(&tx)) {
                std::lock_guard<std::mutex> hold(resumed_mtx);
                resumed.push_back(resume->resumeStepId().c_str());
            }
            return 1;
        });
        schedd->setScheddQueue(queue.get());
        std::vector<StartdReport> reports;
        for (const char *n : ALIKE) reports.push_back(StartdReport{n});
        reports.push_back(StartdReport{OTHER});
        report(reports);
    }
    void TearDown() override {
        schedd->setScheddQueue(&parked);
        queue->stop();
        BackfillLoopback::TearDown();
    }
    // A step of two to three machines placed at V0, as the cycle's set-up
    // leaves the class's counts.
    std::pair<cmStep *, Accumulator *> placed(int number) {
        cmStep *step = handIn(number, 2, 3);
        EXPECT_NE(step, nullptr);
        passReports();
        build(step);
        ClassRec *cls = process->classpath.do_get("default");
        cls->num_node_avail.setReal(3);
        cls->num_init_avail.setReal(6);
        return {step, place(step)};
    }
    // The decision's hand-over: the solution assigned virtually and kept for
    // the start, under the locks of a queue pass.
    void handOver(cmStep *s, Accumulator *acc) {
        JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
        ZV_LOCK_READ(process->serverpath.lock, "serverpath");
        cm::thecm->lockQueues("test");
        ZV_LOCK_READ(collection->lock, "JobStartPreemptCollection");
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        hard->virtual_assign_step(s, acc);
        s->setAccForJobStart(acc);
        acc->rel_ref("test");
        collection->addStartingCMStep(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        ZV_LOCK_RELEASE(collection->lock, "JobStartPreemptCollection");
        cm::thecm->unlockQueues("test");
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    }
    // The step moved to state s and filed by it, as a report files it.
    void refile(cmStep *step, Step::state_code s) {
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        cm::thecm->dequeue_step(step);
        step->state(s);
        cm::thecm->enqueue_step(step);
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        cm::thecm->unlockQueues("test");
    }
    std::vector<std::string> resumeOrders() {
        std::lock_guard<std::mutex> hold(resumed_mtx);
        return resumed;
    }

    std::unique_ptr<MachineQueue> queue;
    std::atomic<int> start_orders{0};
    std::mutex resumed_mtx;
    std::vector<std::string> resumed;
};
