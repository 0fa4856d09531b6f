// The cluster-wide check of a step before any machine is looked at: the
// running-step quotas and their marks, the class's machines and initiators,
// the total-task limits, the floating resources of the cluster or of a
// bound reservation, and the smaller share a local scale-across cluster
// asks for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/Scheduler.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/RASModule.h"
#include "lib/job/Node.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/job/Task.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

// A quota refusal leaves exactly one of these marks on the step, and a pass leaves them as they
// were. The mask lets the tests compare them without the step's other flags.
constexpr int QUOTA_MARKS = Step::FLAG_MAX_STEPS_SCHEDULED | Step::FLAG_USER_MAXJOBS |
                            Step::FLAG_GROUP_MAXJOBS | Step::FLAG_CLASS_USER_MAXJOBS |
                            Step::FLAG_CLASS_MAXJOBS;
// These belong to the total-task limits and are kept apart from the quota marks: a quota check
// must not touch them.
constexpr int TASK_MARKS = Step::FLAG_USER_MAXTASKS | Step::FLAG_GROUP_MAXTASKS |
                           Step::FLAG_CLASS_MAXTASKS | Step::FLAG_CLASS_USER_MAXTASKS;

// Loads a small cluster, lets step() build steps against shared user, group and class records, and
// hands the scheduler a result object to write to. The tests change a limit or an amount on those
// records, run a check and read the return value, the step's flags and the recorded reasons.
// TearDown undoes what reaches beyond the fixture.
class GlobalCheck : public ::testing::Test {
protected:
    // node1's stanza body, then further statements.
    void configure(const std::string &node1_lines, const std::string &extra) {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(readTestConfiguration("FLOATING_RESOURCES = licence(2)\n"
                                        "SCHEDULE_BY_RESOURCES = licence\n"
                                        "user default {\n}\ngroup default {\n}\n"
                                        "class default {\n  user default {\n  }\n}\n"
                                        "machine node1 {\n" +
                                        node1_lines + "}\n" + extra),
                  0);
        node1 = dynamic_cast<cmMachine *>(Machine::find_machine("node1"));
        ASSERT_NE(node1, nullptr);
        // Takes the limit from the stanza into the machine's field; with the stanza of
        // DaemonMachineLimit it becomes 2.
        node1->max_steps_scheduled = node1->get_max_jobs_scheduled();
        // Reading the report empties it, so this drops whatever was recorded before the test
        // began.
        reasons();
        StepScheduleResult::setCurrent(&result);
        // The scheduler is a member of the fixture and is destroyed before process, so TearDown
        // has to take this pointer out again. The same goes for the current result set above.
        process->the_scheduler = &sched;
    }
    void SetUp() override { configure("", ""); }
    void TearDown() override {
        StepScheduleResult::setCurrent(nullptr);
        endFloatingUse();
        process->the_scheduler = nullptr;
        // Steps go before the user, group and class records below, because they point to them.
        for (cmStep *s : steps) s->rel_ref("test");
        for (const std::string &id : reservation_ids) {
            string key(id.c_str());
            process->global_reservation_path.dequeue(&key);
        }
        reasons();
        deleteAllRecords(cm::userpath);
        deleteAllRecords(cm::grouppath);
        deleteClassRecords(*process);
        delete process->globalCMFairShareHashtable;
        node1->rel_ref(nullptr);
    }

