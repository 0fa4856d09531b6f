// A reservation carried through its set-up, start, end and removal queues
// on the fake clock: the stages at their own times, the steps it held, the
// chain cut short by a cancellation, a recurring reservation moving on, and
// the orderings of the four queues.
#include "cm/timed/ReservationQueues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cm/daemon/JobTerminateCommand.h"
#include "cm/daemon/ReservationOrders.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/reservation/RecurringSchedule.h"
#include "lib/thread/Clock.h"
#include "tests/cm/cmAdmissionFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitFor.h"

// The tests take the queues lock around the calls as the callers do.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// Time zero of the fake clock in seconds; the tests write their stamps as offsets from it. In
// milliseconds it is past the range of a 32-bit int, hence the LL factors wherever it is
// multiplied by 1000.
constexpr time_t T = 1800000000;

// The format must hold exactly one %s, which takes the identifier. It may be just the beginning of
// a message, as with "is now due at", when the rest carries a time. Text beyond 511 characters
// would be cut.
std::string line(const char *format, const char *id) {
    char text[512];
    snprintf(text, sizeof text, format, id);
    return text;
}

// Holds a reference on each reservation it makes, so a test can still look at one after the queues
// and the index have let go of it. The stages run on the queues' own threads: a test moves the
// fake clock, waits for a log message as the sign that a stage got so far, then checks state under
// the queues lock.
class ReservationQueuesTest : public AdmissionFixture {
protected:
    void SetUp() override {
        // Before the queue threads, which log into it.
        log = std::make_unique<LogCapture>(DBG_ALWAYS | DBG_RESERVATION | DBG_SCHEDULE);
        AdmissionFixture::SetUp();
        delete process->the_scheduler;
        process->the_scheduler = new HoldandDefer;
        process->MaxCMInterval = 5;
        // The removal comes 30 seconds after the actual end: a reservation that ended at T + 120
        // is removed at T + 150.
        process->reservationremovequeue.update_delay_time(30);
        schedd = dynamic_cast<cmMachine *>(Machine::find_machine("node1"));
        ASSERT_NE(schedd, nullptr);
        queue = std::make_unique<MachineQueue>(schedd, ZV_XactSchedd, "127.0.0.1", 1);
        // Each order with the step it names, if any.
        queue->setCaptureSink([this](OutboundTransAction &tx) {
            // Stays empty for an order that is neither a terminate nor a binding order, so a
            // reservation order is recorded as its command with "".
            std::string step;
            if (auto *t = dynamic_cast<JobTerminateCommand *>(&tx)) step = t->step()->id();
            if (auto *b = dynamic_cast<JobBindOutboundTransaction *>(&tx))
                step = b->stepId().c_str();
            std::lock_guard<std::mutex> hold(mtx);
            sent.push_back({tx.getCommand(), step});
            return 1;
        });
        schedd->setScheddQueue(queue.get());
        job = dynamic_cast<cmJob *>(Job::createNew());
        job->get_ref("test");
        job->scheddHost("node1");
        job->number(1);
        job->createId();
    }
    // The order matters: the queues' threads stop first, then the reservations are unfiled and
    // released, the outbound queue is drained while its sink can still write to sent, and the
    // steps are cut loose before the job goes. The log goes last because the threads write into it
    // until process is gone.
    void TearDown() override {
        for (TimeDelayQueue *q : queues()) {
            // Done before the queues lock is taken: a stage takes that lock itself, so waiting
            // here for a stage while holding it could block for good.
            q->update_interval(0);
            q->wait_till_inactive();
        }
        lock();
        for (cmReservation *r : reservations) {
            // A test may stop at whichever stage it likes, so the reservation is tried in all four
            // queues; dequeue returns 0 where it is not filed.
            for (TimeDelayQueue *q : queues()) q->dequeue(r);
            process->active_reservation_path.dequeue(r);
            string key(r->getReservationID());
            process->global_reservation_path.dequeue(&key);
        }
        unlock();
        for (cmReservation *r : reservations) r->rel_ref("test");
        queue->waitIdle(10000);
        queue->stop();
        schedd->setScheddQueue(nullptr);
        lock();
        for (cmStep *s : steps) {
            string key(s->id());
            process->global_steppath.dequeue(&key);
            s->stepLock().p();
            cm::thecm->dequeue_step(s);
            s->stepLock().v();
            // The job's reference is given back below, so the step must not keep pointing at it.
            s->cm_job = nullptr;
        }
        unlock();
        job->rel_ref("test");
        schedd->rel_ref("test");
        AdmissionFixture::TearDown();
        // The queue threads are armed on the fake clock: they end first.
        process.reset();
        log.reset();
    }

