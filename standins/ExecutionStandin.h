// The execution daemon stand-in: it reports its machines up to the central
// manager (ForwardStartdInfoTransaction 228) at start and every update
// interval, listens on 127.0.0.1 for the central manager's orders
// (acknowledging step limits, 90, and recording resume and flush, 46 and
// 47), answers a tool's resource statistics query of a step from its run's
// process, and runs programs for the job-queue stand-in (standins/README.md):
// execve of an absolute path, no shell, a minimal environment, a folder of
// the run's own under the cluster folder with the output and error files,
// a time limit, and the user rule of RunUser.h, in a child that borrows its
// memory until execve (RunSpawn.h), each run leading a process group of its
// own, which a signal order stops, continues or ends (SIGTERM, then
// SIGKILL to its pid once RUN_END_GRACE passed). It runs a bounded number at
// once; a request past the bound waits for a free slot, at most its time
// limit, and is answered not run after that. One thread watches (by process
// descriptor) and ends every run and a fixed few start them, so its threads
// stay the same however many runs come. It ends only the processes it
// started. Not the execution daemon: a stand-in for tests and the local
// cluster.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/fwork/FileDesc.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/StdMutex.h"
#include "lib/thread/ThreadAnnotations.h"
#include "standins/RunRecord.h"
#include "standins/RunSpawn.h"
#include "standins/RunUser.h"
#include "standins/StandinWire.h"

class ExecutionStandin {
public:
    struct Options {
        std::vector<std::string> machines;  // the machines it reports
        std::string group = "standins";     // their group in the report
        std::string folder;                 // the cluster folder; runs go under folder/runs
        int collector_port = 0;             // the central manager's, for 228
        int startd_port = 0;                // the orders of the central manager
        int run_port = 0;                   // the job-queue stand-in's run requests
        int update_interval = 300;          // seconds; 0: only at start
        int max_time_limit = 3600;          // no run takes longer, nor waits longer for a slot
        size_t max_runs = 256;              // runs at once; more wait (RunSlots.h)
        // The munged that proves a statistics query's requester (MUNGE_SOCKET).
        std::string munge_socket;
    };

    explicit ExecutionStandin(const Options &options);
    ~ExecutionStandin();
    ExecutionStandin(const ExecutionStandin &) = delete;
    ExecutionStandin &operator=(const ExecutionStandin &) = delete;

    // Listens and sends the first report; false when it cannot.
    bool start();
    int runPort() const { return runs_listener ? runs_listener->port() : 0; }
    int startdPort() const { return orders ? orders->port() : 0; }
    // Stops listening and reporting, and waits until every run has ended.
    void stop() EXCLUDES(mtx);

private:
    using Clock = std::chrono::steady_clock;
    // A request not started yet: answered not run at its deadline.
    struct Waiting {
        std::unique_ptr<ZvStream> stream;
        RunRequest request;
        Clock::time_point deadline;
    };
    // A program that runs: killed at its deadline. No pid: it was not run,
    // or it ended at once.
    struct Running {
        std::unique_ptr<ZvStream> stream;
        std::string step_id;
        pid_t pid = 0;
        int pidfd = -1;       // readable once the program ended
        bool told = false;    // the started record went out
        int limit = 0;        // seconds
        bool ending = false;  // an end order came: the deadline is its grace's end
        Clock::time_point deadline;
    };

    void reportLoop() EXCLUDES(mtx);
    bool sendReport();
    void serveOrder(FileDesc *fd);
    // A tool's resource statistics query (QueryOstrabStatCmd) of a step: the
    // figures of its run under way (code 0), or code 2 for a step asked to
    // run here that does not run now, each with the statistics object; -6
    // alone for any other step, -17 alone to a requester not verified.
    void answerStatistics(ZvStream &s, int word) EXCLUDES(mtx);
    // Reads a request and hands it to the run loop, or serves a signal order.
    void serveRun(FileDesc *fd) EXCLUDES(mtx);
    // Stops, continues or ends the process group of the step's run under way.
    void serveSignal(ZvStream &s) EXCLUDES(mtx);
    void wakeRunLoop();
    // Hands requests to the starters as slots come free, watches and ends
    // every run; the requests waiting and the runs are its own.
    void runLoop() EXCLUDES(mtx);
    // Starts what the run loop hands over, one at a time, and hands each
    // back, run or not; a request's stream is the starter's until then.
    void starterLoop() EXCLUDES(mtx);
    // Starts the request, or answers it not run.
    Running startRun(Waiting &w);
    // Kills the program first when it has not ended (kill), reaps it and
    // sends its wait status; the caller lets its slot go.
    void endRun(Running &r, bool kill);
    void refuse(ZvStream &s, const std::string &step_id, const std::string &why);
    // The folder of a run: folder/runs/STEP, or STEP.N when the name is taken.
    bool makeRunFolder(const std::string &step_id, const RunUser &user, std::string &dir,
                       std::string &why);
    pid_t launch(const RunRequest &request, const RunUser &user, const std::string &dir,
                 std::string &why);

    const Options options;
    const size_t max_runs;  // at least 1; as many may wait
    // Set by start before the threads that use them.
    // An eventfd: arrivals, starts handed back and the stop wake the run loop.
    int wake_fd = -1;
    std::unique_ptr<LoopbackListener> orders;
    std::unique_ptr<LoopbackListener> runs_listener;
    std::thread reporter;
    std::thread run_loop;
    std::vector<std::thread> starters;

    StdMutex mtx;
    std::condition_variable cv;
    bool stopping GUARDED_BY(mtx) = false;
    std::deque<Waiting> arrived GUARDED_BY(mtx);    // read, not yet taken by the run loop
    std::condition_variable start_cv;               // to_start has one, or starts_over
    std::deque<Waiting> to_start GUARDED_BY(mtx);   // for the starters
    std::deque<Running> came_back GUARDED_BY(mtx);  // from the starters
    bool starts_over GUARDED_BY(mtx) = false;       // the run loop ended
    // The runs under way, by step id: entered before the started record goes
    // out, taken out before the run is reaped, so that a signal order never
    // reaches a pid that was reused.
    std::map<std::string, pid_t> run_pids GUARDED_BY(mtx);
    // Every step whose run was asked for here.
    std::set<std::string> requested GUARDED_BY(mtx);
    // The runs an end order reached, by step id, with the time their grace
    // ends; the run loop takes them over.
    std::map<std::string, Clock::time_point> ended GUARDED_BY(mtx);
};
