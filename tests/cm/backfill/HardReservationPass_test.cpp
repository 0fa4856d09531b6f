// The cycle's reservation pass: idle reservations removed or shared, each
// told to a fake job-queue daemon over its socket, the recurring one moved
// on to its next occurrence, and the deadline that stops the walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/reservation/cmReservation.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/reservation/RecurringSchedule.h"
#include "tests/cm/NumberedMachine.h"
#include "tests/cm/backfill/TopDogFixture.h"
#include "tests/peers/ReservationSchedd.h"
#include "tests/support/LogCapture.h"

// The tests take the queues lock around the pass as the cycle does.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// Drives do_dispatching_reservation, alone through pass() or inside a whole cycle, and checks the
// reservation's state and queues, the returned answer and the orders that reach the fake daemon. A
// test creates reservations, binds steps with waitingIn() and runningIn(), and puts the
// reservation in the active index, which is what the pass walks. Orders travel through the owner's
// MachineQueue, so settle() or daemon.waitFor() has to come before the daemon's list is read.
// TearDown() quiets the queues, then unlinks the reservations, and only then releases them.
const std::string REMOVED =
    "RES: REMOVE_ON_IDLE: the state of Reservation %s has been changed to CANCEL.\n";
const std::string FREED =
    "BF PR: reserved resources have been freed - reconsidering preempted steps.\n";

std::string line(const std::string &format, const char *id) {
    char text[512];
    // The format must hold exactly one %s. snprintf cuts a result that does not fit the buffer,
    // and a cut text could still match as a prefix of the log line.
    snprintf(text, sizeof text, format.c_str(), id);
    return text;
}

class HardReservationPassTest : public TopDogTest {
protected:
    void SetUp() override {
        TopDogTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so the failure is
        // checked here before machines[0] is used.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(daemon.ok());
        owner = machines[0];
        numberInProcess(process.get(), owner);
        // Parked: the removal's tear-down comes an hour after the pass.
        process->reservationremovequeue.update_delay_time(3600);
        queue = std::make_unique<MachineQueue>(owner, ZV_XactSchedd, "127.0.0.1", daemon.port());
        queue->setRetryDelay(0);
        // The machine gets a plain pointer while the fixture keeps ownership, which is why
        // TearDown() has to detach it again.
        owner->setScheddQueue(queue.get());
    }
    void TearDown() override {
        // The queue is still null when SetUp() gave up early, since gtest runs TearDown() after a
        // fatal failure in SetUp() too.
        if (queue != nullptr) {
            // Orders still under way are delivered first, then the queue is stopped, and last the
            // machine forgets it, all before the unique_ptr frees it.
            EXPECT_EQ(queue->waitIdle(30000), 0);
            queue->stop();
            owner->setScheddQueue(nullptr);
        }
        for (TimeDelayQueue *q : std::vector<TimeDelayQueue *>{
                 &process->reservationsetupqueue, &process->reservationstartqueue,
                 &process->reservationendqueue, &process->reservationremovequeue}) {
            // The four delay queues are brought to rest before the queues lock is taken and their
            // entries are removed.
            q->update_interval(0);
            q->wait_till_inactive();
        }
        cm::thecm->lockQueues("test");
        for (cmReservation *r : reservations) {
            // Tests leave a reservation on different queues, or on none after a failure, so each
            // queue is tried without checking the result.
            for (TimeDelayQueue *q : std::vector<TimeDelayQueue *>{
                     &process->reservationsetupqueue, &process->reservationstartqueue,
                     &process->reservationendqueue, &process->reservationremovequeue})
                q->dequeue(r);
            // The next occurrence is made by the pass and is not in the reservations list, so it
            // is reached through the link, before the link is cleared.
            if (auto *next = dynamic_cast<cmReservation *>(r->getFirstOccurrence()))
                process->reservationsetupqueue.dequeue(next);
            r->setFirstOccurrence(nullptr);
            process->active_reservation_path.dequeue(r);
            string key(r->getReservationID());
            process->global_reservation_path.dequeue(&key);
            // Which steps belong to which reservation is not recorded, so each step is tried on
            // both paths of each reservation.
            for (cmStep *s : steps) {
                r->reswaitpath.dequeue(s);
                r->resrunningstepspath.dequeue(s);
            }
        }
        cm::thecm->unlockQueues("test");
        // Released after they are off the shared queues and indexes, and before the base
        // tear-down, so that no path of theirs still lists a step by then.
        for (cmReservation *r : reservations) r->rel_ref("test");
        TopDogTest::TearDown();
    }

