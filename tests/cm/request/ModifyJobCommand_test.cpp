// The job modification request: its refusals in their order with their
// codes, the two reply forms as a tool reads them, the changes it makes and
// the record it forwards to the job-queue daemon.
#include "cm/request/ModifyJobCommand.h"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <string>
#include <vector>

#include "cm/backfill/ResourceAllocation.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/Scheduler.h"
#include "lib/config/ZvModifyParms.h"
#include "lib/fwork/RASModule.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/sdo/ElementKinds.h"
#include "tests/cm/request/ModifyFixture.h"

namespace {

// The arguments and the result are seconds. A sum past INT_MAX saturates: INT_MAX - 647 is
// 2147483000, and 1000 more would be 2147484000, so the answer is INT_MAX. A limit already at
// INT_MAX stays there, and -1, which stands for no limit set, stays -1 and is not turned into 599.
// A starting limit of 2147483648 is one beyond the range and gives -1.
TEST(ExtendWallClockLimit, LengthensWithinTheRange) {
    EXPECT_EQ(extend_wall_clock_limit(3600, 600), 4200);
    EXPECT_EQ(extend_wall_clock_limit(INT_MAX - 647, 1000), INT_MAX);
    EXPECT_EQ(extend_wall_clock_limit(2147483648LL, 1), -1);
    EXPECT_EQ(extend_wall_clock_limit(INT_MAX, 60), INT_MAX);
    EXPECT_EQ(extend_wall_clock_limit(-1, 600), -1);
}

// Each refusal code, in the order of the checks; the step keeps what it
// had and nothing reaches the daemon.
TEST_F(ModifyJobTest, EachRefusalAnswersItsCodeAndChangesNothing) {
    // The condition a row's step is put in before the request is served. OWN leaves the step idle
    // and owned by the requester, so those rows are refused for the requester or the value alone.
    enum Setup {
        OWN,
        OTHERS,
        REMOVED,
        RUNNING,
        VACATING,
        CONTAINER,
        SCALE_ACROSS,
        AFFINITY,
        TOP_DOG,
        CHECKPOINTED,
        STAGING,
    };
    // The value is sent only for keywords that take an integer here. For JOB_CLASS and ACCOUNT_NO
    // the request carries a text chosen below, so the 0 in those rows is never sent.
    struct Row {
        const char *what;
        Setup setup;
        bool admin;
        int op;
        int value;
        int code;
    } rows[] = {
        // With this process's user an administrator, then without: a new
        // configuration comes before any step runs on node1.
        {"a removed step's trace", REMOVED, true, JOB_TRACE, 1, -20},
        {"a not-run step's limits", VACATING, true, WCLIMIT_ADD_MIN, 10, -16},
        {"a container step", CONTAINER, true, SYSPRIO, 1, -23},
        {"a scale-across top dog", TOP_DOG, true, SYSPRIO, 1, -32},
        {"a checkpointable step made preemptable", CHECKPOINTED, true, STEP_PREEMPTABLE, 1, -34},
        {"a data-staging step made preemptable", STAGING, true, STEP_PREEMPTABLE, 1, -34},
        {"to the data-staging class", OWN, true, JOB_CLASS, 0, -33},
        {"a shorter limit", OWN, true, WCLIMIT_ADD_MIN, -5, -35},
        {"an owner's SYSPRIO", OWN, false, SYSPRIO, 90, -13},
        {"an owner's WCLIMIT_ADD_MIN", OWN, false, WCLIMIT_ADD_MIN, 10, -13},
        {"another's account", OTHERS, false, ACCOUNT_NO, 0, -14},
        {"HX_SIZE of a step that is no Halvex step", OWN, false, HX_SIZE, 4, -23},
        {"a scale-across step's account", SCALE_ACROSS, false, ACCOUNT_NO, 0, -31},
        {"HX_SHAPE of a step that is no Halvex step", OWN, false, HX_SHAPE, 0, -23},
        {"a running step's account", RUNNING, false, ACCOUNT_NO, 0, -12},
        {"a running affinity step's CPUs", AFFINITY, false, CONSUMABLE_CPUS, 2, -37},
    };
    // Mirrors the configuration in force. The rows are grouped by their admin flag, so the daemon
    // is configured anew just once more, at the first row without administrator rights; a row put
    // in the wrong group would reconfigure while steps already run on node1.
    bool admin = true;
    administrators(admin);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.admin != admin) administrators(admin = row.admin);
        // A step of the user "daemon" is another's to the requester, which is always this
        // process's user over the socket pair.
        cmStep *s = filed(newJob(row.setup == OTHERS ? "daemon" : myName().c_str()));
        // Known limits, so that the check for an unchanged 3600 after the refusal means something,
        // and so that the row adding -5 minutes has a limit to shorten.
        setLimits(s, 3600, 3000);
        if (row.setup == REMOVED) markState(s, STATE_REMOVED);
        // These two need a step that really runs, with a node, a task and node1 as its machine.
        // The removed and not-run rows get only the state value and stay filed as idle steps are.
        if (row.setup == RUNNING || row.setup == AFFINITY) setState(s, STATE_RUNNING);
        if (row.setup == VACATING) markState(s, STATE_NOTRUN);
        if (row.setup == CONTAINER) s->setContainerStep(true);
        if (row.setup == SCALE_ACROSS) s->stepVars().scaleAcross(1);
        if (row.setup == AFFINITY) s->rsetReq().type = RSET_MCM_AFFINITY;
        // The step is handed a bare pointer, so this owner has to outlive the served request, and
        // the step must forget the pointer before the loop body ends and frees the object.
        std::unique_ptr<TopDog> top_dog;
        if (row.setup == TOP_DOG) {
            // A scale-across step alone is refused with -31 in a later row. With top-dog data
            // attached as well, the code is -32, even for an administrator.
            s->stepVars().scaleAcross(1);
            top_dog = std::make_unique<TopDog>(s);
            top_dog->_persistent = true;
            s->setTopDogData(top_dog.get());
        }
        if (row.setup == CHECKPOINTED)
            s->stepVars().insert(ZV_VarStepVarsCheckpoint, Element::allocate_int(CHECKPOINT_YES));
        if (row.setup == STAGING)
            s->stepVars().insert(ZV_VarStepVarsFlags,
                                 Element::allocate_int(STEPVARS_FLAG_STAGE_IN_STEP));
        // The form of the value follows the keyword: a class name or an account as text, otherwise
        // the row's integer.
        Record p = row.op == JOB_CLASS        ? request(row.op, s->id(), "data_stage")
                   : row.op == ACCOUNT_NO     ? request(row.op, s->id(), "acct9")
                   : row.op == CLUSTER_OPTION ? request(row.op, s->id(), "none")
                                              : request(row.op, s->id(), row.value);
        ModifyReply r = modify(*p);
        ASSERT_TRUE(r.replied);
        EXPECT_EQ(r.ack, -1);
        // One operation on one step gives exactly one code and one identifier at the same
        // position. The message array is still sent to a tool of the current version, but is empty
        // for these codes.
        EXPECT_EQ(r.codes, std::vector<int>{row.code});
        EXPECT_EQ(r.ids, std::vector<std::string>{s->id()});
        EXPECT_TRUE(r.has_messages);
        EXPECT_TRUE(r.messages.empty());
        // The fields the rows try to change, each still at its starting value. The account and the
        // system priority are compared with a fresh step's, the hard limit with the 3600 set
        // above.
        EXPECT_EQ(s->sysprioFixed(), 0);
        EXPECT_EQ(s->stepVars().account(), "");
        EXPECT_EQ(s->stepVars().wallClockLimit().hard(), 3600);
        EXPECT_EQ(s->trace(), 0);
        EXPECT_EQ(s->isPreemptable(), 0);
        // Filed as they were, for the fixture to take them out.
        if (row.setup == TOP_DOG) s->clearTopDogData();
        // The marks are undone after the checks, not before, since the refusal depends on them.
        // The steps left running are taken off node1 by the fixture's teardown.
        if (row.setup == CONTAINER) s->setContainerStep(false);
        if (row.setup == AFFINITY) s->rsetReq().type = RSET_NONE;
        if (row.setup == REMOVED || row.setup == VACATING) markState(s, STATE_IDLE);
    }
    // Asked once after all rows, so a single forwarded refusal among them would show here.
    EXPECT_TRUE(ordersOf(JobModifyCmd).empty());
}