    std::vector<TimeDelayQueue *> queues() {
        return {&process->reservationsetupqueue, &process->reservationstartqueue,
                &process->reservationendqueue, &process->reservationremovequeue};
    }
    void lock() { cm::thecm->lockQueues("test"); }
    void unlock() { cm::thecm->unlockQueues("test"); }

    // A one-time reservation of node1 whose set-up begins at start - setup.
    cmReservation *reservation(const char *id, time_t start, int setup, int duration,
                               reservation_state_code state = RESERVATION_WAITING) {
        auto *r = new cmReservation(string(id));
        // Given back in TearDown, after the reservation has been taken out of the queues and both
        // indexes.
        r->get_ref("test");
        reservations.push_back(r);
        // The stamps follow from these three values: with start T + 60, set-up 60 and duration 60,
        // set-up is due at T, the start at T + 60 and the end at T + 120. With set-up 0 the set-up
        // and the start fall together.
        r->setReservationStartTime(start);
        r->setReservationSetupTime(setup);
        r->setReservationDuration(duration);
        r->setReservationStatus(state);
        r->scheddHost(string("node1"));
        r->getReservationMachines().insert(string("node1"));
        return r;
    }
    // A step of the job in the given state, filed, indexed and bound to res.
    cmStep *boundStep(cmReservation *res, Step::state_code state) {
        cmStep *s = step("ann", "default", 0, 0);
        s->insertState(state);
        schedd->get_ref("test");
        job->addStep(s);
        s->cm_job = job;
        job->job_new();
        s->cmStepFlags(cmStep::ACTIVE_STEP, true);
        // Named before it is filed: a tied step waits in no global queue.
        s->reservationId(res->getReservationID());
        if (state == STATE_RUNNING) {
            // Running on node1: one node of one task there.
            Node *node = new Node;
            node->addTask(new Task(Task::PARALLEL, 1));
            Node::machine_cursor_t link = nullptr;
            node->addMachine(schedd, link)->count(1);
            s->addNode(node);
            schedd->get_runclass(s->class_rec);
        }
        enter(s);
        string key(s->id());
        EXPECT_EQ(process->global_steppath.enqueue(s, &key), 1);
        // The binding has two sides, the identifier in the step and this entry in the reservation.
        // A test of the end stage has to look at both.
        res->getBoundSteps().push_back({string(s->id()), -1});
        return s;
    }
    // Moves the clock to at (seconds) once a queue's thread waits for it;
    // what is due now runs without it.
    void reach(time_t at) {
        // A time already reached needs no advance, and waiting for a timer might then wait for one
        // that has already run.
        if (clock.nowMs() >= at * 1000LL) return;
        // The clock moves once a thread is armed for this time or sooner, so the advance has a
        // waiter to wake. A failure here returns from this helper alone: the clock stays where it
        // was and the test goes on to its next check.
        ASSERT_TRUE(clock.waitForTimerDueBy(at * 1000LL));
        // From T to T + 60 this advances 60000 ms. The cast to int limits a single step to about
        // 24 days.
        clock.advance(static_cast<int>(at * 1000LL - clock.nowMs()));
    }
    bool logged(const std::string &text, size_t times = 1) {
        // The count runs over the whole capture, not from the last call. A test that waits for the
        // same message a second time must pass times as 2, or the first one satisfies it at once.
        return waitFor([&] { return (*log)->count(text) >= times; });
    }
    bool inIndex(cmReservation *r) {
        string key(r->getReservationID());
        cmReservation *found = process->global_reservation_path.find_r(&key);
        // The lookup hands back a reference, which is returned here. Afterwards the pointer is
        // compared but not followed.
        if (found != nullptr) found->rel_ref(nullptr);
        return found == r;
    }
    bool active(cmReservation *r) {
        // Takes the queues lock itself, so the tests call this after their own unlock.
        lock();
        cmReservation *found = process->active_reservation_path.find_r(r);
        unlock();
        if (found != nullptr) found->rel_ref(nullptr);
        return found == r;
    }
    std::vector<std::pair<int, std::string>> orders() {
        // Orders reach the sink through the outbound queue, so it is drained before sent is read.
        // The result holds the orders since the start of the test, not those since the previous
        // call.
        EXPECT_EQ(queue->waitIdle(10000), 0);
        std::lock_guard<std::mutex> hold(mtx);
        return sent;
    }

