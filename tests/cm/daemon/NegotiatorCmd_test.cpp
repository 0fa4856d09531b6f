// The job-queue daemons' step reports: what the report half answers and
// shows to queries, and what the pass applies.
#include "cm/daemon/NegotiatorCmd.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/daemon/JobFlagsCommand.h"
#include "cm/daemon/JobNewTransactions.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/queue/RunClassRec.h"
#include "cm/reservation/cmReservation.h"
#include "cm/timed/RejectedStepMach.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/TransActionCounter.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/reservation/RecurringSchedule.h"
#include "lib/thread/Clock.h"
#include "tests/cm/IntakeFixture.h"
#include "tests/cm/backfill/CollectionReset.h"
#include "tests/peers/FakeScheddReports.h"
#include "tests/peers/InboundLoopback.h"
#include "tests/support/LogCapture.h"

namespace {

// This is both the time place() gives a step and the time withTime() reports, so the two match
// unless a test changes one of them on purpose.
constexpr int DISPATCHED = 1700000100;

// Common ground for the report tests. stepIn() brings a step into the state a report needs, send()
// delivers the report and returns its answer, and pass() applies what was recorded.
class NegotiatorCmdTest : public IntakeFixture {
protected:
    void SetUp() override {
        // The text is appended, not assigned, so that stanzas a derived fixture has put there
        // stay. It must be in place before the base SetUp runs. node4 serves as a machine without
        // a job-queue daemon.
        config_prefix += "machine node4 {\n  SCHEDD_RUNS_HERE = false\n}\n";
        IntakeFixture::SetUp();
        // Reports wait for the pass, which each test runs itself.
        process->MaxCMInterval = 60;
        // A rejected pair waits while the test looks at it.
        process->rejectqueue.update_delay_time(3600);
    }

    void TearDown() override {
        IntakeFixture::TearDown();
        // The machine outlives the test's class records: so must not their
        // run-class records.
        for (RunClassRec *rec = other->runclasspath.locate_first(); rec != nullptr;
             rec = other->runclasspath.locate_first()) {
            // The loop asks for the first record again after each deletion, so it never steps on
            // from an element that is already gone.
            other->runclasspath.delete_element();
            delete rec;
        }
    }

    // A merged one-step job of node1 whose step is put into state s.
    cmStep *stepIn(int number, Step::state_code s, int dispatch_time = DISPATCHED) {
        // The step takes the usual way in: a received job list, then a merge. The number becomes
        // part of the identifier, so 302 gives node1.302.0, and a number must not be used twice
        // within one test.
        EXPECT_EQ(receive(jobListBytes({job("node1", number)}, ListEnd::INTEGER)), 1);
        merge();
        std::string id = "node1." + std::to_string(number) + ".0";
        cmStep *step = heldStep(id.c_str());
        EXPECT_NE(step, nullptr);
        // A lookup that fails is recorded above and null is returned, which is why the callers
        // assert on the result before using it.
        if (step != nullptr) place(step, s, dispatch_time);
        return step;
    }

    // The step runs (or ran) on node2, in state s.
    void place(cmStep *step, Step::state_code s, int dispatch_time = DISPATCHED) {
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        // The step leaves the queues before its state, machine and dispatch time change and is
        // filed again at the end, all under the queue lock and then the step lock. Filing depends
        // on the state, so the order of these calls matters.
        cm::thecm->dequeue_step(step);
        UiList<Node>::cursor_t nc = nullptr;
        Node *node = step->getFirstNode(nc);
        // A node is made only for a step that has none. A second call for the same step, as in the
        // rejection test, reuses the node and the machine it already has.
        if (node == nullptr) {
            node = new Node;
            node->addTask(new Task(Task::PARALLEL, 1));
            step->addNode(node);
        }
        if (node->machineCount() == 0) {
            Node::machine_cursor_t link = nullptr;
            node->addMachine(other, link)->count(1);
        }
        step->run_mach[0] = other;
        step->first_run_mach = other;
        // The result is not used. The call is there for the run-class record of the step's class
        // on this machine, the kind TearDown deletes.
        other->get_runclass(step->class_rec);
        step->num_nodes = 1;
        step->state(s);
        // Passing 0 here gives a step that counts as never dispatched.
        step->dispatched(dispatch_time);
        cm::thecm->enqueue_step(step);
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        cm::thecm->unlockQueues("test");
    }

    // T is the transaction class that serves the report, and it must fit the code. Without a
    // sender the report comes from node1's daemon, the one that owns the steps made by stepIn().
    template <class T>
    ReportExchange send(int code, const ReportBody &body, int version = ZV_PROTOCOL_VERSION,
                        Machine *from = nullptr) {
        return fakeScheddSends<T>(from != nullptr ? from : schedd, code, version, body);
    }