    // An idle step of ann in class default with one node of min to max
    // instances, each of `per` tasks asking for `licences` each, a
    // wall-clock limit and records without limits; the class has room for
    // all of it.
    cmStep *step(int min = 1, int max = 1, int per = 1, int licences = 0) {
        auto *s = new cmStep;
        s->get_ref("test");
        steps.push_back(s);
        // The number is the step's index within the test, so the first step is node1.1.0 and the
        // second node1.1.1. Expected texts rely on this order.
        s->id(("node1.1." + std::to_string(steps.size() - 1)).c_str());
        s->insertState(STATE_IDLE);
        s->mode(Step::PARALLEL);
        auto *node = new Node;
        node->instances(min, max);
        Task *task = new Task(Task::PARALLEL, per);
        // With 0 licences the task carries no requirement at all, so floating resources play no
        // part for the step.
        if (licences > 0) task->addResourceReq(new ZvResourceReq("licence", licences));
        node->addTask(task);
        s->addNode(node);
        s->stepVars().wallClockLimit().hard(3600);
        // The step holds a reference of its own on its job-queue machine.
        node1->get_ref("test");
        s->cm_machine = node1;
        // The records are looked up with the queues locked. Every step of a test gets the same
        // user, group and class records, so a change made through one step is seen by the others.
        cm::thecm->lockQueues("test");
        s->user_rec = cm::do_get_user("ann");
        s->group_rec = cm::do_get_group("staff");
        s->class_rec = process->classpath.do_get("default");
        s->uclass_rec = s->user_rec->get_uclass(s->class_rec);
        cm::thecm->unlockQueues("test");
        // Here -1 means unlimited, while 0 is a real limit that refuses everything. Setting the
        // limits anew for each step undoes what an earlier case of a loop changed. The amounts in
        // use are not reset here; the loops do that themselves.
        s->user_rec->max_steps_running = s->group_rec->max_steps_running = -1;
        s->class_rec->max_steps_running = -1;
        s->uclass_rec->setMaxStepsRunning(-1);
        s->user_rec->max_total_tasks = s->group_rec->max_total_tasks = -1;
        s->class_rec->max_total_tasks = -1;
        s->uclass_rec->setMaxTotalTasks(-1);
        // Calling step() also puts the class's room back to 10 machines and 100 initiators, so a
        // test must make its steps first and narrow the room afterwards.
        s->class_rec->num_node_avail.setReal(10);
        s->class_rec->num_init_avail.setReal(100);
        return s;
    }
    static void blocking(cmStep *s, Bound<int>::bound_type type, int value) {
        s->stepVars().insert(ZV_VarStepVarsBlockingType, Element::allocate_int(type));
        s->stepVars().insert(ZV_VarStepVarsBlockingValue, Element::allocate_int(value));
    }
    // Puts a reservation with its own licences on the global path and names it in the step, so the
    // check can find it by id. The id is remembered because TearDown takes the reservation off the
    // path by that key.
    cmReservation *bind(cmStep *s, const char *id, int licences) {
        auto *res = new cmReservation(string(id));
        res->addResource(string("licence"), licences);
        string key(id);
        EXPECT_EQ(process->global_reservation_path.enqueue(res, &key), 1);
        reservation_ids.push_back(id);
        s->reservationId(id);
        return res;
    }
    // The floating-resource lists emptied, what their holders took given
    // back, the cluster's 2 licences again.
    void endFloatingUse() {
        // The holders are gathered first and removed in a second pass, because leaveStepFRList
        // changes the list the cursor is walking. That pass also runs after the read lock has been
        // released.
        std::vector<cmStep *> holders;
        ZV_LOCK_READ(sched.step_FR_list_lock, "step_FR_list");
        UiList<cmStep>::cursor_t c = nullptr;
        for (cmStep *h = sched.step_FR_list.next(c); h != nullptr; h = sched.step_FR_list.next(c))
            holders.push_back(h);
        ZV_LOCK_RELEASE(sched.step_FR_list_lock, "step_FR_list");
        for (cmStep *h : holders) {
            sched.leaveStepFRList(h);
            // This matches the "holder" reference taken when the step was built for the list.
            h->rel_ref("holder");
        }
        ZV_LOCK_WRITE(sched.reservation_FR_list_lock, "reservation_FR_list");
        cmReservation *r;
        while ((r = sched.reservation_FR_list.delete_first()) != nullptr) r->rel_ref("holder");
        ZV_LOCK_RELEASE(sched.reservation_FR_list_lock, "reservation_FR_list");
        ZvResource *licence = ZvConfig::this_cluster->getResource(string("licence"), 0);
        // Releases as much as is in use, which is nothing if no helper took a licence. TearDown
        // can therefore call this for every test, also after a loop has already done so.
        licence->release(licence->get_used());
        licence->initial = 2;
    }
    // Returns what was recorded since the last call and empties the report. Some tests call it
    // only for that second effect, so that one case's reasons don't show up in the next.
    static std::string reasons() {
        string out;
        SchedulingReasons::getReport(out);
        return out.c_str();
    }
    // Gives the code and the text of the step's global result joined by a space, or an empty
    // string if none was written.
    std::string globalText() const {
        const StepScheduleResult::MachineResult *g = result.globalResult();
        return g != nullptr ? std::to_string(g->code) + " " + g->text : "";
    }

