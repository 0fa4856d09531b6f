// The server path: machines joining, moving and leaving through the
// server-path thread's pass, the fatal inconsistencies, the execution
// daemons to verify and the pass over forwarded information.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/core/cmVerifyStartd.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/ThreadPool.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

// Each test gets a fresh cm, but its machines come from a registry that outlives it. The fixture
// therefore clears, in configure, what an earlier test may have left on a machine, and pays back
// its references in TearDown. The usual path of a test is configure, report, then the static pass,
// which works on the current cm.
class CmServerPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
    }
    // The order matters: the path is emptied before the references are given back, so no machine
    // is let go while it is still linked there. The cm itself goes last, with the fixture's
    // members, after this method has used its lists.
    void TearDown() override {
        MachineQueue::setDefaultCaptureSink(nullptr);
        // The queues' senders end before the machines they send to.
        process->verify_queues.clear();
        while (cmMachine *m = process->serverpath.first()) process->serverpath.dequeue(m);
        for (cmMachine *m : held) m->rel_ref("test");
        delete process->cm_thread_pool;
        delete process->globalCMFairShareHashtable;
    }

    // Machines m1..mN of a configuration; MACHPRIO is the working load.
    void configure(int n, const std::string &cluster_text = "") {
        // MACHPRIO comes first and the machine stanzas last, so cluster_text must consist of whole
        // lines, each with its newline.
        std::string text = "MACHPRIO = LoadAvg\n" + cluster_text;
        for (int i = 1; i <= n; i++)
            text += "machine m" + std::to_string(i) + " {\n  CPUS = 4\n}\n";
        ASSERT_EQ(cfg.read(text), 0);
        for (int i = 1; i <= n; i++) {
            std::string name = "m" + std::to_string(i);
            cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(name.c_str()));
            ASSERT_NE(m, nullptr);
            // The registry outlives each test's process object.
            m->machine_flags &= ~(ON_SERVERPATH | SERVERPATH_CHANGE);
            // Both the current and the pending priority restart at zero, so a value from an
            // earlier test cannot decide the order in this one.
            m->machprio = m->new_machprio = 0.0f;
            // A power state set by a test stays on the registry's machine; the priority test puts
            // m4 in PowerManualS3, for example.
            m->PowerFlags(PowerWorking);
            held.push_back(m);
        }
    }
    // Makes the machine a server with the given working load and decides.
    void report(cmMachine *m, float load, bool up = true) {
        // The write lock covers the state, the flags, the load and the decision together, so
        // nobody can see the machine half changed.
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        m->set_startd_state(string("Idle"));
        m->max_starters = 1;
        // State, starters and this flag are set the same way at each report, which leaves the load
        // and STARTD_UP as the only inputs a test varies.
        m->machine_flags &= ~INITIATORS_UNVERIFIED;
        if (up)
            m->machine_flags |= STARTD_UP;
        else
            m->machine_flags &= ~STARTD_UP;
        // MACHPRIO is LoadAvg, so the load becomes the priority: a load of 5.0 makes new_machprio
        // 5.0, unless the power state or a NaN overrides it.
        m->loadavg = load;
        // This decides and queues; the machine's place on the path changes only when a test runs
        // apply_update_serverpath_list.
        m->update_serverpath();
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    // The size is copied under the read lock, since a count read after the release could already
    // be another one.
    int queued() {
        ZV_LOCK_READ(process->update_serverpath_lock, "update_serverpath_list");
        int n = process->update_serverpath_list.size();
        ZV_LOCK_RELEASE(process->update_serverpath_lock, "update_serverpath_list");
        return n;
    }
    // Walks the path from its head. The level object holds the position of the walk, so first must
    // fill it before next can go on from there.
    std::vector<std::string> order() {
        std::vector<std::string> names;
        BT_Path::Level level;
        for (cmMachine *m = process->serverpath.first(level); m != nullptr;
             m = process->serverpath.next(level))
            names.push_back(m->name());
        return names;
    }

    // Its construction also makes it cm::thecm, through which the static passes find the lists
    // that these tests fill.
    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    // Machine mN stands at index N-1. Each entry owes one rel_ref, so a test that clears the
    // vector itself must release the machines first.
    std::vector<cmMachine *> held;
};