    void pass() { process->processPendingWork(); }
};

using Sender = std::function<ReportExchange(NegotiatorCmdTest &, cmStep *)>;

// Makes a table entry that can be written before its step exists: the body is a function of the
// step and is built only when the report is sent.
template <class T>
Sender sends(int code, std::function<ReportBody(cmStep *)> body,
             int version = ZV_PROTOCOL_VERSION) {
    // Everything is captured by value because the returned function outlives the arguments of this
    // call. The machine is looked up at sending time, since there is no fixture member to take it
    // from here.
    return [=](NegotiatorCmdTest &, cmStep *s) {
        return fakeScheddSends<T>(Machine::find_machine("node1", 0), code, version, body(s));
    };
}

// Body for the reports that carry no dispatch time: starting, resumed and preempted.
ReportBody idOnly(cmStep *s) {
    return stepReport(s->id());
}
ReportBody withTime(cmStep *s) {
    return stepReport(s->id(), {DISPATCHED});
}

// Each report from the state it applies to: the query state is shown at
// once, the step itself changes only at the pass.
TEST_F(NegotiatorCmdTest, EachReportShowsItsStateAtOnceAndAppliesAtThePass) {
    // shown is what queries see between report and pass, and after is what the step ends in. A
    // null check means the states say enough.
    struct Case {
        const char *what;
        Step::state_code from;
        Sender sender;
        Step::state_code shown;
        Step::state_code after;
        std::function<void(cmStep *)> check;
    };
    // In all rows but one, shown and after are the same. The exception is a second removal, which
    // shows REMOVED and ends CANCELED. The completion sent without a code is still applied, with a
    // substitute code.
    const Case cases[] = {
        {"started", STATE_PENDING, sends<JobStartedCommand>(JobStartedCmd, withTime), STATE_RUNNING,
         STATE_RUNNING, nullptr},
        {"starting", STATE_PENDING, sends<JobStartingInboundTransaction>(JobStartingCmd, idOnly),
         STATE_STARTING, STATE_STARTING, nullptr},
        {"resumed", STATE_RESUME_PENDING,
         sends<JobResumedInboundTransaction>(JobResumedCmd, idOnly), STATE_RUNNING, STATE_RUNNING,
         nullptr},
        {"preempted", STATE_PREEMPT_PENDING,
         sends<JobPreemptedInboundTransaction>(JobPreemptedCmd, idOnly), STATE_PREEMPTED,
         STATE_PREEMPTED, nullptr},
        {"completed with its code", STATE_RUNNING,
         sends<JobCompletedCommand>(JobCompletedCmd,
                                    [](cmStep *s) {
                                        // The second integer is the completion code. The 7 sent
                                        // here must come back from rc() after the pass.
                                        return stepReport(s->id(), {DISPATCHED, 7});
                                    }),
         STATE_COMPLETED, STATE_COMPLETED,
         [](cmStep *s) {
             // Completion stores the reported code and clears the dispatch time, so a later report
             // carrying the old time no longer matches.
             EXPECT_EQ(s->rc(), 7);
             EXPECT_EQ(s->dispatched(), 0);
         }},
        {"completed without a code", STATE_RUNNING,
         sends<JobCompletedCommand>(JobCompletedCmd, withTime), STATE_COMPLETED, STATE_COMPLETED,
         [](cmStep *s) { EXPECT_EQ(s->rc(), JobCompletedCommand::UNREADABLE_COMPLETION_CODE); }},
        {"completed while remove pending", STATE_REMOVE_PENDING,
         sends<JobCompletedCommand>(JobCompletedCmd,
                                    [](cmStep *s) {
                                        return stepReport(s->id(), {DISPATCHED, 0});
                                    }),
         STATE_COMPLETED, STATE_COMPLETED, nullptr},
        {"removed by the daemon", STATE_RUNNING,
         sends<JobRemovedCommand>(JobRemovedCmd,
                                  [](cmStep *s) { return stepReport(s->id(), {12345}); }),
         STATE_REMOVED, STATE_REMOVED,
         [](cmStep *s) {
             // This removal was sent with 12345, not with the step's dispatch time, and is applied
             // all the same. It stamps the completion time and clears the dispatch time.
             EXPECT_NE(s->completed(), 0);
             EXPECT_EQ(s->dispatched(), 0);
         }},
        {"removed twice", STATE_REMOVED, sends<JobRemovedCommand>(JobRemovedCmd, withTime),
         STATE_REMOVED, STATE_CANCELED, nullptr},
        {"vacated by a version-201 daemon", STATE_RUNNING,
         sends<JobVacatedCommand>(JobVacatedCmd, withTime, 201), STATE_IDLE, STATE_IDLE,
         [](cmStep *s) {
             // A version-201 report ends after the dispatch time. With no hold flag to read, the
             // step is vacated and not held.
             EXPECT_EQ(s->dispatched(), 0);
             EXPECT_FALSE(s->userHold());
         }},
        {"vacated without hold", STATE_RUNNING,
         sends<JobVacatedCommand>(JobVacatedCmd,
                                  [](cmStep *s) {
                                      // At the current version the hold flag follows the dispatch
                                      // time. The 0 says vacate without a hold.
                                      return stepReport(s->id(), {DISPATCHED, 0});
                                  }),
         STATE_IDLE, STATE_IDLE, [](cmStep *s) { EXPECT_FALSE(s->userHold()); }},
        {"rejected without a machine", STATE_STARTING,
         sends<JobRejectedCommand>(JobRejectedCmd,
                                   [](cmStep *s) { return rejectReport(s->id(), DISPATCHED, ""); }),
         STATE_IDLE, STATE_IDLE, [](cmStep *s) { EXPECT_EQ(s->rejectList.size(), 0); }},
    };
    // Every row gets a step of its own, node1.100.0, node1.101.0 and so on, so no row sees what an
    // earlier one left behind.
    int number = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cmStep *step = stepIn(number++, c.from);
        ASSERT_NE(step, nullptr);
        ReportExchange r = c.sender(*this, step);
        ASSERT_TRUE(r.served);
        EXPECT_EQ(r.reply, std::vector<int>{1});
        EXPECT_EQ(step->getStateForQuery(), c.shown);
        // Between report and pass the two views differ: queries already see the new state while
        // the step itself, and with it its place in the queues, is untouched.
        EXPECT_EQ(step->state(), c.from);
        // Each round expects exactly one waiting update, which works because the round before it
        // ended with none.
        EXPECT_EQ(process->pendingStatusUpdates(), 1);
        pass();
        EXPECT_EQ(step->state(), c.after);
        EXPECT_EQ(step->getStateForQuery(), c.after);
        EXPECT_EQ(process->pendingStatusUpdates(), 0);
        // The extra check runs after the pass, since codes, times and holds are set when the
        // report is applied.
        if (c.check) c.check(step);
    }
}

// A report the pass refuses leaves the step as it was, and queries see the
// step's own state again, not the one the report showed.
TEST_F(NegotiatorCmdTest, ARefusedApplyShowsTheStepsOwnStateAgain) {
    struct Case {
        const char *what;
        Step::state_code from;
        Sender sender;
        // Only the tail of the expected line is given, which leaves out the step identifier at its
        // start.
        const char *logged;
    };
    const Case cases[] = {
        {"preempted while running", STATE_RUNNING,
         sends<JobPreemptedInboundTransaction>(JobPreemptedCmd, idOnly),
         "not found in preempt pending state by JobPreempted command.\n"},
        {"removed when completed", STATE_COMPLETED,
         sends<JobRemovedCommand>(JobRemovedCmd, withTime),
         "found already completed by JobRemoved command.\n"},
        {"resumed while pending", STATE_PENDING,
         sends<JobResumedInboundTransaction>(JobResumedCmd, idOnly),
         "not found in resume pending state by JobResumed command.\n"},
        {"completed when idle", STATE_IDLE, sends<JobCompletedCommand>(JobCompletedCmd, withTime),
         "nor remove pending by JobCompleted command.\n"},
    };
    int number = 200;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cmStep *step = stepIn(number++, c.from);
        ASSERT_NE(step, nullptr);
        ASSERT_EQ(c.sender(*this, step).reply, std::vector<int>{1});
        // The report itself is accepted and shown. Without this check the last one in the loop
        // could pass simply because the query state had never moved.
        EXPECT_NE(step->getStateForQuery(), c.from);
        // Capture begins after the report was answered, so the refusal found below must come from
        // the pass.
        LogCapture log(DBG_ALWAYS);
        pass();
        EXPECT_TRUE(log->contains(c.logged)) << log->text();
        EXPECT_EQ(step->state(), c.from);
        EXPECT_EQ(step->getStateForQuery(), c.from);
    }
}

