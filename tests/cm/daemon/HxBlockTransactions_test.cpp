// The Halvex block transactions against the simulated control system: a
// free destroys only a block the manager holds, and only while Halvex is on;
// a boot result marks the block, and the waiting step's pending update
// retries its start or, at the third failed boot, gives its block up.
#include "cm/daemon/HxBlockTransactions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/halvex/cmHxBlock.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/AllCommands.h"
#include "tests/cm/backfill/CollectionReset.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/cm/halvex/cmHxBlockFixture.h"
#include "tests/peers/InboundPair.h"
#include "tests/support/LogCapture.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

const char *const MACHINE =
    "machine 2 2 1 1\n"
    "block L1 status INITIALIZED owner root booter root midplanes M0000,M1000\n"
    "block F1 owner carol midplanes M0100\n";
const char *const TAPPED = "cm::tapNegotiatorThread requests NEGOTIATOR CYCLE\n";

class HxBlockTransactionsTest : public HxBlockTest {
protected:
    // The order counts: hxcm can be looked up only after the configuration that names it has been
    // read. Each ASSERT here ends SetUp at once, and googletest still runs TearDown then, so
    // TearDown has to cope with members that were never filled in.
    void SetUp() override {
        Thread::setup();
        HxBlockTest::SetUp();
        ASSERT_EQ(cfg.read("CENTRAL_MANAGER_LIST = hxcm\nHX_ENABLED = true\n"
                           "machine hxcm {\n  SCHEDD_RUNS_HERE = false\n}\n"),
                  0);
        sender = dynamic_cast<cmMachine *>(Machine::find_machine("hxcm"));
        ASSERT_NE(sender, nullptr);
        ZvConfig::this_cluster->set_hx_active(1);
        load(MACHINE);
        auto *hard = new Hard;
        // The starting lists matter only to the backfill kinds, so the default here is HARD_ALGO;
        // a test that wants another kind overwrites internal_scheduler before it sends its event.
        hard->internal_scheduler = HARD_ALGO;
        process.the_scheduler = hard;
        // The pending updates wait for the pass each test runs itself.
        process.MaxCMInterval = 60;
    }
    // Undoes a test in the reverse sense of its references: first the updates still pending, then
    // the steps, then the sender, and the base fixture last. It must work after a test that
    // stopped halfway as well as after one that ran its pass.
    void TearDown() override {
        forgetCollection();
        SimpleVector<cmStep *> pending;
        SimpleVector<AllCommands> codes;
        // Moves what is still queued into the two lists; each step handed out carries a reference,
        // which the loop below drops.
        process.pendingStatusUpdates(pending, codes);
        for (int i = 0; i < pending.size(); i++) pending[i]->rel_ref("test");
        for (cmStep *s : steps) {
            string key(s->id());
            // The step leaves the index before its last fixture reference goes, so the index is
            // not left pointing at it.
            process.global_steppath.dequeue(&key);
            s->hxBlock(nullptr);
            s->rel_ref("test");
        }
        // Null when SetUp stopped before the lookup, or when the lookup itself failed.
        if (sender != nullptr) sender->rel_ref("test");
        if (ZvConfig::this_cluster != nullptr) ZvConfig::this_cluster->set_hx_active(0);
        delete process.globalCMFairShareHashtable;
        // Cleared after the delete so that the next test does not meet a dangling table.
        process.globalCMFairShareHashtable = nullptr;
        HxBlockTest::TearDown();
    }

