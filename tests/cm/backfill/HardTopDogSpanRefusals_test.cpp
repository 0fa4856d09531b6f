// What a top dog's space, added inside the span a later probe reads, does to
// that probe's refusals. A probe at a container end reads each machine's
// amounts at the moving space and at every space begun before the step's
// run would end; a step fits a machine only when it fits at each of them.
// The top dog's space is the earlier search's moving space left at its
// start: a copy of V0 with the ends up to there given back and the top
// dog's own use charged on its machines only. On a machine it does not hold
// its values are those of a later point of the same timeline, so it can
// only add a refusal, never take one away, and its used amounts stay within
// those of the span's spaces before it: the refusal's reasons read the same.
// A probe's refusal kept within the pass (KeptRefusals) answers the later
// probe at the same time on such a machine, as the check would, and leaves
// a machine changed since, or one the top dog holds, to the check.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "cm/backfill/SpaceProbes.h"
#include "cm/place/SchedStructs.h"
#include "cm/sched/KeptRefusals.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "cm/sched/SchedulingReasons.h"
#include "tests/cm/backfill/TopDogSearchFixture.h"

namespace {

// The check's answer for one machine and the reasons it recorded.
struct Answer {
    int rc;
    std::string reasons;
    bool operator==(const Answer &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Answer &a) {
    return out << "rc " << a.rc << ": " << a.reasons;
}

class HardTopDogSpanRefusalsTest : public TopDogSearchFixture {
protected:
    // a, b and c by their running steps, the fourth serving no class; the
    // probed step of 2 tasks and the top dog's of needs, for 600 s.
    void arrange(int needs, std::vector<std::string> &names, cmStep *&probed, cmStep *&dog_step) {
        for (int i = 0; i < 3; i++) {
            cmStep *r = running(i + 1, 1, 100 * (i + 1));
            ASSERT_NE(r, nullptr);
            names.push_back(machinesOf(r).at(0));
        }
        names.push_back(OTHER);
        probed = idle(10, 2);
        dog_step = idle(11, needs, 600);
        ASSERT_NE(probed, nullptr);
        ASSERT_NE(dog_step, nullptr);
    }

