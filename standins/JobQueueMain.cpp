// zv_schedd_standin: a stand-in for the job-queue daemon (see
// standins/README.md), for tests and the local cluster.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "lib/fwork/Debug.h"
#include "standins/JobQueueStandin.h"
#include "standins/RunUser.h"
#include "standins/StandinMain.h"

namespace {

const char *const USAGE =
    "Usage: zv_schedd_standin [-j JOBFILE [-J JOBFILE2]] [-u USER] [-g GROUP] [-n HOST]\n"
    "                         [-r RUNPORT] [-t SECONDS] [-m run|answer|complete] [-d FOLDER]\n"
    "A stand-in for the job-queue daemon, for tests and the local cluster; it is not\n"
    "the job-queue daemon. It listens on 127.0.0.1 at SCHEDD_STREAM_PORT of the\n"
    "configuration ZORVA_MASTER_CONFIG names, hands in the jobs of JOBFILE (one a\n"
    "line: class, absolute program path, arguments) as USER (default: its own user)\n"
    "of GROUP (default \"default\") from machine HOST (default 127.0.0.1), and at\n"
    "each start order has the execution stand-in at RUNPORT run the step for at most\n"
    "SECONDS (default 60); once every step of JOBFILE has run it hands in the jobs of\n"
    "JOBFILE2. Mode answer only answers start orders; complete reports\n"
    "each started step completed at once. With FOLDER its jobs, their states and the\n"
    "reports not yet acknowledged are kept in FOLDER/schedd.spool, and a restart\n"
    "takes them up again instead of the job files. SIGTERM or SIGINT stops it.\n";

// Seconds it waits for the central manager to enable its queue.
constexpr int ENABLE_WAIT_SECONDS = 30;

}  // namespace

