// The hold and release request: the verified requester holds and releases
// the steps it may, each re-filed by its flags and its job-queue daemon
// told; the answer says whether any step changed.
#include "cm/request/HoldCommand.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvHoldParms.h"
#include "lib/config/ZvMCluster.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "tests/cm/request/JobControlFixture.h"

namespace {

constexpr int MOVE = Step::FLAG_MOVE_JOB_HOLD;
constexpr int SYSTEM = Step::FLAG_SYSTEM_HOLD;
constexpr int USER = Step::FLAG_USER_HOLD;
constexpr int MODIFY = Step::FLAG_MODIFY_HOLD;
// Masks a step's flag word down to the four holds, so that other flags do not disturb the
// comparisons.
constexpr int HOLDS = MOVE | SYSTEM | USER | MODIFY;

// This cluster, east, is a local one of the scale-across arrangement whose
// main cluster is central.
const char *const SCALE_ACROSS_CLUSTERS =
    "cluster east {\n  LOCAL = true\n  ALLOW_SCALE_ACROSS_JOBS = true\n}\n"
    "cluster central {\n  MAIN_SCALE_ACROSS_CLUSTER = true\n"
    "  ALLOW_SCALE_ACROSS_JOBS = true\n}\n";

// Adds to the job-control fixture what a hold needs: building the request record, putting a step
// into the running state, and entering it in or removing it from the start and preempt collection.
// Tests file a step, send a record through hold(), then compare the answer, the step's flags and
// the orders its daemon got.
class HoldCommandTest : public JobControlFixture {
protected:
    using Record = std::unique_ptr<ZvHoldParms>;
    // Names steps by id. An empty list gives a record that selects nothing, which a test may send
    // as it is or complete with a job list.
    static Record request(int type, std::initializer_list<cmStep *> steps) {
        Record p = std::make_unique<ZvHoldParms>(CmdParms::CMD_FROM_USER);
        p->type = type;
        for (cmStep *s : steps) p->step_list.insert(string(s->id()));
        return p;
    }
    PairReply hold(ZvHoldParms &p) { return serve<HoldCommand>(HoldCmd, p); }
    // The step runs on node1.
    void run(cmStep *s) {
        // The queues are locked before the step and released after it. The step leaves its queue
        // while still in its old state and is filed again only once its node, machine and running
        // state are complete, because the state decides where it is filed.
        cm::thecm->lockQueues("test");
        s->stepLock().p();
        cm::thecm->dequeue_step(s);
        Node *node = new Node;
        node->addTask(new Task(Task::PARALLEL, 1));
        s->addNode(node);
        Node::machine_cursor_t link = nullptr;
        node->addMachine(node1, link)->count(1);
        // Makes room in run_mach before its first entry is written.
        s->reserveRunMach(1);
        s->run_mach[0] = node1;
        s->first_run_mach = node1;
        node1->get_runclass(s->class_rec);
        s->num_nodes = 1;
        s->state(STATE_RUNNING);
        cm::thecm->enqueue_step(s);
        s->stepLock().v();
        cm::thecm->unlockQueues("test");
    }
    // The backfill scheduler's kind, whose start and preempt collection
    // the hold consults.
    void backfill() {
        delete process->the_scheduler;
        process->the_scheduler = new HoldandDefer;
        process->the_scheduler->internal_scheduler = HARD_ALGO;
    }
    // The collection is one shared instance, reached only between locksem and unlocksem. What is
    // entered here stays beyond the current row, so a test takes it out again with notStarting.
    static void starting(cmStep *s) {
        JobStartPreemptCollection *c = JobStartPreemptCollection::theInstance();
        c->locksem();
        c->insertStartingCMStepContainer(new StartingCMStepContainer(s, TERMINATE, 0));
        c->unlocksem();
    }
    static bool isStarting(cmStep *s) {
        JobStartPreemptCollection *c = JobStartPreemptCollection::theInstance();
        c->locksem();
        // The position is compared with the end while the lock is still held; only the plain
        // result leaves the locked section.
        const bool found = c->findStartingStep(s) != c->startingStepsEnd();
        c->unlocksem();
        return found;
    }
    static void notStarting(cmStep *s) {
        JobStartPreemptCollection *c = JobStartPreemptCollection::theInstance();
        c->locksem();
        StartingPosition at = c->findStartingStep(s);
        // A step that is no longer there is left alone, so this can be called whether or not the
        // hold already removed it.
        if (at != c->startingStepsEnd()) c->removeStartingCMStep(*at, at);
        c->unlocksem();
    }
};

TEST_F(HoldCommandTest, AUserHoldOnTheOwnersIdleStepIsToldAndAsksForAPass) {
    cmStep *s = filed(newJob(myName().c_str()));
    Record p = request(ZvHoldParms::HOLD_USER, {s});
    PairReply r = hold(*p);
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.ack, 0);
    EXPECT_EQ(flagsOf(s) & HOLDS, USER);
    EXPECT_EQ(s->state(), STATE_HOLD);
    // The hold also records when it was placed; zero would mean that no time was set.
    EXPECT_NE(s->lastHoldTime(), 0);
    std::vector<FakeSchedd::Order> told = ordersOf(JobFlagsCmd);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].step, s->id());
    // The daemon is sent the resulting flag word, not just the request, so its copy can be
    // compared with the step's own flags.
    EXPECT_EQ(told[0].value & HOLDS, USER);
    EXPECT_TRUE(passRequested());

    // A second hold changes nothing and says why.
    r = hold(*p);
    // Nothing matched is the -2 of the table below. The order count stays at the one from the
    // first hold, and no new scheduling pass is asked for, because no step changed.
    EXPECT_EQ(r.ack, HoldCommand::HOLD_NOTHING_MATCHED);
    EXPECT_TRUE((*log)->contains("Step " + std::string(s->id()) + " already on user hold\n"));
    EXPECT_EQ(ordersOf(JobFlagsCmd).size(), 1u);
    EXPECT_FALSE(passRequested());
}

