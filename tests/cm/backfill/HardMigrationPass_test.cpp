// The migration pass: a step filed as migrating is given machines at the
// present time and its job-queue daemon is sent the migrate start (240), or
// the step's migration ends with a failed migrate update (239) that says
// why, and the step keeps running where it runs.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "cm/daemon/CkptTransactions.h"
#include "cm/place/SchedStructs.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/SchedulingReasons.h"
#include "lib/config/MigrateParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/job/CkptUpdateData.h"
#include "lib/job/Job.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/reservation/ReservationCodes.h"
#include "tests/cm/NumberedMachine.h"
#include "tests/cm/backfill/TopDogSearchFixture.h"
#include "tests/peers/FakeSchedd.h"
#include "tests/peers/InboundPair.h"
#include "tests/support/LogCapture.h"

namespace {

std::vector<std::string> texts(const Vector<string> &v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i].c_str());
    return out;
}

class HardMigrationPassTest : public TopDogSearchFixture {
protected:
    void SetUp() override {
        TopDogSearchFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(jq.ok());
        for (cmMachine *m : machines) numberInProcess(process.get(), m);
        numberInProcess(process.get(), schedd);
        // Both ways to the job-queue daemon reach the fake one: the
        // machine's own queue and the central manager's.
        auto queue = std::make_unique<MachineQueue>(schedd, ZV_XactSchedd, "127.0.0.1", jq.port());
        queue->setRetryDelay(0);
        to_jq = queue.get();
        schedd->setScheddQueue(to_jq);
        std::lock_guard<std::mutex> hold(process->verify_queues_mtx);
        process->verify_queues.push_back(std::move(queue));
    }
    void TearDown() override {
        if (to_jq != nullptr) {
            EXPECT_EQ(to_jq->waitIdle(10000), 0);
            to_jq->stop();
            schedd->setScheddQueue(&parked);
        }
        for (cmReservation *r : reservations) {
            string key(r->getReservationID());
            process->global_reservation_path.dequeue(&key);
            r->rel_ref("test");
        }
        string dropped;
        SchedulingReasons::getReport(dropped);
        TopDogSearchFixture::TearDown();
    }

