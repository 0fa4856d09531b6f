/*
 * Covers the central manager's step across its life: receiving it in wire form, entering it into
 * the queues, ordering it, evaluating its priority and dependency, and computing its end times and
 * job key. The initialize tests send a job and its steps through a memory stream, so they start
 * from what decoding leaves, and then add nodes by hand. Most other tests build a bare step and
 * set its members directly. A process object or a configuration is set up only where the code
 * under test reaches for records, limits or key allocation.
 */
#include "cm/step/cmStep.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/step/cmJob.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/TransAction.h"
#include "lib/sdo/Element.h"
#include "lib/util/Expression.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"
#include "tests/support/TestConfig.h"

namespace {

// Records read their limits from the stanzas in force.
const char *const DEFAULT_STANZAS = "user default {\n}\ngroup default {\n}\nclass default {\n}\n";

// Decodes the XDR ints into the step; the read's result.
int decodeInts(cmStep &into, std::initializer_list<int> ints) {
    MemoryStream s;
    for (int i : ints) s.route(i);
    // The same stream is written and then read, so it must go back to its start before decoding.
    // The pointer already holds the step, so the values arrive in that object.
    s.rewind();
    Element *e = &into;
    return Element::route_decode(s, e);
}

TEST(cmStepLifetime, TheStartPlacementIsLetGoWithTheStep) {
    Accumulator *acc = new Accumulator(1);
    // The test keeps a reference of its own, so the placement can still be inspected after the
    // step has gone. The count goes from 2, test and step, back to 1.
    acc->get_ref("test");
    cmStep *step = new cmStep;
    step->get_ref("test");
    step->setAccForJobStart(acc);
    EXPECT_EQ(acc->display_ref(), 2);
    step->rel_ref("test");
    EXPECT_EQ(acc->display_ref(), 1);
    acc->rel_ref("test");
}

TEST(cmStepStates, DecodedMigrationStatesAreStoredAsRunningOthersUnchanged) {
    struct Case {
        int sent;
        int stored;
    };
    const Case cases[] = {
        {STATE_MIGRATE_PENDING, STATE_RUNNING},       {STATE_MIGRATE_RUNNING, STATE_RUNNING},
        {STATE_MIGRATE_PAUSED, STATE_RUNNING},        {STATE_MIGRATE_TERMINATING, STATE_RUNNING},
        {STATE_REMOVE_PENDING, STATE_REMOVE_PENDING}, {STATE_HOLD, STATE_HOLD},
    };
    for (const Case &c : cases) {
        cmStep *step = new cmStep;
        step->get_ref("test");
        // The encoded form is the element type, then the attribute, its value type and its value,
        // and an end mark. Leaving out or reordering one of these ints would make the decoder read
        // a value as something else.
        ASSERT_TRUE(
            decodeInts(*step, {ZV_StepType, ZV_VarStepState, ZV_IntegerType, c.sent, ZV_SpecEnd}))
            << c.sent;
        EXPECT_EQ(step->state(), c.stored) << c.sent;
        step->rel_ref("test");
    }
}

// Captured lines may carry a prefix, so only their end is compared. The length is checked first
// because the subtraction is unsigned and would wrap for a line shorter than the tail.
bool endsWith(const std::string &line, const std::string &tail) {
    return line.size() >= tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// A job-queue daemon's job as the central manager receives it: the job and
// its step come through the wire form into the library's creations (a cmJob
// and a cmStep); the nodes, which the wire form does not carry, are
// added afterwards.
class cmStepInitialize : public ::testing::Test {
protected:
    static constexpr time_t QUEUED = 1700000000;

    void SetUp() override {
        // The configuration is in force before the job arrives. It supplies the priority
        // expression the sysprio test computes with and the machine named as the job's scheduling
        // host.
        ASSERT_EQ(0, config.read("SYSPRIO = UserTotalJobs + 10\nmachine node1 {\n}\n"));
        Job plain;
        plain.scheddHost("node1");
        plain.number(7);
        plain.queued(QUEUED);
        // The user and group records outlive a central manager object, while
        // the class records are its own: each test has a user and group of
        // its own, so no record of an earlier test's classes is met.
        static int fixtures = 0;
        user = "ann" + std::to_string(++fixtures);
        group = "staff" + std::to_string(fixtures);
        plain.credentialUser(user.c_str());
        // The cast checks that the library's creation function really yields the central manager's
        // type; otherwise the test stops before using the job.
        job = dynamic_cast<cmJob *>(Job::createNew());
        ASSERT_NE(job, nullptr);
        roundTrip(plain, *job);
        ASSERT_NE(job, nullptr);
        job->get_ref("test");
        string key(job->id());
        ASSERT_EQ(process.jobpath.enqueue(job, &key), 1);
    }
    // Steps leave the job before their references go, and the job leaves the index before its own
    // does. The user, group and class records are deleted last, because the steps point to them.
    void TearDown() override {
        for (cmStep *s : steps) {
            job->removeStep(s);
            s->rel_ref("test");
        }
        if (job != nullptr) {
            string key(job->id());
            process.jobpath.dequeue(&key);
            job->rel_ref("test");
        }
        forget(cm::userpath, user.c_str());
        forget(cm::grouppath, group.c_str());
        deleteClassRecords(process);
    }

    // The records live in trees of the process; a test gives back its own.
    template <class Rec>
    static void forget(BTreePath<Rec, char> &path, const char *name) {
        // The search records its path in level, and delete_element() uses that path, so nothing
        // may change the tree between the two. The element leaves the tree before it is freed. A
        // name that was never entered is ignored, which happens when no step of the test was
        // accepted.
        BT_Path::Level level;
        Rec *rec = path.locate_value(level, name, nullptr);
        if (rec == nullptr) return;
        path.delete_element(level);
        delete rec;
    }

    static void roundTrip(Element &sent, Element &into) {
        // Sends one object and decodes it into another that already exists, so what arrives is
        // only what the wire form carries.
        MemoryStream s;
        EXPECT_TRUE(Element::route(s, &sent));
        s.rewind();
        Element *received = &into;
        EXPECT_TRUE(Element::route_decode(s, received));
    }

    // A received step of the job, in the given state, with one node per
    // initiator count.
    cmStep *receive(int state, std::initializer_list<int> initiators, const char *geometry = "",
                    const char *dependency = "", const char *user_group = nullptr) {
        cmStep sent;
        // The number of steps received so far is the last part of the identifier, which keeps
        // identifiers distinct within one job.
        sent.id((std::string(job->id()) + "." + std::to_string(steps.size())).c_str());
        sent.insertState(static_cast<Step::state_code>(state));
        // A recognisable earlier queue priority; the sysprio test expects to find this 3 again as
        // the previous value.
        sent.queueSysprio(3);
        sent.taskGeometry(geometry);
        sent.dependency(dependency);
        sent.stepVars().jobClass("small");
        sent.stepVars().insert(
            ZV_VarStepVarsGroup,
            Element::allocate_string(user_group != nullptr ? user_group : group.c_str()));
        cmStep *step = dynamic_cast<cmStep *>(Step::createNew());
        EXPECT_NE(step, nullptr);
        if (step == nullptr) return nullptr;
        roundTrip(sent, *step);
        // The reference is taken as soon as the step has arrived, and the step is listed for
        // TearDown() even if the test later fails.
        step->get_ref("test");
        steps.push_back(step);
        for (int n : initiators) {
            Node *node = new Node;
            // Each node may have up to two instances. Two such nodes give the four machine slots
            // that the state test expects.
            node->instances(1, 2);
            node->addTask(new Task(Task::MASTER, 1));
            // The parallel task's initiators are the part that differs between nodes, so they
            // alone decide the order that task geometry produces.
            node->addTask(new Task(Task::PARALLEL, n));
            step->addNode(node);
        }
        job->addStep(step);
        return step;
    }

    int initialize(cmStep *step) {
        // initialize() runs with the process's queues locked, as it enters the step into shared
        // records. The result is kept so the lock can be released before returning.
        cm::thecm->lockQueues("test");  // the process above
        int rc = step->initialize();
        cm::thecm->unlockQueues("test");
        return rc;
    }

    cm process;
    cmTestConfig config;
    cmJob *job = nullptr;
    std::vector<cmStep *> steps;
    std::string user, group;
};

// Pending and migrating states are settled into one the queues work with, for example
// REJECT_PENDING into RUNNING and UNEXPANDED into IDLE, while IDLE and PREEMPTED stay as sent.
TEST_F(cmStepInitialize, KeptStatesAreNormalisedAndTheStepIsCountedOnce) {
    struct Case {
        int sent;
        int kept;
    };
    const Case cases[] = {
        {STATE_REMOVE_PENDING, STATE_REMOVED},
        {STATE_COMPLETE_PENDING, STATE_RUNNING},
        {STATE_REJECT_PENDING, STATE_RUNNING},
        {STATE_MIGRATE_PAUSED, STATE_RUNNING},
        {STATE_UNEXPANDED, STATE_IDLE},
        {STATE_PENDING, STATE_STARTING},
        {STATE_IDLE, STATE_IDLE},
        {STATE_PREEMPTED, STATE_PREEMPTED},
    };
    // Steps accepted earlier stay in the job through the loop, so the number of active steps must
    // grow by exactly one each time.
    int active = 0;
    for (const Case &c : cases) {
        cmStep *step = receive(c.sent, {1, 1});
        ASSERT_NE(step, nullptr);
        // The global count is read just before, because other tests in the same program may have
        // raised it. The step takes the next number.
        unsigned before = cmStep::GlobalStepCnt;
        ASSERT_EQ(initialize(step), 0) << c.sent;
        EXPECT_EQ(step->state(), c.kept) << c.sent;
        EXPECT_EQ(step->StepCnt, before + 1) << c.sent;
        EXPECT_EQ(step->last_status, -1);
        EXPECT_EQ(step->q_date, static_cast<int>(QUEUED));
        EXPECT_EQ(step->adj_q_date, static_cast<int>(QUEUED));
        // The queue date seen by expressions is relative to the negotiator's time, whereas q_date
        // and adj_q_date keep the absolute time.
        EXPECT_EQ(step->qDate(), static_cast<int>(QUEUED - process.NegotiatorTime));
        EXPECT_NE(step->cmStepFlags() & cmStep::ACTIVE_STEP, 0u);
        EXPECT_EQ(step->run_mach_slots, 4);
        ASSERT_NE(step->run_mach, nullptr);
        EXPECT_EQ(step->cm_job, job);
        ASSERT_NE(step->cm_machine, nullptr);
        EXPECT_STREQ(step->cm_machine->name(), "node1");
        ASSERT_NE(step->class_rec, nullptr);
        EXPECT_STREQ(step->class_rec->name, "small");
        ASSERT_NE(step->uclass_rec, nullptr);
        EXPECT_EQ(step->uclass_rec->class_rec, step->class_rec);
        EXPECT_STREQ(step->user_rec->name, user.c_str());
        EXPECT_STREQ(step->group_rec->name, group.c_str());
        EXPECT_EQ(job->stepsActive(), ++active);
    }
}

// The expression is UserTotalJobs + 10. The first step gives 11 and the second 12; if the priority
// were computed before the step is counted, they would be 10 and 11.
TEST_F(cmStepInitialize, SysprioIsTakenAfterTheStepIsCountedAndMovesTheQueuePriority) {
    for (int total = 1; total <= 2; total++) {
        cmStep *step = receive(STATE_IDLE, {1});
        ASSERT_NE(step, nullptr);
        ASSERT_EQ(initialize(step), 0);
        EXPECT_EQ(step->user_rec->steps_total, total);
        EXPECT_EQ(step->group_rec->steps_total, total);
        EXPECT_EQ(step->sysprio(), total + 10);
        EXPECT_EQ(step->queueSysprio(), total + 10);
        EXPECT_EQ(step->previousQueueSysprio(), 3);
    }
}

// Nodes are ordered by falling initiator count and ties keep the lower index first. For {4, 8, 4}
// node 1 leads with 8, then nodes 0 and 2 follow with 4 each, giving 1, 0, 2.
TEST_F(cmStepInitialize, TaskGeometryOrdersNodesByInitiatorsLowerIndexFirst) {
    struct Case {
        std::initializer_list<int> initiators;
        std::vector<int> ordering;
    };
    const Case cases[] = {
        {{4, 8, 4}, {1, 0, 2}},
        {{1, 2, 3, 3}, {2, 3, 1, 0}},
        {{5}, {0}},
    };
    for (const Case &c : cases) {
        LogCapture log(DBG_SCHEDULE);
        cmStep *step = receive(STATE_IDLE, c.initiators, "{(0,1) (2)}", "");
        ASSERT_NE(step, nullptr);
        ASSERT_EQ(initialize(step), 0);
        std::vector<int> got;
        for (int i = 0; i < step->task_ordering.size(); i++) got.push_back(step->task_ordering[i]);
        EXPECT_EQ(got, c.ordering);
        EXPECT_TRUE(
            log->contains(std::string("Step ") + step->id() + " has task geometry {(0,1) (2)}\n"));
        // "Ordering:", one line per index, then the end line.
        std::vector<std::string> lines = log->lines();
        size_t at = 0;
        while (at < lines.size() && !endsWith(lines[at], "Ordering:\n")) at++;
        // Guards the indexing below: if "Ordering:" was never found or too few lines follow, the
        // test stops here instead of reading past the end.
        ASSERT_LT(at + c.ordering.size() + 1, lines.size() + 1);
        for (size_t i = 0; i < c.ordering.size(); i++)
            EXPECT_TRUE(endsWith(lines[at + 1 + i], std::to_string(c.ordering[i]) + " "))
                << lines[at + 1 + i];
        ASSERT_LT(at + 1 + c.ordering.size(), lines.size());
        EXPECT_TRUE(endsWith(lines[at + 1 + c.ordering.size()], "\n End ordering.\n"));
        EXPECT_EQ(step->flags() & Step::FLAG_DEPENDENT_STEP, 0);
    }
    // The initiator counts match the first case, so the empty ordering is due only to the missing
    // geometry.
    cmStep *plain = receive(STATE_IDLE, {4, 8, 4}, "", "");
    ASSERT_EQ(initialize(plain), 0);
    EXPECT_EQ(plain->task_ordering.size(), 0);
}

// Only the mark and the trace are checked; the dependency is not evaluated here. The geometry test
// confirms that a step without one does not get the flag.
TEST_F(cmStepInitialize, ADependencyMarksTheStep) {
    LogCapture log(DBG_SCHEDULE);
    cmStep *step = receive(STATE_IDLE, {1}, "", "step0 == 0");
    ASSERT_NE(step, nullptr);
    ASSERT_EQ(initialize(step), 0);
    EXPECT_NE(step->flags() & Step::FLAG_DEPENDENT_STEP, 0);
    EXPECT_TRUE(log->contains(std::string("Step ") + step->id() + " has dependency\n"));
}

// A refusal must come before any lasting effect. The count, records, machine slots, ordering and
// the job's active steps are therefore all checked, not just the result.
TEST_F(cmStepInitialize, AStepTheQueuesCannotTakeIsRefusedAndLeavesNothingBehind) {
    const int refused[] = {STATE_HOLD, STATE_DEFERRED, STATE_REJECTED, STATE_VACATED,
                           STATE_SUBMISSION_ERR};
    for (int state : refused) {
        LogCapture log(DBG_ALWAYS);
        // Each state gets a group name of its own, hiding the fixture's. Finding no record under
        // it afterwards shows that the refused step did not create one.
        std::string group = std::string("refused-") + Step::stateName(state);
        // Geometry and uneven nodes are given so that an ordering would have been built had the
        // step been accepted.
        cmStep *step = receive(state, {4, 8, 4}, "{(0) (1) (2)}", "", group.c_str());
        ASSERT_NE(step, nullptr);
        unsigned before = cmStep::GlobalStepCnt;
        EXPECT_EQ(initialize(step), -1) << state;
        EXPECT_TRUE(log->contains(std::string("Step ") + step->id() + ": received in state " +
                                  Step::stateName(state) + "; the step is not kept.\n"))
            << state;
        EXPECT_EQ(step->state(), state);
        EXPECT_EQ(cmStep::GlobalStepCnt, before);
        EXPECT_EQ(step->StepCnt, 0u);
        EXPECT_EQ(step->cmStepFlags(), 0u);
        EXPECT_EQ(step->cm_job, nullptr);
        EXPECT_EQ(step->cm_machine, nullptr);
        EXPECT_EQ(step->user_rec, nullptr);
        EXPECT_EQ(step->group_rec, nullptr);
        EXPECT_EQ(step->class_rec, nullptr);
        EXPECT_EQ(step->run_mach, nullptr);
        EXPECT_EQ(step->task_ordering.size(), 0);
        EXPECT_EQ(job->stepsActive(), 0);
        EXPECT_EQ(cm::grouppath.locate_value(group.c_str(), group_name_compare), nullptr);
        EXPECT_EQ(step->lockValue(), 1) << "the step lock is given back";
    }
}

// The first machine met sets the version and each lower one replaces it; higher ones pass in
// silence. In the first case 234, 230 and 229 are traced, while 232 on m2 is not lower than 230.
TEST(cmStepVersions, TheOldestVersionOfTheStepsMachinesIsKept) {
    struct Case {
        std::vector<std::vector<int>> nodes;  // versions of each node's machines
        int oldest;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{{234, 230}, {232, 229}},
         229,
         {"Initializing oldest ZV version of Step h.1.0 to 234 from machine (m0).\n",
          "The oldest ZV version of Step h.1.0 is changed to 230 from machine (m1).\n",
          "The oldest ZV version of Step h.1.0 is changed to 229 from machine (m3).\n"}},
        {{{}, {228, 231}},
         228,
         {"Initializing oldest ZV version of Step h.1.0 to 228 from machine (m0).\n"}},
        {{{}}, 777, {}},
    };
    for (const Case &c : cases) {
        cmStep s;
        s.id("h.1.0");
        // A value that no machine has. It survives only when the step has no machines, and the
        // first machine found replaces it whether higher or lower.
        s.oldestZVVersion(777);
        // Numbering runs on across nodes, so the name in a trace line identifies one machine of
        // the whole step.
        int named = 0;
        for (const std::vector<int> &versions : c.nodes) {
            Node *node = new Node;
            for (int v : versions) {
                Machine *m = new Machine(("m" + std::to_string(named++)).c_str());
                m->get_ref("test");
                m->setLastKnownVersion(v);
                Node::machine_cursor_t link = nullptr;
                node->addMachine(m, link);
                // The test gives up its reference once the node has the machine, so the machine
                // then lives as long as its node.
                m->rel_ref("test");
            }
            s.addNode(node);
        }
        LogCapture log(DBG_SCHEDULE);
        s.updateOldestZVVersion();
        EXPECT_EQ(s.oldestZVVersion(), c.oldest);
        std::vector<std::string> lines = log->lines();
        ASSERT_EQ(lines.size(), c.lines.size());
        for (size_t i = 0; i < lines.size(); i++)
            EXPECT_TRUE(endsWith(lines[i], c.lines[i])) << lines[i];
    }
}

// Sleeping machines and machines between working and sleep count; a working,
// failed or switched-off one does not, nor a machine without a power state.
TEST(cmStepPower, PowerSaveMachinesAreListedAnewInNodeOrder) {
    // In the second case m0 is working and m3 is off, so only the sleeping m1 and the changing m2
    // are listed, although they belong to different nodes.
    struct Case {
        std::vector<std::vector<int>> nodes;  // power state of each node's machines; 0: no state
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {{{PowerWorking, PowerWorking}, {PowerWorking}}, {}},
        {{{PowerWorking, PowerAutoS3}, {PowerStateS2W, PowerOff}}, {"m1", "m2"}},
        {{{PowerManualS3}, {PowerStateW2S, PowerError, 0}}, {"m0", "m1"}},
        {{{PowerUnknown, 0}}, {}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        cmStep s;
        // A leftover entry shows that the list is emptied on every call, even when no machine
        // qualifies.
        s.seldom().power_save_machines.insert(string("stale"));
        int named = 0;
        for (const std::vector<int> &states : c.nodes) {
            Node *node = new Node;
            for (int state : states) {
                std::string name = "m" + std::to_string(named++);
                // A plain Machine stands for one without a power state. The cast on the next line
                // is valid only because the other branch created a ZvMachine.
                Machine *m = state == 0 ? new Machine(name.c_str()) : new ZvMachine(name.c_str());
                if (state != 0) static_cast<ZvMachine *>(m)->PowerFlags(state);
                m->get_ref("test");
                Node::machine_cursor_t link = nullptr;
                node->addMachine(m, link);
                m->rel_ref("test");
            }
            s.addNode(node);
        }
        EXPECT_EQ(s.usingPowerSaveMachine(), c.listed.empty() ? 0 : 1);
        std::vector<std::string> listed;
        for (int i = 0; i < s.powerSaveMachines().size(); i++)
            listed.push_back(s.powerSaveMachines()[i].c_str());
        EXPECT_EQ(listed, c.listed);
    }
}

// Steps that are not in any index; their keys are set directly.
struct Keys {
    // The members are in order of weight: favoured job, higher queue priority, earlier date, lower
    // count.
    bool ordered;
    int queue_prio;
    int adj_q_date;
    unsigned count;
};

void setKeys(cmStep &s, const Keys &k) {
    // This replaces the whole flag word, so flags a test needs besides the ordered one must be set
    // afterwards.
    s.flags(k.ordered ? Step::FLAG_ORDERED : 0);
    s.queueSysprio(k.queue_prio);
    s.adj_q_date = k.adj_q_date;
    s.StepCnt = k.count;
}

TEST(cmStepOrder, TheFirstDifferingKeyDecides) {
    struct Case {
        const char *name;
        Keys a, b;
        int expected;
    };
    // In each decided row the other step wins on later keys. The favoured job, for example, has
    // priority 1 against 100, a later date and a higher count, and still comes first.
    const Case cases[] = {
        {"favoured job beats higher priority", {true, 1, 500, 9}, {false, 100, 1, 1}, -1},
        {"higher queue priority first", {false, 5, 500, 9}, {false, 4, 1, 1}, -1},
        {"earlier date first", {false, 5, 100, 9}, {false, 5, 200, 1}, -1},
        {"equal keys fall to StepCnt", {false, 5, 100, 2}, {false, 5, 100, 1}, 1},
        {"all equal", {false, 5, 100, 2}, {false, 5, 100, 2}, 0},
    };
    for (const Case &c : cases) {
        cmStep a, b;
        setKeys(a, c.a);
        setKeys(b, c.b);
        EXPECT_EQ(step_prio_compare(&a, &b), c.expected) << c.name;
        // Swapping the arguments must flip the sign; a tree sorted by a compare without this
        // symmetry could lose its entries.
        EXPECT_EQ(step_prio_compare(&b, &a), -c.expected) << c.name;
    }
}

// The order key may leave a pair to the compare, but never orders it
// otherwise: every pair of a grid of boundary keys, favoured or not.
TEST(cmStepOrder, TheOrderKeyNeverContradictsTheCompare) {
    // The user records made below read their limits from the default stanzas, so these must be
    // loaded first.
    ASSERT_EQ(readTestConfiguration(DEFAULT_STANZAS), 0);
    // Extremes and neighbours of zero are used because packing signed values into an unsigned key
    // can go wrong at the ends and at the change of sign.
    const int prios[] = {INT_MIN, -1, 0, 1, 1000, INT_MAX};
    const int dates[] = {INT_MIN, -5, -4, -1, 0, 1, 3, 4, 1700000001, INT_MAX};
    const unsigned counts[] = {0, 1, (1u << 30) - 1, 1u << 30, UINT_MAX};
    UserRec favoured("ann"), plain("bob");
    favoured.flags = UserRec::USER_FAVORED;
    // The grid has 2 * 2 * 6 * 10 * 5 = 1200 steps. Both orders of each pair are compared, which
    // makes 1200 * 1199 = 1,438,800 pairs.
    std::vector<std::unique_ptr<cmStep>> steps;
    for (bool ordered : {false, true})
        for (UserRec *user : {&plain, &favoured})
            for (int prio : prios)
                for (int date : dates)
                    for (unsigned count : counts) {
                        steps.push_back(std::make_unique<cmStep>());
                        setKeys(*steps.back(), {ordered, prio, date, count});
                        steps.back()->user_rec = user;
                    }
    long decided = 0, pairs = 0;
    for (auto &a : steps)
        for (auto &b : steps) {
            if (a == b) continue;
            ++pairs;
            const BT_Key ka = step_prio_key(a.get()), kb = step_prio_key(b.get());
            const int c = step_prio_compare(a.get(), b.get());
            // Equal keys are allowed, since the full compare then decides. They are left out of
            // the count, so that the final check notices a key that tells fewer steps apart. Of
            // the pairs, 240 * 6 = 1440 may stay undecided.
            if (ka == kb) continue;
            ++decided;
            ASSERT_EQ(c, ka < kb ? -1 : 1)
                << "prio " << a->queueSysprio() << "/" << b->queueSysprio() << " date "
                << a->adj_q_date << "/" << b->adj_q_date << " count " << a->StepCnt << "/"
                << b->StepCnt;
        }
    // Only counts of 2^30 and more share a key: 3 of the 5 counts of a
    // grid point, 6 ordered pairs of every 20.
    EXPECT_EQ(decided, pairs - static_cast<long>(steps.size() / 5 * 6));
}

// Steps of one priority queued in the same second are told apart by the
// key alone, in StepCnt's order, so a search reads none of them.
TEST(cmStepOrder, TheOrderKeyTellsStepsOfOneSecondApartByTheirCount) {
    ASSERT_EQ(readTestConfiguration(DEFAULT_STANZAS), 0);
    cmStep a, b, c;
    // The second comparison pits date against count: b has the higher count but the earlier
    // second, and must still come before c.
    setKeys(a, {false, 5, 1700000000, 1});
    setKeys(b, {false, 5, 1700000000, 2});
    setKeys(c, {false, 5, 1700000001, 1});
    EXPECT_LT(step_prio_key(&a), step_prio_key(&b));
    EXPECT_LT(step_prio_key(&b), step_prio_key(&c));
}

TEST(cmStepOrder, AFavouredUserSortsBeforeAHigherPriority) {
    ASSERT_EQ(readTestConfiguration(DEFAULT_STANZAS), 0);
    // The records are declared before the steps that point to them, so they are destroyed after
    // them.
    UserRec favoured("ann"), plain("bob");
    favoured.flags = 0x1;
    cmStep a, b;
    // Every other key favours b: higher priority, earlier date and lower count. Only the user's
    // flag can put a first.
    setKeys(a, {false, 1, 500, 9});
    setKeys(b, {false, 100, 1, 1});
    a.user_rec = &favoured;
    b.user_rec = &plain;
    EXPECT_EQ(step_prio_compare(&a, &b), -1);
}

// With the fixed flag the current queue priority comes back at once. user_total_jobs staying 0
// although the record says 7 shows that the expression's inputs were not even copied.
TEST(cmStepSysprio, FixedPriorityIsKeptAndInputsAreNotRefreshed) {
    ASSERT_EQ(readTestConfiguration(DEFAULT_STANZAS), 0);
    UserRec user("ann");
    user.steps_total = 7;
    cmStep s;
    s.user_rec = &user;
    s.queueSysprio(42);
    s.flags(Step::FLAG_SYSPRIO_FIXED);
    EXPECT_EQ(s.calculate_sysprio(), 42);
    EXPECT_EQ(s.user_total_jobs, 0);
}

TEST(cmStepSysprio, FailingEvaluationLogsAndGivesZero) {
    // A name that no context answers.
    cm process;
    cmTestConfig config;
    ASSERT_EQ(0, config.read("SYSPRIO = NoSuchVariable + 1\n"));
    LogCapture log(DBG_ALWAYS);
    cmStep s;
    s.id("h.1.0");
    // A priority of 42 is set beforehand so that falling back to the old value could be told from
    // the expected 0.
    s.queueSysprio(42);
    EXPECT_EQ(s.calculate_sysprio(), 0);
    EXPECT_TRUE(log->contains("Cannot evaluate \"SYSPRIO\" for step h.1.0\n"));
}

// Each of the fifteen variables answers its own member, whatever the case of
// its name: every member holds a value of its own, so a swapped pair shows.
TEST(cmStepSysprio, FetchAnswersEachVariableIgnoringCase) {
    struct Case {
        const char *name;
        // A pointer to member lets the table name the field each variable must answer from, so
        // storing and checking share one list.
        int cmStep::*member;  // null: the user-hold time
    };
    const Case cases[] = {
        {"GroupQueuedJobs", &cmStep::group_queued_jobs},
        {"GroupRunningJobs", &cmStep::group_running_jobs},
        {"GroupTotalJobs", &cmStep::group_total_jobs},
        {"GroupTotalShares", &cmStep::group_total_shares},
        {"GroupUsedShares", &cmStep::group_used_shares},
        {"GroupUsedHxShares", &cmStep::group_used_hx_shares},
        {"UserQueuedJobs", &cmStep::user_queued_jobs},
        {"UserRunningJobs", &cmStep::user_running_jobs},
        {"UserTotalJobs", &cmStep::user_total_jobs},
        {"UserTotalShares", &cmStep::user_total_shares},
        {"UserUsedShares", &cmStep::user_used_shares},
        {"UserUsedHxShares", &cmStep::user_used_hx_shares},
        {"JobIsHalvex", &cmStep::job_is_halvex},
        {"QDate", &cmStep::_qdate},
        {"UserHoldTime", nullptr},
    };
    cmStep s;
    // Members get 101 to 115 in table order, and the second loop counts through the same order
    // again, so no two variables could be confused unnoticed.
    int value = 101;
    for (const Case &c : cases) {
        if (c.member != nullptr)
            s.*c.member = value++;
        else
            s.userHoldTime(value++);
    }
    value = 101;
    for (const Case &c : cases) {
        std::string lower = c.name, upper = c.name;
        // The cast to unsigned char is needed because tolower() and toupper() are undefined for
        // negative char values other than EOF.
        for (char &ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        for (char &ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        for (const std::string &name : {std::string(c.name), lower, upper}) {
            Element *e = s.fetch(name.c_str());
            ASSERT_NE(e, nullptr) << name;
            EXPECT_EQ(e->to_int(), value) << name;
            // The caller gives back the element that fetch() returned.
            e->deallocate();
        }
        value++;
    }
}

TEST(cmStepDependency, TextIsParsedAloneSoNoParenthesisChangesTheStatement) {
    struct Case {
        const char *text;
        int result;
        int value;
    };
    // Putting the third text between parentheses would make "(0) || (1)", a valid and true
    // statement. Parsed alone it is a syntax error, so the result is 0 and the value keeps its -7.
    // QDate is 5 here and comes out as 1, a truth value.
    const Case cases[] = {
        {"QDate", 1, 1},
        {"0", 1, 0},
        {"0) || (1", 0, -7},
        {"", 0, -7},
    };
    for (const Case &c : cases) {
        cmStep s;
        s.id("h.1.0");
        s._qdate = 5;
        s.flags(Step::FLAG_DEPENDENT_STEP);
        s.dependency(c.text);
        int value = -7;
        EXPECT_EQ(s.dependencyCanBeEvaluated(&value), c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // A step without the dependent flag has nothing to evaluate: the call succeeds but leaves the
    // value alone, so callers must not read it as an answer.
    cmStep independent;
    int untouched = -7;
    EXPECT_EQ(independent.dependencyCanBeEvaluated(&untouched), 1);
    EXPECT_EQ(untouched, -7);
}

// The current virtual space is given a fixed time V, so remaining times can be stated as exact
// numbers.
class cmStepTimes : public ::testing::Test {
protected:
    void SetUp() override {
        VirtualSpaces &vs = virtual_spaces();
        vs.vsMap(0, 0);
        vs.setCurrentVirtualSpace(0);
        vs.setTimeAtCurrentVirtualSpace(V);
    }
    static constexpr long V = 1700000000;
};

TEST_F(cmStepTimes, RemainingTimeIsMeasuredFromTheCurrentSpace) {
    cmStep s;
    s.state(STATE_RUNNING);
    s.stepVars().wallClockLimit().hard(3600);
    s.set_expected_end_time(static_cast<int>(V + 100));
    // At V the step has 100 seconds left, plus 5 that are always added here. An earlier time is
    // treated as V and gives the same 105, while at V + 1 the whole limit counts, 3600 + 5. An
    // expected end of 0 means none is known, so the limit is used there too.
    EXPECT_EQ(s.expectedWallClockRemaining(V), 105);
    EXPECT_EQ(s.expectedWallClockRemaining(V - 50), 105);
    EXPECT_EQ(s.expectedWallClockRemaining(V + 1), 3605);
    s.set_expected_end_time(0);
    EXPECT_EQ(s.expectedWallClockRemaining(V), 3605);
}

TEST_F(cmStepTimes, SumsSaturateInsteadOfWrapping) {
    cmStep s;
    // Fifty below the 32-bit maximum plus 100 would wrap to a negative time, and the step would
    // seem to have ended long ago.
    s.set_expected_end_time(2147483647 - 50);
    s.adj_expected_end_time(100);
    EXPECT_EQ(s.get_expected_end_time(), 2147483647);
    s.set_soft_limit_end_time(2147483647 - 1);
    s.adj_soft_limit_end_time(2);
    EXPECT_EQ(s.get_soft_limit_end_time(), 2147483647);
    // A limit near the top with the fudge and the 5 seconds added.
    s.stepVars().wallClockLimit().hard(2147483647);
    s.state(STATE_RUNNING);
    // The limit is already the maximum, so adding the 5 seconds, or the start time for the end,
    // must leave it there.
    EXPECT_EQ(s.expectedWallClockRemaining(V + 1), 2147483647);
    EXPECT_EQ(s.expectedEndTime(V + 1), 2147483647);
    EXPECT_FALSE(s.willEndBy(int64_t{1} << 40));
}

TEST(cmStepKeys, AScaleAcrossStepHoldsTheKeyShiftedAndGivesTheAllocatorsKeyBack) {
    cm process;
    LogCapture log(DBG_JOBQUEUE | DBG_DETAIL);
    // Keys 0 to 2 are taken, so the step is handed 3.
    for (int i = 0; i < 3; i++) ASSERT_EQ(process.createJobKey(), i);
    cmStep s;
    s.id("h.1.0");
    s.stepVars().scaleAcross(1);
    s.dispatched(1700000000);
    // The allocator's key 3 is held shifted left by 16 bits: 3 * 65536 = 196608, which is
    // hexadecimal 30000 as in the trace.
    EXPECT_EQ(s.jobKey(), 196608);
    EXPECT_TRUE(log->contains("Adjusted Job Key 30000 assigned to step h.1.0"));
    EXPECT_NE(s.acctKey(), 0u);
    EXPECT_EQ(process.job_keys.inUse(3), 1);
    // Setting the dispatch time to 0 undoes the dispatch. The key must be shifted back before it
    // is returned, since the allocator knows it as 3, and the earlier time remains in
    // last_known_dispatch_time.
    s.dispatched(0);
    EXPECT_EQ(s.jobKey(), -1);
    EXPECT_EQ(process.job_keys.inUse(3), 0);
    EXPECT_EQ(s.dispatched(), 0);
    EXPECT_EQ(s.last_known_dispatch_time, 1700000000);
}

// A transaction that records the order of its purges.
class RecordingTransaction : public OutboundTransAction {
public:
    // Keeps a reference to the caller's vector, which must therefore outlive the transaction.
    RecordingTransaction(std::vector<int> &log, int n)
        : OutboundTransAction(133, SockStream), purged(log), number(n) {}
    void do_command() override {}
    void purge() override { purged.push_back(number); }

private:
    std::vector<int> &purged;
    int number;
};

TEST(cmStepTransactions, TerminationPurgesEveryQueuedTransactionInOrder) {
    std::vector<int> purged;
    cmStep s;
    RecordingTransaction *t[3];
    for (int i = 0; i < 3; i++) {
        t[i] = new RecordingTransaction(purged, i);
        // The test's own reference keeps each transaction alive after the step lets go, so its
        // count can still be read.
        t[i]->get_ref("queue");
        s.enqueued(t[i]);
    }
    s.purgeTransActions();
    EXPECT_EQ(purged, (std::vector<int>{0, 1, 2}));
    // The list is looked at under its lock, and purgeTransActions() must have released that lock,
    // or this would block.
    s.activeTransactionsLock("test");
    EXPECT_EQ(s.activeTransActions.size(), 0);
    s.activeTransactionsUnLock("test");
    // The list's references are gone: one dequeued later changes nothing.
    EXPECT_EQ(t[1]->display_ref(), 1);
    // Dequeuing a transaction that the purge already removed must not release a second reference,
    // which would free an object still held elsewhere.
    s.dequeued(t[1]);
    EXPECT_EQ(t[1]->display_ref(), 1);
    for (RecordingTransaction *x : t) x->rel_ref("queue");
}

TEST(cmStepMembershipDeathTest, EnqueueGroupTwiceIsFatal) {
    ASSERT_EQ(readTestConfiguration(DEFAULT_STANZAS), 0);
    ClassRec cls("small");
    cmStep s;
    s.id("h.1.0");
    s.class_rec = &cls;
    AuxClassRec group(&cls, step_prio_compare);
    s.gclass_rec = &group;
    s.enqueue_group();
    // The failing call runs in a child process, so here the step is still queued exactly once.
    // That is why the one dequeue below succeeds and only a second one is fatal.
    EXPECT_DEATH(s.enqueue_group(), "Step h.1.0 already in group class queue.");
    s.dequeue_group();
    EXPECT_DEATH(s.dequeue_group(), "Step h.1.0 not in group class queue.");
}

TEST(cmJobCounts, TheLastCompletedStepParksTheJobAndANewStepTakesItOff) {
    cm process;
    // Parked for a day, so the queue's thread cannot retire the job mid-test.
    process.inactivequeue.update_delay_time(86400);
    cmJob *job = new cmJob;
    job->get_ref("test");
    job->scheddHost("h");
    job->number(1);
    // Two steps are counted in, so the first completion leaves 1 and the second 0; reaching 0 is
    // what parks the job.
    job->job_new();
    job->job_new();
    EXPECT_EQ(job->job_completed(), 1);
    EXPECT_EQ(job->job_completed(), 0);
    // Queued already: a second enqueue changes nothing.
    EXPECT_EQ(process.inactivequeue.enqueue(job), 0);
    job->job_new();
    // A result of 0 means the job was not in the queue, so job_new() had already taken it off.
    EXPECT_EQ(process.inactivequeue.dequeue(job), 0);
    job->rel_ref("test");
}

}  // namespace