    // Serves one free request from the sender. The step id goes first and the block name second,
    // the order in which the transaction reads them; the body reports failure as soon as one of
    // the two cannot be written.
    PairReply freeBlock(const char *step_id, const char *block) {
        return serveOverPair<HxBlockFreeInboundTransaction>(
            sender, ZV_XactIgnore, HxBlockFreeCmd, [&](ZvStream &s) {
                string id(step_id), name(block);
                return s.route(id) > 0 && s.route(name) > 0;
            });
    }
    // Serves one boot event: the block name, then the event as an integer. As in freeBlock(), the
    // reply tells whether an answer came at all and, if so, its acknowledgement value.
    PairReply event(const char *block, int ev) {
        return serveOverPair<HxBlockEventListenerInboundTransaction>(
            sender, ZV_XactIgnore, HxEventListenerCmd, [&](ZvStream &s) {
                string name(block);
                return s.route(name) > 0 && s.route(ev) > 0;
            });
    }
    // A step of the index that targets the block, in the given mode.
    cmStep *stepFor(const char *id, const char *target, Step::parallel_mode mode) {
        cmStep *s = new cmStep;
        // This is the reference that TearDown drops; it keeps the step valid for a test's checks
        // after the scheduler has let go of it.
        s->get_ref("test");
        s->id(id);
        s->mode(mode);
        s->state(STATE_IDLE);
        s->targetBlock(target);
        string key(id);
        // An EXPECT and not an ASSERT, because googletest's fatal checks can be used only in
        // functions that return void.
        EXPECT_EQ(process.global_steppath.enqueue(s, &key), 1);
        steps.push_back(s);
        return s;
    }
    // A Halvex step waiting in the starting lists for its target's boot.
    cmStep *waiting(const char *id, const char *target, int attempts) {
        cmStep *s = stepFor(id, target, Step::HALVEX);
        // The count before the event under test. A failed boot adds one, so a step made with 1
        // stands at 2 after the first failure and reaches the limit of 3 with the second.
        s->_boot_attempts = attempts;
        s->_block_initializing = true;
        JobStartPreemptCollection *c = JobStartPreemptCollection::theInstance();
        // The collection is changed and searched only between locksem() and unlocksem(), here and
        // in starting().
        c->locksem();
        c->insertStartingCMStepContainer(new StartingCMStepContainer(s, TERMINATE, 0));
        c->unlocksem();
        return s;
    }
    bool starting(cmStep *s) {
        JobStartPreemptCollection *c = JobStartPreemptCollection::theInstance();
        c->locksem();
        // The comparison with the end is made while the lock is held, since the iterator means
        // nothing once others may change the list.
        const bool found = c->findStartingStep(s) != c->startingStepsEnd();
        c->unlocksem();
        return found;
    }
    bool terminating(const char *name) {
        // The manager's list is read under its read lock, and the answer is copied out so that the
        // lock is released before the caller's check can fail.
        ZV_LOCK_READ(manager->lock, "hx_block_manager.lock");
        const bool listed = manager->isOnTerminatingAndAvailableBlocks(name);
        ZV_LOCK_RELEASE(manager->lock, "hx_block_manager.lock");
        return listed;
    }

    cmTestConfig cfg;
    // The machine each request appears to come from. The fixture holds the reference from
    // find_machine() and drops it in TearDown.
    cmMachine *sender = nullptr;
    // The steps made by stepFor(), each with one "test" reference and an entry in global_steppath
    // to be taken back.
    std::vector<cmStep *> steps;
};