// Checks the options, job files and user before it reads the configuration, and restores the spool
// before it listens, so that refused input ends the program before the central manager hears of
// it. Refused files, users and spools exit with 2, a failed start or hand-in with 1, and a stop by
// signal with 0.
int main(int argc, char **argv) {
    dprintf_set_command("zv_schedd_standin");
    JobQueueStandin::Options options;
    // The defaults go in first, and -u, -g and -n overwrite them one by one.
    options.owner = {"127.0.0.1", ownUserName(), "default"};
    std::string job_file, second_file;
    int opt;
    while ((opt = getopt(argc, argv, "j:J:u:g:n:r:t:m:d:h")) != -1) {
        switch (opt) {
            case 'j':
                job_file = optarg;
                break;
            case 'J':
                second_file = optarg;
                break;
            case 'u':
                options.owner.user = optarg;
                break;
            case 'g':
                options.owner.group = optarg;
                break;
            case 'n':
                options.owner.host = optarg;
                break;
            case 'r':
                // A value out of range turns opt into '?', so that the usageStatus call after the
                // switch handles it just like an unknown option.
                if (!standinNumber(optarg, 1, 65535, options.run_port)) opt = '?';
                break;
            case 't':
                if (!standinNumber(optarg, 1, 86400, options.time_limit)) opt = '?';
                break;
            case 'd':
                options.spool = std::string(optarg) + "/schedd.spool";
                break;
            case 'm':
                if (std::strcmp(optarg, "run") == 0)
                    options.mode = JobQueueStandin::RUN;
                else if (std::strcmp(optarg, "answer") == 0)
                    options.mode = JobQueueStandin::ANSWER;
                else if (std::strcmp(optarg, "complete") == 0)
                    options.mode = JobQueueStandin::COMPLETE;
                else
                    opt = '?';
                break;
            default:
                break;
        }
        int status = usageStatus(opt, USAGE);
        if (status >= 0) return status;
    }
    // The second file waits for the steps of the first, so it has nothing to wait for alone.
    if (!second_file.empty() && job_file.empty()) {
        std::fputs("zv_schedd_standin: -J JOBFILE2 needs -j JOBFILE\n", stderr);
        return 2;
    }
    // A port given with -r is at least 1, so 0 here means that the option was left out. Testing
    // job_file is enough, because the check above has already refused a second file without a
    // first.
    if (options.mode == JobQueueStandin::RUN && options.run_port == 0 && !job_file.empty()) {
        std::fputs("zv_schedd_standin: running jobs needs the execution stand-in's -r RUNPORT\n",
                   stderr);
        return 2;
    }
    std::vector<StandinJob> jobs, second_jobs;
    std::string why;
    // Both files are read now, although the second is handed in much later: a mistake in it is
    // found at the start and not in the middle of a run. A name that was not given is skipped.
    for (auto [file, into] : {std::pair(&job_file, &jobs), std::pair(&second_file, &second_jobs)}) {
        if (file->empty() || readJobFile(*file, *into, why)) continue;
        dprintfx(DBG_ALWAYS, "%s: the job file %s is refused: %s\n", dprintf_command(),
                 file->c_str(), why.c_str());
        return 2;
    }
    RunUser user;
    // Only whether the user resolves counts here, and the result is not kept; handing in resolves
    // the user again. Without jobs from files the check is left out.
    if ((!jobs.empty() || !second_jobs.empty()) &&
        !resolveRunUser(options.owner.user, getuid(), user, why)) {
        dprintfx(DBG_ALWAYS, "%s: refuses to hand in jobs: %s\n", dprintf_command(), why.c_str());
        return 2;
    }
    ZvCluster *cluster = readStandinConfig();
    if (cluster == nullptr) return 1;
    options.schedd_port = cluster->get_schedd_stream_port();
    options.negotiator_port = cluster->get_negotiator_stream_port();
    options.collector_port = cluster->get_collector_stream_port();
    options.update_interval = cluster->get_machine_update_interval();
    options.munge_socket = cluster->get_munge_socket().c_str();
    const Vector<string> &admins = cluster->get_zorva_admin();
    // The names are copied, so the options do not depend on the cluster's own list.
    for (int i = 0; i < admins.size(); i++) options.admins.emplace_back(admins[i].c_str());

    // Comes before any thread exists, because threads inherit the signal mask. One started earlier
    // could receive SIGTERM with its default action, which would end the process without stop().
    blockStopSignals();
    JobQueueStandin standin(options);
    size_t restored = 0;
    // Comes before start(), which sends the restored reports and runs the restored steps, and
    // before the listener can answer from the step table.
    if (!standin.restore(restored, why)) {
        dprintfx(DBG_ALWAYS,
                 "%s: the spool %s is refused: %s; it does not start, so that no job "
                 "runs twice.\n",
                 dprintf_command(), options.spool.c_str(), why.c_str());
        return 2;
    }
    // The spool wins over the files. Emptying both vectors also skips the hand-in and the second
    // thread below.
    if (restored > 0 && (!jobs.empty() || !second_jobs.empty())) {
        dprintfx(DBG_ALWAYS, "%s: the spool holds %zu jobs; the job file%s not handed in again.\n",
                 dprintf_command(), restored, second_file.empty() ? " is" : "s are");
        jobs.clear();
        second_jobs.clear();
    }
    if (!standin.start()) return 1;
    // Running out of time is only logged. The hand-in is tried all the same, and its own answer
    // decides whether it worked.
    if (!standin.waitEnabled(std::chrono::seconds(ENABLE_WAIT_SECONDS)))
        dprintfx(DBG_ALWAYS, "%s: the central manager has not enabled its queue in %d s.\n",
                 dprintf_command(), ENABLE_WAIT_SECONDS);
    int rc = 0;
    // A failed hand-in sets rc, which skips the second file and the wait for a signal but still
    // goes through stop().
    if (!jobs.empty() && !standin.handIn(jobs, why)) {
        dprintfx(DBG_ALWAYS, "%s: the jobs were not handed in: %s\n", dprintf_command(),
                 why.c_str());
        rc = 1;
    }
    // The second file goes in once the first's steps have run, so that its
    // jobs meet those steps running (or preempted) in the central manager.
    std::thread second;
    if (rc == 0 && !second_jobs.empty())
        second = std::thread([&standin, &second_jobs, first = jobs.size()] {
            if (!standin.waitStepsRun(first)) return;
            std::string failed;
            if (!standin.handIn(second_jobs, failed))
                dprintfx(DBG_ALWAYS, "%s: the second file's jobs were not handed in: %s\n",
                         dprintf_command(), failed.c_str());
        });
    if (rc == 0) {
        int sig = waitStopSignal();
        dprintfx(DBG_ALWAYS, "%s: stopping on signal %d.\n", dprintf_command(), sig);
    }
    // stop() must come before the join: it wakes a second thread that still waits in waitStepsRun.
    // The other way round, the join could wait forever for steps that never start.
    standin.stop();
    if (second.joinable()) second.join();
    return rc;
}
