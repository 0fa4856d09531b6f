// A scale-across list from another cluster's central manager: its receipt,
// the receiving cluster's role, and each kind of item's effect on the steps
// and on the synchronization with the main cluster. The sender is the
// scripted central manager, on 127.0.0.2 for a configured cluster.
#include "cm/daemon/MetaInboundTransaction.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/CommandDriver.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/ScriptedCentralManager.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitFor.h"

namespace {

using State = ScaleAcross::ArrivalState;

constexpr const char *EAST = "127.0.0.2";   // the other cluster's central manager
constexpr const char *STRAY = "127.0.0.3";  // no cluster's central manager

// The 60 is the time-out that the timer's log line must show, and localhost is the machine send()
// falls back on for a sender that belongs to no cluster.
const char *const COMMON = "SCALE_ACROSS_SCHEDULING_TIMEOUT = 60\nmachine localhost {\n}\n";

// This cluster, main, is the main cluster; east is local.
std::string mainSide(const char *more = "") {
    // The extra text goes in ahead of the cluster stanzas, so it is read as a global keyword; it
    // has to end with a newline.
    return std::string(COMMON) + more +
           "cluster main {\n  LOCAL = true\n  MAIN_SCALE_ACROSS_CLUSTER = true\n"
           "  CENTRAL_MANAGER_HOST = 127.0.0.1\n}\n"
           "cluster east {\n  ALLOW_SCALE_ACROSS_JOBS = true\n  CENTRAL_MANAGER_HOST = " +
           EAST + "\n}\n";
}

// This cluster, east, is local (or neither main nor local without the
// scale-across flag); main's central manager is the scripted one.
std::string localSide(bool allows = true) {
    // Here main sits at EAST, so send() with its default address speaks for main on this side and
    // for east on the other.
    return std::string(COMMON) +
           "cluster main {\n  MAIN_SCALE_ACROSS_CLUSTER = true\n  CENTRAL_MANAGER_HOST = " + EAST +
           "\n}\ncluster east {\n  LOCAL = true\n  ALLOW_SCALE_ACROSS_JOBS = " +
           (allows ? "true" : "false") + "\n}\n";
}

// An empty step makes a synchronization item mean the whole dispatch cycle rather than one step.
MetaItem item(int type, const char *step = "") {
    return MetaItem{type, step, 0, ""};
}

// An item that carries another one inside it; a wrapped type of 0 makes the empty wrapper.
MetaItem wrapper(int type, const char *step, int wrapped_type) {
    return MetaItem{type, step, wrapped_type, ""};
}

// Both ends of one exchange: the receipt is what the sender read, and the status is what the
// transaction returned here. The status stays -100 when the transaction was not reached, while 0
// is a refused list.
struct Served {
    MetaReceipt receipt;
    int status = -100;
};

// Tests call start() themselves because the cluster's role comes from the configuration they pass.
// They then enter steps, send lists, and read the resulting marks, queues and timers under the
// locks that guard them. Steps and clusters handed out by the helpers are recorded, so that
// TearDown can give back their references.
class MetaInboundTest : public ::testing::Test {
protected:
    void SetUp() override { Thread::setup(); }
    void start(const std::string &text) {
        setenv("ZORVA_MASTER_CONFIG", config.masterFile().c_str(), 1);
        process = std::make_unique<cm>();
        ASSERT_EQ(config.read(text), 0);
        ZvNetProcess::lockConfigWrite();
        process->init_params();
        ZvNetProcess::unlockConfig();
        ZvMCluster::requestRemoteCMContacts();
        // The marking up of a cluster may order refetches: none leaves.
        MachineQueue::setDefaultCaptureSink([](OutboundTransAction &) { return 1; });
    }
    // A case of a table: a new process with its own configuration.
    void restart(const std::string &text) {
        // TearDown still needs the old process, so it runs before the reset. The two lists are
        // emptied because the framework calls TearDown once more at the end of the test, which
        // would otherwise release the same references twice. On the first case there is no process
        // yet, and TearDown skips those parts.
        TearDown();
        steps.clear();
        held.clear();
        process.reset();
        start(text);
    }
    // The cluster changes a list started have run, so that none logs into
    // a capture that ends.
    bool settled() {
        // False when the wait runs out with changes still pending.
        return waitFor([this] {
            std::lock_guard<std::mutex> hold(process->cluster_change_mtx);
            return process->cluster_changes.empty();
        });
    }
    void TearDown() override {
        if (process != nullptr) {
            // Waited for while the capture sink is still in place, since a late marking up could
            // otherwise send its refetches for real.
            EXPECT_TRUE(settled());
        }
        MachineQueue::setDefaultCaptureSink(nullptr);
        for (cmStep *s : steps) {
            string key(s->id());
            // Taken out of the table before the reference goes, so the table does not keep an
            // entry for a step that may be gone.
            process->global_steppath.dequeue(&key);
            s->rel_ref("test");
        }
        for (ZvMCluster *c : held) c->rel_ref("test");
        unsetenv("ZORVA_MASTER_CONFIG");
        if (process != nullptr) delete process->globalCMFairShareHashtable;
    }
    // Looks the cluster up among the remote ones of this cluster, so it needs a multi-cluster
    // configuration. The caller gets null for an unknown name and does not release the result,
    // because held keeps the reference until TearDown.
    ZvMCluster *named(const char *name) {
        ZvMCluster *own = ZvConfig::this_cluster->getMCluster();
        ZvMCluster *c = own->getRemoteCluster(name);
        own->rel_ref("test");
        if (c != nullptr) held.push_back(c);
        return c;
    }
    // Makes a scale-across step and enters it under its id in global_steppath, where the
    // transaction must find it. The step gets its scale-across data from
    // initializeScaleAcrossStepData(), after the flag is set; a step made without these two calls
    // is the subject of the last test.
    cmStep *step(const char *id) {
        auto *s = new cmStep;
        s->id(id);
        s->get_ref("test");
        s->stepVars().scaleAcross(1);
        s->initializeScaleAcrossStepData();
        string key(id);
        EXPECT_EQ(process->global_steppath.enqueue(s, &key), 1);
        steps.push_back(s);
        return s;
    }
    // The list from the scripted central manager at `from`, served here as
    // the framework serves a connection: the peer machine learns the
    // sender's version and stands for the thread's peer.
    Served send(const std::vector<MetaItem> &items, int version = ZV_PROTOCOL_VERSION,
                const char *from = EAST) {
        Served out;
        ZvSocket listener;
        if (listener.listenInet(AF_INET, "127.0.0.1", 0) != 0) return out;
        ScriptedCentralManager peer(from, version);
        // The sender needs a thread of its own because this one accepts the connection and serves
        // it.
        std::thread sender([&] {
            out.receipt = peer.sendMeta(listener.port(), items);
            // Ends an accept() to which no connection may ever come, for example when the sender
            // failed before connecting; accept() can then give null.
            if (!out.receipt.replied) listener.wakeUp();
        });
        {
            FileDesc *fd = listener.accept();
            if (fd != nullptr) {
                ZvStream s(fd);
                s.decode();
                int v = 0, w = 0;
                if (s.route(v) > 0 && s.route(w) > 0) {
                    Machine *m = ZvMCluster::centralManagerMachineAt(from);
                    // STRAY belongs to no configured cluster, and this is why the refusal names
                    // localhost.
                    if (m == nullptr) m = Machine::find_machine("localhost");
                    m->setLastKnownVersion(v);
                    // The lower of the two versions rules the exchange: a sender at 180 is served
                    // at 180.
                    s.setCommonVersion(std::min(v, ZV_PROTOCOL_VERSION));
                    s.routeFlag(w);
                    Thread::getThread()->setRemoteMachine(m);
                    out.status = CommandDriver<MetaInboundTransaction>::run(s, m, nullptr);
                    // The thread's peer and the machine's version are put back, so that a later
                    // list does not inherit, say, version 180 from this one.
                    Thread::getThread()->setRemoteMachine(nullptr);
                    m->setLastKnownVersion(ZV_PROTOCOL_VERSION);
                }
            }
        }
        // The stream has gone out of scope by now, so a sender still waiting for a receipt is not
        // joined while its connection is held open here. The receipt may be read only after the
        // join, as the other thread writes it.
        sender.join();
        EXPECT_TRUE(settled());
        return out;
    }
    // The central manager's synchronization, set as an earlier order would.
    void synchronizedOn(bool on, const char *step_id) {
        // Sets the mark and the step together under one hold of the lock. It arms no timer and
        // leaves the response mark alone, so a test that needs either must arrange it.
        ZV_LOCK_WRITE(process->_scale_across_lock, "_scale_across_lock");
        process->_scale_across_synchronized = on;
        process->_scale_across_synchronized_step_id = step_id;
        ZV_LOCK_RELEASE(process->_scale_across_lock, "_scale_across_lock");
    }
    struct Sync {
        bool on;
        bool response_required;
        std::string step_id;
    };
    Sync synchronization() {
        // Copies all three values under one hold of the lock, so they belong to the same moment.
        ZV_LOCK_READ(process->_scale_across_lock, "_scale_across_lock");
        Sync s{process->_scale_across_synchronized,
               process->_scale_across_synchronize_response_required,
               process->_scale_across_synchronized_step_id.c_str()};
        ZV_LOCK_RELEASE(process->_scale_across_lock, "_scale_across_lock");
        return s;
    }
    // The types on the step's queue, oldest first, each checked to name
    // the sending cluster.
    std::vector<int> queued(cmStep *s, ZvMCluster *from) {
        // Looks without removing anything. The step must have scale-across data, since the pointer
        // is used unchecked.
        std::vector<int> types;
        ScaleAcrossStepData *data = s->getScaleAcross();
        s->_scale_across_lock.p();
        for (MetaData *m : data->_queue) {
            types.push_back(m->sub_type());
            EXPECT_EQ(m->tarven(), from);
        }
        s->_scale_across_lock.v();
        return types;
    }
    // The lock passed in must be the one that guards the table: the process's for the
    // synchronization, the step's own for its tables. With one argument state() reads an entry,
    // with two it sets it.
    State state(ScaleAcrossClusterStates &table, Semaphore &lock, ZvMCluster *c) {
        lock.pr();
        State st = table.state(c);
        lock.v();
        return st;
    }

