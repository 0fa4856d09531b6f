/*
 * Puts steps through admission to the queues and checks where they end up, with which keys,
 * counts, flags and messages. The AdmissionTest cases take one rule at a time: limits, states,
 * dependencies, the exchange of keys between one user's steps, rescans after a freed slot, and
 * reports. AdmissionRunTest plans random hand-ins, files the same plan once step by step and once
 * inside an AdmissionRun, and compares snapshots of the steps, trees and orders sent. The tests
 * share the fixture's process, its list of steps and its schedd_queue, so loops that need
 * untouched records call TearDown, clear the list and call SetUp again for each row. Queue calls
 * made directly on the cm are wrapped in lockQueues and unlockQueues.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/daemon/StepTransactions.h"
#include "cm/queue/AdmissionRun.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/RASModule.h"
#include "lib/fwork/TransAction.h"
#include "lib/job/StepVars.h"
#include "lib/sdo/Element.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "tests/cm/cmAdmissionFixture.h"
#include "tests/peers/BodyPeer.h"
#include "tests/support/LogCapture.h"

namespace {

using AdmissionTest = AdmissionFixture;

// A maximum of -1 sets no limit. The flags are compared as a whole, so a row also fails when a
// record that is not at its limit holds the step back.
struct LimitCase {
    const char *what;
    int user_max, group_max, class_max;
    int flags;                        // of the third step
    std::vector<const char *> lines;  // in the reason text, in order
};

// Two idle steps fill the limits; the third is held back by each record at
// its limit, user first.
TEST_F(AdmissionTest, TheStepBeyondALimitIsHeldBackByEachRecordAtItsLimit) {
    const LimitCase cases[] = {
        {"user",
         2,
         -1,
         -1,
         Step::FLAG_USER_MAXQUEUED,
         {"User = ann has reached the maximum number of job steps allowed in the queue.\n"}},
        {"group",
         -1,
         2,
         -1,
         Step::FLAG_GROUP_MAXQUEUED,
         {"Group = staff has reached the maximum number of job steps allowed in the queue.\n"}},
        {"user and user in class",
         2,
         -1,
         2,
         Step::FLAG_USER_MAXQUEUED | Step::FLAG_CLASS_USER_MAXQUEUED,
         {"User = ann has reached the maximum number of job steps allowed in the queue.\n",
          "User = ann has reached the maximum number of job steps allowed in the queue for "
          "class batch.\n"}},
    };
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The first pass ends the SetUp that GoogleTest ran, and the last SetUp is matched by
        // GoogleTest's own TearDown, so the calls stay paired. Without the restart, the counts and
        // maxima of one row would carry over into the next.
        TearDown();
        steps.clear();
        SetUp();
        cmStep *a = step("ann", "batch", 0, 0, 1);
        // The maxima can be set through the first step because the later ones have the same user,
        // group and class and so share its three records.
        a->user_rec->max_steps_queued = c.user_max;
        a->group_rec->max_steps_queued = c.group_max;
        a->uclass_rec->max_steps_queued = c.class_max;
        cmStep *b = step("ann", "batch", 0, 0, 2);
        cmStep *third = step("ann", "batch", 0, 0, 3);
        admit(a);
        admit(b);
        // Opened after the first two admissions, so the text searched below comes from the third
        // step's admission.
        LogCapture log(DBG_QUEUECOUNT);
        admit(third);

        EXPECT_TRUE(admitted(a));
        EXPECT_TRUE(admitted(b));
        EXPECT_TRUE(notQueued(third));
        EXPECT_EQ(third->cmStepFlags() & cmStep::QUEUED_STEP, 0u);
        EXPECT_EQ(heldBackFlags(third), c.flags);
        // Two, not three: a step held back by a limit is not counted in the records, including
        // those that had room for it.
        EXPECT_EQ(a->user_rec->steps_queued, 2);
        EXPECT_EQ(a->group_rec->steps_queued, 2);
        EXPECT_EQ(a->uclass_rec->steps_queued, 2);
        EXPECT_EQ((a->user_rec->flags & UserRec::USER_MAX_QUEUED) != 0, c.user_max == 2);
        EXPECT_EQ((a->group_rec->flags & GroupRec::GROUP_MAX_QUEUED) != 0, c.group_max == 2);
        EXPECT_EQ(a->uclass_rec->_max_queued, c.class_max == 2);
        std::string text = log->text();
        size_t at = 0;
        for (const char *line : c.lines) {
            std::string expected = std::string("Step ") + third->id() + " not queued; " + line;
            size_t found = text.find(expected, at);
            EXPECT_NE(found, std::string::npos) << expected << "\nin:\n" << text;
            // Moving past the last match makes the loop check the order of the lines as well as
            // their presence. After a miss the position stays, so one missing line does not hide
            // the result for the next.
            at = found == std::string::npos ? at : found + 1;
        }
    }
}

TEST_F(AdmissionTest, StatesThatDoNotQueueAreFiledNotQueuedUncounted) {
    // The last row needs schedd_down because its state is idle, which would otherwise be admitted;
    // the flag alone has to keep the step out.
    struct Case {
        Step::state_code state;
        bool schedd_down;
    };
    const Case cases[] = {
        {STATE_HOLD, false},      {STATE_DEFERRED, false}, {STATE_NOTRUN, false},
        {STATE_COMPLETED, false}, {STATE_IDLE, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Step::stateName(c.state));
        cmStep *s = step("ann", "batch", 0, 0);
        s->insertState(c.state);
        if (c.schedd_down) s->flags(s->flags() | Step::FLAG_SCHEDD_DOWN);
        admit(s);
        EXPECT_TRUE(notQueued(s));
        EXPECT_EQ(s->cmStepFlags() & cmStep::QUEUED_STEP, 0u);
        // All rows add their step to the same user with no restart between them, so a single step
        // counted by mistake would show here and in the rows after it.
        EXPECT_EQ(s->user_rec->steps_queued, 0);
    }
    // A step that is not idle is not tested against the limits.
    cmStep *running = step("ann", "batch", 0, 0);
    running->insertState(STATE_RUNNING);
    // A maximum of 0 refuses any idle step, so the admission below shows that the limit was not
    // consulted for the running one. It is still counted, and as the user's first.
    running->user_rec->max_steps_queued = 0;
    admit(running);
    EXPECT_TRUE(admitted(running));
    EXPECT_EQ(running->user_rec->steps_queued, 1);
}

TEST_F(AdmissionTest, DependencyTrueFalseOrPending) {
    // The two outcomes that keep a step out differ in what remains: a false dependency settles the
    // matter, leaving NOTRUN and no counts, while an undetermined one leaves the step idle, still
    // dependent and counted.
    struct Case {
        const char *dependency;
        bool admitted;
        int state;
        bool still_dependent;
        int dependent_counted;
        const char *line;
    };
    const Case cases[] = {
        {"", true, STATE_IDLE, false, 0, nullptr},
        {"1 == 1", true, STATE_IDLE, false, 0, "to be queued; dependency TRUE\n"},
        {"1 == 0", false, STATE_NOTRUN, false, 0, "not run; dependency FALSE\n"},
        {"no_such_step == 0", false, STATE_IDLE, true, 1,
         "not queued; dependency cannot yet be determined.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dependency);
        TearDown();
        steps.clear();
        SetUp();
        cmStep *s = step("ann", "batch", 0, 0);
        s->dependency(c.dependency);
        // Set in every row, the one with an empty dependency included, so the first row also shows
        // the mark being dropped when there is nothing to wait for.
        s->flags(s->flags() | Step::FLAG_DEPENDENT_STEP);
        std::mutex told_mtx;
        std::vector<std::string> told;
        // The handler reads the step's id and then the text, in the order they were sent, and
        // keeps the id. It shares told with the test body, so both sides take told_mtx.
        BodyPeer schedd(1, [&](ZvStream &in) {
            string id, text;
            if (!in.route(id) || !in.route(text)) return false;
            std::lock_guard<std::mutex> hold(told_mtx);
            told.emplace_back(id.c_str());
            return true;
        });
        ASSERT_TRUE(schedd.ok());
        MachineQueue queue(s->cm_machine, ZV_XactSchedd, "127.0.0.1", schedd.port());
        queue.setRetryDelay(0);
        s->cm_machine->setScheddQueue(&queue);
        LogCapture log(DBG_QUEUECOUNT | DBG_DETAIL);
        admit(s);
        // Wait for the queue to run empty before looking at told; otherwise a message still on its
        // way would be missed, or an unwanted one would go unnoticed.
        queue.waitIdle();
        // The queue made above lives on this row's stack, so the machine gets the fixture's queue
        // back before the row ends and leaves it with a dangling pointer.
        s->cm_machine->setScheddQueue(schedd_queue.get());
        EXPECT_EQ(admitted(s), c.admitted);
        if (!c.admitted) {
            EXPECT_TRUE(notQueued(s));
        }
        EXPECT_EQ(s->state(), c.state);
        EXPECT_EQ(s->dependentStep() != 0, c.still_dependent);
        EXPECT_EQ(s->user_rec->dependent_steps_queued, c.dependent_counted);
        EXPECT_EQ(s->uclass_rec->dependent_steps_queued, c.dependent_counted);
        // A step that waits on its dependency is in steps_queued as well as in
        // dependent_steps_queued, although it is filed as not queued. That is why the limit test
        // can take the one from the other.
        EXPECT_EQ(s->user_rec->steps_queued, c.admitted || c.dependent_counted ? 1 : 0);
        if (c.line != nullptr) {
            EXPECT_TRUE(log->contains(std::string("Step ") + s->id() + " " + c.line))
                << log->text();
        }
        string messages;
        s->getMessages(messages);
        bool not_run = c.state == STATE_NOTRUN;
        // The time stands on the line of the mark; the reason follows on
        // the next.
        const std::string text(messages.c_str());
        const std::string mark =
            std::string(": 7347-869 Step ") + s->id() + " was marked \"not runnable\" at ";
        const size_t at = text.find(mark);
        EXPECT_EQ(at != std::string::npos, not_run) << text;
        if (at != std::string::npos) {
            const size_t when = at + mark.size();
            const size_t reason = text.find("\n due to dependency.\n", when);
            EXPECT_NE(reason, std::string::npos) << text;
            // There must be some text between the mark and the newline, and the next check makes
            // that newline the first one after the mark, so the time takes up the rest of that
            // single line.
            EXPECT_GT(reason, when) << text;
            EXPECT_EQ(text.find('\n', when), reason) << text;
        }
        std::lock_guard<std::mutex> hold(told_mtx);
        // The job-queue daemon hears of the step once when it will not run and gets no message in
        // the other rows.
        EXPECT_EQ(told, not_run ? std::vector<std::string>{s->id()} : std::vector<std::string>{});
    }
}

// With a maximum of 1, the waiting step makes 1 queued and 1 dependent. The second step is weighed
// against 1 - 1 = 0 and gets in, which brings the queued count to 2, above the maximum, with 1
// still dependent.
TEST_F(AdmissionTest, AStepWaitingOnItsDependencyDoesNotBlockOneWithout) {
    cmStep *waiting = step("ann", "batch", 0, 0);
    waiting->user_rec->max_steps_queued = 1;
    waiting->dependency("no_such_step == 0");
    waiting->flags(waiting->flags() | Step::FLAG_DEPENDENT_STEP);
    admit(waiting);
    cmStep *free_step = step("ann", "batch", 0, 0, 1);
    admit(free_step);
    EXPECT_TRUE(admitted(free_step));
    EXPECT_EQ(free_step->user_rec->steps_queued, 2);
    EXPECT_EQ(free_step->user_rec->dependent_steps_queued, 1);
}

// The release date replaces both queue dates, and the recomputed priority of 50 replaces the 7 the
// step was made with, which moves to previousQueueSysprio. The second step has no such date and
// keeps its own date, QUEUED + 3, and its 7.
TEST_F(AdmissionTest, AStepReleasedLateTakesItsReleaseDateAndANewSystemPriority) {
    cmStep *s = step("ann", "batch", 0, 7);
    s->max_q_date = QUEUED + 500;
    admit(s);
    ASSERT_TRUE(admitted(s));
    EXPECT_EQ(s->q_date, QUEUED + 500);
    EXPECT_EQ(s->adj_q_date, QUEUED + 500);
    // qDate gives the date relative to the process's NegotiatorTime, so the same moment reads
    // differently here than in q_date.
    EXPECT_EQ(s->qDate(), QUEUED + 500 - static_cast<int>(process->NegotiatorTime));
    EXPECT_EQ(s->sysprio(), 50);
    EXPECT_EQ(s->queueSysprio(), 50);
    EXPECT_EQ(s->previousQueueSysprio(), 7);

    // Without a later release date the keys stay.
    cmStep *plain = step("bob", "batch", 0, 7, 3);
    admit(plain);
    EXPECT_EQ(plain->q_date, QUEUED + 3);
    EXPECT_EQ(plain->queueSysprio(), 7);
}

// The three values that change hands together in an exchange. Comparing all of them catches a step
// that got only part of another's place in the order.
struct Keys {
    int queue_prio, adj_q_date;
    unsigned count;
};

Keys keys(cmStep *s) {
    return {s->queueSysprio(), s->adj_q_date, s->StepCnt};
}

void expectKeys(cmStep *s, const Keys &k) {
    EXPECT_EQ(s->queueSysprio(), k.queue_prio) << s->id();
    EXPECT_EQ(s->adj_q_date, k.adj_q_date) << s->id();
    EXPECT_EQ(s->StepCnt, k.count) << s->id();
}

// Within one user and class the system order follows the user's order: a
// new step that the user ranks before an older one takes the older step's
// keys, and the other way round.
TEST_F(AdmissionTest, KeysFollowTheUsersOwnOrder) {
    struct Case {
        const char *what;
        int old_user_prio, new_user_prio;
        int old_queue_prio, new_queue_prio;
        bool fixed_old, fixed_new;
        bool swapped;
    };
    // In the first row the older step has the better queue priority, 10 against 5, but the user
    // ranks the newer one first, 5 against 1. After the exchange the newer step has 10 and the
    // older one's date, and the older step has 5 and the date 100 later. Fixing either step's
    // priority is enough to stop this.
    const Case cases[] = {
        {"a new step of higher user priority moves ahead", 1, 5, 10, 5, false, false, true},
        {"a new step of lower user priority and better keys moves back", 5, 1, 5, 10, false, false,
         true},
        {"a fixed older step keeps its keys", 1, 5, 10, 5, true, false, false},
        {"a fixed new step keeps its keys", 1, 5, 10, 5, false, true, false},
        {"keys already in the user's order stay", 5, 1, 10, 5, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        steps.clear();
        SetUp();
        cmStep *older = step("ann", "batch", c.old_user_prio, c.old_queue_prio, 0);
        cmStep *newer = step("ann", "batch", c.new_user_prio, c.new_queue_prio, 100);
        if (c.fixed_old) older->setSysprioFixed();
        if (c.fixed_new) newer->setSysprioFixed();
        enter(older);
        // Both snapshots are taken between the two entries: the newer step's entry is what may
        // exchange the keys, so afterwards its own values could no longer be read from it.
        Keys was_old = keys(older);
        Keys was_new = keys(newer);
        enter(newer);
        EXPECT_TRUE(admitted(older));
        EXPECT_TRUE(admitted(newer));
        expectKeys(older, c.swapped ? was_new : was_old);
        expectKeys(newer, c.swapped ? was_old : was_new);
        if (c.swapped) {
            // The priority given away is remembered on the older step: 10 in the first row, 5 in
            // the second.
            EXPECT_EQ(older->previousQueueSysprio(), was_old.queue_prio);
        }
        // The lock taken for the exchange was given back.
        EXPECT_EQ(older->stepLock().getValue(), 1);
    }
}

// Handing keys along refiles the older step: it has waited all along, so
// it keeps its eligible time and its job-queue daemon hears of it once.
TEST_F(AdmissionTest, ExchangedKeysKeepTheEligibleTime) {
    std::mutex m;
    int eligible_orders = 0;
    // The sink counts the eligibility orders as the queue hands them over, under the mutex the
    // test also takes to read the count. It refers to locals of this test, so it is replaced at
    // the end, while they still exist.
    schedd_queue->setCaptureSink([&](OutboundTransAction &tx) {
        std::lock_guard<std::mutex> hold(m);
        if (tx.getCommand() == JobEligibleCmd) eligible_orders++;
        return 1;
    });
    cmStep *older = step("ann", "batch", 1, 10, 0);
    cmStep *newer = step("ann", "batch", 5, 5, 100);
    enter(older);
    ASSERT_EQ(schedd_queue->waitIdle(10000), 0);
    // A known time is put in after the first entry's order has gone out. If the refile stamped the
    // step again, the value would no longer be QUEUED.
    older->Step::eligible(QUEUED);
    enter(newer);
    ASSERT_EQ(schedd_queue->waitIdle(10000), 0);
    // The keys were exchanged, so the older step was refiled.
    EXPECT_EQ(older->adj_q_date, QUEUED + 100);
    EXPECT_EQ(older->eligible(), QUEUED);
    EXPECT_NE(newer->eligible(), 0);
    {
        std::lock_guard<std::mutex> hold(m);
        // One order for the entry of each step. A refile treated as a new entry would send a
        // third.
        EXPECT_EQ(eligible_orders, 2);
    }
    schedd_queue->setCaptureSink([](OutboundTransAction &) { return 1; });
}

// Three steps of rising user priority: each new one ends with the best
// keys, and the older ones are handed down in the user's order.
TEST_F(AdmissionTest, RisingUserPrioritiesHandTheBestKeysToTheNewest) {
    // Step by step: the second entry takes date QUEUED and leaves QUEUED + 10 to the first. The
    // third then takes QUEUED, the second drops to QUEUED + 10 and the first to QUEUED + 20.
    cmStep *first = step("ann", "batch", 1, 0, 0);
    cmStep *second = step("ann", "batch", 2, 0, 10);
    cmStep *third = step("ann", "batch", 3, 0, 20);
    enter(first);
    enter(second);
    enter(third);
    EXPECT_EQ(third->adj_q_date, QUEUED);
    EXPECT_EQ(second->adj_q_date, QUEUED + 10);
    EXPECT_EQ(first->adj_q_date, QUEUED + 20);
    EXPECT_LT(step_prio_compare(third, second), 0);
    EXPECT_LT(step_prio_compare(second, first), 0);
}

// Where every step and key ended, by the steps' places in `steps`.
struct Filing {
    // One row per step: queue priority, previous queue priority, queue date, StepCnt and lock
    // value. Places are kept as indexes because each run makes new step objects, whose addresses
    // could not be compared.
    std::vector<std::vector<int>> keys;
    std::vector<int> class_wait, global_wait, staff, dev;
    bool operator==(const Filing &) const = default;
};

// Lists a tree's steps in tree order as indexes into steps, and checks on the way that each
// neighbour ranks strictly before the next, so two steps with equal keys fail too. The cast lets
// it serve trees whose iteration returns another pointer type than cmStep.
template <class Path>
std::vector<int> walk(Path &path, const std::vector<cmStep *> &steps) {
    std::vector<int> order;
    BT_Path::Level level;
    cmStep *prev = nullptr;
    for (cmStep *s = static_cast<cmStep *>(path.locate_first(level)); s != nullptr;
         s = static_cast<cmStep *>(path.locate_next(level))) {
        if (prev != nullptr) {
            EXPECT_LT(step_prio_compare(prev, s), 0) << "out of order at " << s->id();
        }
        prev = s;
        order.push_back(static_cast<int>(std::find(steps.begin(), steps.end(), s) - steps.begin()));
    }
    return order;
}

// Many steps of one user in one class, of two groups, among another user's,
// entered in an order that hands keys along long runs of the user's steps:
// one step that goes through the full dequeue and enqueue (it names a
// reservation) and one of fixed priority break the runs. The trees and keys
// must end the same whether each exchange is logged (every step refiled in
// full) or not (steps moved in the trees alone).
TEST_F(AdmissionTest, KeysHandedAlongLongRunsFileEveryStepAsAFullRefileWould) {
    auto run = [&](bool logged) {
        TearDown();
        steps.clear();
        SetUp();
        std::unique_ptr<LogCapture> capture;
        // Having DBG_DETAIL captured is what makes this run refile in full. The capture is made
        // before the first entry and outlives the last, so the whole run takes the same way.
        if (logged) capture = std::make_unique<LogCapture>(DBG_DETAIL);
        unsigned seed = 7;
        // A plain congruential generator, started from the same seed in both runs so that they
        // build the same steps. Unsigned arithmetic wraps without harm, and the shift drops the
        // weak low bits and leaves a value below 65536, never negative as an int.
        auto next = [&] { return static_cast<int>((seed = seed * 1103515245u + 12345u) >> 16); };
        for (int i = 0; i < 90; i++) {
            cmStep *s = i % 3 == 2 ? step("bob", "batch", 0, 0, i)
                                   : step("ann", "batch", next() % 40, next() % 3, i,
                                          i % 2 ? "staff" : "dev");
            // Steps 31 and 45 both belong to ann, since neither index leaves 2 when divided by 3,
            // so they do stand in the middle of the runs of her steps.
            if (i == 31) s->requestedReservationId("r1");
            if (i == 45) s->setSysprioFixed();
            enter(s);
        }
        Filing f;
        for (cmStep *s : steps)
            f.keys.push_back({s->queueSysprio(), s->previousQueueSysprio(), s->adj_q_date,
                              static_cast<int>(s->StepCnt), s->stepLock().getValue()});
        f.class_wait = walk(steps[0]->class_rec->waitpath, steps);
        f.global_wait = walk(process->globalwaitpath.tree(), steps);
        // Step 0 was made in group dev and step 1 in staff, so these two reach one group-in-class
        // record each; together the two trees hold all 90 steps.
        f.dev = walk(steps[0]->gclass_rec->steppath, steps);
        f.staff = walk(steps[1]->gclass_rec->steppath, steps);
        // The reservation it names is missing, so it waits among the orphans.
        cm::thecm->lockQueues("test");
        // The result of 1 shows that the step was there, and the call also takes it out before the
        // next TearDown.
        EXPECT_EQ(process->orphanpath.dequeue(steps[31]), 1);
        cm::thecm->unlockQueues("test");
        // The eligibility orders are sent, and logged, before the capture goes.
        EXPECT_EQ(schedd_queue->waitIdle(10000), 0);
        return f;
    };
    Filing in_full = run(true);
    Filing by_keys = run(false);
    EXPECT_EQ(in_full.class_wait.size(), 90u);
    // The step bound to a reservation waits in no global queue.
    EXPECT_EQ(in_full.global_wait.size(), 89u);
    EXPECT_EQ(in_full.dev.size() + in_full.staff.size(), 90u);
    EXPECT_TRUE(in_full == by_keys);
}

// One random hand-in: new steps of random users, groups, classes,
// priorities and queue dates (identifiers sort as text, not as numbers),
// some that the exchanges treat apart, and other steps refiled between them.
struct Arrival {
    // Applied in file() once the step is made: FIXED fixes its system priority, RESERVATION names
    // r1, HELD sets a user hold and FAVOURED sets FLAG_ORDERED. A PLAIN step is left as it is.
    enum Kind { PLAIN, FIXED, RESERVATION, HELD, FAVOURED };
    const char *user, *cls, *group;
    int user_prio, queue_prio, age;
    Kind kind;
};
struct Refile {
    enum How { HELD, REPRIORITISED };
    size_t before;  // the arrival it comes before
    size_t step;    // a step made before the hand-in
    How how;
    // Read for REPRIORITISED alone; a HELD refile ignores it.
    int user_prio;
};
// The refiles must be in rising order of the arrival they come before, because file() goes through
// them once, alongside the arrivals. plan() appends them in that order.
struct HandIn {
    std::vector<Arrival> arrivals;
    std::vector<Refile> refiles;
};

// Every step's keys, state and places, every tree's order and the orders
// sent, by the steps' places in `steps`.
struct Filed {
    // Rows and trees hold plain numbers so that the results of two separate runs can be compared.
    // The wider type takes the unsigned StepCnt next to signed values without loss.
    std::vector<std::vector<long long>> steps;
    std::vector<std::vector<int>> trees;
    std::vector<std::string> orders;
    std::vector<int> class_flags;
    int dirty = 0;
    bool operator==(const Filed &) const = default;
};

// Unlike walk(), this only records the order and leaves the judgement to the comparison of the two
// ways of filing.
template <class Path>
std::vector<int> order(Path &path, const std::vector<cmStep *> &steps) {
    std::vector<int> places;
    BT_Path::Level level;
    for (cmStep *s = static_cast<cmStep *>(path.locate_first(level)); s != nullptr;
         s = static_cast<cmStep *>(path.locate_next(level)))
        places.push_back(
            static_cast<int>(std::find(steps.begin(), steps.end(), s) - steps.begin()));
    return places;
}

class AdmissionRunTest : public AdmissionFixture {
protected:
    // Makes the hand-ins from the seed alone and touches no steps, so one plan can be filed twice.
    // The draws inside a braced initialiser are made from left to right, which keeps the sequence
    // fixed for a given seed.
    static std::vector<HandIn> plan(unsigned seed, int hand_ins, int largest, bool apart) {
        std::mt19937 random(seed);
        const char *users[] = {"ann", "bob", "cat"};
        const char *classes[] = {"batch", "small"};
        const char *groups[] = {"staff", "dev"};
        std::vector<HandIn> ins;
        size_t made = 0;
        for (int h = 0; h < hand_ins; h++) {
            HandIn in;
            int size = 1 + static_cast<int>(random() % static_cast<unsigned>(largest));
            for (int i = 0; i < size; i++) {
                // Values 0 to 3 pick the four special kinds, so each comes up about once in 40
                // steps. Without apart the constant 4 makes every step plain.
                unsigned kind = apart ? random() % 40 : 4;
                // Two times in three this is ann straight away, and otherwise one of the three
                // users, so about seven steps in nine are hers. That gives long runs of one user's
                // steps for the exchanges to work on.
                Arrival a{users[random() % 3 == 0 ? random() % 3 : 0],
                          classes[random() % 4 == 0 ? 1 : 0],
                          groups[random() % 2],
                          static_cast<int>(random() % 8),
                          static_cast<int>(random() % 3) * 10,
                          static_cast<int>(random() % 20),
                          kind == 0   ? Arrival::FIXED
                          : kind == 1 ? Arrival::RESERVATION
                          : kind == 2 ? Arrival::HELD
                          : kind == 3 ? Arrival::FAVOURED
                                      : Arrival::PLAIN};
                in.arrivals.push_back(a);
                // made counts the steps of earlier hand-ins and grows only after this loop, so a
                // refile picks a step that is already filed. In the first hand-in it is 0, and the
                // test for that comes first because a remainder by 0 is undefined.
                if (made > 0 && random() % 25 == 0)
                    in.refiles.push_back({in.arrivals.size() - 1, random() % made,
                                          random() % 2 ? Refile::HELD : Refile::REPRIORITISED,
                                          static_cast<int>(random() % 8)});
            }
            made += in.arrivals.size();
            ins.push_back(in);
        }
        return ins;
    }

    // The hand-ins one after another, each in one hold of the queues lock
    // and, with `run`, in one admission run; what each left.
    std::vector<Filed> file(const std::vector<HandIn> &ins, bool run) {
        // Files one plan from a clean start and returns a snapshot after each hand-in. The steps
        // stay queued from one hand-in to the next, so a later one meets everything the earlier
        // ones left.
        TearDown();
        steps.clear();
        SetUp();
        std::mutex sent_mtx;
        std::vector<std::string> sent;
        schedd_queue->setCaptureSink([&](OutboundTransAction &tx) {
            // The cast gives null for a transaction that is not about a step; such an order is
            // recorded by its command number alone.
            auto *order = dynamic_cast<OutboundStepTransAction *>(&tx);
            std::lock_guard<std::mutex> hold(sent_mtx);
            sent.push_back(
                std::to_string(tx.getCommand()) + " " +
                (order != nullptr && order->step() != nullptr ? order->step()->id() : ""));
            return 1;
        });
        std::vector<Filed> filed;
        for (const HandIn &in : ins) {
            const size_t first = steps.size();
            for (const Arrival &a : in.arrivals) {
                cmStep *s = step(a.user, a.cls, a.user_prio, a.queue_prio, a.age, a.group);
                if (a.kind == Arrival::FIXED) s->setSysprioFixed();
                if (a.kind == Arrival::RESERVATION) s->requestedReservationId("r1");
                if (a.kind == Arrival::HELD) s->setUserHold(1);
                if (a.kind == Arrival::FAVOURED) s->flags(s->flags() | Step::FLAG_ORDERED);
            }
            cm::thecm->lockQueues("test");
            // Gives the steps of earlier hand-ins a known eligible time, so that filing() can tell
            // whether this hand-in stamped them again.
            for (size_t i = 0; i < first; i++) steps[i]->Step::eligible(QUEUED);
            process->update_queue_info();
            {
                // The inner block ends the run, and with it whatever its destructor does, before
                // the queues lock is given back. Without run the pointer stays null and each step
                // is filed on its own.
                std::unique_ptr<AdmissionRun> admissions;
                if (run) admissions = std::make_unique<AdmissionRun>(*process);
                auto refile = in.refiles.begin();
                for (size_t i = 0; i < in.arrivals.size(); i++) {
                    // Several refiles can come before one arrival, hence the loop. The iterator is
                    // not reset, so each refile is done once.
                    for (; refile != in.refiles.end() && refile->before == i; ++refile)
                        refileStep(*refile);
                    cm::thecm->add_step_queue(steps[first + i]);
                }
            }
            cm::thecm->unlockQueues("test");
            // The wait comes before sent_mtx is taken: the sink needs that mutex for each order,
            // so waiting while holding it could block for the full time.
            EXPECT_EQ(schedd_queue->waitIdle(10000), 0);
            std::lock_guard<std::mutex> hold(sent_mtx);
            filed.push_back(filing(first));
            filed.back().orders = sent;
            // Each snapshot then lists the orders of its own hand-in and not those of the ones
            // before.
            sent.clear();
        }
        cm::thecm->lockQueues("test");
        for (cmStep *s : steps) {
            // Each step is taken out of these four places without checking the result, since a
            // step need not be in all of them.
            node1->schedd_steppath.dequeue(s);
            process->orphanpath.dequeue(s);
            cm::thecm->dequeue_hold(s);
            cm::thecm->dequeue_completed(s);
        }
        cm::thecm->unlockQueues("test");
        return filed;
    }

    // As a hold or a priority change refiles a step the hand-in did not bring.
    void refileStep(const Refile &r) REQUIRES(cm::thecm->Queues) {
        cmStep *s = steps[r.step];
        // The plan picks steps without knowing their state. One that an earlier refile or its own
        // kind put on hold is no longer an idle queued step, and is left alone.
        if (s->state() != STATE_IDLE || !(s->cmStepFlags() & cmStep::QUEUED_STEP)) return;
        s->stepLock().p();
        cm::thecm->dequeue_step(s);
        if (r.how == Refile::HELD) {
            s->setUserHold(1);
        } else {
            // The new priority is set while the step is out of the queues and between the calls
            // that take it from its user and group and add it back, so it is not changed under a
            // step that is still filed.
            s->dequeue_usergroup();
            s->prio(r.user_prio);
            cm::thecm->add_to_user(s);
        }
        cm::thecm->enqueue_step(s);
        s->stepLock().v();
    }

    // Takes the snapshot of all steps made so far; first is the index at which the latest hand-in
    // begins.
    Filed filing(size_t first) {
        Filed f;
        for (size_t i = 0; i < steps.size(); i++) {
            cmStep *s = steps[i];
            // The two numbers are read under one hold of the lock so that they belong to the same
            // filing.
            s->waitingqueueLock("test");
            const int queue_id = s->queueId(), queue_index = s->queueIndex();
            s->waitingqueueUnLock("test");
            // The clock differs between the two ways of filing, so the time itself is not kept. An
            // older step gives 1 if it still has QUEUED and 0 if not; a new one gives 2 once any
            // time is set and 0 before.
            const long long eligible =
                i < first ? (s->eligible() == QUEUED ? 1 : 0) : (s->eligible() != 0 ? 2 : 0);
            f.steps.push_back({s->queueSysprio(), s->previousQueueSysprio(), s->adj_q_date,
                               s->StepCnt, s->state(), s->cmStepFlags() & cmStep::QUEUED_STEP,
                               queue_id, queue_index, eligible, s->stepLock().getValue()});
        }
        for (const char *name : {"batch", "small"}) {
            ClassRec *cls = process->classpath.do_get(name);
            f.trees.push_back(order(cls->waitpath, steps));
            f.trees.push_back(order(cls->notqueuedpath, steps));
            f.class_flags.push_back(cls->flags);
        }
        f.trees.push_back(order(process->globalwaitpath.tree(), steps));
        f.trees.push_back(order(process->secondary_globalwaitpath.tree(), steps));
        BT_Path::Level level;
        for (UserRec *u = cm::userpath.locate_first(level); u != nullptr;
             u = cm::userpath.locate_next(level)) {
            // The inner walk needs a position of its own: sharing level would lose the outer
            // walk's place among the users.
            BT_Path::Level at;
            for (AuxClassRec *uc = u->uclasspath.locate_first(at); uc != nullptr;
                 uc = u->uclasspath.locate_next(at)) {
                f.trees.push_back(order(uc->steppath, steps));
                f.trees.push_back(order(uc->notqueuedpath, steps));
            }
        }
        for (GroupRec *g = cm::grouppath.locate_first(level); g != nullptr;
             g = cm::grouppath.locate_next(level)) {
            BT_Path::Level at;
            for (AuxClassRec *gc = g->gclasspath.locate_first(at); gc != nullptr;
                 gc = g->gclasspath.locate_next(at)) {
                f.trees.push_back(order(gc->steppath, steps));
                f.trees.push_back(order(gc->notqueuedpath, steps));
            }
        }
        // The dirty flags have a lock of their own, separate from the queues lock, and are copied
        // under a read hold.
        ZV_LOCK_READ(process->queue_dirty_flags_lock, "queue_dirty_flags");
        f.dirty = process->queue_dirty_flags;
        ZV_LOCK_RELEASE(process->queue_dirty_flags_lock, "queue_dirty_flags");
        return f;
    }
};

// The run's settling against the exchanges one by one, over 1,004 random
// hand-ins in sequences (the steps of the earlier ones queued when the next
// comes), of up to 12, 50 and 400 steps: every step's keys, previous
// priority, state, queue position, eligible time and lock, every tree's
// order and the orders sent must be the same.
TEST_F(AdmissionRunTest, SettledKeysFileEveryStepAsTheExchangesOneByOne) {
    struct Shape {
        int sequences, hand_ins, largest;
        bool apart;  // with steps the exchanges treat apart
    };
    // The rows add up to the 1,004 hand-ins: 38 × 25 = 950, 5 × 10 = 50 and twice 1 × 2 = 2.
    const Shape shapes[] = {
        {38, 25, 12, true}, {5, 10, 50, true}, {1, 2, 400, true}, {1, 2, 400, false}};
    // The seed runs on from one shape to the next, so the 45 sequences get the seeds 1 to 45 and a
    // failure's trace names the one to repeat.
    unsigned seed = 1;
    for (const Shape &shape : shapes) {
        for (int q = 0; q < shape.sequences; q++, seed++) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed);
            std::vector<HandIn> ins = plan(seed, shape.hand_ins, shape.largest, shape.apart);
            std::vector<Filed> one_by_one = file(ins, false);
            std::vector<Filed> settled = file(ins, true);
            // Fatal, because the loop below indexes both results by the hand-in's number.
            ASSERT_EQ(one_by_one.size(), settled.size());
            for (size_t h = 0; h < ins.size(); h++) {
                SCOPED_TRACE(::testing::Message() << "hand-in " << h);
                EXPECT_TRUE(one_by_one[h].steps == settled[h].steps);
                EXPECT_TRUE(one_by_one[h].trees == settled[h].trees);
                EXPECT_EQ(one_by_one[h].orders, settled[h].orders);
                EXPECT_EQ(one_by_one[h].class_flags, settled[h].class_flags);
                EXPECT_EQ(one_by_one[h].dirty, settled[h].dirty);
            }
            // Stops after the first sequence that differs; within it all hand-ins are still
            // compared, which shows where the two ways parted.
            if (HasFailure()) return;
        }
    }
}

// The user's and group's scans pass over the step that left; the scan of
// its job-queue daemon's steps marks it too, under the lock its caller
// holds.
TEST_F(AdmissionTest, AFreedRunningSlotMarksIdleStepsForARescanOnlyAtTheLimit) {
    struct Case {
        const char *what;
        int last_status;
        int running_after;    // the user's running steps once the step left
        int scheduled_after;  // the daemon machine's scheduled steps then
        bool marked;
        bool left_marked;
    };
    // A slot counts as freed at the limit when the count afterwards is one below it: 4 of 5, or 2
    // of 3. In the user rows the machine's count is 0 and in the machine rows the user's is, so
    // one scan at a time can mark. The last row has both counts one below, yet marks nothing
    // because the step had not been running.
    const Case cases[] = {
        {"user, 5 to 4 under a limit of 5", STATE_RUNNING, 4, 0, true, false},
        {"user, 6 to 5 under a lowered limit of 5", STATE_RUNNING, 5, 0, false, false},
        {"machine, 3 to 2 under a limit of 3", STATE_RUNNING, 0, 2, true, true},
        {"machine, 4 to 3 under a lowered limit of 3", STATE_RUNNING, 0, 3, false, false},
        {"a step that never ran", STATE_IDLE, 4, 2, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        steps.clear();
        SetUp();
        cmStep *waiting = step("ann", "batch", 0, 0);
        admit(waiting);
        // Same user but another class than the waiting step, so the rescan flags of the two class
        // records show separately which step was marked.
        cmStep *left = step("ann", "small", 0, 0);
        admit(left);
        for (cmStep *s : {waiting, left}) ASSERT_EQ(node1->schedd_steppath.enqueue(s, s), 1);
        UserRec *u = left->user_rec;
        u->max_steps_running = 5;
        // The counters are set directly to what they would be after the step left; no step is
        // really run or ended here.
        u->steps_running.setReal(c.running_after);
        node1->max_steps_scheduled = 3;
        node1->steps_scheduled.setReal(c.scheduled_after);
        left->last_status = c.last_status;
        for (cmStep *s : {waiting, left}) {
            // Clears whatever the admissions left behind, so a flag or stamp found later was put
            // there by check_maxrunning.
            s->class_rec->flags = 0;
            s->step_stamp = 0;
        }
        cm::thecm->lockQueues("test");
        left->stepLock().p();
        cm::thecm->check_maxrunning(left);
        left->stepLock().v();
        cm::thecm->unlockQueues("test");
        EXPECT_EQ((waiting->class_rec->flags & ClassRec::CLASS_RESCAN) != 0, c.marked);
        EXPECT_EQ(waiting->step_stamp != 0, c.marked);
        EXPECT_EQ((left->class_rec->flags & ClassRec::CLASS_RESCAN) != 0, c.left_marked);
        EXPECT_EQ(left->step_stamp != 0, c.left_marked);
        for (cmStep *s : {waiting, left}) EXPECT_EQ(node1->schedd_steppath.dequeue(s), 1);
    }
}

TEST_F(AdmissionTest, InconsistentQueuesAreFatal) {
    cmStep *s = step("ann", "batch", 0, 0);
    admit(s);
    // The statement runs in a child process, so the failed second admission ends that child and
    // the queues here stay usable for the next case.
    EXPECT_DEATH(admit(s), "Step node1.1.0 already in user class queue.");
    cmStep *orphan = step("ann", "batch", 0, 0);
    // Contradicts the step just made for this user, which is the state the second message reports.
    orphan->user_rec->steps_total = 0;
    EXPECT_DEATH(admit(orphan), "User ann step count zero and step node1.1.1 is queued.");
}

TEST_F(AdmissionTest, ANewStepEntersItsScheddsStepsAndIsAdmitted) {
    cmStep *s = step("ann", "batch", 0, 0);
    {
        LogCapture log(DBG_QUEUECOUNT);
        cm::thecm->lockQueues("test");
        cm::thecm->add_step_queue(s);
        cm::thecm->unlockQueues("test");
        // Filed only by its entry, the step shows in the dump after it.
        const std::string text = log->text();
        EXPECT_NE(text.find("Adding new step node1.1.0 to system\n"), std::string::npos);
        // The search gives the first place where the step is reported as found. If that lies after
        // this heading, no earlier dump in the log showed the step.
        size_t after = text.find("Queues after adding new step\n");
        ASSERT_NE(after, std::string::npos) << text;
        size_t found = text.find("\t\t\tFound step node1.1.0\n");
        ASSERT_NE(found, std::string::npos) << text;
        EXPECT_GT(found, after) << text;
    }
    EXPECT_TRUE(admitted(s));
    cmStep *found = s->cm_machine->schedd_steppath.find(s);
    EXPECT_EQ(found, s);
    // find hands out a reference along with the step. It has to be given back, or the count of 1
    // at the end of the test would not be reached.
    if (found != nullptr) found->rel_ref("test");
    EXPECT_EQ(s->stepLock().getValue(), 1);
    cm::thecm->lockQueues("test");
    // The parent holds the queues lock around this, as the call expects, and still holds it when
    // the child has died, so the unlock after it is needed.
    EXPECT_DEATH(cm::thecm->add_step_queue(s), "Step node1.1.0 already in schedd queue.");
    cm::thecm->unlockQueues("test");
    EXPECT_EQ(s->cm_machine->schedd_steppath.dequeue(s), 1);
    // Out of the queues its entry filed it in, only the test's reference is left.
    cm::thecm->lockQueues("test");
    s->stepLock().p();
    cm::thecm->dequeue_step(s);
    s->stepLock().v();
    cm::thecm->unlockQueues("test");
    EXPECT_EQ(s->display_ref(), 1);
}

// A held-back step that reports its state changes: the reason goes out as
// the RAS message's details, each newline turned into ">>:".
TEST_F(AdmissionTest, AHeldBackStepReportsWhyInItsStateChangeMessage) {
    // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
    // X's.
    char folder[] = "/tmp/zv-admission-ras-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string path = std::string(folder) + "/CM.RAS";
    auto *ras = new RASModule(path.c_str(), 10, 1000, "/bin/true", "sh", "w");
    ras->processTraceFlags(JOBLIFE_CYCLE);
    RASModule::setDefRASModule(ras);
    cmStep *first = step("ann", "batch", 0, 0);
    first->user_rec->max_steps_queued = 1;
    admit(first);
    cmStep *held = step("ann", "batch", 0, 0, 1);
    // Both later steps are held back by the same limit of 1; the trace setting is the one thing
    // that makes this step report it and the other stay quiet.
    held->setTrace(1);
    cmStep *silent = step("ann", "batch", 0, 0, 2);
    admit(held);
    admit(silent);
    // Finish the module's output before the file is read back, so that the record searched below
    // is complete.
    ras->finalize();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string record = text.str();
    EXPECT_NE(record.find("State of step node1.1.1 changed, driven by a system event."),
              std::string::npos)
        << record;
    // Old and current state are both IDLE: being held back changes where the step is filed, not
    // its own state, and the message shows that as NOTQUEUED.
    EXPECT_NE(record.find("Step node1.1.1 state changed IDLE(old)->IDLE(cur)->NOTQUEUED(new)."),
              std::string::npos)
        << record;
    EXPECT_NE(record.find(">:Step not queued.>:Reason:>>:Step node1.1.1 not queued; User = ann "
                          "has reached the maximum number of job steps allowed in the "
                          "queue.>>:"),
              std::string::npos)
        << record;
    // A step that does not report its state changes sends nothing.
    EXPECT_EQ(record.find("node1.1.2"), std::string::npos) << record;
    std::string cmd = std::string("rm -rf '") + folder + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

}  // namespace

// Under just-in-time staging a staging-related step whose dependency text
// still names a step waits not queued, except an application step (number
// below 2), which the backfill decision holds back; a text of blanks names
// none.
TEST_F(AdmissionTest, AStepWaitsNotQueuedWhileItsStagingDependencyNamesAStep) {
    struct Case {
        int flags;
        const char *staging;
        int number;
        bool admitted;
    };
    // The first two rows differ only in the step number, 2 against 1, and that alone turns the
    // result. The last row has a step named in its text but no staging flag, and is admitted, so
    // the text is not enough by itself.
    const Case cases[] = {
        {STEPVARS_FLAG_DSTG_DEPENDENT, "node1.1.9", 2, false},
        {STEPVARS_FLAG_DSTG_DEPENDENT, "node1.1.9", 1, true},
        {STEPVARS_FLAG_STAGE_OUT_STEP, "node1.1.9", 2, false},
        {STEPVARS_FLAG_STAGE_OUT_STEP, " \t", 2, true},
        {STEPVARS_FLAG_DSTG_DEPENDENT, " ", 2, true},
        {STEPVARS_FLAG_STAGE_IN_STEP, "", 0, true},
        {0, "node1.1.9", 2, true},
    };
    int age = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " '" << c.staging << "' " << c.number);
        // The rising age gives each step its own queue date, so the steps of all rows can be filed
        // side by side without a restart.
        cmStep *s = step("ann", "batch", 0, 0, age++);
        ASSERT_EQ(s->stepVars().insert(ZV_VarStepVarsFlags, Element::allocate_int(c.flags)), 1);
        s->stepVars().dstgDependency(c.staging);
        s->number(c.number);
        admit(s);
        EXPECT_EQ(admitted(s), c.admitted);
        EXPECT_EQ(notQueued(s), !c.admitted);
    }
}