    // Files the step as a migration order does.
    void file(cmStep *s, const std::vector<std::string> &from, const std::vector<std::string> &to,
              const char *reservation = "") {
        Vector<string> f, t;
        for (const std::string &h : from) f.insert(string(h.c_str()));
        for (const std::string &h : to) t.insert(string(h.c_str()));
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        s->migrateFromHosts(f);
        s->migrateToHosts(t);
        s->migrateReservationId(reservation);
        s->taskMigrationInProgress(1);
        cm::thecm->enqueue_migrating_step(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("test");
    }
    // The pass under the cycle's locks; then whatever it queued is sent.
    void pass(time_t deadline = 0) {
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        cm::thecm->lockQueues("test");
        hard->do_dispatching_migration(deadline);
        cm::thecm->unlockQueues("test");
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        EXPECT_EQ(to_jq->waitIdle(10000), 0);
    }
    cmReservation *reservation(const char *id, reservation_state_code state) {
        auto *r = new cmReservation(string(id));
        r->get_ref("test");
        reservations.push_back(r);
        r->Reservation::setReservationStatus(state);
        string key(id);
        EXPECT_EQ(process->global_reservation_path.enqueue(r, &key), 1);
        return r;
    }
    static bool onHardQueue(cmStep *s) {
        struct Seen {
            cmStep *step;
            bool seen = false;
        } seen{s};
        cm::thecm->wallclockhardqueue.scan(
            [](Context *o, void *a, void *) {
                auto *w = static_cast<Seen *>(a);
                if (o == w->step) w->seen = true;
            },
            &seen, nullptr);
        return seen.seen;
    }
    // The migrate starts and updates the fake daemon received; the start of
    // a running step sends it orders of its own.
    std::vector<FakeSchedd::Order> migrationOrders() {
        std::vector<FakeSchedd::Order> out;
        for (const FakeSchedd::Order &o : jq.orders())
            if (o.code == MigrateStartCmd || o.code == MigrateUpdateCmd) out.push_back(o);
        return out;
    }
    // The alike machines free of the step, in the order the server path
    // meets them.
    std::vector<cmMachine *> freeOf(cmStep *s) {
        std::vector<cmMachine *> out;
        const std::vector<std::string> used = machinesOf(s);
        for (int i = 0; i < 3; i++)
            if (std::find(used.begin(), used.end(), machines[i]->name()) == used.end())
                out.push_back(machines[i]);
        return out;
    }
    static int migrationNodes(cmStep *s) {
        ZV_STEP_LOCK_READ(s->stepLock(), s->id());
        int n = s->migrationNodeCount();
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        return n;
    }

    FakeSchedd jq;
    MachineQueue *to_jq = nullptr;  // owned by the central manager
    std::vector<cmReservation *> reservations;
};

TEST_F(HardMigrationPassTest, AnOrderedStepIsMovedAndItsDaemonToldToStart) {
    cmStep *s = running(1, 1, 600);
    ASSERT_NE(s, nullptr);
    const std::vector<std::string> was = machinesOf(s);
    ASSERT_EQ(was.size(), 1u);
    const std::string target = was[0] == ALIKE[1] ? ALIKE[2] : ALIKE[1];
    process->wallclockhardqueue.enqueue(s);
    ASSERT_TRUE(onHardQueue(s));
    LogCapture log(DBG_ALWAYS | DBG_SCHEDULE | DBG_TRANSACTION);

    // The owner's order (238), as the tool sends it.
    s->job()->credentialUser(getpwuid(getuid())->pw_name);
    MigrateParms order;
    order.stepId = s->id();
    order.fromHostList.insert(string(was[0].c_str()));
    order.toHostList.insert(string(target.c_str()));
    serveOverPair<CmMigrateOrderInboundTransaction>(
        schedd, ZV_XactCommand, MigrateOrderCmd,
        [&](ZvStream &st) { return Element::route(st, &order) != 0; });
    ASSERT_EQ(process->migrating_step_path.count(), 1);
    pass();

    ASSERT_TRUE(jq.waitFor(MigrateStartCmd, ""));
    std::vector<FakeSchedd::Order> sent = migrationOrders();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, MigrateStartCmd) << sent[0].text;
    EXPECT_TRUE(log->contains("do_dispatching_migration: Entered\n")) << log->text();
    EXPECT_TRUE(log->contains("Step node1.1.0 can be migrated\n")) << log->text();
    EXPECT_TRUE(log->contains("do_dispatching_migration: Exiting(1)\n")) << log->text();
    EXPECT_EQ(process->migrating_step_path.count(), 0);
    ZV_STEP_LOCK_READ(s->stepLock(), s->id());
    EXPECT_EQ(s->taskMigrationInProgress(), 1);
    EXPECT_EQ(texts(s->migrateFromHosts()), std::vector<std::string>{was[0]});
    EXPECT_EQ(texts(s->migrateToHosts()), std::vector<std::string>{target});
    std::vector<cmMachine *> moved;
    s->getMigrationMachines(moved);
    const int num_nodes = s->num_nodes;
    cmMachine *second = num_nodes > 1 ? s->run_mach[1] : nullptr;
    ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(std::string(moved[0]->name()), target);
    EXPECT_EQ(num_nodes, 2);
    EXPECT_EQ(second, moved[0]);
    ZV_MACHINE_LOCK_READ(moved[0]->machineLock(), moved[0]->name());
    EXPECT_NE(moved[0]->runningstepspath.locate_value(s, nullptr), nullptr);
    ZV_MACHINE_LOCK_RELEASE(moved[0]->machineLock(), moved[0]->name());
    // The limits wait for the end of the migration.
    EXPECT_FALSE(onHardQueue(s));
}

// Each failure reaches the job-queue daemon as a failed migration end
// whose text says why; the step's migration ends and it runs on as it ran.
struct Failure {
    const char *name;
    int machines;  // the step's
    std::vector<std::string> to;
    const char *reservation;
    time_t deadline;
    std::string text;  // the update's text after the program name
};

void PrintTo(const Failure &f, std::ostream *os) {
    *os << f.name;
}

const std::string FULL =
    ": 7315-766 Step node1.1.0 can not be migrated because there are not enough available "
    "machines to migrate the job step to.\n ";