    std::unique_ptr<cm> process;
    cmMachine *node1 = nullptr;
    HoldandDefer sched;
    StepScheduleResult result;
    std::vector<cmStep *> steps;
    std::vector<std::string> reservation_ids;
};

struct QuotaCase {
    const char *what;
    // Changes the records or the step just before the check. A plain function pointer is enough,
    // as the cases capture nothing.
    void (*prepare)(cmStep *);
    int rc;
    int marks;  // the quota marks afterwards; each step starts with the group's
    const char *reason;
};

const QuotaCase QUOTA_CASES[] = {
    {"every quota unlimited keeps the earlier mark", [](cmStep *) {}, 0, Step::FLAG_GROUP_MAXJOBS,
     ""},
    {"a limit of 0 refuses with nothing running",
     [](cmStep *s) { s->user_rec->max_steps_running = 0; }, -1, Step::FLAG_USER_MAXJOBS,
     "maxjobs=0 is exceeded for user ann: 0 is running, 0 is reserved.\n"},
    {"the planned step reaches the user's limit",
     [](cmStep *s) {
         // 3 running and 1 planned make 4, which reaches the limit of 4 and refuses. The message
         // gives the real amount as running and the sum as reserved.
         s->user_rec->max_steps_running = 4;
         s->user_rec->steps_running.increaseReal(3);
         s->user_rec->steps_running.increaseVirtual(1);
     },
     -1, Step::FLAG_USER_MAXJOBS,
     "maxjobs=4 is exceeded for user ann: 3 is running, 4 is reserved.\n"},
    {"below the limit passes",
     [](cmStep *s) {
         // The same 3 running without a planned step stay below 4, so the check passes and the
         // earlier group mark is left alone.
         s->user_rec->max_steps_running = 4;
         s->user_rec->steps_running.increaseReal(3);
     },
     0, Step::FLAG_GROUP_MAXJOBS, ""},
    {"group", [](cmStep *s) { s->group_rec->max_steps_running = 0; }, -1, Step::FLAG_GROUP_MAXJOBS,
     "maxjobs=0 is exceeded for group staff: 0 is running, 0 is reserved.\n"},
    {"user within class before class",
     [](cmStep *s) {
         // Both limits would refuse here: the user within the class is at 1 of 1 and the class
         // allows 0. Only the first one tested may be marked and reported.
         s->uclass_rec->setMaxStepsRunning(1);
         s->uclass_rec->steps_running.increaseReal(1);
         s->class_rec->max_steps_running = 0;
     },
     -1, Step::FLAG_CLASS_USER_MAXJOBS,
     "maxjobs=1 is exceeded for class-user default-ann: 1 is running, 1 is reserved.\n"},
    {"class", [](cmStep *s) { s->class_rec->max_steps_running = 0; }, -1, Step::FLAG_CLASS_MAXJOBS,
     "maxjobs=0 is exceeded for class default: 0 is running, 0 is reserved.\n"},
    {"no wall-clock limit is refused before any quota",
     [](cmStep *s) {
         // A hard limit of -1 stands for none given. The user's limit of 0 would refuse too, but
         // it is not reached, so the group's earlier mark remains and no maxjobs text appears.
         s->stepVars().wallClockLimit().hard(-1);
         s->user_rec->max_steps_running = 0;
     },
     -1, Step::FLAG_GROUP_MAXJOBS,
     "Step is not scheduled because wall_clock_limit is not specified.\n"},
};