// A removed step refuses every operation, even those any state allows.
TEST_F(ModifyJobTest, ARemovedStepRefusesEveryOperation) {
    administrators(true);
    cmStep *s = filed(newJob(myName().c_str()));
    markState(s, STATE_REMOVED);
    // Walks the operation codes by number, so it relies on CONSUMABLE_CPUS being the lowest and
    // JOB_TRACE the highest of the range. A new code added between them is tested without further
    // work.
    for (int op = CONSUMABLE_CPUS; op <= JOB_TRACE; op++) {
        // Out of range; and the data-staging rule comes first.
        if (op == HX_PARTITION_TYPE || op == HX_USER_LIST || op == DSTG_RESOURCES) continue;
        SCOPED_TRACE(modifyKeyword(op));
        // The integer 1 is sent even for keywords that take a text. The answer is -20 all the
        // same, so the step's state has to be judged before the value is.
        Record p = request(op, s->id(), 1);
        ModifyReply r = modify(*p);
        EXPECT_EQ(r.codes, std::vector<int>{-20});
    }
    markState(s, STATE_IDLE);
}

TEST_F(ModifyJobTest, AnUnknownStepGetsItsIdentifierBackAndOldToolsNoMessages) {
    Record p = request(ACCOUNT_NO, "node1.99.0", "a");
    // The list now holds an unknown step first and a known one second. The reply has a single
    // code, for the unknown step, so the known one adds none and the tool can tell from the
    // identifier which of the two failed.
    p->step_list.insert(string(filed(newJob(myName().c_str()))->id()));
    ModifyReply r = modify(*p);
    EXPECT_EQ(r.ack, -1);
    EXPECT_EQ(r.codes, std::vector<int>{-15});
    EXPECT_EQ(r.ids, std::vector<std::string>{"node1.99.0"});
    EXPECT_TRUE((*log)->contains("Step node1.99.0 does not exist\n"));

    cmStep *plain = filed(newJob(myName().c_str()));
    // The two versions on either side of the change in the reply: from 150 on a third array with
    // the message texts follows the codes and identifiers. The code is -28 for both, so an old
    // tool loses only the explanation.
    for (int version : {149, 150}) {
        SCOPED_TRACE(version);
        // The keyword belongs to data-staging steps and this step is a plain one.
        Record d = request(DSTG_RESOURCES, plain->id(), "ConsumableCpus(1)");
        ModifyReply m = modify(*d, version);
        EXPECT_EQ(m.codes, std::vector<int>{-28});
        EXPECT_EQ(m.has_messages, version == 150);
        if (version == 150) {
            ASSERT_EQ(m.messages.size(), 1u);
            EXPECT_NE(m.messages[0].find("7316-214 Cannot modify the \"dstg_resources\" keyword "
                                         "for step " +
                                         std::string(plain->id())),
                      std::string::npos);
        }
    }
}

