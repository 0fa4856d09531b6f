// The job-queue daemon stand-in: it listens for the central manager's
// orders on 127.0.0.1, says it is up (ScheddResetCmd 22) and answers the
// orders that resynchronise it, sends its machine update (ScheddInfoCmd 23)
// every half update interval and a reset again after a send that failed,
// hands jobs in (JobNewCmd 7), and for each start order (JobStartCmd 3)
// answers 1, then by its mode runs nothing, reports the step completed at
// once, or has the execution stand-in run it, reporting starting (114),
// started (9) and completed (10), or rejected (11) when it could not be run.
// A preempt order (95) stops a running step's run, reported preempted (98),
// and a resume order (96) continues it, reported resumed (99).
// Every report is kept until the central manager acknowledges it and sent
// again until then; with a spool, its jobs, their states and the reports not
// yet acknowledged survive its own restart. At stop it says it is shutting
// down (24). A tool's job query (31) is answered from its jobs to the
// requester its MUNGE credential proves (standins/JobQueryAnswer.h); one
// for the steps of QUERY_STEPID_WITH_VERIFY only to an administrator. A
// tool's submission (SubmitJobCmd) of its verified user becomes one job of
// its steps, and each of its ended steps runs the job's monitor program. Not
// the job-queue daemon: a stand-in for tests and the local cluster.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/fwork/UserIdentity.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/StdMutex.h"
#include "lib/thread/ThreadAnnotations.h"
#include "standins/JobFile.h"
#include "standins/JobList.h"
#include "standins/JobSpool.h"
#include "standins/StandinWire.h"

class JobQueueStandin {
public:
    enum Mode {
        RUN,       // the execution stand-in runs each started step
        ANSWER,    // each start order is answered and nothing more
        COMPLETE,  // each started step is reported starting, started, completed 0
    };
    struct Options {
        JobOwner owner;           // host, user and group of every job
        int schedd_port = 0;      // where it listens; 0: an ephemeral port
        int negotiator_port = 0;  // hand-ins and step reports
        int collector_port = 0;   // reset, machine updates and shutdown
        int run_port = 0;         // the execution stand-in's run requests
        int time_limit = 60;      // seconds a run may take
        int update_interval = 0;  // MACHINE_UPDATE_INTERVAL, seconds; 0: no updates
        Mode mode = RUN;
        std::string spool;  // the spool file; empty: none
        // The munged that proves a job query's requester (MUNGE_SOCKET), and
        // the users who administer the cluster (ZORVA_ADMIN).
        std::string munge_socket;
        std::vector<std::string> admins;
    };

    explicit JobQueueStandin(const Options &options);
    ~JobQueueStandin();
    JobQueueStandin(const JobQueueStandin &) = delete;
    JobQueueStandin &operator=(const JobQueueStandin &) = delete;

    // Before it listens: takes the jobs, states and unacknowledged reports
    // of the spool, when there is one, and gives their number; a step it may
    // have asked the execution stand-in to run is completed with -1 and never
    // run again. Without a spool it writes an empty one. False with the
    // reason when the spool cannot be read whole, is another owner's or
    // cannot be written.
    bool restore(size_t &jobs, std::string &why);
    // Listens and starts the reports' sender; false when it cannot listen.
    bool listen();
    // Listens unless it does, offers the restored reports once, runs the
    // steps whose start order it took and whose run it had not asked for,
    // sends the reset and starts the machine updates; false when it cannot
    // listen or the central manager takes no reset.
    bool start();
    int port() const { return listener ? listener->port() : 0; }
    // Waits until the queue enable (118) of the reset came; false after the
    // wait.
    bool waitEnabled(std::chrono::milliseconds wait);
    // Files the jobs and hands them in as one list; false with the reason
    // when the user may not hand in or the central manager does not take
    // them.
    bool handIn(const std::vector<StandinJob> &jobs, std::string &why);
    // Files the steps, as one job when one_job (its number in number, the
    // first job's otherwise) and hands them in; false with the reason when
    // they are not filed (number is 0) or the central manager did not take
    // them (the next send-all lists them).
    bool handInSteps(const std::vector<StandinJob> &jobs, bool one_job, int &number,
                     std::string &why);
    // Waits until n start orders came; false once none came for the stall.
    bool waitStarts(size_t n, std::chrono::milliseconds stall);
    // Waits until each of the first n jobs' steps has run here (running,
    // preempted or completed); false once the stand-in stops.
    bool waitStepsRun(size_t n);
    // Waits until the central manager took n completion reports; false once
    // it took none for the stall.
    bool waitCompletions(size_t n, std::chrono::milliseconds stall);
    // When the first hand-in went out and the last start order came.
    std::chrono::steady_clock::time_point firstHandIn();
    std::chrono::steady_clock::time_point lastStart();
    // When the central manager took the last completion report.
    std::chrono::steady_clock::time_point lastCompletion();
    // Stops listening, waits for the runs, offers the reports not yet
    // acknowledged while the central manager takes them (the spool keeps the
    // rest), and sends the shutdown.
    void stop();

private:
    struct Started {
        std::string step_id;
        time_t dispatched;
    };
    struct Queued {
        uint64_t number;  // in the order the reports were made
        StandinReport report;
    };

