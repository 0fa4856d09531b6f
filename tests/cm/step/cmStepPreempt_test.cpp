// Preempting, holding and terminating a step: its state moves, the orders
// its job-queue daemon gets, the RAS records, and whether a preempted step
// may start again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/daemon/JobTerminateCommand.h"
#include "cm/daemon/PreemptJobOutboundTransaction.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvResource.h"
#include "lib/config/ZvResourceList.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/RASModule.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Preemption.h"
#include "lib/sdo/Element.h"
#include "lib/thread/Thread.h"
#include "tests/cm/StepRecords.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/peers/BodyPeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// What the job-queue daemon's send queue was handed.
struct Order {
    // The command code of the transaction. The loopback test further down files its orders with 0
    // here, because its handler reads just the two texts and the number.
    int code;
    std::string step;
    std::string by;  // 95: the preempting step; 133: the requester
    // Stays -1 for a transaction of neither type, so an order that was not decoded cannot pass for
    // a real value such as 0.
    int value;       // 95: adapter_preemptable; 133: term_type
};

// Runs one cm with two configured machines: node1 carries the job queue and node2 runs the steps.
// An operation on a step hands its order to node1's send queue, whose sink files it in sent, and
// orders() waits for it there. Records go to a file of their own that rasText() reads back. The
// members are shared by the helpers, so a test builds its steps with newStep() or running() and
// leaves the undoing to TearDown.
class CmStepPreemptTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        // Before any thread that logs.
        log = std::make_unique<LogCapture>(DBG_ALWAYS | DBG_SCHEDULE);
        process = std::make_unique<cm>();
        // Finished jobs wait a day: the queue thread must not retire them under the test.
        process->inactivequeue.update_delay_time(86400);
        useScheduler(HOLD_AND_DEFER_ALGO);
        ASSERT_EQ(readTestConfiguration("user default {\n}\ngroup default {\n}\n"
                                        "class default {\n  user default {\n  }\n}\n"
                                        "machine node1 {\n}\nmachine node2 {\n}\n"),
                  0);
        schedd = dynamic_cast<cmMachine *>(Machine::find_machine("node1"));
        exec = dynamic_cast<cmMachine *>(Machine::find_machine("node2"));
        ASSERT_NE(schedd, nullptr);
        ASSERT_NE(exec, nullptr);
        queue = std::make_unique<MachineQueue>(schedd, ZV_XactSchedd, "127.0.0.1", 1);
        // The sink takes the place of the network: it is handed the transaction itself, so the
        // test reads the order's fields directly. It captures the fixture, so the queue has to be
        // stopped before the fixture goes away.
        queue->setCaptureSink([this](OutboundTransAction &tx) {
            // Begins with just the code. The two casts below fill in the rest, and at most one of
            // them is expected to match.
            Order o{tx.getCommand(), "", "", -1};
            if (auto *p = dynamic_cast<PreemptJobOutboundTransaction *>(&tx))
                o = {o.code, p->preemptStepId().c_str(), p->preemptingStepId().c_str(),
                     p->adapterPreemptable()};
            if (auto *t = dynamic_cast<JobTerminateCommand *>(&tx))
                o = {o.code, t->step()->id(), t->userName().c_str(), t->termType()};
            // The admission's own orders (eligibility) are not these.
            if (o.code != JobPreemptCmd && o.code != JobTerminateCmd) return 1;
            // orders() reads the same vector from the test's thread, so the push happens under mtx
            // and the notify wakes a waiting reader.
            std::lock_guard<std::mutex> hold(mtx);
            sent.push_back(o);
            cv.notify_all();
            return 1;
        });
        // The machine gets a plain pointer while the fixture keeps the ownership. It has to be set
        // back to null before the queue is replaced or destroyed.
        schedd->setScheddQueue(queue.get());
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char folder[] = "/tmp/zv-step-preempt-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir = folder;
        job = dynamic_cast<cmJob *>(Job::createNew());
        job->get_ref("test");
        // Host and number match the "node1.1." prefix that newStep() puts before its step numbers,
        // and they are set before the id is created.
        job->scheddHost("node1");
        job->number(1);
        job->createId();
    }
    void TearDown() override {
        // Drain first, then stop, then detach: an order still on its way reaches the sink while
        // the fixture's members exist, and the machine does not keep a pointer to a stopped queue.
        queue->waitIdle(10000);
        queue->stop();
        schedd->setScheddQueue(nullptr);
        cm::thecm->lockQueues("test");
        // Just the steps that running() filed are in the queues; those made by newStep() alone
        // were not enqueued. The locks are taken in the same order as in the tests, queues first
        // and then the step.
        for (cmStep *s : queued) {
            s->stepLock().p();
            cm::thecm->dequeue_step(s);
            s->stepLock().v();
        }
        cm::thecm->unlockQueues("test");
        for (cmMachine *m : {schedd, exec}) {
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            // delete_element works on the element that was located last, so each turn locates the
            // first one again until the list is empty.
            while (m->runningstepspath.locate_first() != nullptr)
                m->runningstepspath.delete_element();
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
        for (cmStep *s : steps) {
            // running() and newStep() stored the machine and the job in the step without taking a
            // reference. Both pointers are cleared before the test's reference is dropped, so that
            // a step destroyed by this release has nothing to give back that it did not take. A
            // step that was not started has no run_mach array, hence the null check.
            if (s->run_mach != nullptr) s->run_mach[0] = nullptr;
            s->cm_job = nullptr;
            s->rel_ref("test");
        }
        job->rel_ref("test");
        schedd->rel_ref("test");
        exec->rel_ref("test");
        deleteAllRecords(cm::userpath);
        deleteAllRecords(cm::grouppath);
        deleteClassRecords(*process);
        delete process->globalCMFairShareHashtable;
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        // The capture goes last, after the queue has stopped and the steps are released, so it is
        // in place for whatever the cleanup logs.
        log.reset();
    }

    // The scheduler object is a HoldandDefer for either kind; internal_scheduler alone tells the
    // two apart. It can be called again within a test, since the former object is deleted first.
    void useScheduler(algo_type kind) {
        delete process->the_scheduler;
        process->the_scheduler = new HoldandDefer;
        process->the_scheduler->internal_scheduler = kind;
    }
    // Job-life-cycle records (and, with dp, the dispatching ones) to a file.
    void rasOn(int flags = JOBLIFE_CYCLE) {
        // A new file for each call: CM.RAS0, then CM.RAS1 and so on. A test that loops over cases
        // therefore reads the records of the current case alone, and path and ras refer to the
        // latest module.
        path = dir + "/CM.RAS" + std::to_string(modules++);
        ras = new RASModule(path.c_str(), 100, 1000, "/bin/true", "sh", "w");
        ras->processTraceFlags(flags);
        RASModule::setDefRASModule(ras);
    }
    std::string rasText() {
        // Finalizing comes before the read so that the records are in the file. rasOn() has to
        // have been called, since ras is null until then.
        ras->finalize();
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A step of the job that its daemon reports, admitted as the job stream
    // brings it.
    cmStep *newStep() {
        auto *s = new cmStep;
        s->get_ref("test");
        steps.push_back(s);
        // The step is already in the vector here, so the first one gets size 1 minus 1, which is
        // node1.1.0. StepCnt below takes the size itself and so starts at 1.
        s->id(("node1.1." + std::to_string(steps.size() - 1)).c_str());
        // Puts the state in directly as a starting point. It shows up later as the IDLE(old) part
        // of the state-change record.
        s->insertState(STATE_IDLE);
        s->setTrace(1);
        giveStepRecords(*process, s, "ann", "staff", "default");
        s->q_date = s->adj_q_date = 1700000000;
        s->StepCnt = static_cast<unsigned>(steps.size());
        s->cm_machine = schedd;
        // The step's cm_machine pointer counts as a user of node1, so it gets a reference of its
        // own for each step.
        schedd->get_ref("test");
        job->addStep(s);
        s->cm_job = job;
        return s;
    }
    // Admitted, then started on node2 as a step whose start was charged.
    cmStep *running() {
        cmStep *s = newStep();
        cm::thecm->lockQueues("test");
        // The queues lock is already held here. Taking the two in the other order could deadlock
        // with code that takes the queues lock first.
        s->stepLock().p();
        cm::thecm->add_to_user(s);
        cm::thecm->enqueue_step(s);
        // The step is admitted while idle and taken out again before its state and machines
        // change. It is then filed anew as a running step, so the queues do not hold it under a
        // state it has left.
        cm::thecm->dequeue_step(s);
        Node *node = new Node;
        node->addTask(new Task(Task::PARALLEL, 1));
        // A null cursor that addMachine sets to the new entry. The count of 1 places one instance
        // of the node on node2.
        Node::machine_cursor_t link = nullptr;
        node->addMachine(exec, link)->count(1);
        s->addNode(node);
        // The fields of a started step, set by hand: an array with a single slot, zeroed by the
        // empty parentheses and then pointed at node2. Slot count, array and num_nodes have to
        // agree.
        s->run_mach_slots = 1;
        s->run_mach = new cmMachine *[1]();
        s->run_mach[0] = exec;
        s->first_run_mach = exec;
        s->num_nodes = 1;
        s->state(STATE_RUNNING);
        cm::thecm->enqueue_step(s);
        s->stepLock().v();
        cm::thecm->unlockQueues("test");
        // Remembered so that TearDown takes the step out of the queues before it releases it.
        queued.push_back(s);
        return s;
    }
    // The operations as their callers run them: queues lock, step lock.
    template <class Op>
    static void locked(cmStep *s, Op op) {
        // The locks are released in the reverse order. The operation runs with both held, so it
        // must not take either of them through this helper again.
        cm::thecm->lockQueues("test");
        s->stepLock().p();
        op();
        s->stepLock().v();
        cm::thecm->unlockQueues("test");
    }
    // Waits until at least n orders have come, for ten seconds at most, and returns a copy made
    // under the lock. On a timeout the copy is shorter, so callers compare its size. Nothing
    // clears sent during a test: a loop has to ask for a growing n and look at the last element.
    std::vector<Order> orders(size_t n) {
        std::unique_lock<std::mutex> hold(mtx);
        cv.wait_for(hold, std::chrono::seconds(10), [&] { return sent.size() >= n; });
        return sent;
    }

    std::unique_ptr<LogCapture> log;
    // Declared before the queue, and members are destroyed in reverse order, so the queue goes
    // while the process still exists.
    std::unique_ptr<cm> process;
    cmMachine *schedd = nullptr;
    cmMachine *exec = nullptr;
    std::unique_ptr<MachineQueue> queue;
    cmJob *job = nullptr;
    // steps holds each step made, with the test's reference on it; queued holds those of them that
    // are in the cm's queues.
    std::vector<cmStep *> steps, queued;
    std::mutex mtx;
    std::condition_variable cv;
    std::vector<Order> sent;  // guarded by mtx
    std::string dir, path;
    RASModule *ras = nullptr;
    int modules = 0;
};

// Until the daemon answers, each preemption is one more order; the step
// stays filed as preempt-pending and remembers the state it left.
TEST_F(CmStepPreemptTest, APreemptionRepeatedBeforeTheAnswerSendsTwoOrders) {
    rasOn();
    cmStep *s = running();
    s->preemptingStepId("node1.4.0");
    s->isAdapterPreemptable(1);
    time_t before = time(nullptr);
    locked(s, [&] { s->preempt_nohold(); });
    // The second call finds the step already in PREEMPT_PENDING. It must still count and send an
    // order, yet make no further state change.
    locked(s, [&] { s->preempt_hold(); });

    EXPECT_EQ(s->preempts(), 2);
    EXPECT_EQ(s->state(), STATE_PREEMPT_PENDING);
    // Not RUNNING, although the step was running at first: the second preemption left
    // PREEMPT_PENDING, and that is the state remembered now.
    EXPECT_EQ(s->last_status, STATE_PREEMPT_PENDING);
    EXPECT_GE(s->preemptStartTime(), before);
    EXPECT_EQ(s->mplID(), -1);
    // Reads 1 after two preemptions, so it marks that there is something to look at and does not
    // count the orders.
    EXPECT_EQ(process->inbound_updated_queue.load(), 1);
    cm::thecm->lockQueues("test");
    // One entry after two preemptions: the step is not filed twice. It is in the system's queue
    // because its preemptor is not "user".
    EXPECT_EQ(process->systempreemptedpath.count(), 1);
    cm::thecm->unlockQueues("test");
    std::vector<Order> got = orders(2);
    ASSERT_EQ(got.size(), 2u);
    for (const Order &o : got) {
        EXPECT_EQ(o.code, JobPreemptCmd);
        EXPECT_EQ(o.step, s->id());
        EXPECT_EQ(o.by, "node1.4.0");
        EXPECT_EQ(o.value, 1);
    }
    // Only the first preemption found the step running.
    std::string text = rasText();
    // The first and the last match are at the same place when the text occurs once, but also when
    // it is missing, as both searches then give npos. The next check rules out the second case.
    EXPECT_EQ(text.find("state changed"), text.rfind("state changed")) << text;
    EXPECT_NE(
        text.find("Step node1.1.0 state changed IDLE(old)->RUNNING(cur)->PREEMPT_PENDING(new)."),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(">:Step was requested to be suspended by step node1.4.0's system "
                        "preemption rules."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("driven by a system event."), std::string::npos);
}

// Under the hold-and-defer scheduler the preemption gives the step's
// resources back at once; under backfill the tracker does it later.
TEST_F(CmStepPreemptTest, OnlyHoldAndDeferGivesTheResourcesBackAtOnce) {
    struct Case {
        algo_type kind;
        size_t releases;
        // What is left of the three licenses taken below: 0 when the preemption gives them back
        // itself, 3 when it leaves them with the step.
        uint64_t licenses_kept;
    };
    ZvResourceList &cluster = ZvConfig::this_cluster->getResourceList();
    cluster.addResource(string("licenses"), 10);
    for (const Case &c : {Case{HOLD_AND_DEFER_ALGO, 1, 0}, Case{HARD_ALGO, 0, 3}}) {
        useScheduler(c.kind);
        // Empties the capture so that the count of release messages belongs to this case alone.
        log->printer().clear();
        cmStep *s = running();
        // Consumed under the step's id, the same key by which consumedBy() is asked afterwards.
        cluster.getResource(string("licenses"), 0)->consume(3, string(s->id()));
        locked(s, [&] { s->preempt(); });
        // preempt() by itself does not move the state. The move to PREEMPT_PENDING shows up in the
        // tests that call preempt_hold() or preempt_nohold().
        EXPECT_EQ(s->state(), STATE_RUNNING);
        EXPECT_EQ((*log)->count(std::string("Release preemptable resources on ") + s->id()),
                  c.releases)
            << c.kind;
        EXPECT_EQ(cluster.getResource(string("licenses"), 0)->consumedBy(string(s->id())),
                  c.licenses_kept)
            << c.kind;
    }
    // One order for each of the two cases: the daemon is told under either scheduler, whether or
    // not the resources came back.
    EXPECT_EQ(orders(2).size(), 2u);
}

// The RAS record of a user's preemption names the user and the command.
TEST_F(CmStepPreemptTest, AUsersPreemptionIsRecordedAsTheUsersCommand) {
    rasOn();
    cmStep *s = running();
    // This exact word selects the user's wording in the record and the user-preempted queue. The
    // text set on the next line is just passed on, into the record and into the order.
    s->preemptor = "user";
    s->preemptingStepId("user bob");
    locked(s, [&] { s->preempt_hold(); });
    std::string text = rasText();
    EXPECT_NE(text.find("driven by a user command."), std::string::npos) << text;
    EXPECT_NE(text.find(">:Step was requested to be suspended by user bob running a user API "
                        "command."),
              std::string::npos)
        << text;
    ASSERT_EQ(orders(1).size(), 1u);
    EXPECT_EQ(orders(1)[0].by, "user bob");
    cm::thecm->lockQueues("test");
    EXPECT_EQ(process->userpreemptedpath.count(), 1);
    cm::thecm->unlockQueues("test");
}

// Removing: who asked, how the RAS record names it and whether it carries
// the preemption log; a login named like the system stays a user.
TEST_F(CmStepPreemptTest, RemovalNamesWhoAskedAndHowTheStepWasPreempted) {
    struct Case {
        const char *preemptor;
        const char *preempting;
        cmStep::requester_kind kind;
        const char *user;
        const char *driver;
        const char *detail;
        bool log;
        const char *requester;
    };
    // Neighbouring rows differ in what decides the outcome. Rows one and two are the same request
    // by carl, and the preemptor "user" alone changes the wording and adds the log. Row four has
    // no preempting step, so the record says unknown. Row five sends the same requester name as
    // row four, yet it is recorded as a user command without the log: the kind of request decides
    // and not the name.
    const Case cases[] = {
        {"user", "user bob", cmStep::USER_REQUEST, "carl", "user command",
         ">:Step was requested to be removed by user carl using peempt by remove.", true, "carl"},
        {"node1.4.0", "node1.4.0", cmStep::USER_REQUEST, "carl", "user command",
         ">:Step was requested to be removed by user carl using cancel command.", false, "carl"},
        {"node1.4.0", "node1.4.0", cmStep::SYSTEM_REQUEST, nullptr, "system event",
         ">:Step was requested to be removed by step node1.4.0 using cancel command.", true,
         "Zorvane"},
        {"", "", cmStep::SYSTEM_REQUEST, nullptr, "system event",
         ">:Step was requested to be removed by unknown Zorvane using cancel command.", true,
         "Zorvane"},
        {"", "", cmStep::USER_REQUEST, "Zorvane", "user command",
         ">:Step was requested to be removed by user Zorvane using cancel command.", false,
         "Zorvane"},
    };
    size_t n = 0;
    for (const Case &c : cases) {
        rasOn();
        cmStep *s = running();
        s->preemptor = c.preemptor;
        s->preemptingStepId(c.preempting);
        s->preemptionlog("P#01/29 19:16:40#node1.4.0#N/A#PM#\n");
        // Cleared after running(), so that the 1 expected below can come from terminate() alone.
        process->inbound_updated_queue = 0;
        locked(s, [&] { s->terminate(c.kind, c.user, TERMINATE_BY_REMOVE); });
        EXPECT_EQ(s->state(), STATE_REMOVE_PENDING);
        EXPECT_EQ(process->inbound_updated_queue.load(), 1);
        std::string text = rasText();
        EXPECT_NE(text.find(std::string("driven by a ") + c.driver + "."), std::string::npos)
            << text;
        EXPECT_NE(text.find(c.detail), std::string::npos) << text;
        // Compares presence with the expectation, so a log that appears where none belongs fails
        // as well.
        EXPECT_EQ(text.find(">:Preemption log:") != std::string::npos, c.log) << c.detail;
        // In the record each # of the log becomes a bar and the line end becomes the >>:
        // separator, so "P#" turns into "P|" and the closing newline into the last >>:.
        if (c.log) {
            EXPECT_NE(text.find(">>:P|01/29 19:16:40|node1.4.0|N/A|PM|>>:"), std::string::npos)
                << text;
        }
        // Orders pile up over the cases. In the third pass n becomes 3, and the last element is
        // the order of this case.
        std::vector<Order> got = orders(++n);
        ASSERT_EQ(got.size(), n);
        EXPECT_EQ(got.back().code, JobTerminateCmd);
        EXPECT_EQ(got.back().step, s->id());
        EXPECT_EQ(got.back().by, c.requester);
        EXPECT_EQ(got.back().value, TERMINATE_BY_REMOVE);
    }
}

// Vacating with or without a hold: the hold, its time and message, the
// state and the order's type.
TEST_F(CmStepPreemptTest, HoldsAreSetAndTheStepWaitsForTheVacate) {
    struct Case {
        int how;
        cmStep::requester_kind kind;
        bool system_hold;
        bool user_hold;
        const char *hold_msg;  // null: none
        const char *method;
    };
    // The method decides which hold is set, while the kind decides who is named. The last row
    // shows that a plain vacate sets no hold and leaves no message.
    const Case cases[] = {
        {TERMINATE_BY_SYSTEM_HOLD, cmStep::SYSTEM_REQUEST, true, false,
         "Step was preempted and the state changed to system hold.", "TERMINATE_BY_SYSTEM_HOLD"},
        {TERMINATE_BY_USER_HOLD, cmStep::USER_REQUEST, false, true,
         "Step was preempted and the state changed to user hold.", "TERMINATE_BY_USER_HOLD"},
        {TERMINATE_BY_VACATE, cmStep::SYSTEM_REQUEST, false, false, nullptr, "TERMINATE_BY_VACATE"},
    };
    size_t n = 0;
    for (const Case &c : cases) {
        rasOn();
        cmStep *s = running();
        s->preemptingStepId("node1.4.0");
        time_t before = time(nullptr);
        process->inbound_updated_queue = 0;
        // A user name is passed in the system's requests too. The record then names the preempting
        // step instead, as the choice of who below expects.
        locked(s, [&] { s->terminate(c.kind, "ann", c.how); });
        EXPECT_EQ(s->state(), STATE_VACATE_PENDING);
        // Unlike a removal, which sets this to 1, a vacate leaves it at 0.
        EXPECT_EQ(process->inbound_updated_queue.load(), 0);
        // The system hold is one bit of the step's flags, whereas the user hold has a field of its
        // own. Both are checked in each case, so a hold of the wrong sort is caught.
        EXPECT_EQ((s->flags() & 8) != 0, c.system_hold) << c.method;
        EXPECT_EQ(s->userHold() != 0, c.user_hold) << c.method;
        if (c.system_hold) {
            EXPECT_GE(s->lastSystemHoldTime(), before);
        }
        if (c.hold_msg != nullptr) {
            // A new step has no messages, so exactly one must be there. It opens with a bracketed
            // prefix, and the text follows after the closing bracket and a colon.
            ASSERT_EQ(s->holdMsgs().size(), 1);
            std::string msg = s->holdMsgs()[0].c_str();
            EXPECT_EQ(msg.front(), '[');
            EXPECT_NE(msg.find(std::string("]: ") + c.hold_msg), std::string::npos) << msg;
            EXPECT_EQ(s->holdLastDriver(), c.user_hold ? "user command" : "system event");
        } else {
            EXPECT_EQ(s->holdMsgs().size(), 0);
        }
        std::string text = rasText();
        const char *who = c.kind == cmStep::USER_REQUEST ? "user ann" : "step node1.4.0";
        EXPECT_NE(text.find(std::string(">:Step was requested to be vacated by ") + who +
                            " using method " + c.method + "."),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("RUNNING(cur)->VACATE_PENDING(new)."), std::string::npos) << text;
        std::vector<Order> got = orders(++n);
        ASSERT_EQ(got.size(), n);
        EXPECT_EQ(got.back().code, JobTerminateCmd);
        EXPECT_EQ(got.back().value, c.how);
    }
}

// With job-life-cycle records off nothing is recorded, yet the step moves,
// its daemon is told and a Halvex step's block stops initialising.
TEST_F(CmStepPreemptTest, WithoutJobLifeRecordsTheStepStillMoves) {
    // A module is installed, but with the dispatching records alone, so what is missing below is
    // missing because of the flags and not for want of a module.
    rasOn(DISPATCHING_CYCLE);
    cmStep *s = running();
    s->mode(Step::HALVEX);
    s->_block_initializing = true;
    locked(s, [&] { s->terminate(cmStep::SYSTEM_REQUEST, nullptr, TERMINATE_BY_SYSTEM_HOLD); });
    EXPECT_EQ(s->state(), STATE_VACATE_PENDING);
    // The method is a system hold, which left one message in the test before. With job-life-cycle
    // records off the message is not added either.
    EXPECT_EQ(s->holdMsgs().size(), 0);
    EXPECT_FALSE(s->blockInitializing());
    EXPECT_EQ(rasText().find("State of step"), std::string::npos);
    EXPECT_EQ(orders(1).size(), 1u);
}

// End to end over the real send queue: a job-queue daemon on loopback
// reads both orders, and the RAS log file holds the state-change records.
TEST_F(CmStepPreemptTest, TheDaemonOnLoopbackGetsBothOrdersAndTheRASLogHoldsTheRecords) {
    rasOn();
    std::vector<Order> read;  // guarded by mtx
    // 95 and 133 are both two texts and an int; other orders fail to read.
    BodyPeer peer(1, [&](ZvStream &st) {
        // Reads in the order in which the fields are sent: step, name, number. Any field that
        // cannot be read makes the handler return false, and nothing is filed.
        string step, by;
        int value = -1;
        if (!st.route(step) || !st.route(by) || !st.route(value)) return false;
        std::lock_guard<std::mutex> hold(mtx);
        read.push_back({0, step.c_str(), by.c_str(), value});
        cv.notify_all();
        return true;
    });
    ASSERT_TRUE(peer.ok());
    // Detach, stop, replace, attach: the machine must not point at the old queue while that is
    // destroyed by the assignment. The new queue has no capture sink, so its orders go to the
    // peer's port.
    schedd->setScheddQueue(nullptr);
    queue->stop();
    queue = std::make_unique<MachineQueue>(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
    schedd->setScheddQueue(queue.get());

    cmStep *s = running();
    s->preemptor = "user";
    s->preemptingStepId("user bob");
    s->preemptionlog("P#01/29 19:16:40#user#N/A#PM#\n");
    // The line end in the message is there to be converted: the record is expected to hold both
    // halves on one line, parted by the >>: separator.
    s->messages(string("bumped\nby rule"));
    locked(s, [&] { s->preempt_hold(); });
    // Sent while the step still waits for the answer to the preemption, so the second record must
    // start from PREEMPT_PENDING and not from RUNNING.
    locked(s, [&] { s->terminate(cmStep::SYSTEM_REQUEST, nullptr, TERMINATE_BY_SYSTEM_HOLD); });
    {
        // The inner scope gives mtx back before waitIdle() is called. The peer's handler takes the
        // same mutex, so holding it any longer could block the handler.
        std::unique_lock<std::mutex> hold(mtx);
        ASSERT_TRUE(cv.wait_for(hold, std::chrono::seconds(10), [&] { return read.size() >= 2; }));
        EXPECT_EQ(read[0].step, s->id());
        EXPECT_EQ(read[0].by, "user bob");
        EXPECT_EQ(read[0].value, 0);
        EXPECT_EQ(read[1].step, s->id());
        EXPECT_EQ(read[1].by, "Zorvane");
        EXPECT_EQ(read[1].value, TERMINATE_BY_SYSTEM_HOLD);
    }
    EXPECT_EQ(queue->waitIdle(10000), 0);
    // Nothing may be sent any more while the records are read. TearDown waits for, stops and
    // detaches this same queue once more.
    schedd->setScheddQueue(nullptr);
    queue->stop();

    std::string text = rasText();
    EXPECT_NE(text.find("RUNNING(cur)->PREEMPT_PENDING(new)."), std::string::npos) << text;
    EXPECT_NE(text.find("PREEMPT_PENDING(cur)->VACATE_PENDING(new)."), std::string::npos) << text;
    EXPECT_NE(text.find(">:Reason:>>:bumped>>:by rule"), std::string::npos) << text;
    EXPECT_NE(text.find(">:Preemption log:"), std::string::npos) << text;
    EXPECT_NE(text.find(">>:P|01/29 19:16:40|user|N/A|PM|>>:"), std::string::npos) << text;
    // A leftover # before the timestamp would mean that the log was copied without changing its
    // separators.
    EXPECT_EQ(text.find("#01/29"), std::string::npos) << text;
}

// A user's resume moves a step from the user-preempted queue to the
// system-preempted one; a step not there is left alone.
TEST_F(CmStepPreemptTest, AUsersResumeMovesTheStepToTheSystemPreemptedQueue) {
    cmStep *s = running();
    s->preemptor = "user";
    s->preemptingStepId("user bob");
    locked(s, [&] { s->preempt_hold(); });
    process->inbound_updated_queue = 0;
    // The flag was cleared just before, so the 1 expected below comes from the resume. The event
    // becomes R while the state stays PM: the step is still preempted, but no longer held there by
    // a user.
    locked(s, [&] { s->preempt_unhold(); });
    EXPECT_EQ(std::string(s->preemptingStepId().c_str()), "user-initiated-unpreempted");
    EXPECT_EQ(s->pmpt_event, cmStep::R);
    EXPECT_EQ(s->pmpt_state, cmStep::PM);
    EXPECT_EQ(s->preemptor_end_time, -1);
    // rfind with position 0 can match only at the very start, so this asks whether the log begins
    // with the resume entry.
    EXPECT_EQ(std::string(s->preemptionlog().c_str()).rfind("R#", 0), 0u);
    EXPECT_EQ(process->inbound_updated_queue.load(), 1);
    cm::thecm->lockQueues("test");
    EXPECT_EQ(process->userpreemptedpath.count(), 0);
    EXPECT_EQ(process->systempreemptedpath.count(), 1);
    cm::thecm->unlockQueues("test");

    process->inbound_updated_queue = 0;
    // The step has left the user's queue by now. The second resume finds nothing to move, logs
    // that, and changes neither the flag nor the other queue.
    locked(s, [&] { s->preempt_unhold(); });
    EXPECT_TRUE(
        (*log)->contains(std::string("step ") + s->id() + " not found in user preempted queue\n"));
    EXPECT_EQ(process->inbound_updated_queue.load(), 0);
    cm::thecm->lockQueues("test");
    EXPECT_EQ(process->systempreemptedpath.count(), 1);
    cm::thecm->unlockQueues("test");
}

// A preempted step waits only for a live preemptor that lists it.
TEST_F(CmStepPreemptTest, APreemptedStepWaitsOnlyForALivePreemptorThatListsIt) {
    struct Case {
        bool indexed;
        Step::state_code preemptor_state;
        bool lists;
        bool startable;
    };
    // The first six rows each break one condition: the preemptor is not indexed, has ended or is
    // ending, or does not list the victim. The last two meet them all, so the victim has to wait.
    const Case cases[] = {
        {false, STATE_RUNNING, true, true},         {true, STATE_COMPLETED, true, true},
        {true, STATE_COMPLETE_PENDING, true, true}, {true, STATE_REMOVED, true, true},
        {true, STATE_CANCELED, true, true},         {true, STATE_RUNNING, false, true},
        {true, STATE_RUNNING, true, false},         {true, STATE_STARTING, true, false},
    };
    for (const Case &c : cases) {
        log->printer().clear();
        cmStep *victim = newStep();
        cmStep *by = newStep();
        victim->insertState(STATE_PREEMPTED);
        by->insertState(c.preemptor_state);
        victim->preemptingStepId(by->id());
        if (c.lists) by->changePreemptedStepIds().insert(string(victim->id()));
        string key(by->id());
        if (c.indexed) {
            // Indexed by step id, the form in which the victim names its preemptor. Without the
            // entry the preemptor cannot be found and counts as gone.
            ASSERT_EQ(process->global_steppath.enqueue(by, &key), 1);
        }
        // Taken before the question is asked: a lookup that takes a reference on the preemptor has
        // to give it back, whichever way the answer goes.
        int refs = by->display_ref();
        EXPECT_EQ(victim->preemptedStepStartable(), c.startable) << c.preemptor_state;
        EXPECT_EQ(by->display_ref(), refs);
        EXPECT_EQ((*log)->count("BF PR: do_dispatching PREEMPTED step should wait it's preemptor"),
                  c.startable ? 0u : 1u);
        if (c.indexed) process->global_steppath.dequeue(&key);
    }
    // Not preempted at all: nothing to wait for.
    cmStep *idle = newStep();
    idle->preemptingStepId("node1.9.9");
    EXPECT_TRUE(idle->preemptedStepStartable());
}

// Coscheduled steps: the set starts only as a whole, and the flags reach
// every member (try_preemption only the preempted ones).
TEST_F(CmStepPreemptTest, ACoscheduledSetIsStartableAndFlaggedAsAWhole) {
    std::vector<cmStep *> set;
    for (int i = 0; i < 3; i++) {
        cmStep *s = newStep();
        // Adds the bit to the flags already there, so the step's other flags survive.
        s->stepVars().insert(ZV_VarStepVarsFlags, Element::allocate_int(s->stepVars().flags() |
                                                                        STEPVARS_FLAG_COSCHEDULE));
        set.push_back(s);
    }
    set[0]->insertState(STATE_PREEMPTED);
    set[1]->insertState(STATE_RUNNING);
    set[2]->insertState(STATE_PREEMPTED);
    cmStep *by = newStep();
    by->insertState(STATE_RUNNING);
    string key(by->id());
    ASSERT_EQ(process->global_steppath.enqueue(by, &key), 1);
    for (cmStep *s : {set[0], set[2]}) s->preemptingStepId(by->id());

    // The preemptor lists nobody yet, so neither preempted member waits. The question goes to the
    // running member, as any member may be asked for the whole set.
    EXPECT_TRUE(set[1]->coscheduleStepStartable());
    by->changePreemptedStepIds().insert(string(set[2]->id()));
    // Only set[2] is listed by the preemptor now, and that alone holds back set[0] as part of the
    // set. Asked on its own, set[0] may still start.
    EXPECT_FALSE(set[0]->coscheduleStepStartable());
    EXPECT_TRUE(set[0]->preemptedStepStartable());

    set[0]->turnOnScheduleForNowOnCoscheduleStep();
    // Called on the running member, which must not flag itself: the expected values over the set
    // are true, false, true.
    set[1]->turnOnTryPreemptionOnCoscheduleStep();
    for (cmStep *s : set) {
        EXPECT_TRUE(s->scheduleForNow());
        EXPECT_EQ(s->tryPreemption(), s->state() == STATE_PREEMPTED);
    }
    by->turnOnTryPreemption();  // not coscheduled: left alone
    // Turned on for this step alone, so that the next call can show that it passes over a member
    // that is not preempted.
    set[1]->turnOnTryPreemption();
    set[2]->turnOffTryPreemptionOnCoscheduleStep();
    set[2]->turnOffScheduleForNowOnCoscheduleStep();
    for (cmStep *s : set) {
        EXPECT_FALSE(s->scheduleForNow());
        // The mirror of the check above: the two preempted members are cleared and the running one
        // keeps its flag, which gives false, true, false.
        EXPECT_EQ(s->tryPreemption(), s->state() != STATE_PREEMPTED);
    }
    EXPECT_TRUE(by->tryPreemption());
    process->global_steppath.dequeue(&key);
}

}  // namespace