// Only the backfill kind tells its start and preempt collection of a step
// that started, resumed or was preempted; a refused report tells it
// nothing. Each step waits on the to-be-preempted list, so that a start's
// handler says it found it.
TEST_F(NegotiatorCmdTest, TheBackfillKindTellsItsCollectionOfStartsResumesAndPreemptions) {
    // These are the openings of the lines the two handlers write. The step identifier follows
    // directly, which the check at the end of the loop uses.
    const char *START = "BF PR: startSuccessEventHandler(";
    const char *PREEMPT = "BF PR: preemptSuccessEventHandler(";
    struct Case {
        const char *what;
        bool backfill;
        Step::state_code from;
        Sender sender;
        const char *told;  // null: neither handler is called
    };
    // Three groups of three: reports the backfill kind applies, the same reports from a state that
    // does not fit, and fitting reports under the other scheduler. Only the first group expects a
    // handler to be called.
    const Case cases[] = {
        {"started", true, STATE_PENDING, sends<JobStartedCommand>(JobStartedCmd, withTime), START},
        {"resumed", true, STATE_RESUME_PENDING,
         sends<JobResumedInboundTransaction>(JobResumedCmd, idOnly), START},
        {"preempted", true, STATE_PREEMPT_PENDING,
         sends<JobPreemptedInboundTransaction>(JobPreemptedCmd, idOnly), PREEMPT},
        {"started, refused", true, STATE_IDLE, sends<JobStartedCommand>(JobStartedCmd, withTime),
         nullptr},
        {"resumed, refused", true, STATE_RUNNING,
         sends<JobResumedInboundTransaction>(JobResumedCmd, idOnly), nullptr},
        {"preempted, refused", true, STATE_RUNNING,
         sends<JobPreemptedInboundTransaction>(JobPreemptedCmd, idOnly), nullptr},
        {"started, hold and defer", false, STATE_PENDING,
         sends<JobStartedCommand>(JobStartedCmd, withTime), nullptr},
        {"resumed, hold and defer", false, STATE_RESUME_PENDING,
         sends<JobResumedInboundTransaction>(JobResumedCmd, idOnly), nullptr},
        {"preempted, hold and defer", false, STATE_PREEMPT_PENDING,
         sends<JobPreemptedInboundTransaction>(JobPreemptedCmd, idOnly), nullptr},
    };
    int number = 320;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each round replaces the process's scheduler, so the old object is deleted first. The new
        // one then stays with the process.
        delete process->the_scheduler;
        // The cast gives both branches of the conditional one type. Two pointers to different
        // derived classes would not compile here.
        process->the_scheduler = c.backfill ? static_cast<Scheduler *>(new Hard) : new HoldandDefer;
        process->the_scheduler->internal_scheduler = c.backfill ? HARD_ALGO : HOLD_AND_DEFER_ALGO;
        cmStep *step = stepIn(number++, c.from);
        ASSERT_NE(step, nullptr);
        // The collection is a single shared instance. It is filled under its own lock, which is
        // given back before the report is sent and the pass runs.
        JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
        collection->locksem();
        PreemptPendingCMStepContainer *pending = collection->getPreemptPendingCMStepContainer(step);
        pending->preempt_method = -1;  // no order once it runs
        collection->addToBePreemptedStep(pending);
        collection->unlocksem();
        ASSERT_EQ(c.sender(*this, step).reply, std::vector<int>{1});
        LogCapture log(DBG_ALWAYS | DBG_SCHEDULE);
        pass();
        // The comparison with told is one of pointers. It works because the rows store START and
        // PREEMPT themselves; a row with a copied text would not compare equal. With told null,
        // both lines must be absent.
        EXPECT_EQ(log->contains(START), c.told == START) << log->text();
        EXPECT_EQ(log->contains(PREEMPT), c.told == PREEMPT) << log->text();
        if (c.told != nullptr) {
            EXPECT_TRUE(log->contains(std::string(c.told) + step->id())) << log->text();
        }
        // The shared collection outlives the round, so its entries are dropped here and cannot
        // reach the next row's step.
        forgetCollection();
    }
}

// A completed staging step's code is applied and leaves no line that its
// passing on is missing.
TEST_F(NegotiatorCmdTest, ACompletionOfAStagingStepAppliesItsCode) {
    int number = 330;
    // The first round is a plain step with no flags, the second a stage-in step. Both must end
    // with the same state and code.
    for (int flags : {0, static_cast<int>(STEPVARS_FLAG_STAGE_IN_STEP)}) {
        SCOPED_TRACE(flags);
        cmStep *step = stepIn(number++, STATE_RUNNING);
        ASSERT_NE(step, nullptr);
        // The flag is stored as a step variable before the completion arrives, so the pass finds
        // it when it applies the code.
        ASSERT_EQ(step->stepVars().insert(ZV_VarStepVarsFlags, Element::allocate_int(flags)), 1);
        ASSERT_EQ(
            send<JobCompletedCommand>(JobCompletedCmd, stepReport(step->id(), {DISPATCHED, 7}))
                .reply,
            std::vector<int>{1});
        LogCapture log(DBG_ALWAYS);
        pass();
        EXPECT_EQ(step->state(), STATE_COMPLETED);
        EXPECT_EQ(step->rc(), 7);
        EXPECT_FALSE(log->contains("data-staging steps is not built yet")) << log->text();
    }
}

TEST_F(NegotiatorCmdTest, AUserCancelEndsCanceledThroughRemoved) {
    cmStep *step = stepIn(300, STATE_REMOVE_PENDING);
    ASSERT_NE(step, nullptr);
    ASSERT_EQ(send<JobRemovedCommand>(JobRemovedCmd, withTime(step)).reply, std::vector<int>{1});
    // The state-change lines are written at detail level, so the capture has to ask for that
    // level.
    LogCapture log(DBG_DETAIL);
    pass();
    // One pass makes two changes, REMOVE_PENDING to REMOVED and then to CANCELED. The final state
    // alone would not show the step in between, so both lines are looked for.
    EXPECT_EQ(step->state(), STATE_CANCELED);
    // The old state is IDLE because the step was merged idle before stepIn() moved it to
    // REMOVE_PENDING.
    EXPECT_TRUE(log->contains(
        "ZV: Step node1.300.0: state change IDLE(old)->REMOVE_PENDING(cur)->REMOVED(new)\n"))
        << log->text();
    EXPECT_TRUE(
        log->contains("ZV: Step node1.300.0: state change REMOVE_PENDING(old)->REMOVED(cur)->"
                      "CANCELED(new)\n"))
        << log->text();
}

TEST_F(NegotiatorCmdTest, TwoReportsBetweenPassesApplyInOrder) {
    cmStep *step = stepIn(301, STATE_PENDING);
    ASSERT_NE(step, nullptr);
    // This first report is answered and shown, but the step itself stays PENDING until the pass.
    ASSERT_EQ(send<JobStartingInboundTransaction>(JobStartingCmd, idOnly(step)).reply,
              std::vector<int>{1});
    // The started report passes its check through the state the first one
    // showed.
    ASSERT_EQ(send<JobStartedCommand>(JobStartedCmd, withTime(step)).reply, std::vector<int>{1});
    // Both updates belong to the same step and are kept as two entries. Merging them by step would
    // lose the STARTING state in between.
    EXPECT_EQ(process->pendingStatusUpdates(), 2);
    LogCapture log(DBG_DETAIL);
    pass();
    EXPECT_EQ(step->state(), STATE_RUNNING);
    std::string text = log->text();
    // The position of each line in the captured text stands for the time it was written.
    size_t starting = text.find("PENDING(cur)->STARTING(new)");
    size_t running = text.find("STARTING(cur)->RUNNING(new)");
    // Both lines must exist before their positions are compared. A missing second line gives npos,
    // the largest value, and the comparison below would then pass.
    ASSERT_NE(starting, std::string::npos) << text;
    ASSERT_NE(running, std::string::npos) << text;
    EXPECT_LT(starting, running);
}