    // The queue threads wait on this clock, so it must outlive process, which TearDown resets.
    FakeClock clock{T};
    std::unique_ptr<LogCapture> log;
    cmMachine *schedd = nullptr;
    std::unique_ptr<MachineQueue> queue;
    cmJob *job = nullptr;
    std::vector<cmReservation *> reservations;
    std::mutex mtx;
    std::vector<std::pair<int, std::string>> sent;  // guarded by mtx
};

// The stages fall at T for set-up (T + 60 less 60), T + 60 for the start, T + 120 for the end and
// T + 150 for the removal, 30 seconds after the actual end.
TEST_F(ReservationQueuesTest, AWaitingReservationIsSetUpStartedEndedAndRemovedAtItsTimes) {
    cmReservation *r = reservation("node1.1.r", T + 60, 60, 60);
    // One without resources would remove none of its bound steps.
    r->addResource(string("Licenses"), 2);
    const char *id = r->getReservationID();
    cmStep *running = boundStep(r, STATE_RUNNING);
    cmStep *idle = boundStep(r, STATE_IDLE);
    lock();
    // False does not mean that the reservation was refused: the next check finds it in the index,
    // and its set-up stage runs.
    EXPECT_FALSE(enqueue_reservation(r, false));
    unlock();
    EXPECT_TRUE(inIndex(r));

    reach(T);
    ASSERT_TRUE(
        logged(line("RES: ReservationSetupQueue::process: the state of Reservation %s "
                    "has been changed to SETUP.\n",
                    id)));
    ASSERT_TRUE(
        logged(line("RES: ReservationSetupQueue::process: Reservation %s has been "
                    "enqueued to reservationstartqueue(OK).\n",
                    id)));
    EXPECT_EQ(r->getReservationStatus(), RESERVATION_SETUP);
    EXPECT_FALSE(active(r));

    // Taken after set-up, so the start and the end account for one update each: updates + 1, then
    // updates + 2.
    const int updates = r->getReservationUpdateCount();
    // Clears what set-up may have posted, so that the post awaited below comes from after this
    // point.
    process->cm_event.reset();
    reach(T + 60);
    ASSERT_TRUE(logged("ReservationStartQueue:process requests NEGOTIATOR CYCLE\n"));
    lock();
    EXPECT_EQ(r->getReservationStatus(), RESERVATION_ACTIVE);
    EXPECT_EQ(r->getReservationUpdateCount(), updates + 1);
    EXPECT_EQ(r->getActualReservationStartTime(), T + 60);
    unlock();
    EXPECT_TRUE(active(r));
    EXPECT_TRUE(waitFor([&] { return process->cm_event.isPosted() != 0; }));
    EXPECT_TRUE(
        logged(line("RES: ReservationStartQueue::process: Reservation %s has been "
                    "enqueued to reservationendqueue(OK)\n",
                    id)));
    // Set-up and start together have sent a single order, one that names no step.
    EXPECT_EQ(orders().size(), 1u);
    EXPECT_EQ(orders()[0], std::make_pair(static_cast<int>(ChangeReservationCmd), std::string()));

    reach(T + 120);
    ASSERT_TRUE(
        logged(line("RES: ReservationEndQueue::process: Reservation %s has been enqueued "
                    "to reservationremovequeue(OK)\n",
                    id)));
    lock();
    EXPECT_EQ(r->getReservationStatus(), RESERVATION_COMPLETE);
    EXPECT_EQ(r->getReservationUpdateCount(), updates + 2);
    EXPECT_EQ(r->getActualReservationEndTime(), T + 120);
    EXPECT_EQ(r->getHistoryPendingOccurrences().size(), 0);
    EXPECT_TRUE(r->getBoundSteps().empty());
    // The running bound step is removed on the reservation's behalf, the
    // idle one is unbound and waits as an ordinary step.
    EXPECT_EQ(running->state(), STATE_REMOVE_PENDING);
    EXPECT_EQ(idle->state(), STATE_IDLE);
    EXPECT_EQ(idle->reservationId(), string(""));
    EXPECT_EQ(running->reservationId(), string(""));
    EXPECT_TRUE(admitted(idle));
    unlock();
    EXPECT_FALSE(active(r));
    EXPECT_TRUE(inIndex(r));
    // The removal, a terminate order for the running step, a binding order
    // for each step that left the reservation, and the eligibility of the
    // idle one, admitted again.
    using Orders = std::vector<std::pair<int, std::string>>;
    Orders got = orders();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], std::make_pair(static_cast<int>(ChangeReservationCmd), std::string()));
    // The first order was sent at the start stage and keeps its place. The other five are compared
    // as a set, so the test does not depend on the order in which the end stage sends them.
    std::sort(got.begin() + 1, got.end());
    Orders rest{{RemoveReservationCmd, ""},
                {JobBindCmd, running->id()},
                {JobBindCmd, idle->id()},
                {JobTerminateCmd, running->id()},
                {JobEligibleCmd, ""}};
    // Pairs sort by the numeric command first, so the expected list has to go through the same
    // sort instead of being written in order.
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(Orders(got.begin() + 1, got.end()), rest);

    EXPECT_TRUE(process->inbound_updated_queue.load() != 0 || process->cm_event.isPosted());
    // The capture covers the whole test, so this speaks for the set-up, start and end stages
    // together.
    EXPECT_FALSE((*log)->contains("called holding the queues lock")) << (*log)->text();

    reach(T + 150);
    ASSERT_TRUE(
        logged(line("RES: ReservationRemoveQueue::process: Reservation %s has been "
                    "removed from the queue(OK)\n",
                    id)));
    EXPECT_TRUE(logged(line("Reservation %s has been removed from global_reservation_path", id)));
    EXPECT_FALSE(inIndex(r));
}

