// A user's migration order (238): the step's owner or an administrator
// files a running step as migrating with the order's hosts; a step that is
// not running is refused back to its job's job-queue daemon as a failed
// migration end; an unknown step, a migration under way and another user's
// order are refused with a line, nothing sent and nothing changed.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/daemon/CkptTransactions.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/MigrateParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/FakeSchedd.h"
#include "tests/peers/InboundPair.h"
#include "tests/support/LogCapture.h"

namespace {

std::string myName() {
    return getpwuid(getuid())->pw_name;
}

std::vector<std::string> texts(const Vector<string> &v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i].c_str());
    return out;
}

class CkptMigrateOrderTest : public ::testing::Test {
protected:
    // Reads the configuration with extra settings and files one step of a
    // job of owner, whose job-queue daemon is jq1, the fake daemon.
    void start(const std::string &extra, const std::string &owner, Step::state_code state) {
        Thread::setup();
        process = std::make_unique<cm>();
        process->the_scheduler = &scheduler;
        ASSERT_EQ(cfg.read(extra + "machine jq1 {\n}\n"), 0);
        jq1 = dynamic_cast<cmMachine *>(Machine::find_machine("jq1"));
        ASSERT_NE(jq1, nullptr);
        ASSERT_TRUE(schedd.ok());
        queue = std::make_unique<MachineQueue>(jq1, ZV_XactSchedd, "127.0.0.1", schedd.port());
        queue->setRetryDelay(0);
        jq1->setScheddQueue(queue.get());
        job = new cmJob;
        job->get_ref("test");
        job->scheddHost("jq1");
        job->credentialUser(owner.c_str());
        step = new cmStep;
        step->get_ref("test");
        step->id("jq1.7.0");
        step->insertState(state);
        job->addStep(step);
        string id(step->id());
        process->global_steppath.enqueue(step, &id);
    }
    void TearDown() override {
        if (process == nullptr) return;
        EXPECT_EQ(queue->waitIdle(10000), 0);
        queue->stop();
        jq1->setScheddQueue(nullptr);
        string id(step->id());
        process->global_steppath.dequeue(&id);
        cm::thecm->lockQueues("test");
        process->migrating_step_path.dequeue(step);
        cm::thecm->unlockQueues("test");
        ZV_LOCK_WRITE(job->stepListLock(),
                      ZvLockName("Lock Step list lock for Job %s", job->name()));
        job->removeStep(step);
        ZV_LOCK_RELEASE(job->stepListLock(),
                        ZvLockName("Lock Step list lock for Job %s", job->name()));
        step->rel_ref("test");
        job->rel_ref("test");
        jq1->rel_ref("test");
        process->the_scheduler = nullptr;
        delete process->globalCMFairShareHashtable;
    }

    // What an order names; claimed is the requester its record names.
    struct Order {
        std::string step = "jq1.7.0";
        std::vector<std::string> from{"g1", "g2"};
        std::vector<std::string> to{"g3", "g4"};
        std::string reservation = "jq1.3.r";
        std::string claimed;
    };
    // Sends the order over a Unix socket pair, whose peer is this process's
    // user, and waits until whatever it queued for jq1 is sent.
    PairReply order(const Order &o) {
        MigrateParms p;
        p.stepId = o.step.c_str();
        p.name = o.claimed.c_str();
        for (const std::string &h : o.from) p.fromHostList.insert(string(h.c_str()));
        for (const std::string &h : o.to) p.toHostList.insert(string(h.c_str()));
        p.reservationId = o.reservation.c_str();
        PairReply r = serveOverPair<CmMigrateOrderInboundTransaction>(
            jq1, ZV_XactCommand, MigrateOrderCmd,
            [&](ZvStream &s) { return Element::route(s, &p) != 0; });
        EXPECT_EQ(queue->waitIdle(10000), 0);
        return r;
    }
    // Whether the step is on the migrating queue (taking it off).
    bool offMigratingQueue() {
        cm::thecm->lockQueues("test");
        bool on = process->migrating_step_path.dequeue(step) != 0;
        cm::thecm->unlockQueues("test");
        return on;
    }

    LogCapture log{DBG_ALWAYS | DBG_DETAIL | DBG_TRANSACTION};
    FakeSchedd schedd;
    std::unique_ptr<cm> process;
    HoldandDefer scheduler;
    cmTestConfig cfg;
    cmMachine *jq1 = nullptr;
    std::unique_ptr<MachineQueue> queue;
    cmJob *job = nullptr;
    cmStep *step = nullptr;
};

