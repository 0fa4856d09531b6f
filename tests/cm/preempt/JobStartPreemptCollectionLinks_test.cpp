// The collection's look-ups, links, independence, to-be-preempted list and
// dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "lib/sdo/Element.h"
#include "tests/cm/backfill/PreemptSpaceFixture.h"
#include "tests/support/LogCapture.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// Starting and preempt-pending containers are built by hand in the collection, without the search
// that normally hands them over, and then looked up, tested for independence, removed or dumped. A
// starting step lists its victims' containers, and each of those keeps the starting step's
// position in return, so both sides have to change together. The collection owns one pending
// container per victim, shared by all starting steps that count on it. Tests that work on the
// collection hold its lock from the first insertion to the last change.
class CollectionLinksTest : public PreemptSpaceTest {
protected:
    // A starting container of the step, directly on victims and indirectly
    // on others, linked both ways as the hand-over links them.
    StartingPosition starting(cmStep *s, const std::vector<cmStep *> &direct,
                              const std::vector<cmStep *> &indirect = {}) {
        JobStartPreemptCollection *coll = collection();
        // The insertion comes first because the victims store the position it returns. The caller
        // holds the collection's lock.
        StartingPosition at =
            coll->insertStartingCMStepContainer(new StartingCMStepContainer(s, TERMINATE, 900));
        for (cmStep *v : direct) {
            // A victim already known gets its existing container back, so two starting steps
            // naming the same victim share it.
            PreemptPendingCMStepContainer *p = coll->getPreemptPendingCMStepContainer(v);
            (*at)->addDirectPreemptDependence(p);
            // A victim has at most one direct preemptor, kept as an optional position, whereas
            // indirect ones are added to a list.
            p->setDirectPreemptDependence(at);
        }
        for (cmStep *v : indirect) {
            PreemptPendingCMStepContainer *p = coll->getPreemptPendingCMStepContainer(v);
            (*at)->addIndirectPreemptDependence(p);
            p->addIndirectPreemptDependence(at);
        }
        return at;
    }
};

TEST_F(CollectionLinksTest, OneContainerPerStepObjectWhateverItsIdentifier) {
    // Two step objects share one identifier, so a look-up by name would wrongly merge them; the
    // set must end up with two containers.
    cmStep *a = step("v.same", "low", STATE_RUNNING, 2000, false);
    cmStep *b = step("v.same", "low", STATE_RUNNING, 2000, false);
    JobStartPreemptCollection *coll = collection();
    coll->locksem();
    PreemptPendingCMStepContainer *pa = coll->getPreemptPendingCMStepContainer(a);
    EXPECT_EQ(coll->getPreemptPendingCMStepContainer(a), pa);
    PreemptPendingCMStepContainer *pb = coll->getPreemptPendingCMStepContainer(b);
    EXPECT_NE(pa, pb);
    EXPECT_EQ(coll->preemptPendingCMStepContainerSet.size(), 2u);
    // The look-up also takes a container in place of a step and finds that same container.
    EXPECT_EQ(coll->findPreemptPendingStep(pb), pb);
    // A container made by look-up alone starts with no direct preemptor and with suspend as its
    // method until a hand-over sets them.
    EXPECT_FALSE(pa->directPreemptorStep.has_value());
    EXPECT_EQ(pa->preempt_method, ZV_PREEMPT_SUSPEND);
    coll->unlocksem();
}

// Idle or preempted with every victim gone; any other state never, whatever
// the lists hold.
TEST_F(CollectionLinksTest, IndependenceFollowsTheStateAndEveryVictim) {
    cmStep *v = step("v.1", "low", STATE_RUNNING, 2000, false);
    cmStep *w = step("v.2", "low", STATE_RUNNING, 2000, false);
    JobStartPreemptCollection *coll = collection();
    coll->locksem();
    StartingCMStepContainer *bare = *starting(preemptor, {});
    // The comma expression sets the state first and then asks, so with no victims listed the state
    // alone decides each answer.
    for (StepState s : {STATE_IDLE, STATE_PREEMPTED})
        EXPECT_TRUE((preemptor->insertState(s), bare->isIndependent())) << step_state_name(s);
    for (StepState s : {STATE_STARTING, STATE_RUNNING, STATE_HOLD, STATE_REMOVED})
        EXPECT_FALSE((preemptor->insertState(s), bare->isIndependent())) << step_state_name(s);
    preemptor->insertState(STATE_IDLE);

    cmStep *other = step("p.2.0", "high", STATE_IDLE, 0, false);
    // One victim of each kind: v is direct and w indirect, so the two lists can be told apart
    // below.
    StartingCMStepContainer *waiting = *starting(other, {v}, {w});
    EXPECT_FALSE(waiting->isIndependent());
    // Any end of a victim's run counts as preempted, reported or not.
    for (StepState s : {STATE_PREEMPTED, STATE_COMPLETED, STATE_REMOVED, STATE_CANCELED,
                        STATE_VACATED, STATE_TERMINATED}) {
        v->insertState(s);
        // Only the direct list is looked at here, so the answer is yes although w is still
        // running. Nothing has marked v's container either; its state is enough.
        EXPECT_TRUE(waiting->isIndependentDirectly()) << step_state_name(s);
    }
    EXPECT_FALSE(waiting->isIndependent());  // the indirect victim still runs
    // The mark alone is enough as well: w's state is still RUNNING, yet the step becomes
    // independent. A victim thus counts as gone by its state or by its mark.
    coll->findPreemptPendingStep(w)->marked_preempted = true;
    EXPECT_TRUE(waiting->isIndependent());
    coll->unlocksem();
}