    // A reservation of m1's job-queue daemon, begun a minute ago for an hour.
    cmReservation *reservation(const char *id, int mode, reservation_state_code state) {
        auto *r = new cmReservation(string(id));
        // This reference is matched by the rel_ref in TearDown(), so the tests can still read a
        // reservation after the pass has removed it.
        r->get_ref("test");
        reservations.push_back(r);
        r->setReservationStartTime(NOW - 60);
        r->setReservationDuration(3600);
        r->setReservationStatus(state);
        // The two mode bits are independent: a mode may carry both, as one case of the table does,
        // or neither.
        r->setModeShared((mode & RESERVATION_SHARED) != 0);
        r->setModeRemoveOnIdle((mode & RESERVATION_REMOVE_ON_IDLE) != 0);
        // Names the machine whose queue leads to the fake daemon, so that orders about this
        // reservation arrive there.
        r->scheddHost(string(owner->name()));
        return r;
    }
    // In the active index and on the end queue, as its start leaves it.
    void activate(cmReservation *r) {
        cm::thecm->lockQueues("test");
        // enqueue returns 1 when the entry was added; a 0 here would mean that the test starts
        // from the wrong state.
        EXPECT_EQ(process->active_reservation_path.enqueue(r, nullptr), 1);
        EXPECT_EQ(process->reservationendqueue.enqueue(r), 1);
        cm::thecm->unlockQueues("test");
    }
    bool active(cmReservation *r) {
        ZV_LOCK_READ(process->active_reservation_path.lock, "active_reservation_path.lock");
        bool in = false;
        BT_Path::Level level;
        // Compares pointers, not identifiers, and walks to the end without leaving early, so that
        // the read lock is released at one place.
        for (cmReservation *a = process->active_reservation_path.first(level); a != nullptr;
             a = process->active_reservation_path.next(level))
            in = in || a == r;
        ZV_LOCK_RELEASE(process->active_reservation_path.lock, "active_reservation_path.lock");
        return in;
    }
    // A step the decision passes over: it keeps waiting.
    cmStep *waitingIn(cmReservation *r, const char *id) {
        cmStep *s = makeStep(id, {});
        s->insertState(STATE_PREEMPT_PENDING);
        // The step is put only on this reservation's waiting path; such an entry alone is enough
        // to keep the reservation from counting as idle.
        r->reswaitpath.enqueue(s, nullptr);
        return s;
    }
    cmStep *runningIn(cmReservation *r, const char *id) {
        cmStep *s = makeStep(id, {});
        s->insertState(STATE_RUNNING);
        // An entry on this path keeps a remove-on-idle reservation alive, but does not stop a
        // shared one from being opened to others.
        r->resrunningstepspath.enqueue(s, nullptr);
        return s;
    }
    // Returns whether the pass freed resources. A deadline of 0 means no limit, while a time
    // already past stops the walk at once.
    bool pass(time_t deadline = 0) {
        cm::thecm->lockQueues("test");
        const bool freed = hard->do_dispatching_reservation(deadline);
        cm::thecm->unlockQueues("test");
        return freed;
    }
    // Every order the pass queued has reached the daemon.
    void settle() { EXPECT_EQ(queue->waitIdle(30000), 0); }