// Higher priority first, equal ones by name; a MACHPRIO that fails, or is
// no number, stands at -1e9, and a power-saving state after it.
TEST_F(CmServerPathTest, JoiningMachinesStandByPriorityThenName) {
    configure(6);
    held[3]->PowerFlags(PowerManualS3);
    // m1 and m3 tie at 5, m4 has a high load that its power state must override, m5 cannot be
    // evaluated, and m6 has a very low but valid priority that still lies above -1e9.
    const float loads[] = {5.0f, 9.0f, 5.0f, 8.0f, NAN, -1e8f};
    LogCapture log(DBG_ALWAYS | DBG_SCHEDULE | DBG_DETAIL);
    for (int i = 0; i < 6; i++) report(held[i], loads[i]);
    // All six decisions wait in the list and the event is posted to wake the pass; no machine is
    // on the path yet.
    EXPECT_EQ(queued(), 6);
    EXPECT_TRUE(process->update_serverpath_event.isPosted());
    // The first pass finds work and returns true. It leaves the list empty, so the second returns
    // false.
    EXPECT_TRUE(cm::apply_update_serverpath_list());
    EXPECT_FALSE(cm::apply_update_serverpath_list());
    // Traced: m2 has 9, m1 and m3 have 5 and go by name, m6 has -1e8, m5 has -1e9 and m4 minus
    // infinity. By load alone m4, with 8, would have been second.
    EXPECT_EQ(order(), (std::vector<std::string>{"m2", "m1", "m3", "m6", "m5", "m4"}));
    EXPECT_FLOAT_EQ(held[4]->machprio, -1e9f);
    EXPECT_TRUE(std::isinf(held[3]->machprio) && held[3]->machprio < 0);
    for (cmMachine *m : held) EXPECT_NE(m->machine_flags & ON_SERVERPATH, 0u) << m->name();
    EXPECT_TRUE(log->contains("Adding machine m1 to server list with priority 5.000000\n"));
    EXPECT_TRUE(log->contains("do_update_server_path requests NEGOTIATOR CYCLE\n"));
    EXPECT_TRUE(log->contains("Cannot evaluate \"MACHPRIO\"for machine m5\n"));
    EXPECT_TRUE(log->contains("machine m4 has new MACHPRIO -inf, since the machine in 4 status\n"))
        << log->text();
    EXPECT_TRUE(process->cm_event.isPosted());
}

// A new priority moves the machine without a negotiation request; a second
// decision before the pass does not queue it again; a machine that stops
// serving leaves.
TEST_F(CmServerPathTest, MovesAndLeavesThroughTheQueue) {
    configure(2);
    report(held[0], 5.0f);
    report(held[1], 6.0f);
    cm::apply_update_serverpath_list();
    ASSERT_EQ(order(), (std::vector<std::string>{"m2", "m1"}));
    // The two joins posted this event. Without the reset the check after the move could not tell
    // an old request from a new one.
    process->cm_event.reset();

    report(held[0], 6.5f);
    // The entry queued for 6.5 serves for 7.0 too. The pass applies the priority that stands when
    // it runs, hence the check for 7.0 below.
    report(held[0], 7.0f);
    EXPECT_EQ(queued(), 1);
    // A change of priority alone leaves this flag clear; the decision to leave the path, further
    // down, sets it.
    EXPECT_EQ(held[0]->machine_flags & SERVERPATH_CHANGE, 0u);
    LogCapture log(DBG_ALWAYS | DBG_SCHEDULE);
    cm::apply_update_serverpath_list();
    EXPECT_EQ(order(), (std::vector<std::string>{"m1", "m2"}));
    EXPECT_FLOAT_EQ(held[0]->machprio, 7.0f);
    EXPECT_FALSE(process->cm_event.isPosted());
    EXPECT_FALSE(log->contains("NEGOTIATOR CYCLE")) << log->text();

    // The load stays at 6.0, so the loss of STARTD_UP is the sole reason for m2 to leave.
    report(held[1], 6.0f, false);
    EXPECT_NE(held[1]->machine_flags & SERVERPATH_CHANGE, 0u);
    cm::apply_update_serverpath_list();
    EXPECT_EQ(order(), (std::vector<std::string>{"m1"}));
    // The pass clears both flags, so the machine could join again as if it had never been on the
    // path.
    EXPECT_EQ(held[1]->machine_flags & (ON_SERVERPATH | SERVERPATH_CHANGE), 0u);
}