// A scale-across step goes by its scale-across data alone.
TEST_F(CollectionLinksTest, AScaleAcrossStepIsIndependentWhenReadyForStart) {
    cmStep *v = step("v.1", "low", STATE_RUNNING, 2000, false);
    // The flag is added to those already set, so the step keeps its other flags.
    preemptor->stepVars().insert(
        ZV_VarStepVarsFlags,
        Element::allocate_int(preemptor->stepVars().flags() | STEPVARS_FLAG_SCALE_ACROSS));
    preemptor->initializeScaleAcrossStepData();
    JobStartPreemptCollection *coll = collection();
    coll->locksem();
    // The direct victim is running throughout, so the ordinary rule would refuse the step both
    // times. The yes further down shows that the victims are not consulted.
    StartingCMStepContainer *s = *starting(preemptor, {v});
    LogCapture log(DBG_SCHEDULE);
    preemptor->getScaleAcross()->_ready_for_start = false;
    EXPECT_FALSE(s->isIndependent());
    EXPECT_TRUE(log->contains("SA: step p.1.0 is not independent.\n")) << log->text();
    preemptor->getScaleAcross()->_ready_for_start = true;
    EXPECT_TRUE(s->isIndependent());
    EXPECT_TRUE(log->contains("SA: step p.1.0 is independent.\n"));
    coll->unlocksem();
}

// Removing a starting step tells each victim first: a direct one loses its
// preemptor, an indirect one forgets it, a preempted one goes. At the
// list's end the container goes with its wait marks, its links untouched.
TEST_F(CollectionLinksTest, ARemovedStartingStepLeavesNoPositionBehind) {
    cmStep *gone = step("v.gone", "low", STATE_COMPLETED, 2000, false);
    cmStep *run = step("v.run", "low", STATE_RUNNING, 2000, false);
    cmStep *ind = step("v.ind", "low", STATE_RUNNING, 2000, false);
    cmStep *other = step("p.2.0", "high", STATE_IDLE, 0, false);
    JobStartPreemptCollection *coll = collection();
    LogCapture log(DBG_SCHEDULE | DBG_ALWAYS);
    coll->locksem();
    StartingPosition at = starting(preemptor, {gone, run}, {ind});
    // Both starting steps count on v.ind, so removing the first must drop one entry from its list
    // and leave the other.
    StartingPosition second = starting(other, {}, {ind});
    // The finished victim is also put on the to-be-preempted list, since deleting its container
    // must take it off there too or the list would keep a dangling pointer.
    coll->addToBePreemptedStep(coll->findPreemptPendingStep(gone));
    // A nonzero mark is set so that the 0 expected after the removal proves it was cleared.
    preemptor->_waitingOnIdleQueue = 1;
    // After this call the position is not used again; the step is looked up afresh instead.
    coll->removeStartingCMStep(*at, at);
    EXPECT_EQ(coll->findStartingStep(preemptor), coll->startingStepsEnd());
    EXPECT_EQ(preemptor->waitingOnIdleQueue(), 0);
    EXPECT_TRUE(preemptor->waitingOnStepsUpToDate());
    EXPECT_EQ(coll->findPreemptPendingStep(gone), nullptr);
    EXPECT_TRUE(coll->toBePreempted.empty());
    // The running victim keeps its container, because it has not ended; it has only lost its
    // direct preemptor.
    PreemptPendingCMStepContainer *r = coll->findPreemptPendingStep(run);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->directPreemptorStep.has_value());
    PreemptPendingCMStepContainer *i = coll->findPreemptPendingStep(ind);
    ASSERT_EQ(i->indirectPreemptorStepList.size(), 1u);
    EXPECT_EQ(i->indirectPreemptorStepList.front(), second);
    EXPECT_TRUE(log->contains("BF PR:   removing direct preempt dependency v.gone\n"));
    EXPECT_TRUE(log->contains("BF PR: v.ind(p)->removeIndirectDependency(p.1.0(s)) succeeded!\n"))
        << log->text();

    // Given the end, the container goes without touching the links.
    auto *loose = new StartingCMStepContainer(other, TERMINATE, 900);
    // Only one side is linked: the loose container lists the victim, but the victim does not list
    // it.
    loose->addIndirectPreemptDependence(i);
    coll->removeStartingCMStep(loose, coll->startingStepsEnd());
    // The one remaining entry is the second step's own position, which the loose container's
    // removal left alone even though both stand for the same step.
    EXPECT_EQ(i->indirectPreemptorStepList.size(), 1u);
    coll->removeStartingCMStep(*second, second);
    // Removed by its real position, the second step is forgotten by the victim, whose list is now
    // empty.
    EXPECT_TRUE(i->indirectPreemptorStepList.empty());
    coll->unlocksem();
}