TEST_F(ModifyJobTest, CodesOutOfRangeGetNoReply) {
    cmStep *s = filed(newJob(myName().c_str()));
    // The step exists and is the requester's own, so only the operation code can be the reason for
    // the silence. Not even an acknowledgement comes, which differs from a refusal with its -1 and
    // arrays.
    for (int op : {0, 19, 20, 25, -1}) {
        SCOPED_TRACE(op);
        Record p = request(op, s->id(), 1);
        EXPECT_FALSE(modify(*p).replied);
    }
    EXPECT_TRUE((*log)->contains("Unknown modify command type\n"));
}

TEST_F(ModifyJobTest, OnlyAnAdministratorSetsTheTraceWindow) {
    // The trace window belongs to the daemon and not to a step, so the step identifier is left
    // blank. The value is one array of two integers, the start time and then the duration.
    Record p = request(DYNAMIC_TRACE, "");
    ArrayElement *window = new ArrayElement(ZV_IntegerType);
    window->append(Element::allocate_int(1000));
    window->append(Element::allocate_int(50));
    p->addValue(window);
    window->deallocate();
    // No administrator is configured for this user yet, hence -13. The same record is served again
    // below, so nothing but the configuration differs between the two answers.
    ModifyReply refused = modify(*p);
    EXPECT_EQ(refused.ack, -1);
    EXPECT_EQ(refused.codes, std::vector<int>{-13});
    EXPECT_FALSE((*log)->contains("5U0 dynamic trace here\n"));

    administrators(true);
    // Success is answered with -3 here and not with the 0 of a step's change. The arrays follow
    // only an acknowledgement of -1, so the reader stops after this word.
    EXPECT_EQ(modify(*p).ack, -3);
    EXPECT_TRUE((*log)->contains("5U0 dynamic trace start time 1000, duration 50\n"));
}

