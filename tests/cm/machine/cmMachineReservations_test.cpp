// A machine's reservations: the tree and its list, overlaps of a step's
// window, and whether a reservation may take the machine.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/ReservationsHeldAnywhere.h"
#include "cm/machine/cmMachine.h"
#include "cm/reservation/cmReservation.h"
#include "cm/step/cmStep.h"
#include "lib/thread/LockTrace.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

// Builds steps and reservations by hand and puts steps straight into a machine's runningstepspath.
// What is made or found is kept in steps, reservations or held along with a reference that
// TearDown gives back. The list running tells which steps still sit on which machine, so a test
// that takes steps off a machine itself must clear it too.
class CmMachineReservationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        configure("HIGH");
    }
    void TearDown() override {
        for (auto &[m, step] : running) {
            // delete_element takes no argument: it removes the step the search has just found.
            // Steps leave the machine's list before the fixture drops its references to them.
            m->runningstepspath.locate_value(step, nullptr);
            m->runningstepspath.delete_element();
        }
        for (cmStep *s : steps) s->rel_ref("test");
        for (cmReservation *r : reservations) r->rel_ref("test");
        for (cmMachine *m : held) m->rel_ref("test");
        delete process->globalCMFairShareHashtable;
    }

    // Reads the whole configuration again, so that a test can change the priority between cases.
    // The value goes in as spelled, which lets one case try "high" beside "HIGH".
    void configure(const char *priority) {
        ASSERT_EQ(cfg.read(std::string("RESERVATION_PRIORITY = ") + priority +
                           "\nmachine m1 {\n}\nmachine m2 {\n  RESERVATION_PERMITTED = false\n}\n"),
                  0);
    }
    cmMachine *machine(const char *name) {
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(name));
        if (m != nullptr) held.push_back(m);
        return m;
    }
    // The reference taken here belongs to the fixture and lasts until TearDown, even when a test
    // has already removed the step from the machine. A res such as h.9.r.3 binds the step to an
    // occurrence of h.9.r.
    cmStep *run(cmMachine *m, const char *id, int end, int preemptable, const char *res = "",
                int bind = RESERVATION_BIND_SOFT) {
        cmStep *s = new cmStep;
        s->get_ref("test");
        s->id(id);
        s->set_expected_end_time(end);
        s->isPreemptable(preemptable);
        s->reservationId(res);
        s->setReservationBindingMethod(bind);
        m->runningstepspath.locate_value(s, nullptr);
        m->runningstepspath.insert_element(s);
        steps.push_back(s);
        running.emplace_back(m, s);
        return s;
    }
    // names are the machines the reservation lists, and bits are index numbers of machines in its
    // bitmap, which must be below 64. The reservation is not added to a machine's tree here; a
    // test does that itself.
    cmReservation *reservation(const char *id, time_t start, time_t end,
                               const std::vector<const char *> &names, std::vector<int> bits) {
        cmReservation *r = new cmReservation(string(id));
        r->get_ref("test");
        r->setActualReservationStartTime(start);
        r->setActualReservationEndTime(end);
        for (const char *n : names) r->getReservationMachines().insert(string(n));
        r->reservation_bitmap = BitArray(64, 0);
        for (int b : bits) r->reservation_bitmap.set(b);
        reservations.push_back(r);
        return r;
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::vector<cmMachine *> held;
    std::vector<cmStep *> steps;
    std::vector<cmReservation *> reservations;
    std::vector<std::pair<cmMachine *, cmStep *>> running;
};