// A stale dispatch time, an unknown step and another daemon's step are
// acknowledged and change nothing, not even what queries see.
TEST_F(NegotiatorCmdTest, ReportsThatDoNotFitAreAcknowledgedAndChangeNothing) {
    cmStep *step = stepIn(302, STATE_PENDING);
    // The 0 leaves this step without a dispatch time although it is pending, as the second row
    // needs.
    cmStep *undispatched = stepIn(303, STATE_PENDING, 0);
    ASSERT_NE(step, nullptr);
    ASSERT_NE(undispatched, nullptr);
    // These senders take no arguments, because each row reaches its own step by reference. step is
    // null where the report names a step that does not exist.
    struct Case {
        const char *what;
        std::function<ReportExchange()> sender;
        cmStep *step;
        std::string logged;
    };
    const Case cases[] = {
        {"another dispatch time",
         [&] {
             // The step was dispatched at 1700000100 and the report says 1700000105, so it speaks
             // of another dispatch.
             return send<JobStartedCommand>(JobStartedCmd,
                                            stepReport(step->id(), {DISPATCHED + 5}));
         },
         step, "Step node1.302.0 dispatch time, "},
        {"a step never dispatched",
         [&] {
             // The time sent is a plausible one, but the step holds 0. The message therefore
             // prints UNKNOWN for the step's side.
             return send<JobCompletedCommand>(JobCompletedCmd,
                                              stepReport(undispatched->id(), {DISPATCHED, 0}));
         },
         undispatched,
         "Step node1.303.0 dispatch time, UNKNOWN, differs from dispatch time in "
         "command, "},
        {"an unknown step",
         [&] { return send<JobStartedCommand>(JobStartedCmd, stepReport("node1.999.0", {1})); },
         nullptr, "Step node1.999.0 not found by JobStarted command.\n"},
        {"another daemon's step",
         [&] {
             // Step and dispatch time are both right here. Only the sender differs: node2 reports
             // on a step of node1.
             return send<JobRemovedCommand>(JobRemovedCmd, stepReport(step->id(), {DISPATCHED}),
                                            ZV_PROTOCOL_VERSION, other);
         },
         step,
         "Step node1.302.0 belongs to the job-queue daemon on node1; the JobRemoved command "
         "from node2 is ignored.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log(DBG_ALWAYS);
        ReportExchange r = c.sender();
        ASSERT_TRUE(r.served);
        // The daemon gets the same answer as for a report that fits, so the answer alone does not
        // tell it that nothing was changed.
        EXPECT_EQ(r.reply, std::vector<int>{1});
        EXPECT_TRUE(log->contains(c.logged.c_str())) << log->text();
        EXPECT_EQ(process->pendingStatusUpdates(), 0);
        if (c.step != nullptr) {
            // Both steps of the table were placed in PENDING, so one expected state serves every
            // row that has a step.
            EXPECT_EQ(c.step->getStateForQuery(), STATE_PENDING);
        }
    }
}

// A field that cannot be read gets no answer at all and counts as a failed
// transaction.
TEST_F(NegotiatorCmdTest, AnUndecodableFieldGetsNoReply) {
    cmStep *step = stepIn(304, STATE_RUNNING);
    ASSERT_NE(step, nullptr);
    struct Case {
        const char *what;
        std::function<ReportExchange()> sender;
        const char *logged;
    };
    const Case cases[] = {
        {"a started report without its time",
         [&] { return send<JobStartedCommand>(JobStartedCmd, stepReport(step->id())); },
         "Cannot receive dispatch_time for step node1.304.0 JobStarted command\n"},
        {"a rejection without its machine",
         [&] {
             // The machine name comes after the dispatch time, so this report ends one field
             // early.
             return send<JobRejectedCommand>(JobRejectedCmd, stepReport(step->id(), {DISPATCHED}));
         },
         "Cannot receive rejecting machine name for JobRejected command for step node1.304.0\n"},
        {"a vacate of a version-202 daemon without its hold flag",
         [&] {
             // The same two fields make a complete report for version 201. From version 202 on the
             // flag is expected as well, so its absence is an error.
             return send<JobVacatedCommand>(JobVacatedCmd, stepReport(step->id(), {DISPATCHED}),
                                            202);
         },
         "Cannot receive hold_and_vacate flag for JobVacated command\n"},
        {"no step identifier",
         [&] {
             // The body writes nothing yet returns true, so the sending side counts as successful
             // and the failure lies in reading the identifier.
             return send<JobPreemptedInboundTransaction>(JobPreemptedCmd,
                                                         [](ZvStream &) { return true; });
         },
         "Cannot receive stepid for JobPreempted command\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log(DBG_ALWAYS);
        // The counter is read anew for each row, because the rows before it have already raised
        // it.
        int failed = schedd->getCounter()->getData(TransActionCounter::FAILED_IN_TRANSACTIONS);
        ReportExchange r = c.sender();
        ASSERT_TRUE(r.served);
        // No answer at all sets these reports apart from the ones that merely do not fit, which
        // are answered with 1.
        EXPECT_TRUE(r.reply.empty());
        EXPECT_TRUE(log->contains(c.logged)) << log->text();
        EXPECT_EQ(schedd->getCounter()->getData(TransActionCounter::FAILED_IN_TRANSACTIONS),
                  failed + 1);
        EXPECT_EQ(process->pendingStatusUpdates(), 0);
    }
    // After all four broken reports, queries still see the step's own state.
    EXPECT_EQ(step->getStateForQuery(), STATE_RUNNING);
}

// A step report as written on the wire: the identifier, then ints, then a
// text when one is given.
WireBody reportWords(std::string id, std::vector<int> ints, const char *last) {
    // last has three uses: null sends no text, an empty string sends an empty text, and anything
    // else is sent as it is. The pointer is captured, not the characters, so it has to outlive the
    // body, as the literals in the table do.
    return [id, ints, last](NetStream &s) {
        string text(id.c_str());
        if (s.route(text) <= 0) return false;
        for (int v : ints) {
            // The captured vector is const inside the lambda and route() takes a reference it may
            // write to, so each value is copied into a local first.
            int word = v;
            if (s.route(word) <= 0) return false;
        }
        string tail(last != nullptr ? last : "");
        return last == nullptr || s.route(tail) > 0;
    };
}

// The record of an answer of one int.
std::vector<char> answerRecord(int value) {
    // The expected bytes are a fixed four-byte start followed by the value. Whole records are
    // compared, so an extra or missing byte fails the test too.
    std::vector<char> bytes = {'\x80', 0, 0, 4};
    // The shift runs 24, 16, 8, 0, which puts the most significant byte first: a value of 1 is
    // appended as 0, 0, 0, 1.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(value >> shift));
    return bytes;
}

using Served = std::function<InboundResult(Machine *, int, const WireBody &, bool)>;

template <class T>
Served served() {
    // Hides the transaction class behind one function type, so that rows for different classes can
    // share a table. Every report is served as coming from a job-queue daemon.
    return [](Machine *peer, int code, const WireBody &body, bool cut_off) {
        return serveOneInbound<T>(peer, ZV_XactSchedd, code, body, cut_off);
    };
}

// A report whose record is cut off before its end, wherever the cut falls,
// is neither answered nor shown nor applied, and the one line that says so
// names it; the whole report that follows is answered and applies.
TEST_F(NegotiatorCmdTest, ACutOffReportIsNotActedOnAndTheWholeOneStillIs) {
    // cut and whole are sent for the same step one after the other. text is appended in both, and
    // a null leaves it out.
    struct Case {
        const char *what;
        int code;
        Served serve;
        Step::state_code from;
        std::vector<int> cut, whole;  // the ints after the step identifier
        const char *text;             // and the text after them, if any
        Step::state_code after;
    };
    const std::vector<int> none;
    // Completion appears three times to move the cut: after all fields, right after the
    // identifier, and between dispatch time and code. In most other rows the fields are complete
    // and only the end of the record is lacking.
    const Case cases[] = {
        {"completed",
         JobCompletedCmd,
         served<JobCompletedCommand>(),
         STATE_RUNNING,
         {DISPATCHED, 7},
         {DISPATCHED, 7},
         nullptr,
         STATE_COMPLETED},
        {"completed, cut before its dispatch time",
         JobCompletedCmd,
         served<JobCompletedCommand>(),
         STATE_RUNNING,
         none,
         {DISPATCHED, 7},
         nullptr,
         STATE_COMPLETED},
        {"completed, cut before its code",
         JobCompletedCmd,
         served<JobCompletedCommand>(),
         STATE_RUNNING,
         {DISPATCHED},
         {DISPATCHED, 7},
         nullptr,
         STATE_COMPLETED},
        {"removed",
         JobRemovedCmd,
         served<JobRemovedCommand>(),
         STATE_RUNNING,
         {DISPATCHED},
         {DISPATCHED},
         nullptr,
         STATE_REMOVED},
        {"started",
         JobStartedCmd,
         served<JobStartedCommand>(),
         STATE_PENDING,
         {DISPATCHED},
         {DISPATCHED},
         nullptr,
         STATE_RUNNING},
        {"starting", JobStartingCmd, served<JobStartingInboundTransaction>(), STATE_PENDING, none,
         none, nullptr, STATE_STARTING},
        {"resumed", JobResumedCmd, served<JobResumedInboundTransaction>(), STATE_RESUME_PENDING,
         none, none, nullptr, STATE_RUNNING},
        {"preempted", JobPreemptedCmd, served<JobPreemptedInboundTransaction>(),
         STATE_PREEMPT_PENDING, none, none, nullptr, STATE_PREEMPTED},
        {"vacated",
         JobVacatedCmd,
         served<JobVacatedCommand>(),
         STATE_RUNNING,
         {DISPATCHED, 0},
         {DISPATCHED, 0},
         nullptr,
         STATE_IDLE},
        {"rejected",
         JobRejectedCmd,
         served<JobRejectedCommand>(),
         STATE_STARTING,
         {DISPATCHED},
         {DISPATCHED},
         "",
         STATE_IDLE},
    };
    int number = 340;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cmStep *step = stepIn(number++, c.from);
        ASSERT_NE(step, nullptr);
        // The name and number of the command are taken from the row's code, so the line must name
        // the very report that was cut off.
        const std::string cut_line = std::string("The request of transaction ") +
                                     command_name(c.code) + " (" + std::to_string(c.code) +
                                     ") was cut off before the end of its record; it is not "
                                     "answered.\n";
        {
            // The inner block ends this capture before the pass and before the second capture
            // starts, so each part counts its own lines.
            LogCapture log(DBG_ALWAYS);
            InboundResult r = c.serve(schedd, c.code, reportWords(step->id(), c.cut, c.text), true);
            ASSERT_TRUE(r.served);
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(r.answer.empty());
            EXPECT_EQ(log->count(cut_line), 1u) << log->text();
            // Even where fields are absent because of the cut, the complaint about an unreadable
            // field must stay out. The cut itself is the one thing reported.
            EXPECT_EQ(log->count("Cannot receive"), 0u) << log->text();
            EXPECT_EQ(process->pendingStatusUpdates(), 0);
            EXPECT_EQ(step->getStateForQuery(), c.from);
        }
        // A pass with nothing waiting must leave the step alone, which shows that the cut report
        // was not recorded out of sight.
        pass();
        EXPECT_EQ(step->state(), c.from);

        LogCapture log(DBG_ALWAYS);
        // The complete report for the same step follows. Its acceptance shows that the cut one
        // left nothing behind that would block or double it.
        InboundResult r = c.serve(schedd, c.code, reportWords(step->id(), c.whole, c.text), false);
        ASSERT_TRUE(r.served);
        EXPECT_EQ(r.answer, answerRecord(1));
        EXPECT_EQ(log->count("was cut off"), 0u) << log->text();
        EXPECT_EQ(process->pendingStatusUpdates(), 1);
        pass();
        EXPECT_EQ(step->state(), c.after);
        // All three completion rows send 7 in their whole form, so one fixed value is enough here.
        if (c.code == JobCompletedCmd) {
            EXPECT_EQ(step->rc(), 7);
        }
    }
}

TEST_F(NegotiatorCmdTest, AHoldAndVacateLeavesTheStepIdleOnUserHold) {
    cmStep *step = stepIn(305, STATE_RUNNING);
    ASSERT_NE(step, nullptr);
    ASSERT_EQ(
        send<JobVacatedCommand>(JobVacatedCmd, stepReport(step->id(), {DISPATCHED, 1}), 202).reply,
        std::vector<int>{1});
    // The report only notes the wish to hold. The hold itself is set by the pass, which also
    // clears this flag, as checked further down.
    EXPECT_EQ(step->getHoldAndVacateFlag(), 1);
    // The daemon's queue, captured: the flags order is the one that counts.
    MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", 1);
    std::vector<std::string> flags_for;
    // The sink sees each order handed to this queue and notes only those that carry step flags.
    // Returning 1 reports the order as taken.
    queue.setCaptureSink([&](OutboundTransAction &tx) {
        if (auto *f = dynamic_cast<JobFlagsCommand *>(&tx)) flags_for.push_back(f->step()->id());
        return 1;
    });
    // The queue must be in place before the pass, because applying the hold is what sends the
    // flags order.
    schedd->setScheddQueue(&queue);
    pass();
    // The list filled by the sink is read only after the queue has run empty; 0 means it did so
    // within the time given.
    EXPECT_EQ(queue.waitIdle(10000), 0);
    // The fixture's own queue goes back before the local one is stopped and destroyed. Otherwise
    // the machine would keep a pointer to a dead object.
    schedd->setScheddQueue(&parked);
    queue.stop();
    // Idle again, and filed by its hold.
    EXPECT_EQ(step->state(), STATE_HOLD);
    EXPECT_TRUE(step->userHold());
    EXPECT_NE(step->lastHoldTime(), 0);
    EXPECT_EQ(step->getHoldAndVacateFlag(), 0);
    // One order tells the daemon the step's new flags.
    EXPECT_EQ(flags_for, std::vector<std::string>{"node1.305.0"});
}

// A hold that finds the step on user hold already, at the report or at the
// pass, holds nothing again and sends no flags order; a flags order that no
// queue takes is dropped with a line, the hold kept.
TEST_F(NegotiatorCmdTest, AHoldAndVacateSendsAFlagsOrderOnlyForANewHold) {
    enum When { NOT_HELD, HELD_BEFORE_REPORT, HELD_BEFORE_PASS };
    struct Case {
        const char *what;
        When held;
        // When false, the machine keeps the fixture's parked queue, and the pass must log that the
        // flags order was not queued.
        bool queue_takes;
        const char *line;  // %s: the step id
    };
    const Case cases[] = {
        {"on hold before the report", HELD_BEFORE_REPORT, true, "Step %s already on user hold\n"},
        {"on hold before the pass", HELD_BEFORE_PASS, true, "Step %s already on user hold\n"},
        {"a flags order no queue takes", NOT_HELD, false,
         "The flags order for step %s was not queued: no job-queue daemon takes it.\n"},
    };
    // A recognisable old time. If it is still there after the pass, the existing hold was kept and
    // not stamped again.
    constexpr time_t EARLIER_HOLD = 1600000000;
    int number = 330;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cmStep *step = stepIn(number++, STATE_RUNNING);
        ASSERT_NE(step, nullptr);
        const std::string id = step->id();
        // Sets a user hold the way the queues require: out of the queues, changed, filed again,
        // under both locks. A row runs it before the report, before the pass, or not at all.
        auto hold = [&] {
            cm::thecm->lockQueues("test");
            ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
            cm::thecm->dequeue_step(step);
            step->setUserHold(1);
            step->lastHoldTime(EARLIER_HOLD);
            cm::thecm->enqueue_step(step);
            ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
            cm::thecm->unlockQueues("test");
        };
        if (c.held == HELD_BEFORE_REPORT) hold();
        // Capture starts after an early hold but before the report, so it covers both places where
        // the "already on user hold" line can be written.
        LogCapture log(DBG_ALWAYS | DBG_DETAIL);
        ASSERT_EQ(
            send<JobVacatedCommand>(JobVacatedCmd, stepReport(step->id(), {DISPATCHED, 1}), 202)
                .reply,
            std::vector<int>{1});
        // A step held before the report does not even get the flag, so nothing is left for the
        // pass to do. In the other two rows the flag waits.
        EXPECT_EQ(step->getHoldAndVacateFlag(), c.held == HELD_BEFORE_REPORT ? 0 : 1);
        if (c.held == HELD_BEFORE_PASS) hold();
        MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", 1);
        std::vector<std::string> flags_for;
        queue.setCaptureSink([&](OutboundTransAction &tx) {
            if (auto *f = dynamic_cast<JobFlagsCommand *>(&tx))
                flags_for.push_back(f->step()->id());
            return 1;
        });
        if (c.queue_takes) schedd->setScheddQueue(&queue);
        pass();
        EXPECT_EQ(queue.waitIdle(10000), 0);
        schedd->setScheddQueue(&parked);
        queue.stop();
        // Empty in every row, for two reasons: a step already held needs no order, and in the last
        // row the capturing queue was not installed.
        EXPECT_TRUE(flags_for.empty());
        char line[200];
        snprintf(line, sizeof line, c.line, id.c_str());
        // Exactly one line is wanted. A hold noticed at the report must not be reported a second
        // time by the pass.
        EXPECT_EQ(log->count(line), 1u) << log->text();
        EXPECT_EQ(log->contains("processing hold_and_vacate for step " + id + ".\n"),
                  c.held == NOT_HELD);
        // Idle, and filed by its hold, whichever came first.
        EXPECT_EQ(step->state(), STATE_HOLD);
        EXPECT_TRUE(step->userHold());
        // With a hold set beforehand the time stays 1600000000. In the row without one the pass
        // must have stamped a new time.
        EXPECT_EQ(step->lastHoldTime() == EARLIER_HOLD, c.held != NOT_HELD);
        EXPECT_EQ(step->getHoldAndVacateFlag(), 0);
    }
}