// The changes an owner or an administrator makes, each forwarded with the
// verified requester in the record.
TEST_F(ModifyJobTest, ChangesAreMadeAndForwardedAsTheVerifiedRequester) {
    administrators(true);
    // Another user's step. Without administrator rights the same keyword is refused with -14, as a
    // row of the refusal test shows.
    cmStep *other = filed(newJob("daemon"));
    Record account = request(ACCOUNT_NO, other->id(), "acct7");
    EXPECT_EQ(modify(*account).ack, 0);
    EXPECT_EQ(other->stepVars().account(), "acct7");

    cmStep *s = filed(newJob(myName().c_str()));
    Record prio = request(SYSPRIO, s->id(), 77);
    EXPECT_EQ(modify(*prio).ack, 0);
    // A priority set by hand has to be marked as fixed and has to reach the value the queue sorts
    // by as well. The step is admitted again and a scheduling pass is asked for, so the new order
    // takes effect.
    EXPECT_TRUE(s->sysprioFixed());
    EXPECT_EQ(s->sysprio(), 77);
    EXPECT_EQ(s->queueSysprio(), 77);
    EXPECT_TRUE(admitted(s));
    EXPECT_TRUE(passRequested());

    // This start date already lies in the past, so the step is still admitted after the change.
    Record date = request(STARTDATE, s->id(), 1600000000);
    EXPECT_EQ(modify(*date).ack, 0);
    EXPECT_EQ(s->stepVars().startdate(), 1600000000);
    EXPECT_TRUE(admitted(s));

    // The value 2 is accepted but leaves the preemptability as it was, whatever that is; 1 and 0
    // switch it on and off. The request is forwarded even so and counts among the seven orders
    // below.
    Record keep = request(STEP_PREEMPTABLE, s->id(), 2);
    const int before = s->isPreemptable();
    EXPECT_EQ(modify(*keep).ack, 0);
    EXPECT_EQ(s->isPreemptable(), before);
    Record on = request(STEP_PREEMPTABLE, s->id(), 1);
    EXPECT_EQ(modify(*on).ack, 0);
    EXPECT_EQ(s->isPreemptable(), 1);
    Record off = request(STEP_PREEMPTABLE, s->id(), 0);
    EXPECT_EQ(modify(*off).ack, 0);
    EXPECT_EQ(s->isPreemptable(), 0);

    // The trace switch is tried on a running step, whose state would refuse an account change with
    // -12.
    setState(s, STATE_RUNNING);
    Record trace = request(JOB_TRACE, s->id(), 1);
    EXPECT_EQ(modify(*trace).ack, 0);
    EXPECT_EQ(s->trace(), 1);

    // Seven accepted requests make seven orders in the order served: account, priority, start
    // date, three for preemptability, trace.
    std::vector<FakeSchedd::Order> told = modifyOrders(7);
    ASSERT_EQ(told.size(), 7u);
    EXPECT_EQ(told[0].step, other->id());
    // The first step belongs to "daemon", but the order carries the name of the one who asked, not
    // the step's owner.
    EXPECT_EQ(told[0].text, myName());
    EXPECT_EQ(told[0].operations, std::vector<int>{ACCOUNT_NO});
    EXPECT_EQ(told[6].operations, std::vector<int>{JOB_TRACE});
}