const Failure FAILURES[] = {
    {"TargetOutsideTheCluster",
     1,
     {ALIKE[2], "nohost.example"},
     "",
     0,
     ": 7315-761 Cannot migrate step node1.1.0 because the following machines from the list "
     "to migrate to are not in the cluster: nohost.example.\n"},
    {"ReservationBeingSetUp",
     1,
     {},
     "jq.2.r",
     0,
     ": 7315-765 Reservation jq.2.r is not active and cannot be used to migrate job step "
     "node1.1.0.\n"},
    {"UnknownReservation",
     1,
     {},
     "jq.9.r",
     0,
     ": 7315-816 The requested reservation jq.9.r was not found.\n"},
    {"TwoMachinesToReplaceAndOneFree", 2, {}, "", 0, FULL},
    {"DeadlinePassed",
     1,
     {},
     "",
     1,
     FULL + "Scheduling cycle ended before the job step could be processed."},
};

class HardMigrationFailureTest : public HardMigrationPassTest,
                                 public ::testing::WithParamInterface<Failure> {};

TEST_P(HardMigrationFailureTest, IsReportedAndTheStepRunsOn) {
    const Failure &c = GetParam();
    reservation("jq.2.r", RESERVATION_SETUP);
    cmStep *s = running(1, c.machines, 600);
    ASSERT_NE(s, nullptr);
    const std::vector<std::string> was = machinesOf(s);
    ASSERT_EQ(static_cast<int>(was.size()), c.machines);

    file(s, was, c.to, c.reservation);
    pass(c.deadline);

    ASSERT_TRUE(jq.waitFor(MigrateUpdateCmd, "node1.1.0"));
    std::vector<FakeSchedd::Order> sent = migrationOrders();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].event, MigrateUpdateData::MIGRATE_END);
    EXPECT_EQ(sent[0].origin, MigrateUpdateData::UPDATE_FROM_CM);
    EXPECT_EQ(sent[0].rc, MigrateUpdateData::MIGRATE_FAILED);
    EXPECT_EQ(sent[0].text, std::string(dprintf_command()) + c.text);
    EXPECT_EQ(process->migrating_step_path.count(), 0);
    EXPECT_EQ(s->taskMigrationInProgress(), 0);
    EXPECT_EQ(migrationNodes(s), 0);
    EXPECT_EQ(s->state(), STATE_RUNNING);
    EXPECT_EQ(machinesOf(s), was);
    EXPECT_EQ(s->num_nodes, c.machines);
}

INSTANTIATE_TEST_SUITE_P(Cases, HardMigrationFailureTest, ::testing::ValuesIn(FAILURES),
                         [](const ::testing::TestParamInfo<Failure> &info) {
                             return std::string(info.param.name);
                         });

// Into an active reservation: only its machines are taken, and the step
// counts as firmly bound to it only while they are sought.
TEST_F(HardMigrationPassTest, AReservationsMachinesAreTheOnlyTargets) {
    cmStep *s = running(1, 1, 600);
    ASSERT_NE(s, nullptr);
    const std::vector<std::string> was = machinesOf(s);
    ASSERT_EQ(was.size(), 1u);
    // The free machine met last is the reservation's.
    std::vector<cmMachine *> free;
    for (int i = 0; i < 3; i++)
        if (was[0] != machines[i]->name()) free.push_back(machines[i]);
    ASSERT_EQ(free.size(), 2u);
    cmMachine *reserved = free.back();
    cmReservation *r = reservation("jq.3.r", RESERVATION_ACTIVE);
    if (reserved->index_number >= r->reservation_bitmap.size())
        r->reservation_bitmap.resize(reserved->index_number + 1);
    r->reservation_bitmap.set(reserved->index_number);
    LogCapture log(DBG_SCHEDULE);

    file(s, was, {}, "jq.3.r");
    pass();

    ASSERT_TRUE(jq.waitFor(MigrateStartCmd, ""));
    EXPECT_TRUE(log->contains("Skipping machine " + std::string(free.front()->name()) +
                              " because it is not in reservation jq.3.r\n"))
        << log->text();
    ZV_STEP_LOCK_READ(s->stepLock(), s->id());
    const std::vector<std::string> to = texts(s->migrateToHosts());
    const std::string bound = s->reservationId().c_str();
    const int method = s->getReservationBindingMethod();
    ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    EXPECT_EQ(to, std::vector<std::string>{reserved->name()});
    EXPECT_EQ(bound, "");
    EXPECT_EQ(method, RESERVATION_BIND_FIRM);
}