TEST_F(NegotiatorCmdTest, ARejectionLeavesOneEntryForTheStepAndMachine) {
    // The second rejection comes a second later than the first: the queue
    // orders its entries by their second.
    FakeClock clock;
    cmStep *step = stepIn(306, STATE_RUNNING);
    ASSERT_NE(step, nullptr);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        if (round == 1) {
            clock.advance(1000);
            // The first rejection left the step idle and without its run, so it is put back to
            // running on node2 with the same dispatch time. The second report then matches again.
            place(step, STATE_RUNNING);
        }
        ASSERT_EQ(
            send<JobRejectedCommand>(JobRejectedCmd, rejectReport(step->id(), DISPATCHED, "node2"))
                .reply,
            std::vector<int>{1});
        LogCapture log(DBG_ALWAYS);
        pass();
        // The step goes back to idle in both rounds, also in the second, where no new entry is
        // made.
        EXPECT_EQ(step->state(), STATE_IDLE);
        ASSERT_EQ(step->rejectList.size(), 1);
        UiList<RejectedStepMach>::cursor_t link = nullptr;
        EXPECT_EQ(step->rejectList.next(link)->cm_machine, other);
        // The machine name from the report is kept on the step only until the pass has used it.
        EXPECT_EQ(step->get_pending_reject_mach_name().length(), 0);
        // The same pair again, while the first waits, keeps the first.
        if (round == 1) {
            EXPECT_TRUE(log->contains(
                "Job node1.306.0 for machine node2 already in reject queue; the entry is kept.\n"))
                << log->text();
        }
    }
    // The entries leave the queue and the step's list.
    std::vector<RejectedStepMach *> queued;
    // scan() takes a plain callback and an untyped argument. The lambda captures nothing, so it
    // converts to a function pointer, and the vector is passed through the argument.
    process->rejectqueue.scan(
        [](Context *obj, void *list, void *) {
            static_cast<std::vector<RejectedStepMach *> *>(list)->push_back(
                static_cast<RejectedStepMach *>(obj));
        },
        &queued, nullptr);
    // Two rejections were applied and one entry is in the queue, in agreement with the step's own
    // list.
    ASSERT_EQ(queued.size(), 1u);
    // An entry is known in two places, the step's list and the process's queue, and both must let
    // go of it.
    step->rejectList.delete_first();
    process->rejectqueue.dequeue(queued[0]);
}

