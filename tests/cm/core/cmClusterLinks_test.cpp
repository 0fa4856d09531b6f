/*
 * Runs the scale-across links between clusters from both sides: a main cluster that marks others
 * up or down, and a local cluster that reports to its main. Each test starts a cm from stanza
 * text, calls one of its entry points, waits for the change threads and send queues to finish,
 * then looks at arrival states, log lines and captured transactions. Nothing goes out on a
 * network, because a sink takes each transaction the queues would send. The sink runs on the
 * senders' threads, so what it records is shared under a mutex and read after the queues are idle.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cm/core/cm.h"
#include "cm/daemon/ClusterTransactions.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitFor.h"

namespace {

using State = ScaleAcross::ArrivalState;
constexpr State NOT_SENT = ScaleAcross::STATE_NOT_SENT;
constexpr State SENT = ScaleAcross::STATE_SENT;
constexpr State RECEIVED = ScaleAcross::STATE_RECEIVED;
constexpr State TIMEOUT = ScaleAcross::STATE_TIMEOUT;
// In the marking-up test this value also means that set() is skipped, so the step has no entry for
// the cluster at all.
constexpr State NOT_FOUND = ScaleAcross::STATE_NOT_FOUND;

// What the send queues were handed, in order.
struct Sent {
    // code is the transaction's command. target stays empty unless the transaction is a targeted
    // one. texts holds the cluster names, followed by the step ids in a cluster-down notice.
    int code;
    std::string target;
    std::vector<std::string> texts;
};

// more: further cluster stanzas.
std::string mainSide(const char *more = "") {
    // The local cluster is the main one here, and east and west are remote clusters that accept
    // its jobs. The 60 seconds are those in the "Will timeout in 60 seconds" log line, and the two
    // ports tell the targets apart.
    return std::string("SCALE_ACROSS_SCHEDULING_TIMEOUT = 60\n") +
           "cluster main {\n  LOCAL = true\n  MAIN_SCALE_ACROSS_CLUSTER = true\n"
           "  CENTRAL_MANAGER_HOST = 127.0.0.1\n}\n"
           "cluster east {\n  ALLOW_SCALE_ACROSS_JOBS = true\n  CENTRAL_MANAGER_HOST = 127.0.0.1\n"
           "  CENTRAL_MANAGER_PORT = 9701\n}\n"
           "cluster west {\n  ALLOW_SCALE_ACROSS_JOBS = true\n  CENTRAL_MANAGER_HOST = 127.0.0.1\n"
           "  CENTRAL_MANAGER_PORT = 9702\n}\n" +
           std::string(more) +
           "machine m1 {\n  CPUS = 4\n}\nmachine m2 {\n  CPUS = 4\n}\nmachine m3 {\n  CPUS = "
           "4\n}\n";
}

// The other side: east is the local cluster and main is remote, reached through its inbound host.
// Only the ALLOW_SCALE_ACROSS_JOBS value varies, so that a re-read can change the membership and
// nothing else.
std::string localSide(bool allows) {
    return std::string("cluster main {\n  MAIN_SCALE_ACROSS_CLUSTER = true\n") +
           "  CENTRAL_MANAGER_HOST = 127.0.0.1\n  INBOUND_HOSTS = 127.0.0.1\n}\n" +
           "cluster east {\n  LOCAL = true\n  ALLOW_SCALE_ACROSS_JOBS = " +
           (allows ? "true" : "false") + "\n}\n";
}

// Owns whatever a test creates and takes it apart in TearDown. The helpers that hand out clusters,
// machines and steps also record them, so a test must not release those itself.
class ClusterLinksTest : public ::testing::Test {
protected:
    void SetUp() override { Thread::setup(); }
    void start(const std::string &text) {
        // Names the test's own master file in the environment for as long as the test runs.
        // TearDown removes the setting, since the folder goes with the fixture.
        setenv("ZORVA_MASTER_CONFIG", config.masterFile().c_str(), 1);
        // The process first: its machine creator makes the configured
        // machines.
        process = std::make_unique<cm>();
        ASSERT_EQ(config.read(text), 0);
        // config.read() has already let go of the Configuration Lock, so it is taken again for
        // init_params().
        ZvNetProcess::lockConfigWrite();
        process->init_params();
        ZvNetProcess::unlockConfig();
        ZvMCluster::requestRemoteCMContacts();
        // The sink captures this and is called from sender threads. It must be removed before the
        // fixture ends, and not before those threads have stopped.
        MachineQueue::setDefaultCaptureSink([this](OutboundTransAction &tx) {
            Sent s{tx.getCommand(), "", {}};
            if (auto *t = dynamic_cast<TargetedOutboundTransAction *>(&tx)) {
                s.target = t->targetName();
            }
            // The payload is copied out as text here because the transaction itself is not kept.
            if (auto *down = dynamic_cast<ClusterDownOutboundTx *>(&tx)) {
                s.texts.push_back(down->clusterName().c_str());
                for (int i = 0; i < down->stepIds().size(); i++)
                    s.texts.push_back(down->stepIds()[i].c_str());
            } else if (auto *refetch = dynamic_cast<RefetchJobsOutboundTx *>(&tx)) {
                for (int i = 0; i < refetch->clusterList().size(); i++)
                    s.texts.push_back(refetch->clusterList()[i].c_str());
            } else if (auto *leave = dynamic_cast<LocalCMShutdownOutboundTransaction *>(&tx)) {
                s.texts.push_back(leave->clusterName().c_str());
            }
            // The record is complete before the mutex is taken, so the lock covers only the
            // append.
            std::lock_guard<std::mutex> hold(sent_mtx);
            sent.push_back(s);
            return 1;
        });
    }
    void TearDown() override {
        // A test that failed before start() made the process has no changes to wait for. Otherwise
        // the change threads must finish first, as they work on the steps, clusters and queues
        // taken down below.
        if (process != nullptr) {
            EXPECT_TRUE(changesDone());
        }
        for (auto &q : queues) q->waitIdle(10000);
        // The machines' own job-queue daemon queues (a marking up refetches
        // through them) end their senders here, so that none still runs the
        // sink, or has written sent unseen, when the fixture goes.
        ZvMachine::stopScheddQueues(false);
        // By now no sender is left that could call the sink.
        MachineQueue::setDefaultCaptureSink(nullptr);
        // A step leaves the path before the fixture's reference is released, so the path does not
        // keep a step that may be gone.
        for (cmStep *s : steps) {
            string key(s->id());
            process->global_steppath.dequeue(&key);
            s->rel_ref("test");
        }
        // The machines are detached from their queues before the queues are destroyed; otherwise
        // they would point at freed ones.
        for (cmMachine *m : machines) m->setScheddQueue(nullptr);
        queues.clear();
        for (cmMachine *m : machines) m->rel_ref("test");
        for (ZvMCluster *c : held) c->rel_ref("test");
        unsetenv("ZORVA_MASTER_CONFIG");
        if (process != nullptr) delete process->globalCMFairShareHashtable;
    }
    // A cluster has an entry in cluster_changes while its thread has work, so an empty map means
    // that no change is queued or running.
    bool changesDone() {
        return waitFor([this] {
            std::lock_guard<std::mutex> hold(process->cluster_change_mtx);
            return process->cluster_changes.empty();
        });
    }
    // The local cluster's reference is given back at once. The remote cluster's is kept in held
    // for TearDown. An unknown name gives null.
    ZvMCluster *named(const char *name) {
        ZvMCluster *own = ZvConfig::this_cluster->getMCluster();
        ZvMCluster *c = own->getRemoteCluster(name);
        own->rel_ref("test");
        if (c != nullptr) held.push_back(c);
        return c;
    }
    // A machine of the configuration with a job-queue daemon queue of its
    // own (captured), reported and in the given state.
    cmMachine *machine(const char *name, ScheddState state, bool reported) {
        // The name must be in the stanzas. An unknown one gives null, and nothing is recorded for
        // TearDown.
        auto *m = dynamic_cast<cmMachine *>(Machine::find_machine(name));
        if (m == nullptr) return nullptr;
        machines.push_back(m);
        queues.push_back(std::make_unique<MachineQueue>(m, ZV_XactSchedd, "127.0.0.1", 1));
        m->setScheddQueue(queues.back().get());
        m->set_schedd_state(state);
        if (reported)
            m->machine_flags |= DAEMON_REPORTED;
        else
            m->machine_flags &= ~DAEMON_REPORTED;
        return m;
    }
    cmStep *step(const char *id, Step::state_code state, cmMachine *schedd) {
        auto *s = new cmStep;
        s->id(id);
        // The step is marked scale-across before its scale-across data is set up, and that data
        // must exist before get() or set() touches the states.
        s->stepVars().scaleAcross(1);
        s->get_ref("test");
        s->initializeScaleAcrossStepData();
        s->state(state);
        if (schedd != nullptr) {
            // The step's pointer to its machine counts as a reference of its own, apart from the
            // one the fixture releases.
            schedd->get_ref("test");
            s->cm_machine = schedd;
        }
        string key(id);
        // From here on the change threads can find the step by its id, so its state and machine
        // are set beforehand.
        process->global_steppath.enqueue(s, &key);
        steps.push_back(s);
        return s;
    }
    // Reading takes the table's lock with pr(), where set() takes it with p(). The state is copied
    // out before the lock is released.
    static State get(cmStep *s, ZvMCluster *c) {
        ScaleAcrossClusterStates &t = s->getScaleAcross()->_distribute;
        t._lock->pr();
        State st = t.state(c);
        t._lock->v();
        return st;
    }
    static void set(cmStep *s, ZvMCluster *c, State st) {
        ScaleAcrossClusterStates &t = s->getScaleAcross()->_distribute;
        t._lock->p();
        t.state(c, st);
        t._lock->v();
    }
    std::vector<Sent> sentNow() {
        // Waits only for the queues made by machine(). A notice on a cluster's own cmQueue() is
        // not covered, so a test must wait for that queue before calling this.
        for (auto &q : queues) q->waitIdle(10000);
        std::lock_guard<std::mutex> hold(sent_mtx);
        return sent;
    }
    // Lets the next case of a table start from nothing sent.
    void forget() {
        std::lock_guard<std::mutex> hold(sent_mtx);
        sent.clear();
    }

    // Declared first, so it outlives the process and its timers. No test here advances it, so a 60
    // second timer never runs out by itself.
    FakeClock clock;
    cmTestConfig config;
    std::unique_ptr<cm> process;
    std::vector<ZvMCluster *> held;
    std::vector<cmMachine *> machines;
    std::vector<std::unique_ptr<MachineQueue> > queues;
    std::vector<cmStep *> steps;
    std::mutex sent_mtx;
    std::vector<Sent> sent;
};

TEST_F(ClusterLinksTest, StartingUpStartsAThreadOnlyForADownClusterWithAKnownAddress) {
    start(mainSide());
    ZvMCluster *east = named("east");
    ZvMCluster *west = named("west");
    ASSERT_TRUE(east && west);
    struct Case {
        const char *what;
        ZvMCluster *cluster;
        bool up_before;
        bool address_known;
        bool thread;
    };
    // east appears twice, so each row sets the up mark anew. Only the last row starts a thread:
    // the first has nothing to change, and the second has no address to contact yet.
    const Case cases[] = {
        {"already up", east, true, true, false},
        {"address missing", west, false, false, false},
        {"down and known", east, false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.cluster->set_cluster_up(c.up_before);
        // Writes the flags with just the one bit, which drops CM_ADDRESS_KNOWN while the cluster
        // still allows scale-across jobs.
        if (!c.address_known)
            c.cluster->insert(ZV_VarClusterFlags,
                              Element::allocate_int(ZvMCluster::ALLOWS_SCALE_ACROSS));
        LogCapture log(DBG_MULTICLUSTER);
        process->startClusterUpThread(c.cluster);
        ASSERT_TRUE(changesDone());
        EXPECT_EQ(log->contains("SA: Starting thread to mark cluster"), c.thread);
        // Up afterwards means that the cluster was up before or that the thread ran. For west,
        // without an address, neither holds.
        EXPECT_EQ(c.cluster->get_cluster_up() != 0, c.up_before || c.thread);
        // The contact was asked for: the configured host resolves.
        EXPECT_TRUE(c.cluster->flagIsSet(ZvMCluster::CM_ADDRESS_KNOWN));
    }
    LogCapture log(DBG_MULTICLUSTER);
    // The same rule in the other direction: a cluster that is already down gets no thread to mark
    // it down.
    west->set_cluster_up(0);
    process->startClusterDownThread(west);
    ASSERT_TRUE(changesDone());
    EXPECT_FALSE(log->contains("SA: Starting thread"));
}

TEST_F(ClusterLinksTest, ADownClusterSendsItsOutstandingStepsBackToTheirJobQueueDaemons) {
    start(mainSide());
    ZvMCluster *east = named("east");
    ZvMCluster *west = named("west");
    ASSERT_TRUE(east && west);
    cmMachine *m1 = machine("m1", scheddRunning, true);
    cmMachine *m2 = machine("m2", scheddRunning, true);
    ASSERT_TRUE(m1 && m2);

    struct Case {
        const char *id;
        Step::state_code state;
        cmMachine *schedd;
        State east_before, west_before;
        State east_after, west_after;
    };
    // For a pending step SENT, RECEIVED and TIMEOUT on east all count as outstanding. They end as
    // TIMEOUT, and west's RECEIVED goes back to SENT because the step must be answered again.
    // NOT_SENT on east leaves both states alone.
    const Case cases[] = {
        // pending, answered elsewhere: sent again
        {"s1", STATE_PENDING, m1, SENT, RECEIVED, TIMEOUT, SENT},
        {"s2", STATE_PENDING, m2, RECEIVED, RECEIVED, TIMEOUT, SENT},
        {"s3", STATE_PENDING, m1, TIMEOUT, RECEIVED, TIMEOUT, SENT},
        // idle: the downed cluster times out, the answer stays
        {"s4", STATE_IDLE, m1, SENT, RECEIVED, TIMEOUT, RECEIVED},
        // running: untouched
        {"s5", STATE_RUNNING, m1, SENT, RECEIVED, SENT, RECEIVED},
        // nothing outstanding on the downed cluster: untouched
        {"s6", STATE_PENDING, m2, NOT_SENT, RECEIVED, NOT_SENT, RECEIVED},
    };
    for (const Case &c : cases) {
        cmStep *s = step(c.id, c.state, c.schedd);
        set(s, east, c.east_before);
        set(s, west, c.west_before);
    }
    // The cluster has to be up first, or the request to mark it down would do nothing.
    east->set_cluster_up(1);
    LogCapture log(DBG_MULTICLUSTER | DBG_DETAIL);
    process->startClusterDownThread(east);
    ASSERT_TRUE(changesDone());
    EXPECT_TRUE(log->contains("Cluster east is marked DOWN.\n"));
    // step() appends in table order, so steps[i] belongs to cases[i].
    for (size_t i = 0; i < steps.size(); i++) {
        SCOPED_TRACE(cases[i].id);
        EXPECT_EQ(get(steps[i], east), cases[i].east_after);
        EXPECT_EQ(get(steps[i], west), cases[i].west_after);
    }
    // The timer goes with sending again: pending s1 gets one, while idle s4 only has its state for
    // east changed.
    EXPECT_TRUE(log->contains("SA: Timer started for s1. Will timeout in 60 seconds"));
    EXPECT_FALSE(log->contains("SA: Timer started for s4."));

    // One per job-queue daemon, each on its own queue.
    std::vector<Sent> out = sentNow();
    ASSERT_EQ(out.size(), 2u);
    std::vector<std::vector<std::string> > bodies;
    for (const Sent &s : out) {
        EXPECT_EQ(s.code, 187);
        EXPECT_EQ(s.target, "127.0.0.1 port 1");
        bodies.push_back(s.texts);
    }
    // The two queues have senders of their own, so the order of arrival is not fixed. Sorting
    // makes the comparison stable.
    std::sort(bodies.begin(), bodies.end());
    // m1's daemon gets s1 and s3 in one notice. Its other steps are left out: s4 is idle and s5 is
    // running. s6 is missing from m2's notice because nothing was outstanding for it.
    EXPECT_EQ(bodies[0], (std::vector<std::string>{"east", "s1", "s3"}));
    EXPECT_EQ(bodies[1], (std::vector<std::string>{"east", "s2"}));
}

TEST_F(ClusterLinksTest, MarkingUpResendsKnownStepsAndRefetchesFromRunningDaemonsOnly) {
    start(mainSide());
    ZvMCluster *east = named("east");
    ASSERT_NE(east, nullptr);
    // Only m1 is both running and reported. m2 fails on its state and m3 on the missing report, so
    // each condition is tested by itself.
    cmMachine *running = machine("m1", scheddRunning, true);
    cmMachine *draining = machine("m2", scheddDraining, true);
    cmMachine *silent = machine("m3", scheddRunning, false);
    ASSERT_TRUE(running && draining && silent);
    struct Case {
        const char *id;
        Step::state_code state;
        State before;
        State after;
    };
    // A timed-out step is sent again and becomes SENT. A received one keeps its state but still
    // gets a timer. A step never sent, or without an entry, is not touched by the marking.
    const Case cases[] = {
        {"idle-timedout", STATE_IDLE, TIMEOUT, SENT},
        {"idle-unsent", STATE_IDLE, NOT_SENT, NOT_SENT},
        {"running-received", STATE_RUNNING, RECEIVED, RECEIVED},
        {"idle-none", STATE_IDLE, NOT_FOUND, NOT_FOUND},
    };
    for (const Case &c : cases) {
        cmStep *s = step(c.id, c.state, running);
        // Leaving out the call keeps the cluster unknown to the step, which must still read as
        // NOT_FOUND afterwards.
        if (c.before != NOT_FOUND) set(s, east, c.before);
    }
    east->set_cluster_up(0);
    LogCapture log(DBG_MULTICLUSTER | DBG_DETAIL);
    process->startClusterUpThread(east);
    ASSERT_TRUE(changesDone());
    EXPECT_TRUE(east->get_cluster_up());
    for (size_t i = 0; i < steps.size(); i++) EXPECT_EQ(get(steps[i], east), cases[i].after);
    EXPECT_TRUE(log->contains("SA: Timer started for idle-timedout."));
    EXPECT_TRUE(log->contains("SA: Timer started for running-received."));
    EXPECT_FALSE(log->contains("SA: Timer started for idle-unsent."));

    std::vector<Sent> out = sentNow();
    // One refetch for three machines, and it names only the cluster that came up.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].code, 116);
    EXPECT_EQ(out[0].texts, std::vector<std::string>{"east"});

    // Marking up again only logs.
    LogCapture again(DBG_MULTICLUSTER);
    // Called directly rather than through a thread, so the log line is there on return and no wait
    // is needed.
    process->markClusterUp(east);
    EXPECT_TRUE(again->contains("Cluster east is already up. No action taken.\n"));
}

TEST_F(ClusterLinksTest, AnotherClustersCentralManagerIsLetInForTheCentralManagersCodesOnly) {
    start(mainSide("cluster far {\n  CENTRAL_MANAGER_HOST = 127.0.0.3\n}\n"));
    ZvMachine *far = ZvMCluster::centralManagerMachineAt("127.0.0.3");
    ASSERT_NE(far, nullptr);
    // Asking twice must give the same machine object, and an address that no cluster names gives
    // null.
    EXPECT_EQ(ZvMCluster::centralManagerMachineAt("127.0.0.3"), far);
    EXPECT_EQ(ZvMCluster::centralManagerMachineAt("127.0.0.4"), nullptr);
    cmMachine *m1 = machine("m1", scheddRunning, true);
    ASSERT_NE(m1, nullptr);
    struct Case {
        Machine *peer;
        int code;
        bool may;
    };
    // far may send the four central manager codes but neither a new job nor a job-queue daemon's
    // shutdown. m1, a machine of the configuration, may send codes of both kinds.
    const Case cases[] = {
        {far, PollingLocalCMCmd, true},  {far, LocalCMResetCmd, true},
        {far, LocalCMShutdownCmd, true}, {far, MetaCmd, true},
        {far, JobNewCmd, false},         {far, ScheddShutdownCmd, false},
        {m1, JobNewCmd, true},           {m1, PollingLocalCMCmd, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(process->peerMaySend(c.peer, c.code), c.may) << c.peer->name() << " " << c.code;
}

TEST_F(ClusterLinksTest, ChangesOfOneClusterShareOneThread) {
    start(mainSide());
    ZvMCluster *east = named("east");
    ASSERT_NE(east, nullptr);
    east->set_cluster_up(0);
    LogCapture log(DBG_MULTICLUSTER);
    // Held, the path keeps the first change waiting while the rest arrive.
    ZV_LOCK_WRITE(process->global_steppath.lock, "global_steppath");
    // The first change marks the cluster up and then waits for the path lock held by this test.
    process->startClusterUpThread(east);
    // Once the cluster reads as up, the first change is already running. The three requests below
    // therefore queue behind it instead of being merged with it.
    bool up = waitFor([&] { return east->get_cluster_up() != 0; });
    process->startClusterDownThread(east);
    process->startClusterDownThread(east);
    process->startResetClusterThread(east);
    // queued stays 0 unless there is exactly one entry, so the map's begin() is not used on an
    // empty map.
    size_t threads, queued = 0;
    {
        std::lock_guard<std::mutex> hold(process->cluster_change_mtx);
        threads = process->cluster_changes.size();
        if (threads == 1) queued = process->cluster_changes.begin()->second.size();
    }
    // Released before any check, because the change thread waits for this lock and could not
    // finish while it is held.
    ZV_LOCK_RELEASE(process->global_steppath.lock, "global_steppath");
    EXPECT_TRUE(up);
    EXPECT_EQ(threads, 1u);
    // Three requests leave two entries: the second marking down is the same as the first, still
    // waiting, and is merged with it. The reset is the other one.
    EXPECT_EQ(queued, 2u);
    ASSERT_TRUE(changesDone());
    const std::string text = log->text();
    auto count = [&](const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    // The two requests to mark down ran as one. The two attempts to mark up are the first change
    // and the reset, which runs last and leaves the cluster up.
    EXPECT_EQ(count("Attempting to mark cluster east DOWN"), 1u);
    EXPECT_EQ(count("Attempting to mark cluster east UP"), 2u);
    EXPECT_EQ(count("Cluster east is already down"), 0u);
    EXPECT_TRUE(east->get_cluster_up());
}

TEST_F(ClusterLinksTest, PollingSkipsTheMainClusterAndClustersAlreadyUp) {
    start(mainSide());
    ZvMCluster *east = named("east");
    ZvMCluster *west = named("west");
    ASSERT_TRUE(east && west);
    // Only east is down, so it alone should be polled; the main cluster is left out although it is
    // configured too.
    east->set_cluster_up(0);
    west->set_cluster_up(1);
    LogCapture log(DBG_MULTICLUSTER | DBG_DETAIL | DBG_TRANSACTION);
    // The main cluster's timer polls.
    process->localCMPollingThread.IntervalAction();
    // The poll goes through east's own queue, which sentNow() does not wait for.
    ASSERT_EQ(east->cmQueue()->waitIdle(10000), 0);
    EXPECT_TRUE(log->contains("MonitorLocalCMs::IntervalAction: Entered\n"));
    std::vector<Sent> out = sentNow();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].code, 184);
    // Port 9701 is east's in the stanzas; west's 9702 would show that a cluster already up had
    // been polled.
    EXPECT_EQ(out[0].target, "127.0.0.1 port 9701");
    EXPECT_TRUE(log->contains("SA: polling local CMs.\n"));
    EXPECT_TRUE(log->contains("SA: queue polling request for local CM, east.\n"));
}

TEST_F(ClusterLinksTest, ARereadThatChangesTheMembershipTellsTheMainCluster) {
    start(localSide(true));
    ZvMCluster *main_cluster = named("main");
    ASSERT_NE(main_cluster, nullptr);
    main_cluster->set_cluster_up(1);
    struct Case {
        bool allows;
        std::vector<int> codes;
        std::vector<std::string> texts;
    };
    // The rows run in order and each is compared with the one before; the start was with true.
    // true again sends nothing, the change to false sends 186 with the cluster's name, false again
    // sends nothing, and the change back to true sends 185.
    const Case cases[] = {
        {true, {}, {}},
        {false, {186}, {"east"}},
        {false, {}, {}},
        {true, {185}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.allows);
        forget();
        // Only writes the files, since reading them in is the job of reconfig(). Using read() here
        // would put the change in force before the call under test.
        config.write(localSide(c.allows));
        process->reconfig();
        // The notice goes to the main's own queue, so that one must be idle before the sent list
        // is read.
        ASSERT_EQ(main_cluster->cmQueue()->waitIdle(10000), 0);
        std::vector<int> codes;
        std::vector<std::string> texts;
        for (const Sent &s : sentNow()) {
            codes.push_back(s.code);
            texts.insert(texts.end(), s.texts.begin(), s.texts.end());
        }
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(texts, c.texts);
    }
}

TEST_F(ClusterLinksTest, ALocalClusterContactsTheMainThroughItsInboundJobQueueDaemon) {
    start(localSide(true));
    LogCapture log(DBG_ALWAYS);
    // Uses the inbound host of the main's stanza, which also makes firstSchedd() below give a
    // machine.
    process->requestMainCMContact();
    ZvMCluster *main_cluster = named("main");
    ASSERT_NE(main_cluster, nullptr);
    ZvMachine *schedd = main_cluster->firstSchedd();
    ASSERT_NE(schedd, nullptr);
    // The sink answers; the reset notice follows on the main's own queue.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> hold(sent_mtx);
        return sent.size() >= 2;
    }));
    // The contact has left its queue once that queue is idle.
    EXPECT_EQ(schedd->getRemoteScheddQueue()->waitIdle(10000), 0);
    EXPECT_EQ(main_cluster->cmQueue()->waitIdle(10000), 0);
    // firstSchedd() gave a reference, returned once its queue has been waited for.
    schedd->rel_ref("test");
    std::vector<int> codes;
    for (const Sent &s : sentNow()) codes.push_back(s.code);
    // 104 is the contact and 185 the reset notice. They use different queues, yet the order is
    // fixed because the notice is made only when the contact has been answered.
    EXPECT_EQ(codes, (std::vector<int>{104, 185}));
    EXPECT_FALSE(log->contains("No inbound job-queue daemon"));
}

TEST_F(ClusterLinksTest, WithoutAnInboundJobQueueDaemonTheContactIsOnlyLogged) {
    // The same two clusters but without INBOUND_HOSTS, so there is no daemon to carry the contact.
    start(
        "cluster main {\n  MAIN_SCALE_ACROSS_CLUSTER = true\n}\n"
        "cluster east {\n  LOCAL = true\n  ALLOW_SCALE_ACROSS_JOBS = true\n}\n");
    LogCapture log(DBG_ALWAYS);
    process->requestMainCMContact();
    // The line is expected as soon as the call returns, with no queue to wait for.
    EXPECT_TRUE(
        log->contains("No inbound job-queue daemon is configured for the main cluster main"));
    EXPECT_TRUE(sentNow().empty());
}

TEST_F(ClusterLinksTest, TheShutdownNoticeWaitsUntilItsTransactionIsDone) {
    start(localSide(true));
    ZvMCluster *main_cluster = named("main");
    ASSERT_NE(main_cluster, nullptr);
    struct Case {
        bool main_up;
        std::vector<int> codes;
    };
    // A main cluster that is down gets no notice, and one that is up gets a single 186.
    const Case cases[] = {{false, {}}, {true, {186}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.main_up);
        forget();
        main_cluster->set_cluster_up(c.main_up);
        LogCapture log(DBG_ALWAYS);
        process->notifyMainClusterOfShutdown();
        std::vector<int> codes;
        {
            // Reads the list without waiting for any queue. The call must return only after the
            // sink has had the notice, and a wait here would hide an early return.
            std::lock_guard<std::mutex> hold(sent_mtx);
            for (const Sent &s : sent) codes.push_back(s.code);
        }
        EXPECT_EQ(codes, c.codes);
        EXPECT_FALSE(log->contains("was not done within"));
    }
}

}  // namespace