// The reservation due at T + 200 is filed first, so the queue's thread may already be waiting for
// that time when the one due at T + 100 arrives. Its wait has to be brought forward, or reach(T +
// 100) finds no timer. The ends, at T + 700 and T + 800, lie beyond the test.
TEST_F(ReservationQueuesTest, ReservationsFiledOppositeToTheirStampsAreEachStartedAtTheirOwnTime) {
    cmReservation *later = reservation("node1.1.r", T + 200, 0, 600, RESERVATION_SETUP);
    cmReservation *sooner = reservation("node1.2.r", T + 100, 0, 600, RESERVATION_SETUP);
    lock();
    ASSERT_EQ(process->reservationstartqueue.enqueue(later), 1);
    ASSERT_EQ(process->reservationstartqueue.enqueue(sooner), 1);
    unlock();
    reach(T + 100);
    ASSERT_TRUE(logged("ReservationStartQueue:process requests NEGOTIATOR CYCLE\n"));
    EXPECT_TRUE(active(sooner));
    EXPECT_FALSE(active(later));
    EXPECT_EQ(later->getReservationStatus(), RESERVATION_SETUP);
    reach(T + 200);
    ASSERT_TRUE(logged("ReservationStartQueue:process requests NEGOTIATOR CYCLE\n", 2));
    EXPECT_TRUE(active(later));
    EXPECT_EQ(later->getActualReservationStartTime(), T + 200);
    EXPECT_EQ(sooner->getActualReservationStartTime(), T + 100);
}

