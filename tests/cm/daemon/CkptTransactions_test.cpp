// A running step's checkpoint (93) and migration (239) progress from its
// job's job-queue daemon: the end times move by the checkpoint's or the
// migration's length, the wall-clock queues follow, a migration end puts the
// hosts that moved in place of their old machines; from any other machine
// nothing changes.
#include "cm/daemon/CkptTransactions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/thread/LockTrace.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/InboundPair.h"
#include "tests/support/LogCapture.h"

namespace {

// Sits well above the 1700000000 used for the update times, and still fits a 32-bit int after the
// tests add up to 60 seconds.
constexpr int LATER = 2000000000;

// Builds one running step on three nodes as a central manager would hold it, then feeds it updates
// through serveOverPair. job and step are raw pointers kept alive by the references taken under
// "test"; TearDown has to undo each registration made in SetUp before it gives those references
// up.
class CkptTransactionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        process->the_scheduler = &scheduler;
        std::string text = "machine jq1 {\n}\nmachine jq2 {\n}\n";
        for (int i = 1; i <= 4; i++)
            text += "machine g" + std::to_string(i) + " {\n  CPUS = 4\n}\n";
        ASSERT_EQ(cfg.read(text), 0);
        // The order fixes the indexes used throughout: 0 and 1 are the job-queue daemons, 2 to 5
        // are g1 to g4. Node k therefore runs on machines[2 + k].
        for (const char *n : {"jq1", "jq2", "g1", "g2", "g3", "g4"}) {
            machines.push_back(dynamic_cast<cmMachine *>(Machine::find_machine(n)));
            ASSERT_NE(machines.back(), nullptr) << n;
        }
        // What a daemon heard for the first time is sent goes nowhere.
        for (int k = 0; k < 2; k++) {
            queues.push_back(std::make_unique<MachineQueue>(machines[k], ZV_XactSchedd, "jq", 1));
            queues.back()->setCaptureSink([](OutboundTransAction &) { return 1; });
            machines[k]->setScheddQueue(queues.back().get());
        }
        job = new cmJob;
        job->get_ref("test");
        // This name decides whose updates count: a sender other than jq1 is turned away.
        job->scheddHost("jq1");
        step = new cmStep;
        step->get_ref("test");
        step->id("jq1.7.0");
        step->insertState(STATE_RUNNING);
        step->stepVars().wallClockLimit().hard(600);
        step->stepVars().wallClockLimit().soft(300);
        // The two end times are set directly and do not follow from the limits of 600 and 300
        // seconds. They lie 60 seconds apart, so a test can see that both move by the same amount.
        step->set_expected_end_time(LATER);
        step->set_soft_limit_end_time(LATER - 60);
        job->addStep(step);
        string id(step->id());
        process->global_steppath.enqueue(step, &id);
        // Three nodes, one machine each: g1, g2, g3.
        step->num_nodes = 3;
        // One slot per node, null until the loop below fills it. A migration end rewrites these
        // slots, and runMachines() reads them back.
        step->run_mach = new cmMachine *[3]();
        step->run_mach_slots = 3;
        for (int k = 0; k < 3; k++) {
            cmMachine *m = machines[2 + k];
            Node *node = new Node;
            node->addTask(new Task(Task::PARALLEL, 1));
            Node::machine_cursor_t link = nullptr;
            node->addMachine(m, link)->count(1);
            m->runningstepspath.insert_element(step);
            step->addNode(node);
            step->run_mach[k] = m;
        }
        // The first machine also lists the step in its runpath, while each of the three lists it
        // in runningstepspath.
        step->run_mach[0]->runpath.insert_element(step);
        step->first_run_mach = step->run_mach[0];
        onWallClockQueues();
    }
    void TearDown() override {
        // The step may or may not still be on these queues, depending on what the test did;
        // dequeue returns 0 for an absent step, so no check is needed first.
        cm::thecm->lockQueues("test");
        process->wallclockhardqueue.dequeue(step);
        process->wallclocksoftqueue.dequeue(step);
        process->migrating_step_path.dequeue(step);
        cm::thecm->unlockQueues("test");
        for (cmMachine *m : machines) {
            // locate_value leaves the list positioned on the step and delete_element removes the
            // element at that position, so the two calls belong together. The loop goes over g4 as
            // well, because a migration can bring the step there.
            if (m->runpath.locate_value(step, nullptr) != nullptr) m->runpath.delete_element();
            if (m->runningstepspath.locate_value(step, nullptr) != nullptr)
                m->runningstepspath.delete_element();
        }
        string id(step->id());
        process->global_steppath.dequeue(&id);
        ZV_LOCK_WRITE(job->stepListLock(),
                      ZvLockName("Lock Step list lock for Job %s", job->name()));
        job->removeStep(step);
        ZV_LOCK_RELEASE(job->stepListLock(),
                        ZvLockName("Lock Step list lock for Job %s", job->name()));
        step->rel_ref("test");
        job->rel_ref("test");
        // Wait until a queue has nothing left to send before detaching it from its machine. Queue
        // k belongs to machines[k], so this covers jq1 and jq2.
        for (size_t k = 0; k < queues.size(); k++) {
            EXPECT_EQ(queues[k]->waitIdle(10000), 0);
            machines[k]->setScheddQueue(nullptr);
        }
        queues.clear();
        // The queues were built over these machines, so they are destroyed before the machine
        // references are given up.
        for (cmMachine *m : machines) m->rel_ref("test");
        // scheduler is declared after process and is therefore destroyed before it; clearing the
        // pointer keeps the cm from holding a dead scheduler.
        process->the_scheduler = nullptr;
        delete process->globalCMFairShareHashtable;
    }

    void onWallClockQueues() {
        cm::thecm->lockQueues("test");
        process->wallclockhardqueue.enqueue(step);
        process->wallclocksoftqueue.enqueue(step);
        cm::thecm->unlockQueues("test");
    }
    // Whether the step is on the hard and soft queues (taking it off).
    std::pair<bool, bool> offWallClockQueues() {
        // Asking is destructive: a nonzero dequeue means the step was there, and it is gone
        // afterwards. A later true therefore proves that something queued the step again in
        // between.
        cm::thecm->lockQueues("test");
        std::pair<bool, bool> on{process->wallclockhardqueue.dequeue(step) != 0,
                                 process->wallclocksoftqueue.dequeue(step) != 0};
        cm::thecm->unlockQueues("test");
        return on;
    }

    // Plays the daemon's side of one checkpoint update, with from as the machine the update is
    // taken to come from.
    PairReply checkpoint(cmMachine *from, const char *id, int event, int64_t start, int64_t end) {
        return serveOverPair<CmCkptUpdateInboundTransaction>(from, ZV_XactSchedd, CkptUpdateCmd,
                                                             [&](ZvStream &s) {
                                                                 CkptUpdateData d;
                                                                 d.step_id = id;
                                                                 d.event = event;
                                                                 d.ckptStartTime = start;
                                                                 d.ckptEndTime = end;
                                                                 return d.routeFastPath(s) != 0;
                                                             });
    }
    // The end time is the start plus length, so length is the number of seconds the step's end
    // times should move. In results, 0 at index i means that host i moved and 1 that it did not.
    PairReply migrationEnd(cmMachine *from, int rc, const std::vector<int> &results,
                           int64_t length = 0) {
        return serveOverPair<CmMigrateUpdateInboundTransaction>(
            from, ZV_XactSchedd, MigrateUpdateCmd, [&](ZvStream &s) {
                MigrateUpdateData d;
                d.step_id = step->id();
                d.event_code = MigrateUpdateData::MIGRATE_END;
                d.update_origin = MigrateUpdateData::UPDATE_FROM_SCHEDD;
                d.migrate_ret_code = rc;
                d.migrateStartTime = 1700000000;
                d.migrateEndTime = 1700000000 + length;
                for (int r : results) d.host_results.insert(r);
                return d.routeFastPath(s) != 0;
            });
    }
    // The step migrating from g1, g2, g3 to g4, g2, g1 (g2 stays).
    void migrating() {
        // Source and target hosts pair up by index. g1 appears in both lists, leaving the first
        // slot and entering the third within the same migration.
        Vector<string> from, to;
        for (const char *n : {"g1", "g2", "g3"}) from.insert(string(n));
        for (const char *n : {"g4", "g2", "g1"}) to.insert(string(n));
        step->migrateFromHosts(from);
        step->migrateToHosts(to);
        // A migration under way shows in two places, this flag and the migrating queue. A
        // migration end has to clear both, and the tests check both.
        step->taskMigrationInProgress(1);
        cm::thecm->lockQueues("test");
        cm::thecm->enqueue_migrating_step(step);
        cm::thecm->unlockQueues("test");
    }
    std::vector<std::string> runMachines() {
        std::vector<std::string> out;
        for (int k = 0; k < step->num_nodes; k++)
            out.push_back(step->run_mach[k] != nullptr ? step->run_mach[k]->name() : "-");
        return out;
    }

    LogCapture log{DBG_ALWAYS | DBG_TRANSACTION};
    std::unique_ptr<cm> process;
    HoldandDefer scheduler;
    cmTestConfig cfg;
    std::vector<cmMachine *> machines;  // jq1, jq2, g1 to g4
    std::vector<std::unique_ptr<MachineQueue>> queues;
    cmJob *job = nullptr;
    cmStep *step = nullptr;
};

