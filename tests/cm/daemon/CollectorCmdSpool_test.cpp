/*
 * Checks the request by which a job-queue daemon takes over a job of a fenced daemon, and the
 * number it gets back. The fixture files one job with two steps under node1 in the process's
 * tables; move then writes the three strings into one end of a socket pair, serves the other end
 * on the same thread and reads the acknowledgement. After each request filedUnder tells whether
 * the steps are filed consistently under one machine. The steps have to leave through the normal
 * filing under the queues lock before the records they point to are deleted.
 */
#include "cm/daemon/CollectorCmdSpool.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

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
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/CommandDriver.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "tests/cm/StepRecords.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

// node1's daemon is fenced and its job node1.7 has two admitted steps;
// node3's daemon is fenced too.
class SpoolMoveTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        // The process's time lies 1000 before the first step's queue date.
        process->NegotiatorTime = 1700000000 - 1000;
        ASSERT_EQ(readTestConfiguration("SYSPRIO = 50\nuser default {\n}\ngroup default {\n}\n"
                                        "class default {\n  user default {\n  }\n}\n"
                                        "machine node1 {\n  SCHEDD_FENCED = true\n}\n"
                                        "machine node2 {\n}\n"
                                        "machine node3 {\n  SCHEDD_FENCED = true\n}\n"
                                        "machine node4 {\n}\n"),
                  0);
        for (const char *n : {"node1", "node2", "node3", "node4"}) {
            node.push_back(dynamic_cast<cmMachine *>(Machine::find_machine(n)));
            ASSERT_NE(node.back(), nullptr);
            // The reference from the lookup is given back at once; node keeps plain pointers only.
            node.back()->rel_ref(nullptr);
            // The orders that filing a step sends its daemon go nowhere.
            queues.push_back(std::make_unique<MachineQueue>(node.back(), ZV_XactSchedd, n, 1));
            queues.back()->setCaptureSink([](OutboundTransAction &) { return 1; });
            node.back()->setScheddQueue(queues.back().get());
        }
        job = new cmJob;
        // The test's reference keeps the job usable in TearDown after its last step has left.
        job->get_ref("test");
        job->scheddHost("node1");
        job->number(7);
        // The host and the number have to be set first, as the id node1.7 is made from them; it is
        // also the key in jobpath under which a request finds the job.
        job->createId();
        string job_id(job->id());
        process->jobpath.enqueue(job, &job_id);
        // The first pass makes node1.7.0 with queue date 1700000000 and StepCnt 1, the second
        // node1.7.1 with 1700000001 and 2.
        for (int k = 0; k < 2; k++) {
            auto *s = new cmStep;
            s->get_ref("test");
            s->id(("node1.7." + std::to_string(k)).c_str());
            s->insertState(STATE_IDLE);
            giveStepRecords(*process, s, "ann", "staff", "default");
            s->q_date = s->adj_q_date = 1700000000 + k;
            s->StepCnt = static_cast<unsigned>(k + 1);
            // The step's pointer to its machine counts as a reference, so one is taken before it
            // is stored.
            node[0]->get_ref("test");
            s->cm_machine = node[0];
            job->addStep(s);
            string id(s->id());
            // The global list is keyed by the id string, the daemon's own list by the step itself;
            // lookups must use the matching key.
            process->global_steppath.enqueue(s, &id);
            node[0]->schedd_steppath.enqueue(s, s);
            enterStep(s);
            steps.push_back(s);
        }
    }
    // Waits until every order sent is let go: a sender thread traces its
    // locks through the printer of a test's log capture.
    void drainOrders() {
        for (auto &q : queues) EXPECT_EQ(q->waitIdle(10000), 0);
    }
    void TearDown() override {
        // The steps leave through the terminated filing, and the job with
        // the last of them.
        cm::thecm->lockQueues("test");
        // Each step is taken out while it still has its old state and filed again only after the
        // change, all under its write lock; changing the state first would make the removal look
        // in the wrong place.
        for (cmStep *s : steps) {
            ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
            cm::thecm->dequeue_step(s);
            s->state(STATE_TERMINATED);
            cm::thecm->enqueue_step(s);
            ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        }
        cm::thecm->unlockQueues("test");
        // Their orders hold references on the steps until they are sent.
        for (size_t i = 0; i < queues.size(); i++) {
            EXPECT_EQ(queues[i]->waitIdle(10000), 0);
            // The machine must forget the queue before queues.clear() destroys it.
            node[i]->setScheddQueue(nullptr);
        }
        queues.clear();
        string job_key(job->id());
        process->jobpath.dequeue(&job_key);
        // The job and its steps hold each other: the list lets them go.
        ZV_LOCK_WRITE(job->stepListLock(),
                      ZvLockName("Lock Step list lock for Job %s", job->name()));
        for (cmStep *s : steps) job->removeStep(s);
        ZV_LOCK_RELEASE(job->stepListLock(),
                        ZvLockName("Lock Step list lock for Job %s", job->name()));
        for (cmStep *s : steps) s->rel_ref("test");
        job->rel_ref("test");
        // The records go only now, when no step is left that points to them.
        deleteAllRecords(cm::userpath);
        deleteAllRecords(cm::grouppath);
        deleteClassRecords(*process);
        delete process->globalCMFairShareHashtable;
        process.reset();
    }

    // The acknowledgement sent to sender for the three strings; -1 when none
    // came.
    int move(cmMachine *sender, const char *job_id, const char *orig, const char *to) {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ZvStream peer(new FileDesc(fds[1]));
        {
            ZvStream served(new FileDesc(fds[0]));
            string a(job_id), b(orig), c(to);
            // The request is written in full before serving starts. Both ends run on this thread,
            // which works because three short strings fit in the socket's buffer.
            peer.encode();
            EXPECT_TRUE(peer.route(a) > 0 && peer.route(b) > 0 && peer.route(c) > 0 &&
                        peer.endofrecord(TRUE) > 0);
            served.decode();
            served.setCommonVersion(ZV_PROTOCOL_VERSION);
            served.routeFlag(zv_route_word(ZV_XactSchedd, ZV_XactCM, MoveSpoolJobsCmd));
            CommandDriver<MoveSpoolJobsInboundTransaction>::run(served, sender, nullptr);
        }
        peer.decode();
        // The served end was closed with its scope, so when no acknowledgement was sent the read
        // fails at once and the preset -1 is not returned as a real answer.
        int ack = -1;
        return peer.route(ack) > 0 ? ack : -1;
    }
    // True only if all steps agree in three places: the machine's step list, the step's own
    // machine pointer and the step's class record. A half-finished move therefore fails for both
    // the old and the new machine.
    bool filedUnder(cmMachine *m) {
        for (cmStep *s : steps) {
            cmStep *filed = m->schedd_steppath.find_r(s);
            // find_r returns the step with a reference, which is given back here; afterwards filed
            // is only compared with null.
            if (filed != nullptr) filed->rel_ref(nullptr);
            if (s->cm_machine != m || filed == nullptr || !s->uclass_rec->find_step(s))
                return false;
        }
        return true;
    }

    std::unique_ptr<cm> process;
    std::vector<cmMachine *> node;
    std::vector<std::unique_ptr<MachineQueue>> queues;
    cmJob *job = nullptr;
    std::vector<cmStep *> steps;
};