    // Declared before the queue and therefore destroyed after it, so the daemon outlives the queue
    // that connects to it.
    ReservationSchedd daemon;
    cmMachine *owner = nullptr;
    std::unique_ptr<MachineQueue> queue;
    // Each entry holds one "test" reference, which TearDown() gives back.
    std::vector<cmReservation *> reservations;
};

TEST_F(HardReservationPassTest, AnEmptyIndexFreesNothing) {
    LogCapture log(DBG_TRANSACTION);
    EXPECT_FALSE(pass());
    EXPECT_TRUE(log->contains("do_dispatching_reservation: Entered\n"));
    EXPECT_TRUE(log->contains("do_dispatching_reservation: Exiting("));
    // Even when no order is expected the queue is drained first, so that an empty list means
    // nothing was sent, not that it has yet to arrive.
    settle();
    EXPECT_TRUE(daemon.orders().empty());
}

// One active reservation per case, one pass each.
TEST_F(HardReservationPassTest, AnIdleReservationIsRemovedOrSharedByItsModeAndState) {
    const int both = RESERVATION_SHARED | RESERVATION_REMOVE_ON_IDLE;
    const struct {
        const char *name;
        int mode;
        reservation_state_code state;
        int waiting, running;
        // Serves two checks: the value the pass returns, and whether the update count rises by
        // one.
        bool freed;
        reservation_state_code after;
        int order;  // what its owner receives, 0 for nothing
    } cases[] = {
        {"remove on idle, active, no bound step", RESERVATION_REMOVE_ON_IDLE, RESERVATION_ACTIVE, 0,
         0, true, RESERVATION_CANCEL, RemoveReservationCmd},
        {"remove on idle, already shared", RESERVATION_REMOVE_ON_IDLE, RESERVATION_ACTIVE_SHARED, 0,
         0, true, RESERVATION_CANCEL, RemoveReservationCmd},
        {"remove on idle, a step still runs", RESERVATION_REMOVE_ON_IDLE, RESERVATION_ACTIVE, 0, 1,
         false, RESERVATION_ACTIVE, 0},
        {"remove on idle, a step still waits", RESERVATION_REMOVE_ON_IDLE, RESERVATION_ACTIVE, 1, 0,
         false, RESERVATION_ACTIVE, 0},
        {"shared, still in set-up", RESERVATION_SHARED, RESERVATION_SETUP, 0, 0, false,
         RESERVATION_SETUP, 0},
        {"shared, steps run and none waits", RESERVATION_SHARED, RESERVATION_ACTIVE, 0, 2, true,
         RESERVATION_ACTIVE_SHARED, ChangeReservationCmd},
        {"shared, a step waits", RESERVATION_SHARED, RESERVATION_ACTIVE, 1, 1, false,
         RESERVATION_ACTIVE, 0},
        {"both modes and idle: removed, not shared", both, RESERVATION_ACTIVE, 0, 0, true,
         RESERVATION_CANCEL, RemoveReservationCmd},
        {"neither mode", RESERVATION_DEFAULT_MODE, RESERVATION_ACTIVE, 0, 0, false,
         RESERVATION_ACTIVE, 0},
    };
    int n = 0;
    // Reservations that stay active are walked again by the passes of later cases. Each is left in
    // a state the pass does not change, for instance already shared or with a step still waiting,
    // so a new order or a true answer comes from the current case.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Gives m1.1.r, m1.2.r and so on; the bound steps add a suffix, such as m1.6.r.s0 and
        // m1.6.r.s1 in the sixth case.
        std::string id = "m1." + std::to_string(++n) + ".r";
        cmReservation *r = reservation(id.c_str(), c.mode, c.state);
        for (int i = 0; i < c.waiting; i++) waitingIn(r, (id + ".w" + std::to_string(i)).c_str());
        for (int i = 0; i < c.running; i++) runningIn(r, (id + ".s" + std::to_string(i)).c_str());
        activate(r);
        const int updates = r->getReservationUpdateCount();
        // The daemon's list grows over all cases, so only the difference from this size belongs to
        // the current one.
        const size_t before = daemon.orders().size();
        LogCapture log(DBG_ALWAYS | DBG_RESERVATION | DBG_SCHEDULE);

        EXPECT_EQ(pass(), c.freed);
        settle();
        EXPECT_EQ(r->getReservationStatus(), c.after);
        const bool removed = c.after == RESERVATION_CANCEL;
        // Sharing leaves the reservation in the active index; only removal takes it out.
        EXPECT_EQ(active(r), !removed);
        EXPECT_EQ(r->getReservationUpdateCount(), updates + (c.freed ? 1 : 0));
        // The cases with waiting steps have exactly one each, which is why the expected text can
        // say "1 steps".
        if (c.waiting > 0) {
            EXPECT_TRUE(
                log->contains(line("RES: Calling do_dispatching for reservation %s with "
                                   "1 steps\n",
                                   r->getReservationID())))
                << log->text();
        }
        std::vector<ReservationOrder> got = daemon.orders();
        // ASSERT, because got.back() below must not be called on an empty list.
        ASSERT_EQ(got.size(), before + (c.order != 0 ? 1 : 0));
        if (c.order == 0) continue;
        EXPECT_EQ(got.back().code, c.order);
        EXPECT_EQ(got.back().id, id);
        if (c.order == ChangeReservationCmd) {
            EXPECT_EQ(got.back().state, RESERVATION_ACTIVE_SHARED);
            // The order carries the count after it was raised, so a reservation that was at 0 is
            // announced with 1.
            EXPECT_EQ(got.back().update_count, updates + 1);
            // When shared, the flag takes the new state; when removed, it keeps the old one, as
            // checked below.
            EXPECT_EQ(r->getResStateFlag(), RESERVATION_ACTIVE_SHARED);
        } else {
            EXPECT_TRUE(log->contains(line(REMOVED, r->getReservationID())));
            // The state it had, kept as its flag; off the start and end
            // queues, waiting on the removal queue.
            EXPECT_EQ(r->getResStateFlag(), c.state);
            cm::thecm->lockQueues("test");
            // dequeue returns 0 for an entry that is not there and 1 for one it took off, so these
            // calls tell which queue held the reservation.
            EXPECT_EQ(process->reservationendqueue.dequeue(r), 0);
            EXPECT_EQ(process->reservationremovequeue.dequeue(r), 1);
            cm::thecm->unlockQueues("test");
        }
    }
}