TEST_F(CollectionLinksTest, TheToBePreemptedListTakesAStepOnceAndKeepsTheOthersOrder) {
    cmStep *a = step("v.a", "low", STATE_STARTING, 2000, false);
    cmStep *b = step("v.b", "low", STATE_STARTING, 2000, false);
    cmStep *c = step("v.c", "low", STATE_STARTING, 2000, false);
    JobStartPreemptCollection *coll = collection();
    LogCapture log(DBG_DETAIL | DBG_ALWAYS);
    coll->locksem();
    for (cmStep *s : {a, b, c})
        coll->addToBePreemptedStep(coll->getPreemptPendingCMStepContainer(s));
    // The look-up returns the container already listed, so this add is refused and logged, and the
    // size stays at three.
    coll->addToBePreemptedStep(coll->getPreemptPendingCMStepContainer(a));
    EXPECT_EQ(coll->toBePreempted.size(), 3u);
    EXPECT_TRUE(
        log->contains("BF PR: ERROR tried adding duplicate step v.a to to-be-preempted list\n"));
    coll->removeToBePreemptedStep(coll->findPreemptPendingStep(b));
    // The second removal finds nothing: the list goes from 3 to 2 on the first call and stays at 2
    // on this one, as the two log lines show.
    coll->removeToBePreemptedStep(coll->findPreemptPendingStep(b));
    ASSERT_EQ(coll->toBePreempted.size(), 2u);
    EXPECT_EQ(coll->toBePreempted[0]->cm_step, a);
    EXPECT_EQ(coll->toBePreempted[1]->cm_step, c);
    // The flag still reads true after the removal, so the list itself, not the flag, tells whether
    // a step is on it.
    EXPECT_TRUE(coll->findPreemptPendingStep(b)->on_to_be_preempted_vector);
    coll->unlocksem();
    EXPECT_TRUE(
        log->contains("BF PR: removeToBePreemptedStep(v.b) found on toBePreempted list; "
                      "list size - old=3, new=2\n"));
    EXPECT_TRUE(
        log->contains("BF PR: removeToBePreemptedStep(v.b) not found on toBePreempted "
                      "list; list size - old=2, new=2\n"));
}

TEST_F(CollectionLinksTest, TheDumpShowsEachStartingStepAndVictimWithTheirPreemptors) {
    cmStep *v = step("v.1", "low", STATE_RUNNING, 2000, false);
    cmStep *w = step("v.2", "low", STATE_PREEMPTED, 2000, false);
    JobStartPreemptCollection *coll = collection();
    coll->locksem();
    // One direct and one indirect victim make both forms of the preemptor line appear: v.1 names
    // p.1.0, while v.2 has no direct preemptor and prints (none).
    starting(preemptor, {v}, {w});
    LogCapture log(DBG_SCHEDULE);
    coll->print();
    coll->unlocksem();
    for (const char *line :
         {"BF PR: StartingSet: \n", "BF PR: starting step p.1.0 in IDLE\n",
          "BF PR:   direct dep list:\n", "BF PR:     v.1 in state RUNNING\n",
          "BF PR:        Direct preemptor step:   p.1.0\n", "BF PR:   indirect dep list:\n",
          "BF PR:        Direct preemptor step:   (none)\n",
          "BF PR:         - indirect preemptor step = p.1.0\n", "BF PR: PreemptPendingSet: \n"})
        EXPECT_TRUE(log->contains(line)) << line << log->text();
}

TEST_F(CollectionLinksTest, ANullStepIsOnlyLoggedWhenLocked) {
    // The probe is a local container outside the collection; its step pointer is cleared by hand
    // to reach the null branch of both lock calls.
    StartingCMStepContainer probe(preemptor, TERMINATE, 0);
    probe.cm_step = nullptr;
    LogCapture log(DBG_LOCKING);
    probe.lock_step(nullptr);
    probe.unlock_step(nullptr);
    EXPECT_TRUE(log->contains("Attempt to lock null Step exclusive at line")) << log->text();
    EXPECT_TRUE(log->contains("Attempt to release lock on null Step at line"));
    // The step is put back before the probe goes out of scope, so its destructor meets the step it
    // was built with.
    probe.cm_step = preemptor;
}

}  // namespace