// Sender is an index into node, so 1 is node2, the receiving daemon in the accepted move.
TEST_F(SpoolMoveTest, OnlyTheReceivingDaemonMovesAJobOfAFencedOne) {
    struct Case {
        int sender;
        const char *job, *orig, *to;
        int ack;
        const char *line;
    };
    // The rows also fix which check wins: node2 asking for nowhere gets 3, though it is not the
    // receiver named. Code 4 covers both an original daemon that is not fenced and a sender that
    // is not the receiver, so only the log line tells these apart.
    const Case refused[] = {
        {1, "node1.9", "node1", "node2", 2, "Couldn't find job node1.9. Sending ack = 2.\n"},
        {1, "node1.7", "node1", "nowhere", 3,
         "Couldn't find machine object for nowhere, sending ack = 3.\n"},
        {1, "node1.7", "node2", "node2", 4, "Schedd node2 is not currently fenced.\n"},
        // An original daemon nobody knows is not taken as fenced.
        {1, "node1.7", "gone", "node2", 4, "Schedd gone is not currently fenced.\n"},
        {2, "node1.7", "node1", "node3", 5, "Schedd node3 is currently fenced.\n"},
        // Nobody moves jobs to another daemon.
        {3, "node1.7", "node1", "node2", 4,
         "node4 may not move jobs to node2; nothing is moved.\n"},
    };
    // One capture spans the whole table; the expected lines all differ, so a match cannot be left
    // over from an earlier row.
    LogCapture log(DBG_ALWAYS | DBG_JOBQUEUE);
    for (const Case &c : refused) {
        SCOPED_TRACE(std::string(c.orig) + " " + c.to + " " + c.job);
        EXPECT_EQ(move(node[c.sender], c.job, c.orig, c.to), c.ack);
        EXPECT_TRUE(log->contains(c.line)) << log->text();
        // A refusal must leave steps and job untouched, which also gives the next row the same
        // starting point.
        EXPECT_TRUE(filedUnder(node[0]));
        EXPECT_STREQ(job->scheddHost().c_str(), "node1");
    }
    // The same job and hosts as in the last refused row, but sent by node2 itself, now give 1.
    EXPECT_EQ(move(node[1], "node1.7", "node1", "node2"), 1);
    EXPECT_TRUE(filedUnder(node[1]));
    EXPECT_EQ(node[0]->schedd_steppath.count(), 0);
    EXPECT_STREQ(job->scheddHost().c_str(), "node2");
    drainOrders();
}