// Under the backfill kind a machine that joins the path stamps the
// scheduler's change twice, when it is found eligible and when the pass adds
// it; a machine that only moves stamps nothing.
TEST_F(CmServerPathTest, AJoiningMachineStampsTheBackfillSchedulersChange) {
    configure(2);
    // The test does not delete it: once it is the_scheduler, the cm's destructor does.
    Hard *hard = new Hard;
    hard->internal_scheduler = HARD_ALGO;
    process->the_scheduler = hard;
    const std::string told = "inform_changes: machine m1 has changes which cause bit map";
    // Puts known marks in both places, 1 in the scheduler and 0 in the machine, so that a stamp
    // shows as a change from them.
    auto unstamp = [&] {
        hard->domain_changed = 1;
        held[0]->domain_changed = 0;
    };
    // Both marks must have changed for a stamp to count; the log line is counted separately for
    // each step.
    auto stamped = [&] { return hard->domain_changed != 1 && held[0]->domain_changed != 0; };
    struct Step {
        const char *what;
        float load;  // the next decision's; NAN: the pass
        bool stamps;
    };
    // The steps build on each other and must keep this order: the pass adds what the first
    // decision queued, and the third step is a mere move because m1 is by then on the path.
    const Step steps[] = {
        {"found eligible off the path", 5.0f, true},
        {"added by the pass", NAN, true},
        {"a new priority on the path", 7.0f, false},
        {"moved by the pass", NAN, false},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.what);
        unstamp();
        LogCapture log(DBG_DETAIL);
        // NaN equals nothing, not even itself, so it has to be recognised with isnan.
        if (std::isnan(st.load))
            cm::apply_update_serverpath_list();
        else
            report(held[0], st.load);
        EXPECT_EQ(stamped(), st.stamps);
        EXPECT_EQ(log->count(told), st.stamps ? 1u : 0u) << log->text();
    }
    EXPECT_EQ(order(), std::vector<std::string>{"m1"});
}

// EXPECT_DEATH runs its statement in a child process. What one block enqueues never reaches the
// test's own cm, which is why the plain dequeue further down finds m1 absent.
TEST_F(CmServerPathTest, InconsistentEntriesEndTheProcess) {
    configure(1);
    cmMachine *m = held[0];
    EXPECT_DEATH(
        {
            process->enqueue_serverpath(m);
            process->enqueue_serverpath(m);
        },
        "Machine m1 already on server list.");
    EXPECT_DEATH(process->dequeue_serverpath(m), "Machine m1 not found in server list.");
    // The flag is cleared by hand while the entry stays on the path, so the two records of
    // membership disagree when the dequeue compares them.
    EXPECT_DEATH(
        {
            process->enqueue_serverpath(m);
            m->machine_flags &= ~ON_SERVERPATH;
            process->dequeue_serverpath(m);
        },
        "Machine m1 on serverpath and ON_SERVERPATH=OFF.");
}

// What one sending puts on the send queues.
struct Sent {
    std::string peer;
    int code;
    // Holds the whole set for a transaction that carries many names, and a single name for the one
    // that verifies one machine.
    std::vector<std::string> names;
};