TEST_F(CkptMigrateOrderTest, TheOwnersOrderFilesARunningStepAsMigrating) {
    start("", myName(), STATE_RUNNING);
    PairReply r = order(Order{});
    EXPECT_FALSE(r.replied);
    EXPECT_TRUE(log->contains("@@@ MigrateOrder\n")) << log->text();
    EXPECT_TRUE(log->contains("Recieved migrate order for jq1.7.0\n")) << log->text();
    EXPECT_EQ(step->taskMigrationInProgress(), 1);
    EXPECT_EQ(texts(step->migrateFromHosts()), (std::vector<std::string>{"g1", "g2"}));
    EXPECT_EQ(texts(step->migrateToHosts()), (std::vector<std::string>{"g3", "g4"}));
    EXPECT_STREQ(step->migrateReservationId().c_str(), "jq1.3.r");
    EXPECT_TRUE(schedd.orders().empty());

    // A second order while that migration is under way keeps its hosts.
    log->clear();
    Order again;
    again.from = {"g9"};
    order(again);
    EXPECT_TRUE(log->contains("Step jq1.7.0 is migrating already; the migrate order from " +
                              myName() + " is ignored.\n"))
        << log->text();
    EXPECT_EQ(texts(step->migrateFromHosts()), (std::vector<std::string>{"g1", "g2"}));
    EXPECT_TRUE(offMigratingQueue());
    EXPECT_TRUE(schedd.orders().empty());
}

TEST_F(CkptMigrateOrderTest, AnIdleStepIsRefusedToItsJobsDaemon) {
    start("", myName(), STATE_IDLE);
    order(Order{});
    const std::string refusal =
        "7315-838 Request to checkpoint or migrate job step jq1.7.0 is ignored because the job "
        "step is not running, current state = IDLE.\n";
    EXPECT_TRUE(log->contains(refusal)) << log->text();
    ASSERT_TRUE(schedd.waitFor(MigrateUpdateCmd, "jq1.7.0"));
    std::vector<FakeSchedd::Order> sent = schedd.orders();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].event, MigrateUpdateData::MIGRATE_END);
    EXPECT_EQ(sent[0].origin, MigrateUpdateData::UPDATE_FROM_CM);
    EXPECT_EQ(sent[0].rc, MigrateUpdateData::MIGRATE_FAILED);
    EXPECT_NE(sent[0].text.find(refusal), std::string::npos) << sent[0].text;
    EXPECT_EQ(step->taskMigrationInProgress(), 0);
    EXPECT_EQ(step->migrateFromHosts().size(), 0);
    EXPECT_FALSE(offMigratingQueue());
}

// Refused with a line only: nothing is sent and the step is not touched.
TEST_F(CkptMigrateOrderTest, OrdersRefusedWithALineOnly) {
    struct Case {
        const char *what;
        const char *owner;  // null: this process's user
        Step::state_code state;
        const char *step;
        const char *claimed;  // the requester the record names
        std::string line;
    };
    const std::string me = myName();
    const Case cases[] = {
        {"unknown step", nullptr, STATE_RUNNING, "jq1.9.0", "",
         "7315-836 Request to checkpoint or migrate job step jq1.9.0 is ignored, job step not "
         "found.\n"},
        {"another user's running step", "daemon", STATE_RUNNING, "jq1.7.0", "",
         "User " + me + " cannot migrate step jq1.7.0; the order is ignored.\n"},
        {"another user's idle step", "daemon", STATE_IDLE, "jq1.7.0", "",
         "User " + me + " cannot migrate step jq1.7.0; the order is ignored.\n"},
        {"a record naming another requester", "daemon", STATE_RUNNING, "jq1.7.0", "daemon",
         "the requester is not verified"},
    };
    start("", me, STATE_RUNNING);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        job->credentialUser(c.owner != nullptr ? c.owner : me.c_str());
        step->insertState(c.state);
        log->clear();
        Order o;
        o.step = c.step;
        o.claimed = c.claimed;
        order(o);
        EXPECT_TRUE(log->contains(c.line)) << log->text();
        EXPECT_EQ(step->taskMigrationInProgress(), 0);
        EXPECT_EQ(step->migrateFromHosts().size(), 0);
        EXPECT_FALSE(offMigratingQueue());
        EXPECT_TRUE(schedd.orders().empty());
    }
}

TEST_F(CkptMigrateOrderTest, AnAdministratorMigratesAnotherUsersStep) {
    start("ZORVA_ADMIN = " + myName() + "\n", "daemon", STATE_RUNNING);
    order(Order{});
    EXPECT_EQ(step->taskMigrationInProgress(), 1);
    EXPECT_EQ(texts(step->migrateToHosts()), (std::vector<std::string>{"g3", "g4"}));
    EXPECT_TRUE(offMigratingQueue());
    EXPECT_TRUE(schedd.orders().empty());
}

}  // namespace