TEST_F(SpoolMoveTest, ARequestCutShortIsNotAnswered) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ZvStream peer(new FileDesc(fds[1]));
    LogCapture log(DBG_ALWAYS);
    {
        ZvStream served(new FileDesc(fds[0]));
        string a("node1.7");
        peer.encode();
        // Only the first of the three strings is sent before the record ends, so reading the
        // second fails.
        ASSERT_TRUE(peer.route(a) > 0 && peer.endofrecord(TRUE) > 0);
        served.decode();
        served.routeFlag(zv_route_word(ZV_XactSchedd, ZV_XactCM, MoveSpoolJobsCmd));
        CommandDriver<MoveSpoolJobsInboundTransaction>::run(served, node[1], nullptr);
    }
    EXPECT_TRUE(log->contains("Error receiving orig_schedd_host."));
    peer.decode();
    int ack = -1;
    // Nothing may come back, not even an error number; the closed stream ends this read.
    EXPECT_LE(peer.route(ack), 0);
    EXPECT_TRUE(filedUnder(node[0]));
}

// A step its daemon's list no longer holds is logged and left where it is;
// the job's other steps still move, and the process lives on.
TEST_F(SpoolMoveTest, AStepMissingFromItsDaemonsListIsLeftWhereItIs) {
    cmStep *missing = steps[1];
    // Only the list entry is removed; the step still points to node1 and stays in the job, which
    // is the mismatch the move has to cope with.
    ASSERT_EQ(node[0]->schedd_steppath.dequeue(missing), 1);
    LogCapture log(DBG_ALWAYS);
    // The request as a whole still succeeds with 1, although one of the two steps stays behind.
    EXPECT_EQ(move(node[1], "node1.7", "node1", "node2"), 1);
    EXPECT_TRUE(
        log->contains("Step node1.7.1 is not in the step list of the schedd on node1; it "
                      "is not moved.\n"))
        << log->text();
    cmStep *moved = node[1]->schedd_steppath.find_r(steps[0]);
    EXPECT_EQ(moved, steps[0]);
    if (moved != nullptr) moved->rel_ref(nullptr);
    EXPECT_EQ(steps[0]->cm_machine, node[1]);
    EXPECT_EQ(missing->cm_machine, node[0]);
    EXPECT_EQ(node[1]->schedd_steppath.count(), 1);
    // The step left behind must keep its place in the class record, so a move may not take it out
    // there before finding it in the daemon's list.
    EXPECT_TRUE(missing->uclass_rec->find_step(missing));
    // Its terminated filing takes it off its daemon's list.
    node[0]->schedd_steppath.enqueue(missing, missing);
}

}  // namespace