TEST_F(CkptTransactionsTest, ACheckpointMovesTheEndTimesByItsLength) {
    // A start takes the step off both wall-clock queues, so its limits cannot run out during the
    // checkpoint. No reply comes back, unlike for a migration update.
    EXPECT_FALSE(checkpoint(machines[0], "jq1.7.0", CkptUpdateData::CKPT_START, 0, 0).replied);
    EXPECT_TRUE(log->contains("@@@ CkptUpdate machine jq1.7.0\n")) << log->text();
    EXPECT_EQ(offWallClockQueues(), std::make_pair(false, false)) << log->text();

    // Ending in the second it started: the times stay, the queues take it.
    checkpoint(machines[0], "jq1.7.0", CkptUpdateData::CKPT_END, 1700000000, 1700000000);
    EXPECT_EQ(step->get_expected_end_time(), LATER);
    EXPECT_EQ(offWallClockQueues(), std::make_pair(true, true));

    // The length is 1700000030 - 1700000000 = 30, so the hard end becomes LATER + 30 and the soft
    // end LATER - 30. The previous check took the step off the queues, so finding it there shows
    // that this end queued it again.
    checkpoint(machines[0], "jq1.7.0", CkptUpdateData::CKPT_END, 1700000000, 1700000030);
    EXPECT_EQ(step->get_expected_end_time(), LATER + 30);
    EXPECT_EQ(step->get_soft_limit_end_time(), LATER - 60 + 30);
    EXPECT_EQ(offWallClockQueues(), std::make_pair(true, true));
}