TEST_F(GlobalCheck, QuotasRefuseAtTheLimitAndMarkOnlyTheBlockingOne) {
    for (const QuotaCase &c : QUOTA_CASES) {
        SCOPED_TRACE(c.what);
        cmStep *s = step();
        // Each step starts with a quota mark and a task mark. A refusal must replace the first,
        // and the second must survive in every case.
        s->flags(Step::FLAG_GROUP_MAXJOBS | Step::FLAG_USER_MAXTASKS);
        c.prepare(s);
        EXPECT_EQ(sched.check_global_quotas(s), c.rc);
        EXPECT_EQ(s->flags() & QUOTA_MARKS, c.marks);
        EXPECT_TRUE(s->flags() & Step::FLAG_USER_MAXTASKS);
        EXPECT_EQ(reasons(), c.reason);
        // The records outlive the case, so the amounts it raised are put back. Setting the real
        // amount has to drop the planned one too: the case with 3 running and 1 planned is
        // followed by one in which 3 of 4 must pass.
        for (ResourceAmount<int> *a : {&s->user_rec->steps_running, &s->uclass_rec->steps_running})
            a->setReal(0);
    }
}

// The step keeps its flags between the two calls. The user's mark from the first refusal has to be
// cleared when the class refuses, or the step would show two reasons.
TEST_F(GlobalCheck, ALaterRefusalReplacesTheEarlierMark) {
    cmStep *s = step();
    s->user_rec->max_steps_running = 0;
    EXPECT_EQ(sched.check_global_quotas(s), -1);
    s->user_rec->max_steps_running = -1;
    s->class_rec->max_steps_running = 0;
    EXPECT_EQ(sched.check_global_quotas(s), -1);
    EXPECT_EQ(s->flags() & QUOTA_MARKS, Step::FLAG_CLASS_MAXJOBS);
}

class DaemonMachineLimit : public GlobalCheck {
protected:
    void SetUp() override { configure("  MAX_JOBS_SCHEDULED = 2\n", ""); }
};

TEST_F(DaemonMachineLimit, TheJobQueueMachineIsTestedFirst) {
    cmStep *s = step();
    // The user's limit of 0 would also refuse; that the machine is marked and reported instead
    // proves the order. On the machine, 1 running and 1 planned reach its limit of 2.
    s->user_rec->max_steps_running = 0;
    node1->steps_scheduled.increaseReal(1);
    node1->steps_scheduled.increaseVirtual(1);
    EXPECT_EQ(sched.check_global_quotas(s), -1);
    EXPECT_EQ(s->flags() & QUOTA_MARKS, Step::FLAG_MAX_STEPS_SCHEDULED);
    EXPECT_EQ(reasons(),
              "max_jobs_scheduled=2 is exceeded on Schedd machine node1: 1 is running, 2 is "
              "reserved.\n");
    // With 1 of 2 in use and the user's limit lifted, nothing refuses any more.
    node1->steps_scheduled.setReal(1);
    s->user_rec->max_steps_running = -1;
    EXPECT_EQ(sched.check_global_quotas(s), 0);
    node1->steps_scheduled.setReal(0);
}

using GlobalCheckDeathTest = GlobalCheck;

// The alias makes the suite's name end in DeathTest, and googletest runs such suites ahead of the
// others.
TEST_F(GlobalCheckDeathTest, AStepOfADownDaemonEndsTheProcess) {
    // In this style the child process starts the test program anew and runs this test up to the
    // death statement, instead of going on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    cmStep *s = step();
    s->flags(Step::FLAG_SCHEDD_DOWN);
    EXPECT_DEATH(sched.check_global_quotas(s), "Schedd for step node1.1.0 is not available.");
}

// One call of globalResource_check: the shape of the step, a change made beforehand, and what must
// come back. The result is true when the step is to be bypassed, and the two maxima tell how many
// nodes and tasks could be given at most.
struct ResourceCase {
    const char *what;
    int min, max, per, licences;
    void (*prepare)(cmStep *);
    bool bypassed;
    int max_nodes, max_tasks;
    // The task mark a refusal must leave; 0 means that the total-task limits refuse nothing in
    // this case.
    int task_marks;
    std::vector<std::string> reasons;  // each recorded
    std::vector<std::string> absent;   // none recorded
};