// Each row: the step's holds, who asks what, the answer and the holds after.
// The owner is no administrator; the administrator owns no step.
TEST_F(HoldCommandTest, HoldFlagsAfterEachRequestType) {
    // The answers: 0 when a hold was placed or lifted, -1 when the requester may not do it, -2
    // when there was nothing to change. An owner releasing USER | SYSTEM gets 0 and keeps SYSTEM,
    // as the user hold did go; with SYSTEM alone the same request gets -1. A move hold already
    // counts as a system hold, hence -2 for the second system hold on MOVE. The administrator's
    // release lifts SYSTEM and MOVE but leaves USER and MODIFY in place.
    struct Row {
        const char *name;
        int before;
        int type;
        bool administrator;
        int reply;
        int after;
        // Text the log must contain, or null where the row checks none.
        const char *line;
    } rows[] = {
        {"user hold", 0, ZvHoldParms::HOLD_USER, false, 0, USER, nullptr},
        {"user hold again", USER, ZvHoldParms::HOLD_USER, false, -2, USER, "already on user hold"},
        {"system hold", USER, ZvHoldParms::HOLD_SYSTEM, true, 0, USER | SYSTEM, nullptr},
        {"system hold again", MOVE, ZvHoldParms::HOLD_SYSTEM, true, -2, MOVE,
         "already on system hold"},
        {"system hold by the owner", 0, ZvHoldParms::HOLD_SYSTEM, false, -1, 0,
         "cannot place steps in system hold"},
        {"owner's release", USER, ZvHoldParms::HOLD_RELEASE, false, 0, 0, nullptr},
        {"owner's release of user and system", USER | SYSTEM, ZvHoldParms::HOLD_RELEASE, false, 0,
         SYSTEM, nullptr},
        {"owner's release of system", SYSTEM, ZvHoldParms::HOLD_RELEASE, false, -1, SYSTEM,
         "from system hold"},
        {"release of no hold", 0, ZvHoldParms::HOLD_RELEASE, false, -2, 0, "not on hold"},
        {"administrator's release", USER | SYSTEM | MOVE, ZvHoldParms::HOLD_RELEASE, true, 0, USER,
         nullptr},
        {"administrator's release of modify", MODIFY | SYSTEM, ZvHoldParms::HOLD_RELEASE, true, 0,
         MODIFY, nullptr},
        {"owner's move release", USER | MOVE, ZvHoldParms::HOLD_RELEASE_MOVE, false, -1,
         USER | MOVE, "from move job hold"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        configure(row.administrator ? "ZORVA_ADMIN = " + myName() + "\n" : "");
        // A new step for each row, so no row inherits another's holds. The temporary string from
        // myName() lives until the whole statement ends, so the pointer is valid throughout the
        // call.
        cmStep *s = filed(newJob(row.administrator ? "daemon" : myName().c_str()), row.before);
        (*log)->clear();
        Record p = request(row.type, {s});
        PairReply r = hold(*p);
        ASSERT_TRUE(r.replied);
        EXPECT_EQ(r.ack, row.reply);
        // Refused rows are checked in the same way: their after equals their before, which shows
        // that a refusal leaves the flags alone.
        EXPECT_EQ(flagsOf(s) & HOLDS, row.after);
        // Filed by its flags: held, or idle and admitted again.
        EXPECT_EQ(s->state(), row.after != 0 ? STATE_HOLD : STATE_IDLE);
        if (row.after == 0) {
            EXPECT_TRUE(admitted(s));
        }
        if (row.line != nullptr) {
            EXPECT_TRUE((*log)->contains(row.line)) << (*log)->text();
        }
    }
}

TEST_F(HoldCommandTest, ARefusedOrUnknownRequestIsAnsweredBeforeAnyStepIsSelected) {
    cmStep *s = filed(newJob(myName().c_str()));
    // The step is the requester's own and idle, so a known type would have held it; only the type
    // can be the reason for the refusal.
    Record unknown_type = request(4, {s});
    Record no_list = request(ZvHoldParms::HOLD_USER, {});
    Record unknown_job = request(ZvHoldParms::HOLD_USER, {});
    // Goes into the job list, not the step list. The request is well formed but selects nothing,
    // so it gets the nothing-matched code and not -1.
    unknown_job->job_list.insert(string("node1.99"));
    Record another_requester = request(ZvHoldParms::HOLD_USER, {s});
    // The record's own name disagrees with the verified requester. The whole request is refused,
    // even though the verified requester owns the step.
    another_requester->name = "somebody-else";
    struct {
        const char *name;
        ZvHoldParms *p;
        int reply;
        const char *line;
    } cases[] = {
        {"a type above 3", unknown_type.get(), -1, "Unknown hold command type\n"},
        {"no list", no_list.get(), -1, "Unknown hold command type\n"},
        {"an unknown job", unknown_job.get(), HoldCommand::HOLD_NOTHING_MATCHED,
         "Job node1.99 does not exist\n"},
        {"a record naming another requester", another_requester.get(), -1,
         "Error found processing Hold command\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        (*log)->clear();
        PairReply r = hold(*c.p);
        ASSERT_TRUE(r.replied);
        EXPECT_EQ(r.ack, c.reply);
        EXPECT_TRUE((*log)->contains(c.line)) << (*log)->text();
    }
    // Checked once after the rows: none of the four requests may have touched the step or told its
    // daemon anything.
    EXPECT_EQ(flagsOf(s) & HOLDS, 0);
    EXPECT_TRUE(ordersOf(JobFlagsCmd).empty());
}

TEST_F(HoldCommandTest, AnotherUsersStepIsRefusedAndTheOwnStepStillHeld) {
    cmStep *own = filed(newJob(myName().c_str()));
    cmStep *other = filed(newJob("daemon"));
    Record only_other = request(ZvHoldParms::HOLD_USER, {other});
    EXPECT_EQ(hold(*only_other).ack, -1);
    EXPECT_TRUE((*log)->contains("User " + myName() + " cannot hold or release step " +
                                 other->id() + "\n"));
    // The step that is refused is named first, to show that a refusal does not end the request.
    // The answer is 0 because one step changed; the refusal of the other is then found only in the
    // log.
    Record both = request(ZvHoldParms::HOLD_USER, {other, own});
    EXPECT_EQ(hold(*both).ack, 0);
    EXPECT_EQ(flagsOf(own) & HOLDS, USER);
    EXPECT_EQ(flagsOf(other) & HOLDS, 0);
}

// A running step keeps running; its hold waits for it to be idle again.
TEST_F(HoldCommandTest, ARunningStepIsHeldWhenNextIdle) {
    cmStep *s = filed(newJob(myName().c_str()));
    // Must follow filed(), since run() takes the step out of a queue before filing it as running.
    run(s);
    Record p = request(ZvHoldParms::HOLD_USER, {s});
    PairReply r = hold(*p);
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.ack, 0);
    EXPECT_TRUE((*log)->contains("Step " + std::string(s->id()) + " will be held when next idle\n"))
        << (*log)->text();
    // The flag is set at once and the daemon is told, but the state stays running. The hold exists
    // only as a flag until the step is idle again.
    EXPECT_EQ(flagsOf(s) & HOLDS, USER);
    EXPECT_EQ(s->state(), STATE_RUNNING);
    EXPECT_EQ(ordersOf(JobFlagsCmd).size(), 1u);
}

// A job-queue daemon lifts the move-job hold of any step, its service
// identity on its machine; a user who claims to be one is tested as a user.
TEST_F(HoldCommandTest, OnlyTheJobQueueDaemonsServiceIdentityLiftsTheMoveHold) {
    // Over the pair the requester is the account running the test, so this part works only when
    // that account is root.
    if (getuid() != 0) GTEST_SKIP() << "the service identity is root here";
    cmStep *moved = filed(newJob("daemon"), USER | MOVE);
    Record p = request(ZvHoldParms::HOLD_RELEASE_MOVE, {moved});
    // This field is only a claim by the sender. It counts here because the identity behind it
    // fits; the rows below make the same claim as nobody.
    p->cmd_type = CmdParms::CMD_FROM_SCHEDD;
    PairReply r = hold(*p);
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.ack, 0);
    // Only the move hold goes. The user hold stays, although the request came from the daemon.
    EXPECT_EQ(flagsOf(moved) & HOLDS, USER);
    ASSERT_EQ(ordersOf(JobFlagsCmd).size(), 1u);

    std::string unavailable = tcpUnavailable();
    // The first half has been checked by now, so skipping here gives up only the TCP claims.
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    configure(TestMunged::configLine());
    cmStep *theirs = filed(newJob("daemon"), USER | MOVE);
    cmStep *nobodys = filed(newJob("nobody"), USER | MOVE);
    // Two different refusals for the same claim. The first step belongs to daemon, so nobody may
    // not touch it at all. The second is nobody's own, so ownership passes, but an ordinary user
    // may not lift a move hold. The differing log lines tell the two apart.
    struct {
        cmStep *step;
        const char *line;
    } cases[] = {
        {theirs, "User nobody cannot hold or release step "},
        {nobodys, "User nobody cannot release step "},
    };
    for (auto &c : cases) {
        (*log)->clear();
        Record claim = request(ZvHoldParms::HOLD_RELEASE_MOVE, {c.step});
        claim->cmd_type = CmdParms::CMD_FROM_SCHEDD;
        r = serveOverTcp<HoldCommand>(HoldCmd, *claim, "nobody");
        ASSERT_TRUE(r.replied);
        EXPECT_EQ(r.ack, -1);
        EXPECT_TRUE((*log)->contains("is taken as a user's request")) << (*log)->text();
        EXPECT_TRUE((*log)->contains(c.line + std::string(c.step->id()))) << (*log)->text();
        EXPECT_EQ(flagsOf(c.step) & HOLDS, USER | MOVE);
    }
    // Still the single order from the first half: neither claim reached the daemon.
    EXPECT_EQ(ordersOf(JobFlagsCmd).size(), 1u);
}