// The window mostly starts at 100, between the ends of the two steps, 50 and 200. With the
// preemptable step left out, the latest end is 50 and the machine is free in time; with it, 200 is
// past 100 and the answer is OVERLAP_JOB. It is left out for an administrator under high priority,
// unless the changed reservation is active. A window starting at 200 does not conflict with a step
// ending at 200.
TEST_F(CmMachineReservationsTest, AvailabilityFollowsRunningStepsRequesterAndPriority) {
    struct Case {
        const char *what;
        const char *priority;
        const char *machine;
        bool steps;  // a preemptable step to 200 and a non-preemptable one to 50
        int begin, end;
        RESPrio who;
        reservation_state_code existing;  // RESERVATION_CANCEL: none given
        RESPrio expected;
    };
    const Case cases[] = {
        {"idle machine", "HIGH", "m1", false, 0, 0, ALL_CAN_RESERVE, RESERVATION_CANCEL,
         ALL_CAN_RESERVE},
        {"reservations not permitted", "HIGH", "m2", false, 0, 100, ALL_CAN_RESERVE,
         RESERVATION_CANCEL, CAN_NOT_RESERVE},
        {"administrator, HIGH", "HIGH", "m1", true, 100, 300, ADMIN_CAN_RESERVE, RESERVATION_CANCEL,
         ADMIN_CAN_RESERVE},
        {"administrator, high", "high", "m1", true, 100, 300, ADMIN_CAN_RESERVE, RESERVATION_CANCEL,
         ADMIN_CAN_RESERVE},
        {"administrator, low", "low", "m1", true, 100, 300, ADMIN_CAN_RESERVE, RESERVATION_CANCEL,
         OVERLAP_JOB},
        {"any requester, HIGH", "HIGH", "m1", true, 100, 300, ALL_CAN_RESERVE, RESERVATION_CANCEL,
         OVERLAP_JOB},
        {"every step ends in time", "low", "m1", true, 200, 300, ALL_CAN_RESERVE,
         RESERVATION_CANCEL, ALL_CAN_RESERVE},
        {"changed reservation still waiting", "HIGH", "m1", true, 100, 300, ADMIN_CAN_RESERVE,
         RESERVATION_WAITING, ADMIN_CAN_RESERVE},
        {"changed reservation active: preemptable steps count", "HIGH", "m1", true, 100, 300,
         ADMIN_CAN_RESERVE, RESERVATION_ACTIVE, OVERLAP_JOB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        configure(c.priority);
        cmMachine *m = machine(c.machine);
        ASSERT_NE(m, nullptr);
        if (c.steps) {
            run(m, "h.1.0", 200, 1);
            run(m, "h.2.0", 50, 0);
        }
        cmReservation *existing = nullptr;
        if (c.existing != RESERVATION_CANCEL) {
            existing = reservation("h.9.r", 100, 300, {}, {});
            existing->setReservationStatus(c.existing);
        }
        EXPECT_EQ(m->availableForReservation(c.begin, c.end, existing, c.who), c.expected);
        // The machine also keeps its answer in RESprio, which must agree with the value returned.
        EXPECT_EQ(m->RESprio, c.expected);
        // The next case uses the same machine, so these steps must leave it. The objects
        // themselves stay in steps until TearDown.
        for (auto &[mach, step] : running) {
            mach->runningstepspath.locate_value(step, nullptr);
            mach->runningstepspath.delete_element();
        }
        running.clear();
    }
}

// h.1.0 runs to 500, but h.9.r.3 is an occurrence of the changed reservation h.9.r, so the step is
// skipped. h.2.0 is bound to another reservation and counts; it ends at 100, just as the window
// starts, so the machine can still be reserved.
TEST_F(CmMachineReservationsTest, StepsBoundToTheChangedReservationNeverDelayIt) {
    cmMachine *m = machine("m1");
    run(m, "h.1.0", 500, 0, "h.9.r.3");
    run(m, "h.2.0", 100, 0, "h.8.r");
    cmReservation *existing = reservation("h.9.r", 100, 300, {}, {});
    LogCapture log(DBG_RESERVATION);
    EXPECT_EQ(m->availableForReservation(100, 300, existing, ALL_CAN_RESERVE), ALL_CAN_RESERVE);
    EXPECT_EQ(m->latest_end_time, 100);
    EXPECT_TRUE(log->contains(
        "RES: cmMachine::runningStepsEndtime: skip checking step h.1.0 which is bound to this "
        "reservation h.9.r.\n"));
    // Called directly, runningStepsEndtime runs under a lock taken here, unlike
    // availableForReservation above. With no reservation given, h.1.0 is not skipped and the
    // latest end is 500.
    ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
    EXPECT_EQ(m->runningStepsEndtime(ALL_STEPS, nullptr), 500);
    ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
}

// The flag tells that the changed reservation already has this machine, here by name and by bitmap
// number, although the window 0 to 10 does not meet 100 to 300. The next call sets it back to 0,
// so it cannot carry over to another reservation.
TEST_F(CmMachineReservationsTest, AlreadyReservedLastsOneSelectionOnly) {
    cmMachine *m = machine("m1");
    cmReservation *holds = reservation("h.9.r", 100, 300, {"m1"}, {m->index_number});
    cmReservation *other = reservation("h.8.r", 100, 300, {}, {});
    m->availableForReservation(0, 10, holds, ALL_CAN_RESERVE);
    EXPECT_EQ(m->already_reserved, 1);
    m->availableForReservation(0, 10, other, ALL_CAN_RESERVE);
    EXPECT_EQ(m->already_reserved, 0);
}

// A startd that is not running gives RES_STARTD_DOWN even when its state reads Idle. Under
// Draining and Busy the steps decide: h.1.0 and h.2.0 are neither preemptable nor bound, and both
// are logged. The preemptable h.3.0 and h.4.0, which is bound to h.7.r, are not.
TEST_F(CmMachineReservationsTest, SetUpAnswersByStartdStateThenNonPreemptableSteps) {
    struct Case {
        int startd_running;
        const char *state;
        bool steps;
        RESAvailability expected;
    };
    const Case cases[] = {
        {0, "Idle", false, RES_STARTD_DOWN},
        {1, "Down", false, RES_STARTD_DOWN},
        {1, "Suspend", false, RES_STARTD_SUSPEND},
        {1, "Flush", false, RES_STARTD_FLUSH},
        {1, "Drain", false, RES_STARTD_DRAIN},
        {1, "Drained", false, RES_MACH_AVAILABLE},
        {1, "Draining", true, RES_NONPREEMPTABLE_STEP},
        {1, "Busy", true, RES_NONPREEMPTABLE_STEP},
        {1, "Idle", false, RES_MACH_AVAILABLE},
    };
    cmMachine *m = machine("m1");
    // Goes into the global index so that the reservation h.4.0 is bound to can be found there by
    // its id.
    cmReservation *bound = reservation("h.7.r", 0, 10, {}, {});
    // Alone in the index: its insertion compares nothing.
    process->global_reservation_path.enqueue(bound, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        m->set_startd_running(c.startd_running);
        m->set_startd_state(c.state);
        if (c.steps) {
            run(m, "h.1.0", 10, 0);
            run(m, "h.2.0", 10, 0);
            run(m, "h.3.0", 10, 1);
            run(m, "h.4.0", 10, 0, "h.7.r");
        }
        // A new capture for each case, so that the count below starts from zero.
        LogCapture log(DBG_RESERVATION);
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        EXPECT_EQ(m->prepareForReservationUse(), c.expected);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        // Every non-preemptable unbound step is named.
        EXPECT_EQ(log->count("Machine m1 is running nonpreemptable step"), c.steps ? 2u : 0u);
        for (auto &[mach, step] : running) {
            mach->runningstepspath.locate_value(step, nullptr);
            mach->runningstepspath.delete_element();
        }
        // Without this, TearDown would try to take off steps that have already left the machine.
        running.clear();
    }
    string bound_id("h.7.r");
    // Takes the reservation out of the index before TearDown drops the fixture's reference to it.
    process->global_reservation_path.dequeue(&bound_id);
}

// The step's id h.9.r.4 is an occurrence of own. Bound firmly, the step passes over own, so 150 to
// 250 meets nothing and 150 to 550 meets later alone, bit 5. Bound softly, own counts and gives
// bits 1 and 2. The window 300 to 500 touches both reservations without overlap, since an end
// equal to a start is not one.
TEST_F(CmMachineReservationsTest, OverlapPassesOverAFirmStepsOwnReservationOnly) {
    cmMachine *m = machine("m1");
    cmReservation *own = reservation("h.9.r", 100, 300, {"m1"}, {1, 2});
    cmReservation *later = reservation("h.8.r", 500, 600, {"m1"}, {5});
    m->addReservation(own);
    m->addReservation(later);
    struct Case {
        int bind;
        time_t s, e;
        bool expected;
        std::vector<int> bits;
    };
    const Case cases[] = {
        {RESERVATION_BIND_FIRM, 150, 250, false, {}},
        {RESERVATION_BIND_SOFT, 150, 250, true, {1, 2}},
        {RESERVATION_BIND_FIRM, 150, 550, true, {5}},
        {RESERVATION_BIND_SOFT, 300, 500, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bind * 1000 + c.e);
        cmStep *step = new cmStep;
        step->get_ref("test");
        steps.push_back(step);
        step->reservationId("h.9.r.4");
        step->setReservationBindingMethod(c.bind);
        BitArray ovlp(8, 0);
        EXPECT_EQ(m->overlapsTimeRegion(c.s, c.e, ovlp, step), c.expected);
        std::vector<int> set;
        for (int b = 0; b < ovlp.size(); b++)
            if (ovlp.isSet(b)) set.push_back(b);
        EXPECT_EQ(set, c.bits);
    }
    // A later test can find the same machine again, and a reservation left in its tree would count
    // in that test's overlaps.
    string a("h.9.r"), b("h.8.r");
    m->removeReservation(&a);
    m->removeReservation(&b);
}

// Random adds, requeues and removes, present or absent: after each, the
// overlap answer and machines are those of testing every reservation the
// machine holds, and none is found once it holds none.
TEST_F(CmMachineReservationsTest, OverlapAnswersAsEveryHeldReservationTestedAlone) {
    cmMachine *m = machine("m1");
    // The seed is fixed, so each run makes the same draws and a failure can be repeated from its
    // op number.
    std::mt19937 random(51);
    // Gives 0 to n - 1; n must be above 0, as it is the divisor.
    auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::vector<cmReservation *> pool;
    for (int i = 0; i < 5; i++) {
        // A start of 0 to 399 and a length of 1 to 200 put the latest possible end at 599. Windows
        // below start as late as 699, so some lie past everything held.
        const time_t start = below(400);
        std::vector<int> bits = {below(64), below(64)};
        // The fifth reservation names m2, so m1's tree can hold one that does not list m1. The
        // expected answer takes whatever checkOverlapTime says of it for m1.
        pool.push_back(reservation(("h." + std::to_string(i) + ".r").c_str(), start,
                                   start + 1 + below(200), {i == 4 ? "m2" : "m1"}, bits));
    }
    // The model of the tree: held[k] tells whether pool[k] should be in it. Within this test the
    // name hides the fixture's list of machines.
    std::vector<bool> held(pool.size(), false);
    auto setBits = [](const BitArray &b) {
        std::vector<int> set;
        for (int i = 0; i < b.size(); i++)
            if (b.isSet(i)) set.push_back(i);
        return set;
    };
    for (int op = 0; op < 400; op++) {
        const auto k = static_cast<size_t>(below(static_cast<int>(pool.size())));
        switch (below(3)) {
            case 0:
                m->addReservation(pool[k]);
                held[k] = true;
                break;
            case 1:
                // Requeueing puts in a reservation that was absent, just as adding does, so the
                // model becomes true either way. Adding one already held leaves the tree as it
                // was, and so does removing an absent one.
                m->requeueReservation(pool[k]);
                held[k] = true;
                break;
            default: {
                string id(pool[k]->getReservationID());
                m->removeReservation(&id);
                held[k] = false;
            }
        }
        size_t count = 0;
        for (bool h : held) count += h ? 1 : 0;
        // Stops the test at the first difference, since the windows below mean nothing once tree
        // and model disagree.
        ASSERT_EQ(static_cast<size_t>(m->reservation_path.count()), count);
        ASSERT_EQ(m->holdsReservations(), count != 0);
        // No other machine holds one here: the sum over all is this one's.
        ASSERT_EQ(reservations_held_anywhere::any(), count != 0);
        for (int w = 0; w < 4; w++) {
            const time_t s = below(700);
            // e may equal s, so empty windows are tried too.
            const time_t e = s + below(150);
            SCOPED_TRACE(testing::Message() << "op " << op << " window " << s << "-" << e);
            BitArray expected_bits(64, 0);
            bool expected = false;
            for (size_t i = 0; i < pool.size(); i++) {
                // A new array for each reservation keeps its bits apart from the others' until
                // they are joined. For one not held, checkOverlapTime is not called at all.
                BitArray scratch(64, 0);
                if (held[i] && pool[i]->checkOverlapTime(s, e, m->name(), scratch, nullptr))
                    expected = true;
                if (held[i]) expected_bits |= scratch;
            }
            BitArray bits(64, 0);
            EXPECT_EQ(m->overlapsTimeRegion(s, e, bits, nullptr), expected);
            EXPECT_EQ(setBits(bits), setBits(expected_bits));
        }
    }
    // Removes the whole pool, held or not, which empties the tree for the last check and for later
    // tests.
    for (cmReservation *r : pool) {
        string id(r->getReservationID());
        m->removeReservation(&id);
    }
    BitArray bits(64, 0);
    EXPECT_FALSE(m->overlapsTimeRegion(0, 1000, bits, nullptr));
    EXPECT_TRUE(bits.none());
}

// r1 goes in first although its id, h.2.r, sorts after h.1.r, so the list shows order by id and
// not by insertion. The tree holds one reference: with the test's own that makes 2, still 2 after
// the refused second add and after the requeue, and 1 after the removal.
TEST_F(CmMachineReservationsTest, TreeRefusesDuplicatesAndRemovesOnlyWhatItHolds) {
    cmMachine *m = machine("m1");
    cmReservation *r1 = reservation("h.2.r", 0, 10, {}, {});
    cmReservation *r2 = reservation("h.1.r", 0, 10, {}, {});
    LogCapture log(DBG_RESERVATION | DBG_QUEUECOUNT);
    m->addReservation(r1);
    m->addReservation(r2);
    m->addReservation(r1);
    // A null reservation is logged and otherwise ignored.
    m->addReservation(nullptr);
    EXPECT_EQ(log->count("RES: ATTENTION: cmMachine::addReservation: reservation h.2.r was already "
                         "enqueued to reservation_path of machine m1(FAILED).\n"),
              1u);
    EXPECT_EQ(log->count("RES: cmMachine::addReservation: machine m1: cm_res==NULL\n"), 1u);
    EXPECT_EQ(r1->display_ref(), 2);

    m->requeueReservation(r1);
    EXPECT_EQ(r1->display_ref(), 2);

    string absent("h.3.r");
    m->removeReservation(&absent);
    EXPECT_TRUE(
        log->contains("RES: ATTENTION: cmMachine::removeReservation: reservation h.3.r is "
                      "not enqueued to reservation_path of machine m1.\n"));
    ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
    // Built under the read lock, but the list holds strings of its own and can be read after the
    // release. The caller must delete it, also when the tree is empty and the list has no entries.
    Vector<string> *ids = m->build_reservation_list();
    ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    ASSERT_EQ(ids->size(), 2);
    EXPECT_STREQ((*ids)[0].c_str(), "h.1.r");
    EXPECT_STREQ((*ids)[1].c_str(), "h.2.r");
    delete ids;

    string first("h.2.r"), second("h.1.r");
    m->removeReservation(&first);
    m->removeReservation(&second);
    EXPECT_EQ(r1->display_ref(), 1);
    ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
    ids = m->build_reservation_list();
    ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    EXPECT_EQ(ids->size(), 0);
    delete ids;
}

TEST_F(CmMachineReservationsTest, RunningBoundStepsMatchesWithoutOccurrence) {
    cmMachine *m = machine("m1");
    EXPECT_EQ(m->runningBoundSteps(string("h.9.r")), 0);
    run(m, "h.1.0", 10, 0, "h.9.r.2");
    EXPECT_EQ(m->runningBoundSteps(string("h.9.r")), 1);
    EXPECT_EQ(m->runningBoundSteps(string("h.9.r.5")), 1);
    EXPECT_EQ(m->runningBoundSteps(string("h.8.r")), 0);
}

}  // namespace