// A rejecting machine that is none of the step's: a one-node step falls back
// to its first machine, whatever the number of machines it runs on; a step
// of more nodes does so only when it fills one run slot.
TEST_F(NegotiatorCmdTest, ARejectingMachineNotOfTheStepFallsBackByTheStepsNodes) {
    // nodes is the number of Node objects and run_machines the number of run slots filled; the
    // rows set them apart on purpose. entry tells whether a rejected pair is expected.
    struct Case {
        const char *what;
        int nodes;
        int run_machines;
        bool entry;
    };
    const Case cases[] = {
        {"one node on two machines", 1, 2, true},
        {"two nodes on two machines", 2, 2, false},
        {"two nodes, one run slot filled", 2, 1, true},
    };
    cmMachine *third = dynamic_cast<cmMachine *>(Machine::find_machine("node4", 0));
    ASSERT_NE(third, nullptr);
    int number = 320;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The step arrives with one node that runs on node2. The changes below turn it into the
        // row's shape.
        cmStep *step = stepIn(number++, STATE_RUNNING);
        ASSERT_NE(step, nullptr);
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        // The second node gets a task but no machine. It is there to raise the node count, not to
        // change where the step runs.
        if (c.nodes == 2) {
            Node *node = new Node;
            node->addTask(new Task(Task::PARALLEL, 1));
            step->addNode(node);
        }
        EXPECT_EQ(step->nodeCount(), c.nodes);
        // Room for two slots is made before the second one is written.
        step->reserveRunMach(2);
        step->run_mach[0] = other;
        if (c.run_machines == 2) step->run_mach[1] = third;
        // num_nodes follows the filled slots and not the node count: the first row has one node
        // with a value of 2, the third two nodes with a value of 1.
        step->num_nodes = c.run_machines;
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        cm::thecm->unlockQueues("test");
        // node9 matches none of the machines placed in the run slots, which forces the search for
        // a substitute.
        ASSERT_EQ(
            send<JobRejectedCommand>(JobRejectedCmd, rejectReport(step->id(), DISPATCHED, "node9"))
                .reply,
            std::vector<int>{1});
        LogCapture log(DBG_ALWAYS);
        pass();
        EXPECT_EQ(step->state(), STATE_IDLE);
        const std::string id = step->id();
        EXPECT_TRUE(
            log->contains("Cannot find cm_machine for rejecting machine node9 in list of assigned "
                          "machines for step " +
                          id + "\n"))
            << log->text();
        // The second, shorter line comes for both two-node rows, also for the one that still falls
        // back to its first machine. Its presence therefore does not mean that no entry was made.
        EXPECT_EQ(log->contains("Cannot find cm_machine for rejecting machine node9\n"),
                  c.nodes != 1)
            << log->text();
        ASSERT_EQ(step->rejectList.size(), c.entry ? 1 : 0);
        if (!c.entry) continue;
        UiList<RejectedStepMach>::cursor_t link = nullptr;
        RejectedStepMach *pair = step->rejectList.next(link);
        // The pair names node2, the machine in the first run slot, and not the node9 of the
        // report.
        EXPECT_EQ(pair->cm_machine, other);
        step->rejectList.delete_first();
        process->rejectqueue.dequeue(pair);
    }
}