TEST_F(HoldCommandTest, OverTcpNobodyHoldsItsOwnIdleStep) {
    std::string unavailable = tcpUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    configure(TestMunged::configLine());
    // The step belongs to the account that sends the request, so ownership is met by the identity
    // found over TCP and not by the account running the test.
    cmStep *s = filed(newJob("nobody"));
    Record p = request(ZvHoldParms::HOLD_USER, {s});
    PairReply r = serveOverTcp<HoldCommand>(HoldCmd, *p, "nobody");
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.ack, 0);
    EXPECT_EQ(flagsOf(s) & HOLDS, USER);
    EXPECT_EQ(ordersOf(JobFlagsCmd).size(), 1u);
    EXPECT_TRUE(passRequested());
}

// A Halvex step with a target block that the collection is starting is not
// held; any other step of the collection's starting steps is.
TEST_F(HoldCommandTest, AHalvexStepAlreadyStartingIsNotHeld) {
    // Needed before the steps are entered, because the hold looks into the collection only under
    // this scheduler kind.
    backfill();
    // Both conditions are needed for the refusal: HALVEX with block B1 is refused, HALVEX with an
    // empty block is held, and a serial step is held even with B1 set.
    struct {
        const char *name;
        Step::parallel_mode mode;
        const char *target;
        int reply;
        int after;
    } cases[] = {
        {"a Halvex step with its block", Step::HALVEX, "B1", HoldCommand::HOLD_NOTHING_MATCHED, 0},
        {"a Halvex step without a block", Step::HALVEX, "", 0, USER},
        {"a serial step", Step::SERIAL, "B1", 0, USER},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        cmStep *s = filed(newJob(myName().c_str()));
        s->mode(c.mode);
        s->targetBlock(c.target);
        starting(s);
        (*log)->clear();
        Record p = request(ZvHoldParms::HOLD_USER, {s});
        EXPECT_EQ(hold(*p).ack, c.reply);
        EXPECT_EQ(flagsOf(s) & HOLDS, c.after);
        // Ties the message to the outcome in both directions: it must appear in the refused row
        // and must be absent from the other two.
        EXPECT_EQ((*log)->contains("HX Step " + std::string(s->id()) +
                                   " cannot be held.  Step is already starting.\n"),
                  c.after == 0)
            << (*log)->text();
        notStarting(s);
    }
    // Two of the three rows placed a hold, and the refused one sent nothing.
    EXPECT_EQ(ordersOf(JobFlagsCmd).size(), 2u);
}