TEST_F(CkptTransactionsTest, OnlyTheJobsDaemonChangesTheStep) {
    log->clear();
    checkpoint(machines[1], "jq1.7.0", CkptUpdateData::CKPT_END, 1700000000, 1700000030);
    EXPECT_TRUE(
        log->contains("jq2 is not the job-queue daemon of step jq1.7.0 (that is jq1); the "
                      "update is ignored.\n"))
        << log->text();
    EXPECT_EQ(step->get_expected_end_time(), LATER);
    // A refused update does not mark its sender as up either.
    EXPECT_EQ(machines[1]->machine_flags & SCHEDD_UP, 0u);

    migrating();
    // With success and three zero results, this update would give g4, g2, g1 if it were accepted.
    // It is acknowledged with 1 all the same, so the ack does not tell the daemon whether its
    // update was applied.
    PairReply r = migrationEnd(machines[1], MigrateUpdateData::MIGRATE_OK, {0, 0, 0});
    EXPECT_TRUE(r.replied);
    EXPECT_EQ(r.ack, 1);
    EXPECT_EQ(step->taskMigrationInProgress(), 1);
    EXPECT_EQ(runMachines(), (std::vector<std::string>{"g1", "g2", "g3"}));

    // An update for a step nobody holds is only answered.
    log->clear();
    checkpoint(machines[0], "jq1.9.0", CkptUpdateData::CKPT_END, 1700000000, 1700000030);
    EXPECT_FALSE(log->contains("is not the job-queue daemon")) << log->text();
}