    cmTestConfig config;
    std::unique_ptr<cm> process;
    std::vector<cmStep *> steps;
    std::vector<ZvMCluster *> held;
};

// ---- the receipt ----

TEST_F(MetaInboundTest, TheReceiptFollowsTheSendersClusterAndVersion) {
    struct Case {
        const char *what;
        std::string config;
        const char *from;
        int version;
        int receipt;
        bool extra_record;
        const char *line;
    };
    // The neighbouring versions 181 and 180 pin down where the extra record starts to follow the
    // receipt. The last two cases are refused but still answered, with -1.
    const Case cases[] = {
        {"a configured cluster", mainSide(), EAST, ZV_PROTOCOL_VERSION, 0, false, nullptr},
        {"a peer at 181", mainSide(), EAST, 181, 0, false, nullptr},
        {"a peer at 180", mainSide(), EAST, 180, 0, true, nullptr},
        {"no cluster's central manager", mainSide(), STRAY, ZV_PROTOCOL_VERSION, -1, false,
         "SA: MetaInboundTransaction(): ERROR - can not locate cluster with CM machine "
         "localhost"},
        {"no multi-cluster configuration", std::string(COMMON), EAST, ZV_PROTOCOL_VERSION, -1,
         false,
         "SA: MetaInboundTransaction(): ERROR - Non-scale-across cluster does not accept "
         "MetaTransactions."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        restart(c.config);
        LogCapture log(DBG_ALWAYS | DBG_DETAIL);
        // A confirmation that is handled only when the list is accepted.
        Served got = send({item(ZV_MetaResponseSynchronizeType)}, c.version, c.from);
        ASSERT_TRUE(got.receipt.replied);
        EXPECT_EQ(got.receipt.receipt, c.receipt);
        EXPECT_EQ(got.receipt.extra_record, c.extra_record);
        // The transaction reports success exactly when the receipt is 0.
        EXPECT_EQ(got.status != 0, c.receipt == 0);
        // The wake-up line comes from handling the item, so its absence shows that a refused list
        // had no effect.
        EXPECT_EQ(log->contains("SA: post(), wake up [dispatch cycle]"), c.receipt == 0);
        if (c.line != nullptr) {
            EXPECT_TRUE(log->contains(c.line)) << log->text();
        }
    }
}

TEST_F(MetaInboundTest, AnEmptyListIsAcceptedAndTheSenderIsMarkedUp) {
    start(mainSide());
    ZvMCluster *east = named("east");
    ASSERT_FALSE(east->get_cluster_up());
    LogCapture log(DBG_ALWAYS | DBG_MULTICLUSTER);
    Served got = send({});
    EXPECT_TRUE(got.receipt.replied);
    EXPECT_EQ(got.receipt.receipt, 0);
    EXPECT_NE(got.status, 0);
    EXPECT_TRUE(log->contains("SA: Starting thread to mark cluster east to UP state."));
    // The marking up runs on a thread of its own, so the state is waited for rather than read
    // once.
    EXPECT_TRUE(waitFor([&] { return east->get_cluster_up() != 0; }));
}

TEST_F(MetaInboundTest, AListThatCannotBeReadGetsNoReceipt) {
    start(mainSide());
    LogCapture log(DBG_ALWAYS | DBG_DETAIL);
    // Type 156 is no scale-across record: the list is refused whole.
    Served got = send({item(ZV_TaskAllocationType)});
    // Unlike a list from an unknown cluster, which is answered with -1, this one gets no answer at
    // all.
    EXPECT_FALSE(got.receipt.replied);
    EXPECT_EQ(got.status, 0);
    EXPECT_TRUE(log->contains("unable to receive the MetaData ContextList"));
}

// ---- roles ----

TEST_F(MetaInboundTest, EachRoleTakesOnlyItsDirection) {
    struct Case {
        const char *what;
        std::string config;
        bool order_taken;
        bool response_taken;
        const char *line;
    };
    // A main cluster takes responses, a local one takes orders, and a cluster that is neither
    // takes both.
    const Case cases[] = {
        {"main", mainSide(), false, true,
         "SA: MetaInboundTransaction(): ERROR - MAIN does not accept MetaOrders."},
        {"local", localSide(true), true, false,
         "SA: MetaInboundTransaction(): ERROR - LOCAL does not accept MetaResponses."},
        {"neither", localSide(false), true, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        restart(c.config);
        LogCapture log(DBG_ALWAYS | DBG_DETAIL | DBG_SCHEDULE);
        // Both directions travel in one list. For main the refused order comes first, so the
        // response handled after it shows that one refused item does not stop the rest.
        Served got =
            send({item(ZV_MetaOrderSynchronizeType), item(ZV_MetaResponseSynchronizeType)});
        // The receipt stands for the list as a whole and stays 0 although an item in it was
        // refused.
        EXPECT_EQ(got.receipt.receipt, 0);
        // A taken order shows in the synchronization mark, a taken response in the log line below.
        EXPECT_EQ(synchronization().on, c.order_taken);
        EXPECT_EQ(log->contains("SA: synchronization requested on [dispatch cycle]"),
                  c.order_taken);
        // The confirmation's cluster has no entry in the table.
        EXPECT_EQ(log->contains("SA: post(), wake up [dispatch cycle], cluster state NOT_FOUND "
                                "is not STATE_SENT or STATE_TIMEOUT."),
                  c.response_taken)
            << log->text();
        if (c.line != nullptr) {
            EXPECT_TRUE(log->contains(c.line));
        }
    }
}

TEST_F(MetaInboundTest, AConfirmationMarksTheSenderReceivedOnTheSynchronization) {
    start(mainSide());
    ZvMCluster *east = named("east");
    process->_scale_across_lock.p();
    // The entry has to be in STATE_SENT beforehand; a cluster without an entry is merely logged as
    // NOT_FOUND, as the roles test shows.
    process->_scale_across_synchronize.state(east, ScaleAcross::STATE_SENT);
    process->_scale_across_lock.v();
    send({item(ZV_MetaResponseSynchronizeType)});
    EXPECT_EQ(state(process->_scale_across_synchronize, process->_scale_across_lock, east),
              ScaleAcross::STATE_RECEIVED);
    // The posted event is what lets a waiter on the synchronization go on.
    EXPECT_NE(process->_scale_across_event.isPosted(), 0);
}

// ---- for scheduling ----

TEST_F(MetaInboundTest, ASchedulingItemNeedsTheSynchronizationOnItsStep) {
    struct Case {
        bool on;
        const char *synchronized_on;
        const char *step_id;
        const char *line;
    };
    // One case for each way to miss: no step id, no synchronization, synchronization on the
    // dispatch cycle alone (an empty id), and synchronization on another step.
    const Case cases[] = {
        {true, "s.1.0", "", "ERROR - receive ForScheduling request but no step id received."},
        {false, "", "s.1.0",
         "ERROR - receive ForScheduling request for step s.1.0 but not synchronized."},
        {true, "", "s.1.0",
         "ERROR - receive ForScheduling request for step s.1.0 but synchronized on [dispatch "
         "cycle]."},
        {true, "s.2.0", "s.1.0",
         "ERROR - receive ForScheduling request for step s.1.0 but synchronized on different "
         "step s.2.0."},
    };
    start(localSide());
    ZvMCluster *main = named("main");
    cmStep *s1 = step("s.1.0");
    step("s.2.0");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture log(DBG_SCHEDULE);
        // One process serves all the cases, so both values are set anew before each list.
        synchronizedOn(c.on, c.synchronized_on);
        send({wrapper(ZV_MetaOrderForSchedulingType, c.step_id, ZV_MetaOrderStartStepType)});
        EXPECT_TRUE(log->contains(c.line)) << log->text();
        // The wrapped start order would be on this queue had the item been accepted.
        EXPECT_TRUE(queued(s1, main).empty());
    }
}

TEST_F(MetaInboundTest, SchedulingOrdersForTheSynchronizedStepQueueInListOrder) {
    start(localSide());
    ZvMCluster *main = named("main");
    cmStep *s1 = step("s.1.0");
    // Set by hand, so no synchronization order has to be sent first.
    synchronizedOn(true, "s.1.0");
    // Three wrappers go in and two types come out, since the middle one has nothing inside.
    Served got =
        send({wrapper(ZV_MetaOrderForSchedulingType, "s.1.0", ZV_MetaOrderStartStepType),
              wrapper(ZV_MetaOrderForSchedulingType, "s.1.0", 0),
              wrapper(ZV_MetaOrderForSchedulingType, "s.1.0", ZV_MetaOrderScheduleMaxSubStepType)});
    EXPECT_EQ(got.receipt.receipt, 0);
    // The empty wrapper queues nothing but still wakes the waiter.
    EXPECT_EQ(queued(s1, main),
              (std::vector<int>{ZV_MetaOrderStartStepType, ZV_MetaOrderScheduleMaxSubStepType}));
    EXPECT_NE(s1->getScaleAcross()->_event.isPosted(), 0);
}

TEST_F(MetaInboundTest, ASchedulingResponseMarksItsClusterReceived) {
    start(mainSide());
    ZvMCluster *east = named("east");
    cmStep *s1 = step("s.1.0");
    ScaleAcrossClusterStates &table = s1->getScaleAcross()->_for_scheduling;
    s1->_scale_across_lock.p();
    // Plays the part of a request already sent to east, whose answer then moves the entry from
    // sent to received.
    table.state(east, ScaleAcross::STATE_SENT);
    s1->_scale_across_lock.v();
    synchronizedOn(true, "s.1.0");
    send({wrapper(ZV_MetaResponseForSchedulingType, "s.1.0", ZV_MetaResponseMaxSubStepType)});
    // Besides marking the cluster, the response itself stays queued on the step for whoever waits
    // for it.
    EXPECT_EQ(queued(s1, east), std::vector<int>{ZV_MetaResponseMaxSubStepType});
    EXPECT_EQ(state(table, s1->_scale_across_lock, east), ScaleAcross::STATE_RECEIVED);
}

// ---- synchronization ----

TEST_F(MetaInboundTest, TheDispatchCycleSynchronizesAndTapsTheNegotiation) {
    start(localSide());
    LogCapture log(DBG_SCHEDULE | DBG_DETAIL);
    // No step is named, so the order covers the dispatch cycle and the step id stays empty.
    send({item(ZV_MetaOrderSynchronizeType)});
    Sync s = synchronization();
    EXPECT_TRUE(s.on);
    EXPECT_TRUE(s.response_required);
    EXPECT_EQ(s.step_id, "");
    EXPECT_TRUE(
        log->contains("SA: Timer started for [dispatch cycle]. Will timeout in 60 seconds"));
    // This is the process's own timer; the steps have theirs in their scale-across data.
    EXPECT_TRUE(process->_scale_across_timer.isArmed());
    EXPECT_TRUE(log->contains("cm::tapNegotiatorThread requests NEGOTIATOR CYCLE"));
}

TEST_F(MetaInboundTest, AStepOrderMovesTheSynchronizationAndEndsTheOldWait) {
    start(localSide());
    cmStep *old_step = step("s.1.0");
    cmStep *new_step = step("s.2.0");
    synchronizedOn(true, "s.1.0");
    // Started by hand because synchronizedOn() arms no timer, and without a running one there
    // would be no cancellation to see.
    old_step->getScaleAcross()->_for_scheduling.startTimer(60);
    LogCapture log(DBG_SCHEDULE | DBG_DETAIL);
    send({item(ZV_MetaOrderSynchronizeType, "s.2.0")});
    EXPECT_EQ(synchronization().step_id, "s.2.0");
    EXPECT_TRUE(log->contains("SA: synchronization requested on step s.2.0"));
    EXPECT_TRUE(log->contains(
        "SA: unsynchronize the dispatch cycle on step s.1.0, keep synchronization on step s.2.0"));
    EXPECT_TRUE(log->contains("SA: Timer canceled for s.1.0."));
    EXPECT_FALSE(old_step->getScaleAcross()->_timer.isArmed());
    // Posted so that a waiter on the old step wakes at once instead of sitting out the time-out.
    EXPECT_NE(old_step->getScaleAcross()->_event.isPosted(), 0);
    EXPECT_TRUE(new_step->getScaleAcross()->_timer.isArmed());
    // Only the dispatch cycle taps the negotiation.
    EXPECT_FALSE(log->contains("cm::tapNegotiatorThread requests NEGOTIATOR CYCLE"));
}

TEST_F(MetaInboundTest, AStepOrderWithoutTheGeneralSynchronizationIsRefused) {
    start(localSide());
    step("s.1.0");
    LogCapture log(DBG_SCHEDULE | DBG_DETAIL);
    // Nothing has synchronized this process yet, and an order for a step cannot establish that by
    // itself.
    send({item(ZV_MetaOrderSynchronizeType, "s.1.0")});
    EXPECT_TRUE(log->contains(
        "ERROR - synchronization on step s.1.0 requested, but no general synchonization "
        "established. Ignoring request."));
    EXPECT_FALSE(synchronization().on);
    EXPECT_FALSE(log->contains("SA: post(), wake up"));
}

TEST_F(MetaInboundTest, AnOrderForAnUnknownStepStillEndsTheOldWait) {
    start(localSide());
    cmStep *old_step = step("s.1.0");
    synchronizedOn(true, "s.1.0");
    LogCapture log(DBG_SCHEDULE | DBG_DETAIL);
    // No step of this id was entered, so the lookup fails after the list itself has been accepted.
    send({item(ZV_MetaOrderSynchronizeType, "s.9.0")});
    EXPECT_TRUE(log->contains("for non-existing step s.9.0 from main"));
    // The mark still names the old step although its wait has been ended.
    EXPECT_EQ(synchronization().step_id, "s.1.0");
    EXPECT_NE(old_step->getScaleAcross()->_event.isPosted(), 0);
    EXPECT_TRUE(log->contains("SA: post(), wake up [dispatch cycle]"));
}

TEST_F(MetaInboundTest, AnOrderForTheStepSynchronizedOnKeepsItsWait) {
    start(localSide());
    cmStep *s1 = step("s.1.0");
    synchronizedOn(true, "s.1.0");
    LogCapture log(DBG_SCHEDULE | DBG_DETAIL);
    // Naming the step already synchronized on arms its timer but must not run the cleanup meant
    // for a change of step.
    send({item(ZV_MetaOrderSynchronizeType, "s.1.0")});
    EXPECT_EQ(synchronization().step_id, "s.1.0");
    EXPECT_TRUE(s1->getScaleAcross()->_timer.isArmed());
    EXPECT_FALSE(log->contains("SA: unsynchronize the dispatch cycle on step"));
    EXPECT_FALSE(log->contains("SA: Timer canceled for s.1.0."));
}

TEST_F(MetaInboundTest, UnsynchronizingClearsBothMarksAndCancelsTheTimers) {
    start(localSide());
    cmStep *s1 = step("s.1.0");
    // The general order has to come first, because a step order without it is refused. After both,
    // the process and the step each have a timer to cancel.
    send({item(ZV_MetaOrderSynchronizeType)});
    send({item(ZV_MetaOrderSynchronizeType, "s.1.0")});
    ASSERT_EQ(synchronization().step_id, "s.1.0");
    // Captured from here on, so the cancellation lines can come only from the order that follows.
    LogCapture log(DBG_SCHEDULE | DBG_DETAIL);
    // A single order without a step undoes both levels, the step's and the dispatch cycle's.
    send({item(ZV_MetaOrderUnSynchronizeType)});
    Sync s = synchronization();
    EXPECT_FALSE(s.on);
    EXPECT_FALSE(s.response_required);
    EXPECT_EQ(s.step_id, "");
    EXPECT_TRUE(log->contains("SA: unsynchronize the step s.1.0"));
    EXPECT_TRUE(log->contains("SA: Timer canceled for s.1.0."));
    EXPECT_TRUE(log->contains("SA: Timer canceled for [dispatch cycle]."));
    EXPECT_FALSE(s1->getScaleAcross()->_timer.isArmed());
    EXPECT_FALSE(process->_scale_across_timer.isArmed());
}

// ---- a distributed step's arrival ----

TEST_F(MetaInboundTest, AnArrivalMarksItsClusterReceivedAndAsksForAPass) {
    start(mainSide("MAX_CM_CYCLE_DELAY = 5\n"));
    ZvMCluster *east = named("east");
    // Up already: no marking up runs beside the lists.
    east->set_cluster_up(1);
    cmStep *s1 = step("s.1.0");
    // Arrivals are tracked in _distribute, a different table from the _for_scheduling one used for
    // scheduling responses.
    ScaleAcrossClusterStates &table = s1->getScaleAcross()->_distribute;
    s1->_scale_across_lock.p();
    table.state(east, ScaleAcross::STATE_SENT);
    s1->_scale_across_lock.v();
    // Cleared so that a later post can be put down to the lists sent here.
    process->cm_event.reset();
    LogCapture log(DBG_DETAIL);
    // The unknown step goes first: once the real arrival has posted the event, this check for no
    // post could no longer tell anything.
    send({item(ZV_MetaResponseStepArrivedType, "s.9.0")});
    EXPECT_TRUE(log->contains("for non-existing step s.9.0 from east"));
    EXPECT_EQ(process->cm_event.isPosted(), 0);
    send({item(ZV_MetaResponseStepArrivedType, "s.1.0")});
    EXPECT_EQ(state(table, s1->_scale_across_lock, east), ScaleAcross::STATE_RECEIVED);
    EXPECT_NE(process->cm_event.isPosted(), 0);
}

TEST_F(MetaInboundTest, AStepWithoutScaleAcrossDataIsSkipped) {
    start(mainSide());
    // Built by hand because step() would give it the scale-across data whose absence is tested.
    auto *plain = new cmStep;
    plain->id("p.1.0");
    plain->get_ref("test");
    string key("p.1.0");
    ASSERT_EQ(process->global_steppath.enqueue(plain, &key), 1);
    // Recorded like the others, so TearDown takes it out of the table and releases it.
    steps.push_back(plain);
    LogCapture log(DBG_DETAIL);
    Served got = send({item(ZV_MetaResponseStepArrivedType, "p.1.0")});
    // Skipping the item does not fail the list: the receipt is still 0 and the transaction still
    // succeeds.
    EXPECT_EQ(got.receipt.receipt, 0);
    EXPECT_NE(got.status, 0);
    EXPECT_TRUE(log->contains("SA: receive " +
                              std::string(type_to_string(ZV_MetaResponseStepArrivedType)) +
                              " for step p.1.0 from east: no scale-across step"));
}

}  // namespace
