/*
 * Checks the table that maps a numeric command code to a logged name and a run function, with a
 * freshly initialized cm for each test. Two tests compare the table with a hand-kept map in both
 * directions: a listed code must be valid with its name and function, and an unlisted one must be
 * invalid. The other two go past the lookup. One drives execute over a socket pair and reads the
 * answer at the far end, and the other constructs transactions and looks at whether they keep
 * thread control.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <map>
#include <memory>
#include <string>

#include "cm/core/cm.h"
#include "cm/daemon/CkptTransactions.h"
#include "cm/daemon/CollectorTransactions.h"
#include "cm/daemon/DaemonTransactions.h"
#include "cm/daemon/ScheddTransactions.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/request/JobControlCommands.h"
#include "cm/request/QueryCommands.h"
#include "cm/reservation/ReservationCommands.h"
#include "lib/config/Machine.h"
#include "lib/fwork/CommandDriver.h"
#include "lib/fwork/CommandTable.h"
#include "lib/fwork/FileDesc.h"
#include "tests/support/LogCapture.h"

namespace {

// Fits both CommandDriver<T>::run and the static run of RESDnotifyInboundTransaction, so one field
// can hold either and be compared by address.
typedef int (*RunFn)(ZvStream &, Machine *, void *);

struct Entry {
    // Compared as text. Names need not be unique: codes 19 and 23 are both logged as ScheddInfo,
    // though different classes serve them.
    const char *name;
    // Several codes may share one function: 31 and 147 both hold the driver of QueryJobs, so the
    // code alone tells them apart.
    RunFn run;
};

// Each class T gives its own instantiation of the driver, so comparing this pointer with the one
// in the table shows which class serves a code without running it.
template <class T>
constexpr RunFn run_of() {
    return &CommandDriver<T>::run;
}

// Code, logged name and the class that serves it.
const std::map<int, Entry> &expected() {
    // Built on the first call and shared by the tests after that. A std::map drops a second entry
    // with an equal key without complaint, so a code typed twice would only show as a smaller
    // size.
    static const std::map<int, Entry> table = {
        {38, {"Prio", run_of<PrioCommand>()}},
        {18, {"QueryClusters", run_of<QueryClusters>()}},
        {31, {"QueryJobs", run_of<QueryJobs>()}},
        {147, {"QueryJobSchedd", run_of<QueryJobs>()}},
        {32, {"QueryMachines", run_of<QueryMachines>()}},
        {150, {"QueryHalvex", run_of<QueryHalvex>()}},
        {84, {"Start", run_of<StartCommand>()}},
        {39, {"Remove", run_of<RemoveCommand>()}},
        {40, {"Hold", run_of<HoldCommand>()}},
        {41, {"OrderUser", run_of<OrderUserCommand>()}},
        {42, {"OrderJob", run_of<OrderJobCommand>()}},
        {35, {"ModifyJob", run_of<ModifyJobInboundTransaction>()}},
        {134, {"RunScheduler", run_of<RunSchedulerInboundTransaction>()}},
        {95, {"PreemptJob", run_of<PreemptJobInboundTransaction>()}},
        {82, {"DaemonInfo", run_of<DaemonInfoInboundTransaction>()}},
        {143, {"MoveJob", run_of<MoveJobInboundTransaction>()}},
        {156, {"MoveSpoolJobs", run_of<MoveSpoolJobsInboundTransaction>()}},
        {45, {"Drain", run_of<DrainInboundTransaction>()}},
        {46, {"Resume", run_of<ResumeInboundTransaction>()}},
        {85, {"DrainClass", run_of<DrainClassInboundTransaction>()}},
        {86, {"ResumeClass", run_of<ResumeClassInboundTransaction>()}},
        {47, {"Flush", run_of<FlushInboundTransaction>()}},
        {230, {"QueryMachineGroup", run_of<QueryMachineGroup>()}},
        {231, {"QueryJobQueueSummary", run_of<QueryJobQueueSummary>()}},
        {7, {"JobNew", run_of<JobNewCommand>()}},
        {9, {"JobStarted", run_of<JobStartedCommand>()}},
        {175, {"RemoteJobStarted", run_of<JobStartedCommand>()}},
        {11, {"JobRejected", run_of<JobRejectedCommand>()}},
        {174, {"RemoteJobRejected", run_of<JobRejectedCommand>()}},
        {12, {"JobVacated", run_of<JobVacatedCommand>()}},
        {177, {"RemoteJobVacated", run_of<JobVacatedCommand>()}},
        {8, {"JobRemoved", run_of<JobRemovedCommand>()}},
        {176, {"RemoteJobRemoved", run_of<JobRemovedCommand>()}},
        {10, {"JobCompleted", run_of<JobCompletedCommand>()}},
        {178, {"RemoteJobCompleted", run_of<JobCompletedCommand>()}},
        {22, {"ScheddReset", run_of<ScheddResetCommand>()}},
        {180, {"RemoteScheddReset", run_of<ScheddResetCommand>()}},
        {185, {"LocalCMResetCmd", run_of<LocalCMResetInboundTransaction>()}},
        {21, {"CleanMachCmd", run_of<CleanMachCommand>()}},
        {171, {"RecurringJobArrived", run_of<RecurringJobArrivedCommand>()}},
        {172, {"MetaCmd", run_of<MetaInboundTransaction>()}},
        {183, {"DistributeFailCmd", run_of<DistributeFailInboundTransaction>()}},
        {184, {"PollingLocalCMCmd", run_of<PollingLocalCMInboundTransaction>()}},
        {23, {"ScheddInfo", run_of<ScheddInfoCommand>()}},
        {24, {"ScheddShutdown", run_of<ScheddShutdownCommand>()}},
        {186, {"LocalCMShutdownCmd", run_of<LocalCMShutdownInboundTransaction>()}},
        {19, {"ScheddInfo", run_of<ScheddInfoInboundTransaction>()}},
        {93, {"CkptUpdate", run_of<CmCkptUpdateInboundTransaction>()}},
        {238, {"MigrateOrder", run_of<CmMigrateOrderInboundTransaction>()}},
        {239, {"MigrateUpdate", run_of<CmMigrateUpdateInboundTransaction>()}},
        {98, {"PreemptedJob", run_of<JobPreemptedInboundTransaction>()}},
        {99, {"ResumedJob", run_of<JobResumedInboundTransaction>()}},
        {114, {"StartingJob", run_of<JobStartingInboundTransaction>()}},
        {179, {"RemoteStartingJob", run_of<JobStartingInboundTransaction>()}},
        {90, {"StepLimitCmd", run_of<StepLimitInboundTransaction>()}},
        {119, {"QueryClasses", run_of<QueryClassesInboundTransaction>()}},
        {123, {"MakeReservation", run_of<MakeReservationInboundTransaction>()}},
        {124, {"ChangeReservation", run_of<ChangeReservationInboundTransaction>()}},
        {125, {"RemoveReservation", run_of<RemoveReservationInboundTransaction>()}},
        {126, {"JobBind", run_of<JobBindInboundTransaction>()}},
        {127, {"QueryReservations", run_of<QueryReservationsInboundTransaction>()}},
        {132, {"ReservationSync", run_of<ReservationSyncInboundTransaction>()}},
        {153, {"sendFairShareData", run_of<SendFairShareDataInboundTransaction>()}},
        {154, {"QueryFairShare", run_of<QueryFairShareInboundTransaction>()}},
        {155, {"FairShareOrder", run_of<FairShareOrderInboundTransaction>()}},
        {169, {"SendDaemonsRunsHere", run_of<SendCMDaemonsRunsHereInboundTransaction>()}},
        {206, {"SendHeartbeatStatus", run_of<HeartbeatStatusInboundTransaction>()}},
        {228, {"ForwardStartdInfo", run_of<ForwardStartdInfoInboundTransaction>()}},
        {243, {"HxEventListenerCmd", run_of<HxBlockEventListenerInboundTransaction>()}},
        {246, {"SendEnergyAwareInfo", run_of<SendEnergyAwareInfoInboundTransaction>()}},
        {259, {"SendChgPowerStateRetCode", run_of<ChgPowerStateCmdInboundTransaction>()}},
        {250, {"HxClearDrained", run_of<HxClearDrainedCommand>()}},
        {265, {"HxBlockFreeCmd", run_of<HxBlockFreeInboundTransaction>()}},
        {193, {"RESDnotify", &RESDnotifyInboundTransaction::run}},
    };
    return table;
}

class CmCommandTableTest : public ::testing::Test {
protected:
    // Runs before each test, so no test sees a table or process state left by another. A fatal
    // failure in here makes gtest skip the test body.
    void SetUp() override {
        process = std::make_unique<cm>();
        // A writable array, because argv takes char * and a string literal is const. The argument
        // count of 1 leaves out the closing nullptr.
        char name[] = "Zorva_negotiator";
        char *argv[] = {name, nullptr};
        process->initialize(1, argv);
        table = process->commandTable();
        ASSERT_NE(table, nullptr);
    }
    // The fair-share table lives as long as the process; a test ends it.
    void TearDown() override { delete process->globalCMFairShareHashtable; }
    // Still alive in TearDown, which gtest calls before it destroys the fixture; the delete there
    // reads a member through this pointer.
    std::unique_ptr<cm> process;
    // Obtained from process in SetUp and not deleted by the fixture.
    CommandTable *table = nullptr;
};

TEST_F(CmCommandTableTest, EveryCodeRunsItsClassUnderItsName) {
    // Guards the map itself: a repeated or lost entry changes the size. Adding a command means
    // adding its entry and raising this number.
    EXPECT_EQ(expected().size(), 74u);
    for (const auto &[code, entry] : expected()) {
        // Fatal on purpose: the next two lines look up the name and index the table with this
        // code, which makes sense only for a valid one.
        ASSERT_TRUE(table->is_valid(code)) << code;
        EXPECT_STREQ(table->name(code), entry.name) << code;
        // Reads the slot directly. For code 175 it must hold the driver of JobStartedCommand, the
        // same pointer as for code 9.
        EXPECT_EQ(table->table[code].run, entry.run) << code;
    }
}

// Walks the whole range of the table. Code 7 is in the map and is skipped; code 0 is not, so it
// must be invalid. A command registered without an entry in the map fails here.
TEST_F(CmCommandTableTest, NoOtherCodeIsServed) {
    for (int code = 0; code < table->table_size(); code++) {
        if (expected().count(code) != 0) continue;
        EXPECT_FALSE(table->is_valid(code)) << code;
    }
}

// A transaction whose work is not built yet reads its request to the end,
// refuses it with -1 and counts as failed; the log names each code once.
TEST_F(CmCommandTableTest, ANotServedTransactionRefusesItsRequestAndSaysSoOnce) {
    Thread::setup();
    LogCapture log;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ZvStream served(new FileDesc(fds[0]));
    ZvStream peer_side(new FileDesc(fds[1]));
    Machine peer("peer.example");

    // The second round repeats the same three codes, which is what lets the log check tell "once"
    // from "once per request".
    for (int round = 0; round < 2; round++) {
        for (int code : {123, 124, 126}) {
            // Both ends are driven by this one thread, so the request has to be complete in the
            // socket before execute starts to read it.
            peer_side.encode();
            // The value is never checked; it only gives the request a body that the refusing
            // transaction has to read past.
            int body = 42;
            ASSERT_GT(peer_side.route(body), 0);
            ASSERT_GT(peer_side.endofrecord(TRUE), 0);

            served.decode();
            // The word is built from the same code that is passed to execute, so the stream and
            // the call agree on the command.
            served.routeFlag(zv_route_word(ZV_XactCommand, ZV_XactCM, code));
            // The result is 0 although the request is refused: the refusal travels to the peer as
            // the acknowledgement and does not show in the return value.
            EXPECT_EQ(table->execute(code, served, &peer, nullptr), 0) << code;

            peer_side.decode();
            // Starts at 0, so the check for -1 can pass only if the value really came over the
            // stream.
            int ack = 0;
            ASSERT_GT(peer_side.route(ack), 0) << code;
            EXPECT_EQ(ack, -1) << code;
            // Finishes the reply's record, so that the next pass begins with nothing of this
            // answer pending.
            peer_side.skiprecord();
        }
    }
    // These are the names the transactions log for codes 123, 124 and 126. They end in Cmd, unlike
    // the names the command table holds for the same codes.
    for (const char *name : {"MakeReservationCmd", "ChangeReservationCmd", "JobBindCmd"}) {
        std::string line = std::string(": transaction ") + name + " is not served yet.\n";
        EXPECT_EQ(log->count(line.c_str()), 1u) << name;
    }
    // Two rounds of three codes give 6. The count is kept on the Machine passed to execute, so
    // peer has to be the same object throughout.
    EXPECT_EQ(peer.getCounter()->getData(TransActionCounter::FAILED_IN_TRANSACTIONS), 6);
}

// Classes that block on the network or on other threads give up the
// process-wide thread control; the others keep it.
TEST_F(CmCommandTableTest, ThreadControlFollowsTheClass) {
    Thread::setup();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ZvStream s(new FileDesc(fds[0]));
    // Holds the far end of the pair. Nothing is sent through it, since the transactions below are
    // constructed but not executed.
    FileDesc other(fds[1]);
    Machine peer("peer.example");

    struct Case {
        std::unique_ptr<InboundTransAction> tx;
        // Whether the thread still has control after set_thread_control.
        bool holds;
    };
    // Declared after the stream and the peer, so the transactions are destroyed before the objects
    // they were given.
    Case cases[] = {
        {std::make_unique<JobStartedCommand>(s, &peer), false},
        {std::make_unique<MoveSpoolJobsInboundTransaction>(s, &peer), true},
        {std::make_unique<ScheddResetCommand>(s, &peer), true},
        {std::make_unique<ForwardStartdInfoInboundTransaction>(s, &peer), false},
        {std::make_unique<QueryJobs>(s, &peer), false},
        {std::make_unique<QueryClusters>(s, &peer), true},
        {std::make_unique<HxBlockFreeInboundTransaction>(s, &peer), false},
        {std::make_unique<MetaInboundTransaction>(s, &peer), true},
        {std::make_unique<RemoveCommand>(s, &peer), true},
    };
    for (Case &c : cases) {
        // Gained anew for each case, because a case that expects false leaves the thread without
        // control and the next one would start from the wrong state.
        Thread::gainControl();
        c.tx->set_thread_control();
        EXPECT_EQ(Thread::holdsControl(), c.holds);
        Thread::loseControl();
    }
}

}  // namespace