TEST_F(ModifyJobTest, AnIdleStepsLimitsGrowWithTheInitialOnes) {
    administrators(true);
    cmStep *s = filed(newJob(myName().c_str()));
    setLimits(s, 3600, 3000);
    // Ten minutes are 600 seconds, added to both limits: 3600 becomes 4200 and 3000 becomes 3600.
    // The initial limits have to move by the same amount, or the two pairs would drift apart.
    Record p = request(WCLIMIT_ADD_MIN, s->id(), 10);
    EXPECT_EQ(modify(*p).ack, 0);
    EXPECT_EQ(s->stepVars().wallClockLimit().hard(), 4200);
    EXPECT_EQ(s->stepVars().wallClockLimit().soft(), 3600);
    EXPECT_EQ(s->stepVars().origWallClockLimit().hard(), 4200);
    EXPECT_EQ(s->stepVars().origWallClockLimit().soft(), 3600);
    EXPECT_TRUE(admitted(s));

    // Many minutes are counted in 64 bits and saturate.
    Record many = request(WCLIMIT_ADD_MIN, s->id(), INT_MAX);
    // INT_MAX minutes are 128849018820 seconds, far beyond an int, so a product in 32 bits would
    // wrap before the range check could see it.
    EXPECT_EQ(modify(*many).ack, 0);
    EXPECT_EQ(s->stepVars().wallClockLimit().hard(), INT_MAX);

    cmStep *soft_only = filed(newJob(myName().c_str()));
    setLimits(soft_only, -1, 1000);
    // The pair is sent with the hard limit first. A limit of -1 is not set and cannot be raised,
    // so the 5000 is passed over and only the soft limit goes from 1000 to 2000.
    Record raise = limits(soft_only->id(), 5000, 2000);
    EXPECT_EQ(modify(*raise).ack, 0);
    EXPECT_EQ(soft_only->stepVars().wallClockLimit().hard(), -1);
    EXPECT_EQ(soft_only->stepVars().wallClockLimit().soft(), 2000);

    cmStep *same = filed(newJob(myName().c_str()));
    setLimits(same, 3600, 1000);
    // A hard limit equal to the present one is no increase and refuses the whole request, so the
    // valid raise of the soft limit from 1000 to 2000 is dropped with it.
    Record equal = limits(same->id(), 3600, 2000);
    EXPECT_EQ(modify(*equal).codes, std::vector<int>{-35});
    EXPECT_EQ(same->stepVars().wallClockLimit().soft(), 1000);

    cmStep *unlimited = filed(newJob(myName().c_str()));
    setLimits(unlimited, INT_MAX, INT_MAX);
    Record none = request(WCLIMIT_ADD_MIN, unlimited->id(), 10);
    // Limits at INT_MAX cannot grow. The request succeeds but changes nothing, and nothing is
    // forwarded: four requests were accepted in this test and three orders are expected.
    EXPECT_EQ(modify(*none).ack, 0);

    std::vector<FakeSchedd::Order> told = modifyOrders(3);
    ASSERT_EQ(told.size(), 3u);
    // For added minutes the flags of the changed limits are summed into the operation code itself.
    // For a new pair of limits, checked last, they follow as a second entry, here with the soft
    // flag alone.
    EXPECT_EQ(told[0].operations, std::vector<int>{WCLIMIT_ADD_MIN + MODIFY_HARD_LIMIT_CHANGED +
                                                   MODIFY_SOFT_LIMIT_CHANGED});
    EXPECT_EQ(told[2].step, soft_only->id());
    EXPECT_EQ(told[2].operations, (std::vector<int>{WALL_CLOCK_LIMIT, MODIFY_SOFT_LIMIT_CHANGED}));
}