// Cancelled or already started: the start stage changes nothing, and asks
// for a negotiation pass all the same.
TEST_F(ReservationQueuesTest, TheStartStageLeavesACancelledOrAlreadyActiveReservationAlone) {
    const struct {
        const char *name;
        reservation_state_code state;
        time_t actual_start;
        const char *said;
    } cases[] = {
        {"cancelled after set-up", RESERVATION_CANCEL, 0,
         "RES: ReservationStartQueue::process: Reservation %s is in RESERVATION_CANCEL state. "
         "The reservation will not become active.\n"},
        {"started by its container step", RESERVATION_ACTIVE, T - 5,
         "RES: ReservationStartQueue::process: Reservation %s is active since"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string id = "node1." + std::to_string(++n) + ".r";
        // Starts at the present time with no set-up, so it is due as soon as it is filed and the
        // clock need not move.
        cmReservation *r = reservation(id.c_str(), clock.now(), 0, 600, RESERVATION_SETUP);
        r->setReservationStatus(c.state);
        r->setActualReservationStartTime(c.actual_start);
        const int updates = r->getReservationUpdateCount();
        lock();
        ASSERT_EQ(process->reservationstartqueue.enqueue(r), 1);
        unlock();
        // n is both the number in the identifier and the count of passes requested so far: the
        // second case waits for the second message.
        ASSERT_TRUE(logged("ReservationStartQueue:process requests NEGOTIATOR CYCLE\n", n));
        EXPECT_TRUE(logged(line(c.said, id.c_str())));
        lock();
        EXPECT_EQ(r->getReservationStatus(), c.state);
        EXPECT_EQ(r->getReservationUpdateCount(), updates);
        EXPECT_EQ(r->getActualReservationStartTime(), c.actual_start);
        // A result of 0 shows that the stage did not hand the reservation on to the end queue.
        EXPECT_EQ(process->reservationendqueue.dequeue(r), 0);
        unlock();
        EXPECT_FALSE(active(r));
        EXPECT_TRUE(orders().empty());
    }
}

// A request that re-times a reservation after the pass found it due: under
// the queues lock the stage sees its new time and leaves it queued.
TEST_F(ReservationQueuesTest, AReservationReTimedWhileItsStageWaitedForTheLockStaysQueued) {
    cmReservation *r = reservation("node1.1.r", T + 10, 0, 600, RESERVATION_SETUP);
    // Held from before the filing until the new time is set. The thread can find the reservation
    // due and log it, but its stage cannot go on until the unlock, which makes the overlap certain
    // and not a matter of timing.
    lock();
    ASSERT_EQ(process->reservationstartqueue.enqueue(r), 1);
    ASSERT_TRUE(clock.waitForTimerDueBy((T + 10) * 1000LL));
    clock.advance(10000);
    ASSERT_TRUE(logged(line("Reservation %s has reached its start time\n", r->getReservationID())));
    // The clock stands at T + 10, so the reservation is no longer due when the stage gets the
    // lock.
    r->setReservationStartTime(T + 500);
    unlock();
    ASSERT_TRUE(logged(line("Reservation %s is now due at", r->getReservationID())));
    lock();
    EXPECT_EQ(r->getReservationStatus(), RESERVATION_SETUP);
    // A result of 1 proves that it was still queued, and takes it out again.
    EXPECT_EQ(process->reservationstartqueue.dequeue(r), 1);
    unlock();
}

// A recurring reservation's end moves it on to its next occurrence; the
// reservation goes through the removal queue untorn, and at its remove time
// only its pending list is cleared.
TEST_F(ReservationQueuesTest, ARecurringReservationMovesToItsNextOccurrenceUntorn) {
    cmReservation *r = reservation("node1.1.r", T, 0, 60, RESERVATION_ACTIVE);
    auto *rule = new RecurringSchedule;
    rule->addStartTime(T);
    rule->addStartTime(T + 300);
    r->setRecurringSchedule(rule);
    r->setOccurrenceID(0);
    cmStep *idle = boundStep(r, STATE_IDLE);
    lock();
    string key(r->getReservationID());
    // The test starts at the end stage, so it files the reservation in the index itself under its
    // identifier.
    ASSERT_EQ(process->global_reservation_path.enqueue(r, &key), 1);
    ASSERT_EQ(process->reservationendqueue.enqueue(r), 1);
    unlock();

    reach(T + 60);
    ASSERT_TRUE(
        logged("RES: void removeReservationFromQueue(Reservation*): Reservation "
               "node1.1.r has removed some occurrence.\n"));
    lock();
    // The next occurrence is an object of its own, named by the reservation's identifier and the
    // occurrence number: node1.1.r and 1 give node1.1.r.1. The test takes no reference on it, so
    // it is examined under the lock.
    cmReservation *next = dynamic_cast<cmReservation *>(r->getFirstOccurrence());
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(next->getReservationID(), "node1.1.r.1");
    EXPECT_EQ(next->getReservationStartTime(), T + 300);
    EXPECT_EQ(next->getReservationStatus(), RESERVATION_WAITING);
    EXPECT_EQ(r->getReservationStatus(), RESERVATION_WAITING);
    EXPECT_EQ(r->getHistoryPendingOccurrences().size(), 0);
    // Unlike at the end of a one-time reservation, the idle step stays bound, on both sides.
    EXPECT_EQ(idle->reservationId(), string("node1.1.r"));
    EXPECT_EQ(r->getBoundSteps().size(), 1u);
    // Shows that the occurrence was filed for set-up and also removes it: it is not in
    // reservations, so TearDown would not take it out.
    EXPECT_EQ(process->reservationsetupqueue.dequeue(next), 1);
    unlock();
    EXPECT_TRUE(inIndex(r));
    EXPECT_TRUE(
        logged("RES: processRecurringReservation: New occurrence node1.1.r.1 enqueue to "
               "cm::thecm->reservationsetupqueue Successful.\n"));
}

// Calls the comparison functions directly, with nothing filed. Each round gives both reservations
// equal stamps, then makes the stamp of a later, which must outweigh its smaller identifier.
TEST_F(ReservationQueuesTest, EachQueueOrdersByItsOwnStampThenIdentifier) {
    cmReservation *a = reservation("node1.1.r", T + 100, 50, 100);
    cmReservation *b = reservation("node1.2.r", T + 100, 50, 100);
    const struct {
        const char *name;
        int (*compare)(void *, void *);
        void (*later)(cmReservation *);
    } orderings[] = {
        {"set-up", reservation_setup_time_compare,
         [](cmReservation *r) { r->setReservationSetupTime(10); }},
        {"start", reservation_start_time_compare,
         [](cmReservation *r) { r->setReservationStartTime(r->getReservationStartTime() + 1); }},
        {"end", reservation_end_time_compare,
         [](cmReservation *r) { r->setReservationDuration(r->getReservationDuration() + 1); }},
        {"removal", reservation_remove_time_compare,
         [](cmReservation *r) { r->setActualReservationEndTime(T + 1); }},
    };
    for (const auto &o : orderings) {
        SCOPED_TRACE(o.name);
        // Undoes the previous round's change to a, which could otherwise carry over into the next
        // stamp: the end, for one, moves with the start.
        for (cmReservation *r : {a, b}) {
            r->setReservationStartTime(T + 100);
            r->setReservationSetupTime(50);
            r->setReservationDuration(100);
            r->setActualReservationEndTime(T);
        }
        EXPECT_EQ(o.compare(a, b), -1);  // equal stamps: identifiers
        EXPECT_EQ(o.compare(a, a), 0);
        o.later(a);
        // By identifier alone this would still be -1, so 1 shows that the stamp is compared first.
        EXPECT_EQ(o.compare(a, b), 1);
        EXPECT_EQ(o.compare(b, a), -1);
    }
}

}  // namespace