TEST_F(HardReservationPassTest, ADeadlineBeforeTheFirstReservationChangesNothing) {
    // Both reservations are idle and would be changed by a pass with no deadline, so an unchanged
    // state can only come from the deadline.
    cmReservation *idle = reservation("m1.1.r", RESERVATION_REMOVE_ON_IDLE, RESERVATION_ACTIVE);
    cmReservation *shared = reservation("m1.2.r", RESERVATION_SHARED, RESERVATION_ACTIVE);
    activate(idle);
    activate(shared);
    LogCapture log(DBG_ALWAYS);
    EXPECT_FALSE(pass(NOW - 1));
    // One line for two reservations: the walk ends at the first and does not report the second.
    EXPECT_EQ(log->count("without examining steps in the reservation steps queue.\n"), 1u)
        << log->text();
    settle();
    EXPECT_TRUE(daemon.orders().empty());
    for (cmReservation *r : {idle, shared}) {
        EXPECT_TRUE(active(r));
        EXPECT_EQ(r->getReservationStatus(), RESERVATION_ACTIVE);
        EXPECT_EQ(r->getReservationUpdateCount(), 0);
    }
}

// Over two whole cycles: the reservation outlives its running step's cycle,
// and goes in the next; the freed resources send the cycle back to its
// preempted steps. Its notification program is not run.
TEST_F(HardReservationPassTest, ARemoveOnIdleReservationGoesInTheCycleAfterItsLastStepEnded) {
    cmReservation *r = reservation("m1.1.r", RESERVATION_REMOVE_ON_IDLE, RESERVATION_ACTIVE);
    r->setNotificationProgram(string("/usr/local/bin/res_notify"));
    cmStep *last = runningIn(r, "m1.5.0");
    activate(r);
    // A preempted step gives the cycle something to reconsider; whether it went back is read from
    // the FREED message.
    cmStep *preempted = makeStep("p.1.0", {});
    preempted->insertState(STATE_PREEMPT_PENDING);
    process->systempreemptedpath.enqueue(preempted, nullptr);
    LogCapture log(DBG_ALWAYS | DBG_SCHEDULE);

    // The whole cycle is called without the queues lock, which pass() takes because it calls the
    // reservation walk directly.
    hard->do_dispatching();
    settle();
    EXPECT_TRUE(active(r));
    EXPECT_FALSE(log->contains(FREED));
    EXPECT_TRUE(daemon.orders().empty());

    cm::thecm->lockQueues("test");
    // Taking the step off the running path stands for its end; from here on the reservation has no
    // bound step.
    r->resrunningstepspath.dequeue(last);
    cm::thecm->unlockQueues("test");
    hard->do_dispatching();
    EXPECT_TRUE(daemon.waitFor(RemoveReservationCmd));
    EXPECT_FALSE(active(r));
    EXPECT_EQ(r->getReservationStatus(), RESERVATION_CANCEL);
    // The capture covers both cycles and the first left no such line, so the single one belongs to
    // the second cycle.
    EXPECT_EQ(log->count(FREED), 1u) << log->text();
    EXPECT_TRUE(log->contains(
        "RES: Reservation m1.1.r with REMOVE_ON_IDLE mode set is now idle and will be removed.\n"));
    EXPECT_TRUE(
        log->contains("the notification program /usr/local/bin/res_notify of Reservation "
                      "m1.1.r is its owner's; none runs here (state 2).\n"));
    // TearDown() does not clear this path, so the step is taken off here before the fixture lets
    // go of it.
    process->systempreemptedpath.dequeue(preempted);
}