// At version 234 the resource manager gets one transaction for all machines. At 233, or with no
// manager configured, each machine gets its own.
TEST_F(CmServerPathTest, VerificationGoesOnceByTheResourceManagersVersion) {
    const struct {
        int version;  // 0: no resource manager configured
        std::vector<std::string> peers;
    } cases[] = {
        {234, {"m3"}},
        {233, {"m1", "m2"}},
        {0, {"m1", "m2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        held.clear();
        configure(3, c.version != 0 ? "RESOURCE_MANAGER = m3\n" : "");
        // Without a manager m3 still gets version 234, which proves that the missing configuration
        // and not an old version sends the requests to m1 and m2.
        held[2]->setLastKnownVersion(c.version != 0 ? c.version : 234);
        // The sink runs on the queues' sender threads, so what it appends needs this lock.
        std::mutex mtx;
        std::vector<Sent> sent;
        MachineQueue::setDefaultCaptureSink([&](OutboundTransAction &tx) {
            Sent s{"", tx.getCommand(), {}};
            if (auto *all = dynamic_cast<VerifyJobsOutboundTransaction *>(&tx)) {
                for (auto it = all->names()->begin(); it != all->names()->end(); ++it)
                    s.names.push_back(it.key().c_str());
            } else if (auto *one = dynamic_cast<VerifyStartdOutboundTransaction *>(&tx)) {
                s.names.push_back(one->name().c_str());
            }
            std::lock_guard<std::mutex> hold(mtx);
            sent.push_back(s);
            return 1;
        });
        LogCapture log(DBG_ALWAYS | DBG_DETAIL);
        process->addStartdToVerify(string("m1"));
        process->addStartdToVerify(string("m2"));
        // m1 is asked for twice and m2 once, yet the collection holds two names and each is sent
        // once.
        process->addStartdToVerify(string("m1"));
        ZV_LOCK_WRITE(process->startds_to_verify_lock, "startds_to_verify");
        EXPECT_EQ(process->startds_to_verify->size(), 2u);
        ZV_LOCK_RELEASE(process->startds_to_verify_lock, "startds_to_verify");
        EXPECT_TRUE(log->contains("Add machine m1 to receive verify command.\n"));
        EXPECT_TRUE(log->contains("Machine m1 is already in startds_to_verify.\n"));
        // Takes the whole collection away and leaves a null pointer, so nothing already sent can
        // go out again with a later call.
        process->queueStartdVerifyTx();
        ZV_LOCK_WRITE(process->startds_to_verify_lock, "startds_to_verify");
        EXPECT_EQ(process->startds_to_verify, nullptr);
        ZV_LOCK_RELEASE(process->startds_to_verify_lock, "startds_to_verify");
        // The senders work in the background; sent is complete, and may be read without its lock,
        // only after they are idle.
        for (auto &q : process->verify_queues) EXPECT_EQ(q->waitIdle(10000), 0);

        std::vector<std::string> peers;
        for (auto &q : process->verify_queues) peers.push_back(q->peer()->name());
        std::sort(peers.begin(), peers.end());
        EXPECT_EQ(peers, c.peers);
        // One transaction for each peer: one at version 234, whose names must then be both m1 and
        // m2, and two in the other cases.
        ASSERT_EQ(sent.size(), c.peers.size());
        std::vector<std::string> names;
        for (const Sent &s : sent) {
            EXPECT_EQ(s.code, 50);
            names.insert(names.end(), s.names.begin(), s.names.end());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"m1", "m2"}));
        // The sink refers to this round's mtx and sent, so it is taken out before they go. The
        // references go back too, as the next configure collects its own.
        MachineQueue::setDefaultCaptureSink(nullptr);
        process->verify_queues.clear();
        for (cmMachine *m : held) m->rel_ref("test");
        held.clear();
    }
}

// No machine was added to this new cm, so there is no collection; the call must return without
// making a queue.
TEST_F(CmServerPathTest, NothingCollectedSendsNothing) {
    LogCapture log(DBG_DETAIL);
    process->queueStartdVerifyTx();
    EXPECT_TRUE(
        log->contains("void cm::queueStartdVerifyTx(): No machines in startds_to_verify.\n"));
    EXPECT_TRUE(process->verify_queues.empty());
}

// Work items that ask for a verification; one throws.
class AskVerify : public WorkItem {
public:
    // Keeps the pointer and not a copy, so the text must outlive the item; the tests pass
    // literals.
    AskVerify(const char *n, bool fails) : name(n), fails(fails) {}
    ResultItem *do_work() override {
        cm::thecm->addStartdToVerify(string(name));
        // Thrown after the request was made, so the machine of the failing item must still be
        // verified.
        if (fails) throw std::runtime_error("broken information");
        return new ResultItem;
    }
    const char *name;
    bool fails;
};