// Only a machine whose stanza runs a job-queue daemon may report.
TEST_F(NegotiatorCmdTest, OnlyAJobQueueDaemonMayReport) {
    cmStep *step = stepIn(307, STATE_PENDING);
    ASSERT_NE(step, nullptr);
    Machine *no_schedd = Machine::find_machine("node4", 0);
    ASSERT_NE(no_schedd, nullptr);
    LogCapture log(DBG_ALWAYS);
    // The report is valid in every other respect, with the right step, time and state, so only the
    // sender can be the cause of the refusal.
    ReportExchange r =
        send<JobStartedCommand>(JobStartedCmd, withTime(step), ZV_PROTOCOL_VERSION, no_schedd);
    ASSERT_TRUE(r.served);
    // A sender that may not report gets no answer, unlike a permitted daemon whose report does not
    // fit, which still gets 1.
    EXPECT_TRUE(r.reply.empty());
    EXPECT_TRUE(
        log->contains("JobStartedCmd from node4 refused: the sender runs no job-queue "
                      "daemon.\n"))
        << log->text();
    EXPECT_EQ(process->pendingStatusUpdates(), 0);
    EXPECT_EQ(step->getStateForQuery(), STATE_PENDING);
}

// A cluster that takes scale-across jobs from the main cluster, whose
// job-queue daemon on node1 reports under the remote codes.
class RemoteReportTest : public NegotiatorCmdTest {
protected:
    void SetUp() override {
        // Assigned before the base SetUp, which appends its node4 stanza and then has the whole
        // text read. INBOUND_HOSTS makes node1 the only host that may report for the main cluster.
        config_prefix =
            "cluster main {\n  MAIN_SCALE_ACROSS_CLUSTER = true\n  INBOUND_HOSTS = node1\n}\n"
            "cluster east {\n  LOCAL = true\n  ALLOW_SCALE_ACROSS_JOBS = true\n}\n";
        NegotiatorCmdTest::SetUp();
    }
};

TEST_F(RemoteReportTest, ARemoteStartedReportRecordsTheLocalCodeOnlyFromTheMainCluster) {
    cmStep *step = stepIn(400, STATE_PENDING);
    ASSERT_NE(step, nullptr);
    // The flags are cleared first. With the bit still set from before, the check after the report
    // could not tell whether the report had marked the daemon up.
    schedd->machine_flags = 0;
    ASSERT_EQ(send<JobStartedCommand>(RemoteJobStartedCmd, withTime(step)).reply,
              std::vector<int>{1});
    // The sender is the main cluster's daemon, not one of this cluster's.
    EXPECT_EQ(schedd->machine_flags & SCHEDD_UP, 0u);
    SimpleVector<cmStep *> steps;
    SimpleVector<AllCommands> codes;
    // This form also hands out the waiting steps and their codes. The code recorded is
    // JobStartedCmd although RemoteJobStartedCmd was sent, so the pass needs no knowledge of the
    // remote codes.
    ASSERT_EQ(process->pendingStatusUpdates(steps, codes), 1);
    EXPECT_EQ(codes[0], JobStartedCmd);
    // The update is applied directly here instead of through pass(), so the test has to hold the
    // queue lock itself.
    cm::thecm->lockQueues("test");
    process->processPendingStatusUpdate(steps[0], codes[0]);
    cm::thecm->unlockQueues("test");
    EXPECT_EQ(step->state(), STATE_RUNNING);

    LogCapture log(DBG_ALWAYS);
    // node2 is a known machine but not among the main cluster's inbound hosts, so a remote code
    // from it is refused without an answer.
    ReportExchange r = send<JobCompletedCommand>(RemoteJobCompletedCmd, withTime(step),
                                                 ZV_PROTOCOL_VERSION, other);
    EXPECT_TRUE(r.reply.empty());
    EXPECT_TRUE(
        log->contains("RemoteJobCompletedCmd from node2 refused: the sender is no "
                      "job-queue daemon of the scale-across main cluster.\n"))
        << log->text();
    schedd->machine_flags = SCHEDD_UP;
}

// On a scale-across local cluster a vacate is taken for an idle step when the
// step is a distribute step, which is then announced to the main cluster;
// for any other step only the states of a run count.
TEST_F(RemoteReportTest, AVacateOfAnIdleStepIsTakenOnlyForADistributeStep) {
    // taken means the report is recorded and applied. also_line marks the extra message for a
    // distribute step that is not idle.
    struct Case {
        const char *what;
        bool on_hold;
        bool distribute;
        bool taken;
        bool also_line;
    };
    const Case cases[] = {
        {"an idle distribute step", false, true, true, false},
        {"an idle plain step", false, false, false, false},
        {"a distribute step on hold", true, true, false, true},
    };
    int number = 410;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The step is idle yet carries a dispatch time. The report therefore matches, and the time
        // later shows whether the vacate was applied.
        cmStep *step = stepIn(number++, STATE_IDLE);
        ASSERT_NE(step, nullptr);
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        cm::thecm->dequeue_step(step);
        // Both changes are made while the step is out of the queues, so that it is filed again
        // with them in force.
        if (c.distribute) step->stepVars().setDistribute();
        if (c.on_hold) step->setUserHold(1);
        cm::thecm->enqueue_step(step);
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        cm::thecm->unlockQueues("test");
        // A user hold files the idle step under HOLD, so the state is read after the change and
        // used as the reference later on.
        const Step::state_code before = step->state();
        ASSERT_EQ(before, c.on_hold ? STATE_HOLD : STATE_IDLE);
        const std::string id = step->id();
        schedd->machine_flags = 0;
        LogCapture log(DBG_ALWAYS | DBG_DETAIL);
        // Version 201 carries no hold flag, so the identifier and the time make a complete report.
        // All three rows are answered with 1, taken or not.
        ASSERT_EQ(send<JobVacatedCommand>(RemoteJobVacatedCmd, withTime(step), 201).reply,
                  std::vector<int>{1});
        schedd->machine_flags = SCHEDD_UP;
        EXPECT_EQ(process->pendingStatusUpdates(), c.taken ? 1 : 0);
        // The general refusal appears for the plain step and for the held distribute step. Being a
        // distribute step helps only while the step is idle.
        EXPECT_EQ(log->contains("Step " + id +
                                " found neither pending, starting, running, vacate pending preempt "
                                "pending, preempted, nor resume pending by JobVacated command.\n"),
                  !c.taken)
            << log->text();
        EXPECT_EQ(log->contains("Also, scale-across step " + id +
                                " is not found idle by JobVacated command.\n"),
                  c.also_line)
            << log->text();
        pass();
        // The state does not move even when the vacate is taken, because the step was idle
        // already. The effect shows in the vacated mark and the cleared dispatch time below.
        EXPECT_EQ(step->state(), before);
        EXPECT_EQ(step->stepVacated(), c.taken ? 1 : 0);
        EXPECT_EQ(step->dispatched(), c.taken ? 0 : DISPATCHED);
        EXPECT_EQ(log->contains("SA: Step " + id + " arrived\n"), c.taken) << log->text();
    }
}