TEST_F(HardReservationPassTest, ARecurringReservationRemovedOnIdleMovesToItsNextOccurrence) {
    // The whole reservation, indexed by its identifier, and its current
    // occurrence 0 in the active index.
    cmReservation *whole = reservation("m1.1.r", RESERVATION_REMOVE_ON_IDLE, RESERVATION_ACTIVE);
    cmReservation *occ = reservation("m1.1.r.0", RESERVATION_REMOVE_ON_IDLE, RESERVATION_ACTIVE);
    // Both objects get a schedule of their own with the same two starts: occurrence 0 began a
    // minute ago, occurrence 1 comes in two hours.
    for (cmReservation *r : {whole, occ}) {
        auto *rule = new RecurringSchedule;
        rule->addStartTime(NOW - 60);
        rule->addStartTime(NOW + 7200);
        r->setRecurringSchedule(rule);
    }
    occ->setCopyMod(1);
    occ->setOccurrenceID(0);
    // The link leads from the whole reservation to its current occurrence; the removal replaces it
    // with the next one.
    whole->setFirstOccurrence(occ);
    cm::thecm->lockQueues("test");
    string key(whole->getReservationID());
    // Only the whole reservation is indexed by identifier, while only the occurrence goes into the
    // active index. The pass has to find the one from the other.
    ASSERT_EQ(process->global_reservation_path.enqueue(whole, &key), 1);
    cm::thecm->unlockQueues("test");
    activate(occ);
    // A bound step that still waits on the whole reservation keeps the
    // occurrence; once it is gone, the occurrence goes.
    cmStep *waiting = waitingIn(whole, "m1.7.0");
    EXPECT_FALSE(pass());
    EXPECT_TRUE(active(occ));
    whole->reswaitpath.dequeue(waiting);

    EXPECT_TRUE(pass());
    EXPECT_TRUE(daemon.waitFor(RemoveReservationCmd));
    // The order names the occurrence, not the whole reservation, and its pending list holds the
    // number of the occurrence given up.
    std::vector<ReservationOrder> removes = daemon.ordersOf(RemoveReservationCmd);
    ASSERT_EQ(removes.size(), 1u);
    EXPECT_EQ(removes[0].id, "m1.1.r.0");
    EXPECT_EQ(removes[0].pending, std::vector<int>{0});
    EXPECT_FALSE(active(occ));
    EXPECT_EQ(occ->getReservationStatus(), RESERVATION_CANCEL);
    // The number is recorded on both objects, once on each, so that neither takes occurrence 0 for
    // a coming one.
    ASSERT_EQ(whole->getInterruptedOccurrences().size(), 1);
    EXPECT_EQ(whole->getInterruptedOccurrences()[0], 0);
    ASSERT_EQ(occ->getInterruptedOccurrences().size(), 1);

    // The next occurrence waits for its set-up.
    cm::thecm->lockQueues("test");
    auto *next = dynamic_cast<cmReservation *>(whole->getFirstOccurrence());
    ASSERT_NE(next, nullptr);
    // The new identifier is the whole reservation's with the occurrence number added, and the
    // start is the second one in the schedule.
    EXPECT_STREQ(next->getReservationID(), "m1.1.r.1");
    EXPECT_EQ(next->getReservationStartTime(), NOW + 7200);
    EXPECT_EQ(next->getReservationStatus(), RESERVATION_WAITING);
    // Proves that the next occurrence was queued for set-up, and takes it off again.
    EXPECT_EQ(process->reservationsetupqueue.dequeue(next), 1);
    cm::thecm->unlockQueues("test");
}