// The pass ends also when an item throws, gives back its items and sends
// what the items asked for.
TEST_F(CmServerPathTest, ForwardedInformationPassAppliesEveryItemAndSends) {
    process->cm_thread_pool = new ThreadPool(2);
    std::vector<std::string> verified;
    std::mutex mtx;
    MachineQueue::setDefaultCaptureSink([&](OutboundTransAction &tx) {
        if (auto *one = dynamic_cast<VerifyStartdOutboundTransaction *>(&tx)) {
            std::lock_guard<std::mutex> hold(mtx);
            verified.push_back(one->name().c_str());
        }
        return 1;
    });
    configure(2);
    EXPECT_FALSE(cm::apply_forward_startd_info_work_items());
    ZV_LOCK_WRITE(process->forward_startd_info_work_item_lock,
                  "forward_startd_info_work_item_list");
    for (WorkItem *w : {static_cast<WorkItem *>(new AskVerify("m1", true)),
                        static_cast<WorkItem *>(new AskVerify("m2", false))}) {
        // This reference belongs to the list, and the pass gives it back; the test does not touch
        // the items afterwards.
        w->get_ref("test");
        process->forward_startd_info_work_item_list.insert_last(w);
    }
    ZV_LOCK_RELEASE(process->forward_startd_info_work_item_lock,
                    "forward_startd_info_work_item_list");
    // True means that there were items to apply, even though one of them failed.
    EXPECT_TRUE(cm::apply_forward_startd_info_work_items());
    // The pass has already called for the sending, so the requests no longer wait in the
    // collection.
    EXPECT_EQ(process->startds_to_verify, nullptr);
    // Waiting also makes sure that no sender is still using the sink's local variables when the
    // test ends.
    for (auto &q : process->verify_queues) EXPECT_EQ(q->waitIdle(10000), 0);
    std::sort(verified.begin(), verified.end());
    EXPECT_EQ(verified, (std::vector<std::string>{"m1", "m2"}));
}

// An item that holds its result back until the test lets it go.
class HeldBack : public WorkItem {
public:
    ResultItem *do_work() override {
        std::unique_lock<std::mutex> hold(mtx);
        // The condition is checked under the lock before any wait, so a release that comes before
        // the worker gets here is not lost.
        cv.wait(hold, [&] { return released; });
        return new ResultItem;
    }
    void release() {
        std::lock_guard<std::mutex> hold(mtx);
        released = true;
        cv.notify_all();
    }
    std::mutex mtx;
    std::condition_variable cv;
    bool released = false;
};

// A result that is late shows in the log; the pass still waits for it and
// gives the server path back only then.
TEST_F(CmServerPathTest, LateResultsAreLoggedWhileThePassWaits) {
    process->cm_thread_pool = new ThreadPool(1);
    // A short interval brings the line about late results quickly.
    process->forward_results_log_ms = 5;
    HeldBack *item = new HeldBack;
    item->get_ref("test");  // kept by the test until the end
    item->get_ref("test");  // the list's, which the pass releases
    ZV_LOCK_WRITE(process->forward_startd_info_work_item_lock,
                  "forward_startd_info_work_item_list");
    process->forward_startd_info_work_item_list.insert_last(item);
    ZV_LOCK_RELEASE(process->forward_startd_info_work_item_lock,
                    "forward_startd_info_work_item_list");
    LogCapture log(DBG_ALWAYS);
    std::atomic<bool> done{false};
    // The pass blocks until the item is released, and this thread does the releasing, so the two
    // cannot share a thread.
    std::thread pass([&] {
        cm::apply_forward_startd_info_work_items();
        done = true;
    });
    // The text stops before the elapsed time, which differs from run to run.
    const std::string late =
        "static void cm::process_forward_startd_info_work_items(): 0 of 1 results after ";
    while (!log->contains(late)) std::this_thread::yield();
    // No race here: the item is still held, so a pass that waits for its result cannot have
    // finished.
    EXPECT_FALSE(done.load());
    item->release();
    pass.join();
    EXPECT_TRUE(done.load());
    // The pool may still hold its own reference for a moment.
    item->rel_ref("test");
}

}  // namespace