TEST_F(ModifyJobTest, ARunningStepIsRefiledUnderItsNewEndTime) {
    administrators(true);
    cmStep *s = filed(newJob(myName().c_str()));
    setLimits(s, 3600, 3000);
    setState(s, STATE_RUNNING);
    // Far ahead: the queue's own thread leaves it be.
    const int end = static_cast<int>(time(nullptr)) + 30 * 86400;
    s->set_expected_end_time(end + 3600);
    s->set_soft_limit_end_time(end + 3000);
    // Filed in the hard queue only. The soft queue never gets the step, so the log line about it,
    // checked below, shows that the change looked there as well.
    cm::thecm->wallclockhardqueue.enqueue(s);

    Record p = request(WCLIMIT_ADD_MIN, s->id(), 10);
    EXPECT_EQ(modify(*p).ack, 0);
    EXPECT_EQ(s->stepVars().wallClockLimit().hard(), 4200);
    // The end times move by the 600 seconds added to the limits, and are not counted anew from the
    // present time.
    EXPECT_EQ(s->get_expected_end_time(), end + 4200);
    EXPECT_EQ(s->get_soft_limit_end_time(), end + 3600);
    // A nonzero answer shows the step was filed again after its end time changed. The call also
    // takes it out, which leaves it in neither queue for the second request.
    EXPECT_NE(cm::thecm->wallclockhardqueue.dequeue(s), 0);
    EXPECT_TRUE((*log)->contains("Step " + std::string(s->id()) +
                                 " is not in Soft Wall Clock Limit queue.\n"));

    // The external scheduler keeps no wall-clock queues.
    Scheduler *kept = cm::thecm->the_scheduler;
    HoldandDefer external;
    external.internal_scheduler = API_ALGO;
    cm::thecm->the_scheduler = &external;
    Record q = request(WCLIMIT_ADD_MIN, s->id(), 1);
    EXPECT_EQ(modify(*q).ack, 0);
    cm::thecm->the_scheduler = kept;
    EXPECT_EQ(s->stepVars().wallClockLimit().hard(), 4260);
    EXPECT_EQ(s->get_expected_end_time(), end + 4260);
    // The step is in no queue by now, so an attempt to take it out of the hard queue would have
    // logged this line. Limits and end time still grow, by 60 seconds.
    EXPECT_FALSE((*log)->contains("Step " + std::string(s->id()) +
                                  " is not in Hard Wall Clock Limit queue.\n"));
    EXPECT_EQ(cm::thecm->wallclockhardqueue.dequeue(s), 0);

    std::vector<FakeSchedd::Order> told = modifyOrders(2);
    ASSERT_EQ(told.size(), 2u);
    const int both = MODIFY_HARD_LIMIT_CHANGED + MODIFY_SOFT_LIMIT_CHANGED;
    EXPECT_EQ(told[0].operations, std::vector<int>{WCLIMIT_ADD_MIN + both});
    // The daemon is told through one more flag in the same sum that an external scheduler was in
    // charge.
    EXPECT_EQ(told[1].operations,
              std::vector<int>{WCLIMIT_ADD_MIN + MODIFY_EXTERNAL_SCHEDULER + both});
}