// A step whose daemon's host has no machine object: nothing is sent, the
// migration's machines go back, and the step keeps its limits.
TEST_F(HardMigrationPassTest, NoMachineForTheDaemonReleasesTheMigration) {
    cmStep *s = running(1, 1, 600);
    ASSERT_NE(s, nullptr);
    const std::vector<std::string> was = machinesOf(s);
    ASSERT_EQ(was.size(), 1u);
    s->job()->scheddHost("nowhere.example");
    process->wallclockhardqueue.enqueue(s);
    LogCapture log(DBG_ALWAYS);

    file(s, was, {});
    pass();

    EXPECT_TRUE(
        log->contains("node1.1.0 Unable to send migrate startup transaction to host "
                      "nowhere.example, machine object not found.\n"))
        << log->text();
    EXPECT_TRUE(migrationOrders().empty());
    EXPECT_EQ(s->taskMigrationInProgress(), 0);
    EXPECT_EQ(migrationNodes(s), 0);
    EXPECT_EQ(s->num_nodes, 1);
    EXPECT_EQ(machinesOf(s), was);
    EXPECT_TRUE(onHardQueue(s));
    s->job()->scheddHost(schedd->name());
}

// A migration node asks of its machines what the node it replaces asks.
TEST_F(HardMigrationPassTest, AMigrationNodeCarriesItsNodesRequirements) {
    cmStep *s = running(1, 1, 600);
    ASSERT_NE(s, nullptr);
    const std::vector<std::string> was = machinesOf(s);
    ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
    s->theNode(0)->addResourceReq(new ZvResourceReq("licence", 3));
    Vector<string> from, to;
    from.insert(string(was[0].c_str()));
    EXPECT_EQ(s->createMigrationNodes(from, to), cmStep::MIGRATION_READY);
    UiList<Node>::cursor_t nc = nullptr;
    Node *copy = s->getFirstMigrationNode(nc);
    ZvResourceReq *req = copy != nullptr ? copy->getResourceReq("licence", 0) : nullptr;
    const uint64_t amount = req != nullptr ? req->amount() : 0;
    const bool shared = req == s->theNode(0)->getResourceReq("licence", 0);
    s->clearMigrationNodes();
    ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    EXPECT_EQ(amount, 3u);
    // A requirement of its own: the placement keeps its state on it.
    EXPECT_FALSE(shared);
}

