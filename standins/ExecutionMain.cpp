// zv_startd_standin: a stand-in for the execution daemon (see
// standins/README.md), for tests and the local cluster.
#include <unistd.h>

#include <climits>
#include <string>

#include "lib/fwork/Debug.h"
#include "standins/ExecutionStandin.h"
#include "standins/RunSlots.h"
#include "standins/StandinMain.h"

namespace {

const char *const USAGE =
    "Usage: zv_startd_standin -d FOLDER -r RUNPORT [-m MACHINE]... [-g GROUP] [-t SECONDS]\n"
    "A stand-in for the execution daemon, for tests and the local cluster; it is not\n"
    "the execution daemon. It reports each MACHINE (default 127.0.0.1) of GROUP\n"
    "(default \"standins\") up to the central manager at start and every\n"
    "MACHINE_UPDATE_INTERVAL of the configuration ZORVA_MASTER_CONFIG names, listens\n"
    "on 127.0.0.1 at STARTD_STREAM_PORT, and runs the job-queue stand-in's steps\n"
    "from 127.0.0.1 port RUNPORT: the program by its absolute path, no shell, in\n"
    "FOLDER/runs/STEP with its output and error there, for at most SECONDS (default\n"
    "3600). It runs as many at once as the CLASS counts of its machines' stanzas\n"
    "offer; a request past them waits for a free slot, at most its time limit. Not\n"
    "root, it runs only its own user's jobs; as root, the job's user's, never\n"
    "root's. SIGTERM or SIGINT stops it once its runs have ended.\n";

}  // namespace

int main(int argc, char **argv) {
    dprintf_set_command("zv_startd_standin");
    ExecutionStandin::Options options;
    int opt;
    while ((opt = getopt(argc, argv, "d:r:m:g:t:h")) != -1) {
        switch (opt) {
            case 'd':
                options.folder = optarg;
                break;
            case 'm':
                options.machines.push_back(optarg);
                break;
            case 'g':
                options.group = optarg;
                break;
            case 'r':
                if (!standinNumber(optarg, 1, 65535, options.run_port)) opt = '?';
                break;
            case 't':
                if (!standinNumber(optarg, 1, INT_MAX, options.max_time_limit)) opt = '?';
                break;
            default:
                break;
        }
        int status = usageStatus(opt, USAGE);
        if (status >= 0) return status;
    }
    if (options.folder.empty() || options.folder[0] != '/' || options.run_port == 0)
        return usageStatus('?', USAGE);
    if (options.machines.empty()) options.machines.push_back("127.0.0.1");
    ZvCluster *cluster = readStandinConfig();
    if (cluster == nullptr) return 1;
    options.collector_port = cluster->get_collector_stream_port();
    options.startd_port = cluster->get_startd_stream_port();
    options.munge_socket = cluster->get_munge_socket().c_str();
    options.update_interval = cluster->get_machine_update_interval();
    options.max_runs = fitRunSlots(configuredStarters(options.machines));

    blockStopSignals();
    ExecutionStandin standin(options);
    if (!standin.start()) return 1;
    int sig = waitStopSignal();
    dprintfx(DBG_ALWAYS, "%s: stopping on signal %d; waiting for its runs.\n", dprintf_command(),
             sig);
    standin.stop();
    return 0;
}