// The cluster has 3 licences, one of them held by a running step that is
// expected to end when the step's window opens (the current virtual
// space's time): 2 are free now, 3 by then.
void oneLicenceHeldUntilTheWindow() {
    ZvResource *licence = ZvConfig::this_cluster->getResource(string("licence"), 0);
    // Raising the total to 3 and taking 1 leaves 2 free, which is the number the reasons report as
    // allowed now.
    licence->initial = 3;
    licence->consume(1);
    auto *holder = new cmStep;
    holder->get_ref("holder");
    holder->id("node1.9.0");
    holder->mode(Step::PARALLEL);
    auto *node = new Node;
    Task *task = new Task(Task::PARALLEL, 1);
    task->addResourceReq(new ZvResourceReq("licence", 1));
    node->addTask(task);
    holder->addNode(node);
    // The holder ends just when the step's window opens, so its licence counts as free for the
    // window but not for the present moment.
    holder->set_expected_end_time(
        static_cast<int>(virtual_spaces().getTimeAtCurrentVirtualSpace()));
    Scheduler *s = cm::thecm->the_scheduler;
    // The caller takes the write lock around enterStepFRList, whereas leaveStepFRList is called
    // without it in endFloatingUse.
    ZV_LOCK_WRITE(s->step_FR_list_lock, "step_FR_list");
    s->enterStepFRList(holder);
    ZV_LOCK_RELEASE(s->step_FR_list_lock, "step_FR_list");
}

// And a waiting reservation that will take one of them 10 s into the window.
void aWaitingReservationTakesOneInTheWindow() {
    oneLicenceHeldUntilTheWindow();
    auto *r = new cmReservation(string("node1.5.r"));
    r->get_ref("holder");
    // The step's limit of an hour reaches well past these 10 s, so its window overlaps the
    // reservation. Of the 3 licences free by then 1 is promised, and a step with 3 tasks of one
    // licence each finds only 2.
    r->setReservationStartTime(virtual_spaces().getTimeAtCurrentVirtualSpace() + 10);
    r->setReservationDuration(100);
    r->addResource(string("licence"), 1);
    Scheduler *s = cm::thecm->the_scheduler;
    ZV_LOCK_WRITE(s->reservation_FR_list_lock, "reservation_FR_list");
    s->reservation_FR_list.insert_last(r);
    ZV_LOCK_RELEASE(s->reservation_FR_list_lock, "reservation_FR_list");
}

// The start of the reason for a bypass. Some cases look for it with the maxima appended, while
// cases that pass check that it is absent.
const char *const GLOBAL_NOT_MET =
    "Global resources could not meet the minimum nodes and/or tasks requirements: ";