// A step the scale-across scheduler distributed here is the main cluster's:
// its hold goes there by the tool, and nothing changes here.
TEST_F(HoldCommandTest, ADistributedStepsHoldIsForwardedToTheMainCluster) {
    // A writable array and not a pointer to a literal, because mkdtemp replaces the six X
    // characters in place.
    char pattern[] = "/tmp/zvholdforwardXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(mkdir((dir + "/bin").c_str(), 0755), 0);
    const std::string tool = dir + "/bin/zvhold";
    // Stands in for the real tool and writes its arguments one to a line, so an argument
    // containing a space would still come back as one. The stream is closed when the statement
    // ends; running a script that is still open for writing can fail.
    std::ofstream(tool) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << dir
                        << "/args'\n";
    // A newly written file has no execute permission, so it must be given before the tool can be
    // run.
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    configure("RELEASEDIR = " + dir + "\n" + SCALE_ACROSS_CLUSTERS);
    cmStep *s = filed(newJob(myName().c_str()));
    // This mark is what sends the hold elsewhere: the configuration alone does not, as the next
    // test holds a step locally with the same clusters.
    s->stepVars().setDistribute();

    Record p = request(ZvHoldParms::HOLD_USER, {s});
    // The answer is 0 although no flag changes here, because the forwarding succeeded. The
    // arguments are read straight afterwards, so the tool has to be finished by the time the
    // answer arrives.
    EXPECT_EQ(hold(*p).ack, 0);
    std::vector<std::string> args;
    std::ifstream in(dir + "/args");
    for (std::string line; std::getline(in, line);) args.push_back(line);
    EXPECT_EQ(args, (std::vector<std::string>{"-X", "central", s->id()})) << (*log)->text();
    EXPECT_EQ(flagsOf(s) & HOLDS, 0);
    EXPECT_EQ(s->state(), STATE_IDLE);
    EXPECT_TRUE(ordersOf(JobFlagsCmd).empty());
    // The files go first, since rmdir removes only empty directories.
    for (const char *f : {"/bin/zvhold", "/args"}) unlink((dir + f).c_str());
    rmdir((dir + "/bin").c_str());
    rmdir(dir.c_str());
}