// A job list: each job routed, its steps bound to the reservation res_id,
// then the integer that ends the list.
ReportBody jobList(std::vector<JobSpec> specs, const char *res_id) {
    return [specs, res_id](ZvStream &s) {
        for (const JobSpec &spec : specs) {
            // The job comes with a "test" reference, which is given back right after routing,
            // whether or not the routing worked.
            cmJob *j = buildJob(spec);
            Job::step_cursor_t link = nullptr;
            // Every step of the job is bound, not just the first, since the test looks at each of
            // them on the receiving side.
            for (JobStep *js = j->getFirstJobStep(link); js != nullptr;
                 js = j->getNextJobStep(link))
                dynamic_cast<Step *>(js)->reservationId(res_id);
            int rc = Element::route(s, j);
            j->rel_ref("test");
            // A failed route ends the body at once, and no end marker is written after a broken
            // job.
            if (!rc) return false;
        }
        // The integer closes the list even when it holds no jobs. It is freed before the result is
        // returned, so a failed route does not leak it.
        Element *end = Element::allocate_int(0);
        int rc = Element::route(s, end);
        end->deallocate();
        return rc != 0;
    };
}

// Job lists: the answer, and the binding of a recurring job to the
// occurrence its reservation has reached.
TEST_F(NegotiatorCmdTest, JobListsAreAnsweredAndRecurringJobsBoundToTheNextOccurrence) {
    auto *res = new cmReservation(string("r1"));
    // With occurrence 4 reached, the next is 5. That number appears both in the answer {5, 1} and
    // in the binding r1.5.
    res->setOccurrenceID(4);
    res->setRecurringSchedule(new RecurringSchedule);
    string key("r1");
    ASSERT_EQ(process->global_reservation_path.enqueue(res, &key), 1);
    struct Case {
        const char *what;
        int code;
        std::vector<JobSpec> jobs;
        std::vector<int> reply;
        int waiting;
    };
    // A recurring list is answered with two integers, the occurrence and then 1. With no job in it
    // there is nothing to bind and the first is -1. A plain job list is answered with 1 alone.
    const Case cases[] = {
        {"a recurring job", RecurringJobArrivedCmd, {job("node1", 500, {{0}, {1}})}, {5, 1}, 1},
        {"no recurring job", RecurringJobArrivedCmd, {}, {-1, 1}, 0},
        {"no new job", JobNewCmd, {}, {1}, 0},
        {"a new job", JobNewCmd, {job("node1", 501)}, {1}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);

        // The transaction class is chosen to go with the code, while the body is the same for
        // both: steps bound to r1.
        ReportExchange r = c.code == JobNewCmd
                               ? send<JobNewCommand>(c.code, jobList(c.jobs, "r1"))
                               : send<RecurringJobArrivedCommand>(c.code, jobList(c.jobs, "r1"));
        ASSERT_TRUE(r.served);
        EXPECT_EQ(r.reply, c.reply);
        // Received jobs wait in this shared list until a merge takes them, so the test reads and
        // empties it under its lock.
        ZV_LOCK_WRITE(process->new_jobs_lock, "new_jobs_list");
        EXPECT_EQ(process->new_jobs_list.size(), c.waiting);
        for (int i = 0; i < process->new_jobs_list.size(); i++) {
            Job::step_cursor_t link = nullptr;
            cmJob *j = process->new_jobs_list[i];
            for (JobStep *js = j->getFirstJobStep(link); js != nullptr;
                 js = j->getNextJobStep(link)) {
                Step *st = dynamic_cast<Step *>(js);
                // The recurring command replaces the binding r1 with r1.5 in each step. The plain
                // command leaves r1 as it was sent.
                EXPECT_STREQ(st->reservationId().c_str(),
                             c.code == RecurringJobArrivedCmd ? "r1.5" : "r1");
                if (c.code == RecurringJobArrivedCmd) {
                    EXPECT_EQ(st->requestedReservationId().length(), 0);
                }
            }
        }
        // Emptying the list lets the next row count only its own jobs. Without this the last row
        // would also count the job of the first.
        release(process->new_jobs_list);
        ZV_LOCK_RELEASE(process->new_jobs_lock, "new_jobs_list");
    }
    // The reservation is taken out by the key it was filed under, before the fixture is torn down.
    process->global_reservation_path.dequeue(&key);
}

// A fenced daemon is not marked up by its report: its jobs are deleted and
// the list is answered with 1 alone.
class FencedScheddTest : public NegotiatorCmdTest {
protected:
    void SetUp() override {
        // The stanza for the fenced node3 has to be set before the base SetUp, which adds to the
        // text and has it read.
        config_prefix = "machine node3 {\n  SCHEDD_FENCED = true\n}\n";
        NegotiatorCmdTest::SetUp();
        fenced = dynamic_cast<cmMachine *>(Machine::find_machine("node3", 0));
        ASSERT_NE(fenced, nullptr);
        // Checked here so that a stanza not taken up shows as a setup failure and not as a
        // puzzling result in the test.
        ASSERT_NE(fenced->get_schedd_fenced(), 0);
    }
    cmMachine *fenced = nullptr;
};

TEST_F(FencedScheddTest, TheJobsOfADaemonDownAreDeleted) {
    LogCapture log(DBG_DETAIL);
    // Sender and job both belong to node3, so the deletion can only come from the state of that
    // daemon. No reservation is named for the steps.
    ReportExchange r = send<RecurringJobArrivedCommand>(
        RecurringJobArrivedCmd, jobList({job("node3", 1)}, ""), ZV_PROTOCOL_VERSION, fenced);
    ASSERT_TRUE(r.served);
    // Even an empty recurring list is answered with two integers, -1 and 1. Here the occurrence is
    // left out altogether.
    EXPECT_EQ(r.reply, std::vector<int>{1});
    EXPECT_TRUE(log->contains("receive_steps:Deleting cm job node3.1 because schedd is down\n"))
        << log->text();
    ZV_LOCK_WRITE(process->new_jobs_lock, "new_jobs_list");
    // The deleted job must not have been put on the waiting list, where the next merge would pick
    // it up.
    EXPECT_EQ(process->new_jobs_list.size(), 0);
    ZV_LOCK_RELEASE(process->new_jobs_lock, "new_jobs_list");
}

}  // namespace