// A reservation on the running step's machine: a longer run that would
// reach it is refused, and so is giving up preemptability while the run
// overlaps one.
TEST_F(ModifyJobTest, AReservationAheadKeepsTheRunsLimitAndItsPreemptability) {
    administrators(true);
    cmStep *s = filed(newJob(myName().c_str()));
    setLimits(s, 3600, 3000);
    setState(s, STATE_RUNNING);
    const time_t now = time(nullptr);
    const int end = static_cast<int>(now) + 30 * 86400;
    s->set_expected_end_time(end);
    // Files a waiting reservation on node1 under its identifier. Its setup begins 60 seconds
    // before the start.
    auto reserve = [&](const char *id, time_t start) {
        cmReservation *r = new cmReservation(string(id));
        r->getReservationMachines().insert(string("node1"));
        r->setReservationStartTime(start);
        r->setReservationSetupTime(60);
        r->setReservationDuration(600);
        r->setReservationStatus(RESERVATION_WAITING);
        string key(id);
        process->global_reservation_path.enqueue(r, &key);
    };
    // Reached by ten more minutes, not by the run as it is.
    reserve("node1.1.r", end + 300);
    Record longer = request(WCLIMIT_ADD_MIN, s->id(), 10);
    EXPECT_EQ(modify(*longer).codes, std::vector<int>{-19});
    EXPECT_EQ(s->stepVars().wallClockLimit().hard(), 3600);
    EXPECT_EQ(s->get_expected_end_time(), end);
    s->isPreemptable(1);
    Record off = request(STEP_PREEMPTABLE, s->id(), 0);
    // The run as it stands ends before this reservation, so preemptability may be given up. Had
    // the refused request moved the end time, this one would fail too.
    EXPECT_EQ(modify(*off).ack, 0);
    EXPECT_EQ(s->isPreemptable(), 0);

    s->isPreemptable(1);
    // Starts one day from now, well within a run that lasts 30 days, so the step must stay
    // preemptable to make way for it.
    reserve("node1.2.r", now + 86400);
    Record again = request(STEP_PREEMPTABLE, s->id(), 0);
    EXPECT_EQ(modify(*again).codes, std::vector<int>{-21});
    EXPECT_EQ(s->isPreemptable(), 1);
    // The reservations were filed in a path of the process, which outlives this test's locals, so
    // they are taken out by key.
    for (const char *id : {"node1.1.r", "node1.2.r"}) {
        string key(id);
        EXPECT_EQ(process->global_reservation_path.dequeue(&key), 1);
    }
    // Of the three requests only the first end of preemptability was accepted.
    EXPECT_EQ(modifyOrders(1).size(), 1u);
}

// Over TCP the requester is the one its credential proves: a record of
// nobody's that names an administrator gets no answer; nobody, the owner,
// changes the account but not the system priority, and the forwarded
// record names nobody.
TEST_F(ModifyJobTest, OverTcpTheProvedOwnerIsTheRequester) {
    std::string unavailable = tcpUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    // This process's user is made an administrator so that the claimed name below would carry real
    // rights if it were believed.
    configure(TestMunged::configLine() + "ZORVA_ADMIN = " + myName() + "\n");
    cmStep *s = filed(newJob("nobody"));
    Record claim = request(SYSPRIO, s->id(), 90);
    claim->name = myName().c_str();
    // The record differs from the next one only in the name it claims. A mismatch with the
    // credential ends the request without any reply, while the honest record gets an ordinary
    // refusal.
    EXPECT_FALSE(serveOverTcp<ModifyJobInboundTransaction>(JobModifyCmd, *claim, "nobody").replied);
    Record prio = request(SYSPRIO, s->id(), 90);
    PairReply refused = serveOverTcp<ModifyJobInboundTransaction>(JobModifyCmd, *prio, "nobody");
    ASSERT_TRUE(refused.replied);
    EXPECT_EQ(refused.ack, -1);
    EXPECT_EQ(s->sysprioFixed(), 0);

    Record account = request(ACCOUNT_NO, s->id(), "acct3");
    PairReply done = serveOverTcp<ModifyJobInboundTransaction>(JobModifyCmd, *account, "nobody");
    ASSERT_TRUE(done.replied);
    EXPECT_EQ(done.ack, 0);
    EXPECT_EQ(s->stepVars().account(), "acct3");
    // Only the account change is forwarded, so the two priority requests left no order behind.
    std::vector<FakeSchedd::Order> told = modifyOrders(1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].text, "nobody");
}

}  // namespace
