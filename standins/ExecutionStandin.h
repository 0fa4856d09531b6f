// The execution daemon stand-in: it reports its machines up to the central
// manager (ForwardStartdInfoTransaction 228) at start and every update
// interval, listens on 127.0.0.1 for the central manager's orders
// (acknowledging step limits, 90, and recording resume and flush, 46 and
// 47), and runs programs for the job-queue stand-in (standins/README.md):
// execv of an absolute path, no shell, a minimal environment, a folder of
// the run's own under the cluster folder with the output and error files,
// a time limit, and the user rule of RunUser.h. It ends only the processes
// it started. Not the execution daemon: a stand-in for tests and the local
// cluster.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/fwork/FileDesc.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/StdMutex.h"
#include "lib/thread/ThreadAnnotations.h"
#include "standins/RunRecord.h"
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
        int max_time_limit = 3600;          // no run takes longer
    };
    // Runs at once; beyond, a run request is refused.
    static constexpr size_t MAX_RUNS = 256;

    explicit ExecutionStandin(const Options &options);
    ~ExecutionStandin();
    ExecutionStandin(const ExecutionStandin &) = delete;
    ExecutionStandin &operator=(const ExecutionStandin &) = delete;

    // Listens and sends the first report; false when it cannot.
    bool start();
    int runPort() const { return runs_listener ? runs_listener->port() : 0; }
    int startdPort() const { return orders ? orders->port() : 0; }
    // Stops listening and reporting, and waits until every run has ended.
    void stop();

private:
    void reportLoop();
    bool sendReport();
    void serveOrder(FileDesc *fd);
    void serveRun(FileDesc *fd);
    // The folder of a run: folder/runs/STEP, or STEP.N when it was run before.
    bool makeRunFolder(const std::string &step_id, const RunUser &user, std::string &dir,
                       std::string &why);
    pid_t launch(const RunRequest &request, const RunUser &user, const std::string &dir,
                 std::string &why);
    int awaitEnd(pid_t pid, int time_limit, const std::string &step_id);

    const Options options;
    std::unique_ptr<LoopbackListener> orders;
    std::unique_ptr<LoopbackListener> runs_listener;
    std::thread reporter;

    StdMutex mtx;
    std::condition_variable cv;
    bool stopping GUARDED_BY(mtx) = false;
    size_t active GUARDED_BY(mtx) = 0;
    std::vector<std::thread> runs GUARDED_BY(mtx);
};