// A step of two migration nodes (its own node's, and one alike) over the
// two free machines: without a task geometry the nodes take machines in
// turn; with one, in the order of the migration map's sequence numbers,
// and a machine is refused a slot whose number is below its qualified one.
TEST_F(HardMigrationPassTest, MachinesGoToTheMigrationNodesInTheTaskGeometrysOrder) {
    cmStep *s = running(1, 1, 600);
    ASSERT_NE(s, nullptr);
    const std::vector<cmMachine *> free = freeOf(s);
    ASSERT_EQ(free.size(), 2u);
    const int first = free[0]->index_number, second = free[1]->index_number;
    struct Case {
        const char *what;
        const char *geometry;
        std::map<int, int> slots;           // sequence number to migration node
        int qualified_first;                // the first free machine's lowest sequence number
        std::vector<std::string> expected;  // each migration node's machine
        bool refused;                       // the first machine refused a slot
    } cases[] = {
        {"no geometry", "", {}, -1, {free[0]->name(), free[1]->name()}, false},
        {"the map's order",
         "{(0)(1)}",
         {{2, 1}, {8, 0}},
         -1,
         {free[1]->name(), free[0]->name()},
         false},
        {"qualified from a later slot",
         "{(0)(1)}",
         {{2, 1}, {8, 0}},
         5,
         {free[0]->name(), free[1]->name()},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log(DBG_SCHEDULE);
        std::vector<std::string> got;
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        Vector<string> from, to;
        from.insert(string(machinesOf(s)[0].c_str()));
        const int made = s->createMigrationNodes(from, to);
        if (made == cmStep::MIGRATION_READY) {
            auto *node = new Node;
            node->addTask(new Task(Task::PARALLEL, 1));
            s->addMigrationNode(node);
            SimpleVector<BitVector *> &vectors = s->seldom().step_vector_for_migration;
            vectors.insert(new BitVector(*vectors[0]));
            s->taskGeometry(c.geometry);
            s->seldom().migration_map = c.slots;
            while (s->node_qualified.size() <= std::max(first, second))
                s->node_qualified.insert(-1);
            s->node_qualified[first] = c.qualified_first;
            s->node_qualified[second] = -1;
            if (Accumulator *acc = hard->schedule_step_migration(s, nullptr)) {
                for (int k = 0; k < 2; k++) {
                    UiList<Machine_Allocation>::cursor_t cur = nullptr;
                    Machine_Allocation *a = acc->run_list[k].next(cur);
                    got.push_back(a != nullptr ? a->cm_machine->name() : "");
                }
                acc->rel_ref("test");
            }
            s->taskGeometry("");
            s->clearMigrationNodes();
        }
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("test");
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        ASSERT_EQ(made, cmStep::MIGRATION_READY);
        EXPECT_EQ(got, c.expected) << log->text();
        const std::string refusal = "Machine " + std::string(free[0]->name()) +
                                    " can not be used for current node, node_qualified[" +
                                    std::to_string(first) + "]=5, orig_seq=2\n";
        EXPECT_EQ(log->contains(refusal), c.refused) << log->text();
    }
}

// A machine another reservation holds within the step's remaining run is
// passed over; the reservation the order names is the step's own for the
// search, so its machine is taken.
struct Held {
    const char *name;
    const char *ordered;  // the order's reservation
    bool taken;           // the held machine is the target
};

void PrintTo(const Held &h, std::ostream *os) {
    *os << h.name;
}

class HardMigrationHeldTest : public HardMigrationPassTest,
                              public ::testing::WithParamInterface<Held> {};

TEST_P(HardMigrationHeldTest, AMachineAnotherReservationHoldsIsPassedOver) {
    const Held &c = GetParam();
    cmStep *s = running(1, 1, 600);
    ASSERT_NE(s, nullptr);
    const std::vector<std::string> was = machinesOf(s);
    const std::vector<cmMachine *> free = freeOf(s);
    ASSERT_EQ(free.size(), 2u);
    cmMachine *held = free[0];  // met first
    cmReservation *r = reservation("jq.4.r", RESERVATION_ACTIVE);
    r->setActualReservationStartTime(now - 60);
    r->setActualReservationEndTime(now + 3600);
    r->getReservationMachines().insert(string(held->name()));
    if (held->index_number >= r->reservation_bitmap.size())
        r->reservation_bitmap.resize(held->index_number + 1);
    r->reservation_bitmap.set(held->index_number);
    held->addReservation(r);
    LogCapture log(DBG_SCHEDULE);

    file(s, was, {}, c.ordered);
    pass();
    string key("jq.4.r");
    held->removeReservation(&key);

    ASSERT_TRUE(jq.waitFor(MigrateStartCmd, "")) << log->text();
    ZV_STEP_LOCK_READ(s->stepLock(), s->id());
    const std::vector<std::string> to = texts(s->migrateToHosts());
    ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    EXPECT_EQ(to, std::vector<std::string>{c.taken ? held->name() : free[1]->name()});
    EXPECT_EQ(log->contains("Skipping machine " + std::string(held->name()) +
                            " because of overlapping reservation\n"),
              !c.taken)
        << log->text();
}

const Held HELD[] = {
    {"ByAnotherReservation", "", false},
    {"ByTheOrderedReservation", "jq.4.r", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, HardMigrationHeldTest, ::testing::ValuesIn(HELD),
                         [](const ::testing::TestParamInfo<Held> &info) {
                             return std::string(info.param.name);
                         });

// A step that has its machines to itself gets its CPUs on the new machine
// once the pass has let the machine locks go: the assignment's work items
// take them.
TEST_F(HardMigrationPassTest, AnUnsharedStepsCpusAreAssignedOnItsNewMachine) {
    cmStep *s = running(1, 1, 600);
    ASSERT_NE(s, nullptr);
    const std::vector<std::string> was = machinesOf(s);
    ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
    s->nodeUsage(Step::NOT_SHARED);
    ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    LogCapture log(DBG_SCHEDULE);

    file(s, was, {});
    pass();

    ASSERT_TRUE(jq.waitFor(MigrateStartCmd, "")) << log->text();
    ZV_STEP_LOCK_READ(s->stepLock(), s->id());
    std::vector<cmMachine *> moved;
    s->getMigrationMachines(moved);
    ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_TRUE(log->contains("Assigning CPU usages for machines of step node1.1.0.\n"))
        << log->text();
    EXPECT_TRUE(
        log->contains("AssignCpuUsages is looking at mach " + std::string(moved[0]->name()) + "\n"))
        << log->text();
    EXPECT_FALSE(log->contains("AssignCpuUsages is looking at mach " + was[0] + "\n"))
        << log->text();
}

}  // namespace