// A recurring reservation queued as its own occurrence (a copy) is both the
// active entry and the whole reservation: the walk and the removal record
// the occurrence on one list, once.
TEST_F(HardReservationPassTest, AnOccurrenceThatIsItsWholeReservationIsRecordedOnce) {
    cmReservation *whole = reservation("m1.2.r", RESERVATION_REMOVE_ON_IDLE, RESERVATION_ACTIVE);
    auto *rule = new RecurringSchedule;
    rule->addStartTime(NOW - 60);
    rule->addStartTime(NOW + 7200);
    whole->setRecurringSchedule(rule);
    // One object plays both parts here: it is marked as a copy with number 0, and no first
    // occurrence is linked before the pass.
    whole->setCopyMod(1);
    whole->setOccurrenceID(0);
    cm::thecm->lockQueues("test");
    string key(whole->getReservationID());
    ASSERT_EQ(process->global_reservation_path.enqueue(whole, &key), 1);
    cm::thecm->unlockQueues("test");
    activate(whole);

    EXPECT_TRUE(pass());
    EXPECT_TRUE(daemon.waitFor(RemoveReservationCmd));
    std::vector<ReservationOrder> removes = daemon.ordersOf(RemoveReservationCmd);
    ASSERT_EQ(removes.size(), 1u);
    // The identifier has no occurrence suffix, because the active entry is the whole reservation
    // itself; the number travels only in the pending list.
    EXPECT_EQ(removes[0].id, "m1.2.r");
    EXPECT_EQ(removes[0].pending, std::vector<int>{0});
    EXPECT_FALSE(active(whole));
    // If each part recorded the occurrence separately, the shared list would hold 0 twice and its
    // size would be 2.
    ASSERT_EQ(whole->getInterruptedOccurrences().size(), 1);
    EXPECT_EQ(whole->getInterruptedOccurrences()[0], 0);

    // The next occurrence waits for its set-up.
    cm::thecm->lockQueues("test");
    // The link was unset before the pass, so a value here was put there by the removal.
    auto *next = dynamic_cast<cmReservation *>(whole->getFirstOccurrence());
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(next->getReservationID(), "m1.2.r.1");
    EXPECT_EQ(next->getReservationStartTime(), NOW + 7200);
    EXPECT_EQ(process->reservationsetupqueue.dequeue(next), 1);
    cm::thecm->unlockQueues("test");
}

}  // namespace