// Under the backfill scheduler a scale-across step held here gives up its
// start and the clusters its distribution went to.
TEST_F(HoldCommandTest, AHeldScaleAcrossStepLeavesTheStartingStepsAndItsDistribution) {
    configure(SCALE_ACROSS_CLUSTERS);
    backfill();
    cmStep *s = filed(newJob(myName().c_str()));
    s->stepVars().scaleAcross(1);
    // Creates the data that getScaleAcross() is used for below, so it has to come before the first
    // access.
    s->initializeScaleAcrossStepData();
    ZvMCluster *main = ZvConfig::this_cluster->getMainCluster();
    ASSERT_NE(main, nullptr);
    // The distribution and the run clusters are changed and read under this lock. It is released
    // before the hold is sent.
    s->_scale_across_lock.p();
    s->getScaleAcross()->_distribute.state(main, ScaleAcross::STATE_SENT);
    s->getScaleAcross()->_run_clusters.insert(string("central"));
    s->_scale_across_lock.v();
    // Returns the reference obtained with getMainCluster; the cluster is not used again in this
    // test.
    main->rel_ref("test");
    starting(s);

    Record p = request(ZvHoldParms::HOLD_USER, {s});
    EXPECT_EQ(hold(*p).ack, 0);
    EXPECT_EQ(flagsOf(s) & HOLDS, USER);
    // Unlike the Halvex step with a block, a scale-across step that is starting can be held, and
    // the hold takes it out of the collection.
    EXPECT_FALSE(isStarting(s));
    s->_scale_across_lock.p();
    // Both began with one entry for central, so a size of 0 shows that the hold removed it and not
    // that nothing was ever there.
    EXPECT_EQ(s->getScaleAcross()->_distribute._clusters.size(), 0);
    EXPECT_EQ(s->getScaleAcross()->_run_clusters.size(), 0);
    s->_scale_across_lock.v();
    EXPECT_EQ(ordersOf(JobFlagsCmd).size(), 1u);
    // Does nothing when the hold worked; if it did not, this keeps the entry from staying in the
    // shared collection.
    notStarting(s);
}

}  // namespace