    // What the check answers for s on each machine at a probe of container
    // index, as the search probes: a fresh moving space at now moved there,
    // the span set by the step's run; the space taken away again after.
    // spaces: how many spaces the span holds. With held, each check is
    // asked of the kept refusals first, as the server-path walk asks it,
    // and held says whether a kept refusal answered.
    std::vector<Answer> probe(cmStep *s, int index, const std::vector<std::string> &on, int &spaces,
                              std::vector<bool> *held = nullptr) {
        std::vector<Answer> answers;
        // Looked up before the locks: the machine list's lock comes first.
        std::vector<cmMachine *> found;
        for (const std::string &name : on) found.push_back(find(name.c_str()));
        ClusterAvailabilityVSpace &cas = space();
        JobStartPreemptCollection *c = JobStartPreemptCollection::theInstance();
        VirtualSpaces &vs = virtual_spaces();
        ZV_LOCK_READ(process->serverpath.lock, "serverpath");
        cm::thecm->lockQueues("test");
        ZV_LOCK_WRITE(c->lock, "JobStartPreemptCollection");
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        s->turnOnScheduleTopDog();
        cas.setStep(s);
        cas.resetSchedulingState();
        const int saved_current = vs.getCurrentVirtualSpace();
        const int saved_last = vs.getLastInterferingVirtualSpace();
        const int moving = hard->addVirtualSpace(now);
        EXPECT_GE(moving, 0);
        vs.setCurrentVirtualSpace(moving);
        vs.setLastInterferingVirtualSpace(moving);
        cas.setCurrentIndexNoUpdate(ClusterAvailabilitySpaceIter(-1, &cas));
        moveSpaceTo(cas, s, index);
        hard->calculateInterfereTime(s);
        spaces = vs.getLastInterferingVirtualSpace() - vs.getCurrentVirtualSpace() + 1;
        for (cmMachine *m : found) {
            auto *alloc = new Machine_Allocation;
            alloc->cm_machine = m;
            alloc->get_ref("test");
            string drained, reasons;
            SchedulingReasons::getReport(drained);
            ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
            int rc = 0;
            if (held != nullptr) {
                KeptRefusals::Check kept(s, s->theNode(0), m);
                held->push_back(kept.held());
                if (kept.held()) {
                    rc = kept.rc();
                } else {
                    rc = hard->check_resources(s->theNode(0), alloc, false);
                    kept.done(rc, true);
                }
            } else {
                rc = hard->check_resources(s->theNode(0), alloc, false);
            }
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
            SchedulingReasons::getReport(reasons);
            alloc->rel_ref("test");
            answers.push_back(Answer{rc, reasons.c_str()});
        }
        vs.setLastInterferingVirtualSpace(vs.getCurrentVirtualSpace());
        moveSpaceTo(cas, s, -1);
        EXPECT_TRUE(hard->removeVirtualSpace(vs.getCurrentVirtualSpace()));
        vs.setCurrentVirtualSpace(saved_current);
        vs.setLastInterferingVirtualSpace(saved_last);
        cas.setStep(nullptr);
        cas.resetSchedulingState();
        s->turnOffScheduleTopDog();
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        ZV_LOCK_RELEASE(c->lock, "JobStartPreemptCollection");
        cm::thecm->unlockQueues("test");
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        return answers;
    }
};

// Machines a, b and c run steps ending at now + 105, + 205 and + 305. The
// probe's step needs two machines and runs an hour, so at the first end
// (only a free) it is refused, its span reaching past every later end. The
// top dog needs `needs` machines and lands at the `needs`-th end on the
// first machines freed: at the probe's own end (its space before the moving
// one) or inside the span.
struct SpanCase {
    const char *name;
    int needs;
    // Machines (0 a, 1 b, 2 c) the top dog holds.
    std::vector<int> held;
    // Whether its space lies inside the probe's span.
    bool inside;
};

void PrintTo(const SpanCase &c, std::ostream *out) {
    *out << c.name;
}

class HardTopDogSpanRefusalsCaseTest : public HardTopDogSpanRefusalsTest,
                                       public ::testing::WithParamInterface<SpanCase> {};

TEST_P(HardTopDogSpanRefusalsCaseTest, AMachineTheTopDogDoesNotHoldIsRefusedAsBefore) {
    const SpanCase sc = GetParam();
    std::vector<std::string> names;
    cmStep *probed = nullptr;
    cmStep *dog_step = nullptr;
    ASSERT_NO_FATAL_FAILURE(arrange(sc.needs, names, probed, dog_step));

    int spaces_before = 0, spaces_after = 0;
    const std::vector<Answer> before = probe(probed, 0, names, spaces_before);
    ASSERT_EQ(before.size(), names.size());

    TopDog *td = search(dog_step);
    ASSERT_NE(td, nullptr);
    ASSERT_EQ(td->getStartTime(), now + 100 * sc.needs + 5);
    std::vector<std::string> on = machinesOf(dog_step);
    std::sort(on.begin(), on.end());
    std::vector<std::string> want;
    for (int i : sc.held) want.push_back(names[i]);
    std::sort(want.begin(), want.end());
    ASSERT_EQ(on, want);

    const std::vector<Answer> after = probe(probed, 0, names, spaces_after);
    ASSERT_EQ(after.size(), names.size());
    EXPECT_EQ(spaces_after, spaces_before + (sc.inside ? 1 : 0));
    // a is free at the probe's end, b and c busy: refused with their
    // starters named; the fourth serves another class.
    EXPECT_EQ(before[0].rc, 0) << before[0];
    for (int i = 1; i < 4; i++) {
        SCOPED_TRACE(names[i]);
        EXPECT_LT(before[i].rc, 0) << before[i];
        EXPECT_NE(before[i].reasons.find(names[i]), std::string::npos) << before[i];
    }
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(names[i]);
        if (std::find(sc.held.begin(), sc.held.end(), i) == sc.held.end())
            EXPECT_EQ(after[i], before[i]);
        else
            EXPECT_LT(after[i].rc, 0) << after[i];
    }
}
INSTANTIATE_TEST_SUITE_P(TopDogs, HardTopDogSpanRefusalsCaseTest,
                         ::testing::Values(SpanCase{"AtTheProbesEnd", 1, {0}, false},
                                           SpanCase{"InsideTheSpan", 2, {0, 1}, true},
                                           SpanCase{
                                               "InsideTheSpanOnEveryMachine", 3, {0, 1, 2}, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The same probes within one pass, their checks asked of the kept
// refusals first: the later probe's answers are those of the check made
// anew with keeping off, the refusals of machines left as they were
// answered from the first probe's records, and a machine the top dog holds
// or one given a second starter in between checked again.
struct KeptCase {
    const char *name;
    int needs;
    // The machine (0 a, 1 b, 2 c; -1 none) given a second starter after
    // the search: b then takes the probe's step.
    int changed;
};

void PrintTo(const KeptCase &c, std::ostream *out) {
    *out << c.name;
}

class HardTopDogKeptProbeTest : public HardTopDogSpanRefusalsTest,
                                public ::testing::WithParamInterface<KeptCase> {
protected:
    void TearDown() override {
        KeptRefusals::keepForTesting(true);
        HardTopDogSpanRefusalsTest::TearDown();
    }
};

TEST_P(HardTopDogKeptProbeTest, AKeptProbeRefusalAnswersALaterProbeAsTheCheck) {
    const KeptCase kc = GetParam();
    std::vector<std::string> names;
    cmStep *probed = nullptr;
    cmStep *dog_step = nullptr;
    ASSERT_NO_FATAL_FAILURE(arrange(kc.needs, names, probed, dog_step));

    KeptRefusals::Pass pass;
    int spaces = 0;
    std::vector<bool> first_held, later_held, fresh_held;
    const std::vector<Answer> first = probe(probed, 0, names, spaces, &first_held);
    ASSERT_EQ(first.size(), names.size());
    TopDog *td = search(dog_step);
    ASSERT_NE(td, nullptr);
    const std::vector<std::string> dog_on = machinesOf(dog_step);
    if (kc.changed >= 0) {
        cmMachine *m = find(names[kc.changed].c_str());
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        m->max_starters = 2;
        machine_check::changed(m);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    const std::vector<Answer> later = probe(probed, 0, names, spaces, &later_held);
    KeptRefusals::keepForTesting(false);
    const std::vector<Answer> fresh = probe(probed, 0, names, spaces, &fresh_held);
    ASSERT_EQ(later.size(), names.size());
    ASSERT_EQ(fresh.size(), names.size());
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(names[i]);
        EXPECT_FALSE(first_held[i]);
        EXPECT_FALSE(fresh_held[i]);
        EXPECT_EQ(later[i], fresh[i]);
        const bool dogs = std::find(dog_on.begin(), dog_on.end(), names[i]) != dog_on.end();
        // a fits at the probe's end: nothing of it is kept.
        const bool kept = i != 0 && !dogs && i != kc.changed;
        EXPECT_EQ(later_held[i], kept) << later[i];
        if (i == kc.changed) {
            EXPECT_NE(fresh[i], first[i]);
        }
    }
}
INSTANTIATE_TEST_SUITE_P(TopDogs, HardTopDogKeptProbeTest,
                         ::testing::Values(KeptCase{"DogAtTheProbesEnd", 1, -1},
                                           KeptCase{"DogInsideTheSpan", 2, -1},
                                           KeptCase{"DogOnEveryMachine", 3, -1},
                                           KeptCase{"MachineChangedBeside", 1, 1},
                                           KeptCase{"MachineChangedBesideADogInsideTheSpan", 2, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