const ResourceCase RESOURCE_CASES[] = {
    {"the cluster gives all", 1, 2, 1, 0, [](cmStep *) {}, false, 2, 2, 0, {}, {GLOBAL_NOT_MET}},
    {"too few machines, quotas not asked",
     4,
     4,
     1,
     0,
     [](cmStep *s) {
         // Machines are compared before the quotas: 3 for a minimum of 4 already bypasses the
         // step, so the user's limit of 0 must leave no maxjobs text. The task maximum stays at 4
         // instances of 1 task.
         s->class_rec->num_node_avail.setReal(3);
         s->user_rec->max_steps_running = 0;
     },
     true,
     3,
     4,
     0,
     {"Not enough machines to start step node1.1.0, available = 3, needed = 4\n",
      std::string(GLOBAL_NOT_MET) + "maximum possible nodes = 3, max possible tasks = 4\n"},
     {"maxjobs"}},
    {"too few class initiators",
     2,
     2,
     2,
     0,
     [](cmStep *s) { s->class_rec->num_init_avail.setReal(3); },
     true,
     2,
     3,
     0,
     {"Not enough class initiators to start step node1.1.0, initiators available = 3, "
      "initiators needed = 4\n"},
     {}},
    {"a quota zeroes both and the task limits record nothing",
     1,
     1,
     2,
     0,
     [](cmStep *s) {
         // The group's quota sets both maxima to 0. The user's task limit of 1 is below the 2
         // needed as well, but it must not add a reason or a mark once no task is left.
         s->group_rec->max_steps_running = 0;
         s->user_rec->max_total_tasks = 1;
     },
     true,
     0,
     0,
     0,
     {"maxjobs=0 is exceeded for group staff",
      std::string(GLOBAL_NOT_MET) + "maximum possible nodes = 0, max possible tasks = 0\n"},
     {"max_total_tasks("}},
    {"the user's tasks leave exactly enough",
     1,
     1,
     2,
     0,
     [](cmStep *s) {
         // 10 allowed less 8 in use leaves 2, exactly what one node of 2 tasks needs, so the step
         // passes.
         s->user_rec->max_total_tasks = 10;
         s->user_rec->cur_total_tasks.setReal(8);
     },
     false,
     1,
     2,
     0,
     {},
     {GLOBAL_NOT_MET}},
    {"the user's tasks fall one short",
     1,
     1,
     3,
     0,
     [](cmStep *s) {
         // The same 2 remaining tasks against a need of 3 bypass the step. The maximum is lowered
         // to 2 and the user's mark is set.
         s->user_rec->max_total_tasks = 10;
         s->user_rec->cur_total_tasks.setReal(8);
     },
     true,
     1,
     2,
     Step::FLAG_USER_MAXTASKS,
     {"max_total_tasks(10) exceeded for user ann. 8 in use, 3 needed for this step.\n"},
     {}},
    {"the user within class is tested last",
     1,
     1,
     2,
     0,
     [](cmStep *s) {
         // Both limits leave 1 task for the 2 needed. The class lowers the maximum to 1 first, and
         // the user within the class then adds neither reason nor mark.
         s->uclass_rec->setMaxTotalTasks(1);
         s->class_rec->max_total_tasks = 1;
     },
     true,
     1,
     1,
     Step::FLAG_CLASS_MAXTASKS,
     {"max_total_tasks(1) exceeded for class default. 0 in use, 2 needed for this step.\n"},
     {"class-user"}},
    {"a limit passed already leaves no task",
     1,
     1,
     1,
     0,
     [](cmStep *s) {
         // 2 allowed less 5 in use would be -3; the maximum stops at 0 and doesn't go negative.
         s->group_rec->max_total_tasks = 2;
         s->group_rec->cur_total_tasks.setReal(5);
     },
     true,
     1,
     0,
     Step::FLAG_GROUP_MAXTASKS,
     {"max_total_tasks(2) exceeded for group staff. 5 in use, 1 needed for this step.\n"},
     {}},
    {"floating resources short where the window meets a reservation's",
     1,
     1,
     3,
     1,
     [](cmStep *) { aWaitingReservationTakesOneInTheWindow(); },
     true,
     1,
     2,
     0,
     {"Floating resources allow 2 tasks now, 3 needed for this step.\n"},
     {}},
    {"floating resources short where the window meets none",
     1,
     2,
     3,
     1,
     [](cmStep *) { oneLicenceHeldUntilTheWindow(); },
     false,
     2,
     6,
     0,
     {"Floating resources allow 2 tasks now, 3 needed for this step.\n"},
     {GLOBAL_NOT_MET}},
};