// The three cases share one manager and run in order: L1 must survive the first, with Halvex off,
// to be there for the third. The acknowledgement is 1 in all of them, so only the control system's
// record and the manager's list show whether a block was destroyed.
TEST_F(HxBlockTransactionsTest, AFreeDestroysOnlyAHeldBlockAndOnlyWhileHalvexIsOn) {
    ASSERT_NE(held("L1"), nullptr);
    struct Case {
        bool active;
        const char *block;
        std::vector<std::string> released;  // by the control system, so far
    } cases[] = {
        {false, "L1", {}},
        {true, "Z9", {}},
        {true, "L1", {"L1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.block) + (c.active ? " on" : " off"));
        ZvConfig::this_cluster->set_hx_active(c.active ? 1 : 0);
        // Taken before the request, so that for Z9 an unchanged count shows that the control
        // system was not even asked about a block the manager does not hold.
        const int lookups = hx->calls(HxSimOp::Block);
        LogCapture log(DBG_ALWAYS);
        PairReply r = freeBlock("hx.7.0", c.block);
        ASSERT_TRUE(r.replied);
        EXPECT_EQ(r.ack, 1);
        EXPECT_TRUE(log->contains(std::string("HxBlockFreeInboundTransaction: Got request to free "
                                              "block ") +
                                  c.block + " being used by step hx.7.0\n"))
            << log->text();
        EXPECT_EQ(hx->releasedBlocks(), c.released);
        // The released list grows over the cases, but only the last one fills it, and with its own
        // block; so a non-empty list stands for "this block is terminating".
        EXPECT_EQ(terminating(c.block), !c.released.empty());
        if (std::string(c.block) == "Z9") {
            EXPECT_EQ(manager->findBlock("Z9"), nullptr);
            EXPECT_EQ(hx->calls(HxSimOp::Block), lookups);
        }
    }
}

// Each body stops after its first field and reports success, so the record ends early and the
// transaction fails on its second read. The message names the missing field, which also pins the
// order of the fields.
TEST_F(HxBlockTransactionsTest, ARequestThatBreaksOffIsNotAnswered) {
    LogCapture log(DBG_ALWAYS);
    PairReply r = serveOverPair<HxBlockEventListenerInboundTransaction>(
        sender, ZV_XactIgnore, HxEventListenerCmd, [](ZvStream &s) {
            string name("F1");
            return s.route(name) > 0;
        });
    EXPECT_FALSE(r.replied);
    EXPECT_TRUE(log->contains("HxBlockEventListenerInboundTransaction: Cannot read block event."))
        << log->text();
    r = serveOverPair<HxBlockFreeInboundTransaction>(sender, ZV_XactIgnore, HxBlockFreeCmd,
                                                     [](ZvStream &s) {
                                                         string id("hx.7.0");
                                                         return s.route(id) > 0;
                                                     });
    EXPECT_FALSE(r.replied);
    EXPECT_TRUE(log->contains("HxBlockFreeInboundTransaction: Cannot read block name."))
        << log->text();
}

// No Halvex step waits for these blocks (the serial step's target does not
// count): each event changes at most its block, records nothing and asks
// for a negotiation pass.
TEST_F(HxBlockTransactionsTest, AnEventWithoutAWaitingStepMarksOnlyItsBlock) {
    cmHxBlock *l1 = held("L1");
    cmHxBlock *f1 = held("F1");
    ASSERT_NE(l1, nullptr);
    ASSERT_NE(f1, nullptr);
    // Targets F1 like a waiting step would, so a search that ignored the mode would record an
    // update for it and break the count of 0 below.
    stepFor("serial.1.0", "F1", Step::SERIAL);
    // The rows build on each other: F1 is freed and loses its booter, then the allocation gives it
    // "root" again. L1 starts with booter root from MACHINE and keeps it through the failed boot.
    struct Case {
        const char *block;
        int event;
        hxv_block_status status;  // the block's afterwards, when it is held
        const char *booter;
    } cases[] = {
        {"F1", HXV_EVENT_BLOCK_DEALLOCATED, HXV_BLOCK_FREE, ""},
        {"F1", HXV_EVENT_BLOCK_ALLOCATED, HXV_BLOCK_INITIALIZED, "root"},
        {"L1", HXV_EVENT_BLOCK_ALLOCATE_FAILED, HXV_BLOCK_INITIALIZE_FAILED, "root"},
        {"Z9", HXV_EVENT_BLOCK_ALLOCATED, HXV_BLOCK_FREE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.block) + " " + std::to_string(c.event));
        LogCapture log(DBG_ALWAYS | DBG_SCHEDULE);
        PairReply r = event(c.block, c.event);
        ASSERT_TRUE(r.replied);
        EXPECT_EQ(r.ack, 1);
        EXPECT_EQ(process.pendingStatusUpdates(), 0);
        EXPECT_TRUE(log->contains(TAPPED)) << log->text();
        cmHxBlock *b = manager->findBlock(c.block);
        // Z9 is not held, and the event must not create it; the status and booter in its row are
        // not looked at.
        if (std::string(c.block) == "Z9") {
            EXPECT_EQ(b, nullptr);
            continue;
        }
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->state(), c.status);
        EXPECT_EQ(b->booter(), c.booter);
    }
}

TEST_F(HxBlockTransactionsTest, WithoutABlockManagerABootResultChangesNothing) {
    cmStep *step = waiting("hx.3.0", "F1", 1);
    // The pointer is put back right after the event and before the first ASSERT, so a failing
    // check cannot leave the later checks and TearDown without a manager.
    process.hx_block_manager = nullptr;
    LogCapture log(DBG_ALWAYS | DBG_SCHEDULE);
    PairReply r = event("F1", HXV_EVENT_BLOCK_ALLOCATE_FAILED);
    process.hx_block_manager = manager;
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.ack, 1);
    EXPECT_TRUE(
        log->contains("there is no Halvex block manager; event 2 for block F1 is only "
                      "acknowledged.\n"))
        << log->text();
    EXPECT_TRUE(log->contains(TAPPED)) << log->text();
    // With a manager this failure would have raised the count to 2 and ended the wait, as the next
    // test shows.
    EXPECT_EQ(step->bootAttempts(), 1);
    EXPECT_TRUE(step->blockInitializing());
    EXPECT_EQ(process.pendingStatusUpdates(), 0);
}