TEST_F(CkptTransactionsTest, AMigrationEndReplacesTheHostsThatMoved) {
    struct Case {
        const char *what;
        int rc;
        std::vector<int> results;
        std::vector<std::string> after;
        const char *line;
    } cases[] = {
        {"hosts 1 and 3 moved",
         MigrateUpdateData::MIGRATE_OK,
         {0, 1, 0},
         {"g4", "g2", "g1"},
         nullptr},
        {"failed", MigrateUpdateData::MIGRATE_FAILED, {0, 0, 0}, {"g1", "g2", "g3"}, nullptr},
        {"fewer results than hosts",
         MigrateUpdateData::MIGRATE_OK,
         {0},
         {"g4", "g2", "g3"},
         "Step jq1.7.0 has 1 host results for 3 source and 3 target hosts; the first 1 are "
         "applied.\n"},
    };
    // Results {0, 1, 0} put g4 for g1, keep g2 and put g1 for g3. After a failed return code the
    // results are ignored, although each is 0. A single result {0} applies just the first pair,
    // giving g4, g2, g3, and the shortfall is logged.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        log->clear();
        // The previous case may have replaced machines in these slots, so each case starts again
        // from g1, g2, g3.
        for (int k = 0; k < 3; k++) step->run_mach[k] = machines[2 + k];
        migrating();
        PairReply r = migrationEnd(machines[0], c.rc, c.results, 20);
        EXPECT_EQ(r.ack, 1);
        EXPECT_EQ(runMachines(), c.after);
        EXPECT_EQ(step->taskMigrationInProgress(), 0);
        cm::thecm->lockQueues("test");
        // Zero means the migration end had already taken the step off the migrating queue.
        EXPECT_EQ(process->migrating_step_path.dequeue(step), 0);
        cm::thecm->unlockQueues("test");
        if (c.line != nullptr) {
            EXPECT_TRUE(log->contains(c.line)) << log->text();
        }
    }
    // Each of the three cases lasted 20 seconds, and the failed one counts too, since the step
    // stood still for that long as well: 3 * 20 = 60.
    EXPECT_EQ(step->get_expected_end_time(), LATER + 3 * 20);
    // A second end finds no migration and changes nothing.
    EXPECT_EQ(migrationEnd(machines[0], MigrateUpdateData::MIGRATE_OK, {0, 0, 0}, 20).ack, 1);
    EXPECT_EQ(step->get_expected_end_time(), LATER + 3 * 20);
}

TEST_F(CkptTransactionsTest, AMigrationUpdateThatCannotBeReadIsStillAnswered) {
    PairReply r = serveOverPair<CmMigrateUpdateInboundTransaction>(
        machines[0], ZV_XactSchedd, MigrateUpdateCmd, [](ZvStream &s) {
            // A lone integer stands where the update record should be, so reading it fails. The
            // transaction must still send its ack of 1, the same value as for an update that was
            // applied.
            int wrong_type = 84;
            return s.route(wrong_type) > 0;
        });
    EXPECT_TRUE(r.replied);
    EXPECT_EQ(r.ack, 1);
    EXPECT_TRUE(log->contains("Failed to receive migrate update data from jq1.\n")) << log->text();
}

}  // namespace
