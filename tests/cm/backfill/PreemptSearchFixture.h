// A backfill cluster for the preemption search: the top-dog search's three
// alike machines, one starter each, serving class default and two classes
// whose steps may preempt default's (high by vacating them, susp by
// suspending them). The search's candidate space is one the test fills
// itself: containers that count how often they stand applied, and an
// optional verdict per index in front of the real placement.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "cm/backfill/ClusterAvailabilityPreemptSpace.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/step/cmStep.h"
#include "lib/thread/LockTrace.h"
#include "tests/cm/backfill/CollectionReset.h"
#include "tests/cm/backfill/TopDogSearchFixture.h"

// A running step's container that counts its applications.
class CountingStepContainer : public ResourceUpdatingCMStepContainer {
public:
    CountingStepContainer(cmStep *step, time_t end, _backfill_preempt_method method, int *applied)
        : ResourceUpdatingCMStepContainer(step, 0, end, method), applied(applied) {}
    void increaseVirtualResources() override {
        if (isResourceUpdatingOn()) ++*applied;
        ResourceUpdatingCMStepContainer::increaseVirtualResources();
    }
    void decreaseVirtualResources() override {
        if (isResourceUpdatingOn()) --*applied;
        ResourceUpdatingCMStepContainer::decreaseVirtualResources();
    }
    int *applied;
};

// What the solution test answers at an index before any placement runs.
enum class Verdict { PLACE, NO, YES_WITHOUT_PLACEMENT };

// The space the search gets: the containers the test made, in that order.
class FilledPreemptSpace : public ClusterAvailabilityPreemptSpace {
public:
    FilledPreemptSpace(cmStep *step, Hard *scheduler, std::vector<ResourceUpdatingContainer *> c,
                       std::function<Verdict(int)> verdict, int *placements)
        : ClusterAvailabilityPreemptSpace(step, scheduler),
          filled(std::move(c)),
          verdict(std::move(verdict)),
          placements(placements) {}
    // The real retrieval's lock exchange, then the test's containers.
    void retrieveResourceContainers() override {
        exchangeLocksForStepPath(JobStartPreemptCollection::theInstance(), cm_step);
        releaseStepPath();
        freeAllocatedData();
        resource_containers = new std::vector<ResourceUpdatingContainer *>(filled);
        total_resource_containers = static_cast<int>(filled.size());
        solutionCannotExist = filled.empty() ? 1 : 0;
    }
    int solutionExistsAtCurrentIndex() override {
        const Verdict v = verdict ? verdict(getIndex()) : Verdict::PLACE;
        if (v == Verdict::NO) return 0;
        if (v == Verdict::YES_WITHOUT_PLACEMENT) return 1;
        if (getBestSolutionIndex() != getIndex()) ++*placements;
        return ClusterAvailabilityPreemptSpace::solutionExistsAtCurrentIndex();
    }
    std::vector<ResourceUpdatingContainer *> filled;
    std::function<Verdict(int)> verdict;
    int *placements;
};

// The backfill scheduler with the test's space, or its own.
class FilledSpaceHard : public Hard {
public:
    // Containers no search took.
    ~FilledSpaceHard() override {
        for (ResourceUpdatingContainer *c : containers) delete c;
    }
    ClusterAvailabilityPreemptSpace *newPreemptSpace(cmStep *step) override {
        if (!fill) return Hard::newPreemptSpace(step);
        auto *space = new FilledPreemptSpace(step, this, containers, verdict, &placements);
        containers.clear();
        return space;
    }
    bool fill = true;                                     // false: the cluster's own candidates
    std::vector<ResourceUpdatingContainer *> containers;  // handed to the next space
    std::function<Verdict(int)> verdict;
    int placements = 0;
};

class PreemptSearchFixture : public TopDogSearchFixture {
protected:
    void SetUp() override {
        extra_classes =
            "class high {\n  PREEMPT_CLASS = default:ENOUGH:VACATE\n}\n"
            "class susp {\n  PREEMPT_CLASS = default:ENOUGH:SUSPEND\n}\n";
        alike_classes = "default(2) high(2) susp(2)";
        TopDogSearchFixture::SetUp();
        if (HasFatalFailure()) return;
        // The preempting classes' machines and initiators, as the fixture
        // counts default's.
        VirtualSpaces &vs = virtual_spaces();
        vs.setLastInterferingVirtualSpace(1);
        for (const char *name : {"high", "susp"}) {
            ZV_LOCK_WRITE(process->classpath.lock, "classpath");
            ClassRec *cls = process->classpath.do_get(name);
            ZV_LOCK_RELEASE(process->classpath.lock, "classpath");
            ASSERT_NE(cls, nullptr) << name;
            cls->num_node_avail.setReal(3);
            cls->num_init_avail.setReal(3);
            for (int i = 0; i < 3; i++) {
                cmMachine *m = machines[i];
                ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
                m->get_runclass(cls)->max_count = 2;
                ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
            }
        }
        vs.setLastInterferingVirtualSpace(0);
    }
    void TearDown() override {
        forgetCollection();
        // The start placement a search left, let go while the records it
        // names are still there.
        for (cmStep *s : searched) {
            ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
            s->setAccForJobStart(nullptr);
            ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        }
        TopDogSearchFixture::TearDown();
    }
    Hard *makeHard() override { return space_hard = new FilledSpaceHard; }

    // An idle step of the class needing count machines.
    cmStep *idleOf(const char *cls, int number, int count) {
        job_class = cls;
        cmStep *s = idle(number, count);
        job_class = "default";
        return s;
    }
    // A counting container for a running step, ending when it does.
    CountingStepContainer *candidate(cmStep *running, _backfill_preempt_method method = TERMINATE) {
        applied.push_back(0);
        return new CountingStepContainer(running, running->get_expected_end_time(), method,
                                         &applied.back());
    }
    // The search as the dispatch decision calls it: serverpath (read), the
    // queues lock, the collection's lock (read; the space's set-up
    // exchanges it for write) and the step's promotable lock.
    bool search(cmStep *s) {
        searched.push_back(s);
        space();
        JobStartPreemptCollection *c = JobStartPreemptCollection::theInstance();
        ZV_LOCK_READ(process->serverpath.lock, "serverpath");
        cm::thecm->lockQueues("test");
        ZV_LOCK_READ(c->lock, "JobStartPreemptCollection");
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        const bool result = hard->schedule_step_using_preemption(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        ZV_LOCK_RELEASE(c->lock, "JobStartPreemptCollection");
        cm::thecm->unlockQueues("test");
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        return result;
    }
    // Whether every counting container stands unapplied.
    bool noneApplied() const {
        for (int a : applied)
            if (a != 0) return false;
        return true;
    }

    FilledSpaceHard *space_hard = nullptr;
    std::vector<cmStep *> searched;
    // One count per candidate made; a deque keeps the addresses.
    std::deque<int> applied;
};