// A failed boot below the third leaves the step waiting for another; the
// third gives the block back to the control system and the step back to
// the scheduler.
TEST_F(HxBlockTransactionsTest, TheThirdFailedBootDestroysTheBlockAndUnassignsTheStep) {
    cmHxBlock *f1 = held("F1");
    ASSERT_NE(f1, nullptr);
    // Starts at 1, so the first event below gives 2 and the second gives 3.
    cmStep *step = waiting("hx.1.0", "F1", 1);
    step->hxBlock(f1);
    LogCapture log(DBG_ALWAYS | DBG_SCHEDULE | DBG_DETAIL);

    ASSERT_EQ(event("F1", HXV_EVENT_BLOCK_ALLOCATE_FAILED).ack, 1);
    EXPECT_EQ(step->bootAttempts(), 2);
    EXPECT_FALSE(step->blockInitializing());
    EXPECT_EQ(f1->state(), HXV_BLOCK_INITIALIZE_FAILED);
    EXPECT_TRUE(log->contains("Sending HxBlockInitFailedCmd for step hx.1.0\n")) << log->text();
    // The transaction itself only marks block and step and queues the update. Nothing is decided
    // about the starting lists until processPendingWork() runs.
    EXPECT_EQ(process.pendingStatusUpdates(), 1);
    process.processPendingWork();
    EXPECT_EQ(process.pendingStatusUpdates(), 0);
    EXPECT_TRUE(starting(step));
    EXPECT_TRUE(hx->releasedBlocks().empty());
    // At 2 attempts the step keeps both its place in the starting lists and its block.
    EXPECT_EQ(step->hxBlock(), f1);

    ASSERT_EQ(event("F1", HXV_EVENT_BLOCK_ALLOCATE_FAILED).ack, 1);
    EXPECT_EQ(step->bootAttempts(), 3);
    process.processPendingWork();
    EXPECT_EQ(hx->releasedBlocks(), std::vector<std::string>{"F1"});
    // The count starts over at 1 for whatever block the step gets next; it does not stay at 3.
    EXPECT_EQ(step->bootAttempts(), 1);
    EXPECT_FALSE(starting(step));
    EXPECT_EQ(step->hxBlock(), nullptr);
    EXPECT_TRUE(log->contains("BF PR: blockEventListenerHandler(hx.1.0)\n")) << log->text();
}

// Only the backfill scheduler keeps starting lists: under another kind the
// update leaves the step and its block as the transaction left them.
TEST_F(HxBlockTransactionsTest, UnderTheHoldAndDeferSchedulerTheUpdateChangesNothingMore) {
    cmHxBlock *f1 = held("F1");
    ASSERT_NE(f1, nullptr);
    process.the_scheduler->internal_scheduler = HOLD_AND_DEFER_ALGO;
    // Starts at 2, so this single failure is already the third, the one that under HARD_ALGO
    // releases the block and resets the count.
    cmStep *step = waiting("hx.4.0", "F1", 2);
    step->hxBlock(f1);
    ASSERT_EQ(event("F1", HXV_EVENT_BLOCK_ALLOCATE_FAILED).ack, 1);
    process.processPendingWork();
    EXPECT_EQ(process.pendingStatusUpdates(), 0);
    EXPECT_EQ(step->bootAttempts(), 3);
    EXPECT_TRUE(starting(step));
    EXPECT_EQ(step->hxBlock(), f1);
    EXPECT_TRUE(hx->releasedBlocks().empty());
}

// The block booted on the retry: the failed boot's update finds the step
// independent and starts it, so the boot's own update finds it gone.
TEST_F(HxBlockTransactionsTest, BelowThreeFailedBootsAnIndependentStepIsStartedAgain) {
    ASSERT_NE(held("L1"), nullptr);
    // Unlike the step of the third-boot test, this one has no block assigned through hxBlock(),
    // only a target.
    cmStep *step = waiting("hx.2.0", "L1", 1);
    LogCapture log(DBG_ALWAYS | DBG_SCHEDULE | DBG_DETAIL);
    ASSERT_EQ(event("L1", HXV_EVENT_BLOCK_ALLOCATE_FAILED).ack, 1);
    ASSERT_EQ(event("L1", HXV_EVENT_BLOCK_ALLOCATED).ack, 1);
    EXPECT_TRUE(log->contains("Sending BlockInitializedCmd for step hx.2.0\n")) << log->text();
    // Both events arrive before any pass, so one processPendingWork() handles the two updates in
    // turn: the first takes the step off the starting lists, the second logs that it is not there.
    EXPECT_EQ(process.pendingStatusUpdates(), 2);
    process.processPendingWork();
    EXPECT_TRUE(log->contains("BF PR: dispatching start order for hx.2.0\n")) << log->text();
    EXPECT_TRUE(log->contains("BF PR:   step hx.2.0 state IDLE not found in starting lists\n"))
        << log->text();
    EXPECT_FALSE(starting(step));
    // Only the failure counted: 1 became 2, and the successful boot left it there.
    EXPECT_EQ(step->bootAttempts(), 2);
    EXPECT_TRUE(hx->releasedBlocks().empty());
}

}  // namespace