// In the last two cases 2 licences are free now for 3 tasks, and both record that. With a waiting
// reservation the window also offers only 2, so the step is bypassed. Without one the window
// offers 3, so it passes and keeps its full maxima of 2 nodes and 6 tasks.
TEST_F(GlobalCheck, ResourcesBoundTheStepAndBypassWhatCannotStart) {
    for (const ResourceCase &c : RESOURCE_CASES) {
        SCOPED_TRACE(c.what);
        cmStep *s = step(c.min, c.max, c.per, c.licences);
        // A total-task mark of an earlier refusal stays on a pass.
        s->flags(c.task_marks == 0 ? Step::FLAG_CLASS_USER_MAXTASKS : 0);
        c.prepare(s);
        // No case expects -1, so a maximum that the check fails to set shows up.
        int max_nodes = -1, max_tasks = -1;
        EXPECT_EQ(sched.globalResource_check(s, max_nodes, max_tasks), c.bypassed);
        EXPECT_EQ(max_nodes, c.max_nodes);
        EXPECT_EQ(max_tasks, c.max_tasks);
        EXPECT_EQ(s->flags() & TASK_MARKS,
                  c.task_marks == 0 ? Step::FLAG_CLASS_USER_MAXTASKS : c.task_marks);
        // The cases' texts name the step node1.1.0.
        std::string got = reasons();
        for (size_t at; (at = got.find(s->id())) != std::string::npos;)
            got.replace(at, strlen(s->id()), "node1.1.0");
        for (const std::string &r : c.reasons) EXPECT_NE(got.find(r), std::string::npos) << got;
        for (const std::string &r : c.absent) EXPECT_EQ(got.find(r), std::string::npos) << got;
        // Removes the holder and the waiting reservation and restores the 2 licences, so the next
        // case doesn't inherit them. The user's and group's task totals follow for the same
        // reason.
        endFloatingUse();
        for (ResourceAmount<int> *a :
             {&s->user_rec->cur_total_tasks, &s->group_rec->cur_total_tasks})
            a->setReal(0);
    }
}

TEST_F(GlobalCheck, TooFewMachinesIsTheStepsGlobalResult) {
    cmStep *s = step(4, 4);
    // Both steps are made before the class is cut to 3 machines, because making a step sets the
    // class back to 10.
    cmStep *blocked = step(4, 4);
    blocking(blocked, Bound<int>::VALUE, 2);
    s->class_rec->num_node_avail.setReal(3);
    int max_nodes = 0, max_tasks = 0;
    EXPECT_TRUE(sched.globalResource_check(s, max_nodes, max_tasks));
    EXPECT_EQ(globalText(),
              "717 Not enough machines to start step node1.1.0, machines with available class "
              "initiators = 3, needed = 4\n");
    // With blocking the machine count does not refuse; it still bounds.
    EXPECT_FALSE(sched.globalResource_check(blocked, max_nodes, max_tasks));
    EXPECT_EQ(max_nodes, 3);
}

TEST_F(GlobalCheck, WithDispatchingDetailABypassWritesTheStepsMessage) {
    cmStep *s = step(4, 4);
    s->class_rec->num_node_avail.setReal(3);
    s->scheRASMsg = new RASMsg(RAS_INFO);
    int max_nodes = 0, max_tasks = 0;
    ASSERT_TRUE(sched.globalResource_check(s, max_nodes, max_tasks));
    // Without the dispatching trace the bypass leaves the message empty, even though the step has
    // one to write to.
    EXPECT_EQ(s->scheRASMsg->_msg.detail, nullptr);

    char folder[] = "/tmp/zv-global-ras-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/CM.RAS";
    auto *ras = new RASModule(path.c_str(), 10, 1000, "/bin/true", "sh", "w");
    // Only with this trace on does the same bypass, repeated below, write its detail. The trace
    // goes off and the module is finalized before its folder is removed.
    ras->processTraceFlags(DISPATCHING_CYCLE);
    RASModule::setDefRASModule(ras);
    EXPECT_TRUE(sched.globalResource_check(s, max_nodes, max_tasks));
    ras->processTraceFlags(0);
    ras->finalize();
    ASSERT_NE(s->scheRASMsg->_msg.detail, nullptr);
    EXPECT_STREQ(s->scheRASMsg->_msg.detail,
                 ">:Global Resouces>>:Can't meet the minimum nodes and/or tasks "
                 "requirements>>>:maximum possible nodes:3, max possible tasks:4\n");
    EXPECT_EQ(system((std::string("rm -rf '") + folder + "'").c_str()), 0);
}

