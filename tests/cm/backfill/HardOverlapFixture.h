// A central manager with the floating resources licence(10) and tape(4), a
// scheduler whose floating-resource lists the overlap tests read, and
// reservations and steps made for one case and ended with it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/job/Job.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/cmTestConfig.h"

// Public: the cases' world builders take the fixture.
class HardOverlapFixture : public ::testing::Test {
public:
    typedef std::vector<std::pair<const char *, int>> Amounts;

    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(cfg.read("FLOATING_RESOURCES = licence(10) tape(4)\n"
                           "SCHEDULE_BY_RESOURCES = licence tape\n"),
                  0);
        process->the_scheduler = &sched;
        // V0 alone: what is in use now is in use on the timeline too.
        VirtualSpaces &vs = virtual_spaces();
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(1);
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(0);
    }
    void TearDown() override {
        endCase();
        process->the_scheduler = nullptr;
        virtual_spaces().resetForTesting();
        delete process->globalCMFairShareHashtable;
    }

    // Everything a case made goes; the cluster's amounts are all free again.
    void endCase() {
        ZV_LOCK_WRITE(sched.reservation_FR_list_lock, "reservation_FR_list");
        sched.reservation_FR_list.destroy();
        ZV_LOCK_RELEASE(sched.reservation_FR_list_lock, "reservation_FR_list");
        ZV_LOCK_WRITE(sched.preemptor_step_FR_list_lock, "preemptor_step_FR_list");
        sched.preemptor_step_FR_list.destroy();
        ZV_LOCK_RELEASE(sched.preemptor_step_FR_list_lock, "preemptor_step_FR_list");
        for (Job *j : jobs) j->rel_ref("test");
        jobs.clear();
        for (cmStep *s : steps) s->rel_ref("test");
        steps.clear();
        for (cmReservation *r : reservations) {
            string key(r->getReservationID());
            process->global_reservation_path.dequeue(&key);
            r->rel_ref("test");
        }
        reservations.clear();
        ZvResourceList &list = ZvConfig::this_cluster->getResourceList();
        list.clear();
        list.addResource(string("licence"), 10);
        list.addResource(string("tape"), 4);
    }

    // A reservation in the index, from start for duration seconds without
    // set-up time, holding the amounts.
    cmReservation *reservation(const char *id, reservation_state_code state, time_t start,
                               int duration, const Amounts &amounts = {}) {
        auto *r = new cmReservation(string(id));
        r->get_ref("test");
        reservations.push_back(r);
        r->Reservation::setReservationStatus(state);
        r->setReservationStartTime(start);
        r->setReservationDuration(duration);
        for (const auto &a : amounts) r->addResource(string(a.first), a.second);
        string key(id);
        EXPECT_EQ(process->global_reservation_path.enqueue(r, &key), 1);
        return r;
    }
    // The same, on the scheduler's reservation_FR_list as well.
    cmReservation *floatingReservation(const char *id, reservation_state_code state, time_t start,
                                       int duration, const Amounts &amounts) {
        cmReservation *r = reservation(id, state, start, duration, amounts);
        ZV_LOCK_WRITE(sched.reservation_FR_list_lock, "reservation_FR_list");
        sched.reservation_FR_list.insert_last(r);
        ZV_LOCK_RELEASE(sched.reservation_FR_list_lock, "reservation_FR_list");
        return r;
    }

    // A parallel step of job number of host, one task asking for the
    // amounts, expected to end at end.
    cmStep *step(const char *host, int number, int step_number, time_t end,
                 const Amounts &amounts = {}) {
        auto *job = new Job;
        job->get_ref("test");
        jobs.push_back(job);
        job->number(number);
        job->scheddHost(host);
        auto *s = new cmStep;
        s->get_ref("test");
        steps.push_back(s);
        s->id((std::string(host) + "." + std::to_string(number) + "." + std::to_string(step_number))
                  .c_str());
        s->number(step_number);
        job->addStep(s);
        s->mode(Step::PARALLEL);
        auto *node = new Node;
        Task *task = new Task(Task::PARALLEL, 1);
        for (const auto &a : amounts) task->addResourceReq(new ZvResourceReq(a.first, a.second));
        node->addTask(task);
        s->addNode(node);
        s->set_expected_end_time(static_cast<int>(end));
        return s;
    }
    // A step running since 0 on step_FR_list, holding its amounts of the
    // cluster's resources.
    cmStep *runningStep(const char *host, int number, time_t end, const Amounts &amounts) {
        cmStep *s = step(host, number, 0, end, amounts);
        for (const auto &a : amounts) use(a.first, a.second);
        ZV_LOCK_WRITE(sched.step_FR_list_lock, "step_FR_list");
        sched.enterStepFRList(s);
        ZV_LOCK_RELEASE(sched.step_FR_list_lock, "step_FR_list");
        return s;
    }
    // Takes n of the cluster's resource into use now.
    static void use(const char *resource, int n) {
        ZvConfig::this_cluster->getResource(string(resource), 0)->consume(n);
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    HoldandDefer sched;
    std::vector<Job *> jobs;
    std::vector<cmStep *> steps;
    std::vector<cmReservation *> reservations;
};