    // Serves the orders of one connection, one after another, until the
    // central manager closes it or an order cannot be read or answered.
    void serve(FileDesc *fd);
    // One order under its route word; whether it was read and answered
    // whole.
    bool serveOrder(ZvStream &s, int word);
    // A tool's job query: its jobs to a verified requester, the ending
    // integer alone to any other.
    bool answerJobQuery(ZvStream &s, int word);
    // Every job with its step in its present state here.
    std::vector<ListedJob> listedJobs() REQUIRES(mtx);
    bool answerReservations(ZvStream &s);
    // A tool's submission (SubmitJobCmd): the steps of one job of the user
    // its MUNGE credential proves (standins/JobSubmitIntake.cpp), answered
    // with the job's number or the refusal's text.
    bool takeSubmission(ZvStream &s, int word);
    // Whether the verified submitter may hand jobs in here; why not.
    bool maySubmit(const UserIdentity &id, std::string &why) const;
    // The job's monitor program for the ended step, on a run thread of its
    // own: through the execution stand-in, as the job's user.
    void monitorThread(const SpooledStep &step) REQUIRES(mtx);
    void runMonitor(const std::string &step_id, StandinJob job, std::string state, int status);
    std::string stepId(const SpooledStep &step) const;
    bool takeStart(ZvStream &s);
    // A preempt (95) or resume (96) order: answered 1 once read, then the
    // step's run is stopped or continued (signalStep).
    bool takePreempt(ZvStream &s);
    bool takeResume(ZvStream &s);
    // A terminate order (133): answered 1 once read, then the step ended
    // (terminateStep).
    bool takeTerminate(ZvStream &s);
    // A flags order (4): logged with its flags, answered 1.
    bool takeFlags(ZvStream &s);
    // A step whose run is under way is remove pending: the execution
    // stand-in ends the run, and its end is reported removed (8). A step
    // with no run under way is reported removed at once; an ended one is
    // only logged.
    void terminateStep(const std::string &step_id) EXCLUDES(mtx);
    // Has the execution stand-in end the step's run; logged when it cannot.
    void endRun(const std::string &step_id) EXCLUDES(mtx);
    // A running step's run stopped, reported preempted; a preempted one's
    // continued, reported resumed. Any other step is only logged.
    void signalStep(const std::string &step_id, bool stop) EXCLUDES(mtx);
    // Sends the reports as they come, each until it is acknowledged.
    void reportLoop();
    // One batch: the first report not yet acknowledged of each step, at most
    // REPORT_BATCH of them, sent together; whether each was acknowledged.
    bool sendBatch();
    // The machine update every half interval; after a send that failed, the
    // reset instead, until one goes out.
    void updateLoop();
    bool sendReset();
    bool sendUpdate();
    SpooledStep *stepOf(const std::string &step_id) REQUIRES(mtx);
    // The step's state in the send-all replies from now on.
    void setState(SpooledStep &step, int state) REQUIRES(mtx);
    void queueReport(int code, const SpooledStep &step, int completion_code) REQUIRES(mtx);
    void runThread(const SpooledStep &step) REQUIRES(mtx);
    void run(Started step, StandinJob job);
    // The run's thread leaves runs for ended_runs, joined at the next start
    // order or the stop.
    void ended(size_t number);
    void joinEndedRuns();
    // Whether the central manager answered 1, with its log line.
    bool logReport(const StandinReport &r, const WireOutcome &out);
    // Writes the spool unless it holds the last change already; whether it
    // holds it (true without a spool).
    bool saveSpool() EXCLUDES(mtx, spool_mtx);
    // Waits until the count reaches n; false once it stood still for the
    // stall.
    bool waitCount(StdMutexLock &hold, const size_t &count, size_t n,
                   std::chrono::milliseconds stall) REQUIRES(mtx);

    const Options options;
    std::unique_ptr<LoopbackListener> listener;

    // Taken before mtx: one spool writer at a time.
    StdMutex spool_mtx;
    StdMutex mtx;
    std::condition_variable cv;
    bool enabled GUARDED_BY(mtx) = false;
    // From a send-all reply to the queue enable that follows it: what
    // changed since the list went out waits, as the central manager holds
    // the list's steps only by then.
    bool resyncing GUARDED_BY(mtx) = false;
    std::vector<SpooledStep> steps GUARDED_BY(mtx);         // by job number, then step
    std::map<std::string, size_t> step_at GUARDED_BY(mtx);  // index in steps, by step id
    std::deque<Queued> outbox GUARDED_BY(mtx);              // not yet acknowledged
    uint64_t next_report GUARDED_BY(mtx) = 0;
    // Restored reports wait for start() to offer them before the reset.
    bool held GUARDED_BY(mtx) = false;
    uint64_t changes GUARDED_BY(mtx) = 0;  // to what the spool holds
    uint64_t spooled GUARDED_BY(mtx) = 0;  // the change the spool file holds
    size_t starts GUARDED_BY(mtx) = 0;
    size_t completions GUARDED_BY(mtx) = 0;
    std::chrono::steady_clock::time_point first_hand_in GUARDED_BY(mtx);
    std::chrono::steady_clock::time_point last_start GUARDED_BY(mtx);
    std::chrono::steady_clock::time_point last_completion GUARDED_BY(mtx);
    bool stopping GUARDED_BY(mtx) = false;      // the runs have ended: the last reports
    bool updates_stop GUARDED_BY(mtx) = false;  // ends the machine updates
    size_t next_run GUARDED_BY(mtx) = 0;
    std::map<size_t, std::thread> runs GUARDED_BY(mtx);  // under way, by number
    std::vector<std::thread> ended_runs GUARDED_BY(mtx);
    std::thread reporter;
    std::thread updater;
};