TEST_F(GlobalCheck, AReservationShortOfLicencesBypassesWithoutAskingTheCluster) {
    cmStep *s = step(1, 1, 2, 1);
    // 2 tasks need 2 licences and the reservation has 1, so at most 1 task fits. The cluster's own
    // 2 would be enough, which is why the missing cluster message matters: the reservation's
    // shortage alone decides.
    bind(s, "node1.r.1", 1);
    LogCapture log(DBG_CONSUMABLE | DBG_RESERVATION);
    int max_nodes = 0, max_tasks = 0;
    EXPECT_TRUE(sched.globalResource_check(s, max_nodes, max_tasks));
    EXPECT_EQ(max_tasks, 1);
    EXPECT_NE(reasons().find("Reservation Floating resources allow 1 tasks now, 2 needed for this "
                             "step.\n"),
              std::string::npos);
    EXPECT_TRUE(log->contains("Step node1.1.0 is bound to reservation node1.r.1"));
    EXPECT_FALSE(log->contains("globalResource_check:: Floating resource supports"));

    // Enough in the reservation: the cluster's own are asked next.
    cmStep *fits = step(1, 1, 2, 1);
    bind(fits, "node1.r.2", 4);
    // The log is emptied so that the message found next can only come from the second call.
    log->clear();
    EXPECT_FALSE(sched.globalResource_check(fits, max_nodes, max_tasks));
    EXPECT_TRUE(
        log->contains("globalResource_check:: Floating resource supports for step "
                      "node1.1.1 (STATE: IDLE)"));
}

// The local cluster, east, takes part in scale-across jobs, but the main role lies with central.
// This is the setting in which a scale-across step is measured by its share here and not by its
// whole size.
class LocalScaleAcross : public GlobalCheck {
protected:
    void SetUp() override {
        configure("",
                  "cluster east {\n    LOCAL = true\n    ALLOW_SCALE_ACROSS_JOBS = true\n}\n"
                  "cluster central {\n    MAIN_SCALE_ACROSS_CLUSTER = true\n"
                  "    ALLOW_SCALE_ACROSS_JOBS = true\n}\n");
    }
};

// The step has 6 nodes of 3 tasks, 18 in all. A scale-across step needs 1 node here and a number
// of tasks that depends on its blocking. A factor of 4 leaves a remainder of 2, so 2 are needed; a
// factor of 3 leaves none, so the full 3 are. Without the scale-across flag all 6 nodes and 18
// tasks are required, whatever the blocking.
TEST_F(LocalScaleAcross, AScaleAcrossStepNeedsOnlyItsShareHere) {
    struct Case {
        const char *what;
        Bound<int>::bound_type type;
        int value;
        bool scale_across;
        int min_nodes, min_tasks;
    };
    const Case cases[] = {
        {"no blocking: the last node's initiators", Bound<int>::UNSPECIFIED, 0, true, 1, 3},
        {"blocking 1", Bound<int>::VALUE, 1, true, 1, 1},
        {"remainder of the instances", Bound<int>::VALUE, 4, true, 1, 2},
        {"no remainder: the factor", Bound<int>::VALUE, 3, true, 1, 3},
        {"packing", Bound<int>::UNLIMITED, 0, true, 1, 1},
        {"not a scale-across step", Bound<int>::VALUE, 1, false, 6, 18},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cmStep *s = step(6, 6, 3);
        blocking(s, c.type, c.value);
        // The flag's setter only sets it.
        if (c.scale_across) s->stepVars().scaleAcross(1);
        // The class has room for exactly the share.
        s->class_rec->num_node_avail.setReal(c.min_nodes);
        s->class_rec->num_init_avail.setReal(c.min_tasks);
        int max_nodes = 0, max_tasks = 0;
        EXPECT_FALSE(sched.globalResource_check(s, max_nodes, max_tasks)) << reasons();
        // One initiator fewer must bypass the step. Together with the pass just before, this fixes
        // the minimum exactly: a lower need would pass here, and a higher one would have failed
        // above.
        s->class_rec->num_init_avail.setReal(c.min_tasks - 1);
        EXPECT_TRUE(sched.globalResource_check(s, max_nodes, max_tasks));
        // Drops the reasons of the expected refusal, so that a failure in the next case prints
        // only its own.
        reasons();
    }
}

}  // namespace
