// zv_jobs_standin: a stand-in job-listing client (see standins/README.md),
// for tests and the local cluster, until the system's query tool exists.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/fwork/Debug.h"
#include "standins/JobListing.h"
#include "standins/StandinMain.h"

namespace {

const char *const USAGE =
    "Usage: zv_jobs_standin [-U SOCKET] [-n HOST]\n"
    "A stand-in job-listing client, for tests and the local cluster; it is not the\n"
    "system's query tool. It asks the central manager for every job (transaction 31)\n"
    "and prints one line per step: job, owner, step, class, state and machines. The\n"
    "query goes to HOST (default 127.0.0.1) at NEGOTIATOR_STREAM_PORT of the\n"
    "configuration ZORVA_MASTER_CONFIG names, with a credential of the munged at its\n"
    "MUNGE_SOCKET, or, with -U, over the central manager's Unix socket SOCKET.\n"
    "Exits 0 once the whole answer came, 1 otherwise.\n";

}  // namespace

int main(int argc, char **argv) {
    dprintf_set_command("zv_jobs_standin");
    JobListing listing;
    int opt;
    while ((opt = getopt(argc, argv, "U:n:h")) != -1) {
        switch (opt) {
            case 'U':
                listing.unix_path = optarg;
                break;
            case 'n':
                listing.host = optarg;
                break;
            default:
                break;
        }
        // usageStatus is asked after every option, a valid one too, and a result below zero means
        // carry on. That is why the default case above does nothing itself.
        int status = usageStatus(opt, USAGE);
        if (status >= 0) return status;
    }
    // An operand left over after the options is treated like an unknown option, as the client
    // takes none.
    if (optind < argc) return usageStatus('?', USAGE);
    ZvCluster *cluster = readStandinConfig();
    if (cluster == nullptr) return 1;
    listing.port = cluster->get_negotiator_stream_port();
    listing.munge_socket = cluster->get_munge_socket().c_str();

    std::vector<JobListing::Line> lines;
    // The exit status follows query's result alone; the ending integer is received because query
    // hands it out, and its value is not looked at here.
    int ending = -1;
    std::string why;
    // Nothing goes to stdout before the whole answer is in. When query fails, lines may already
    // hold the steps of earlier jobs, and these are dropped rather than printed as if they were
    // the full list.
    if (!listing.query(lines, ending, why)) {
        std::fprintf(stderr, "zv_jobs_standin: the job query failed: %s\n", why.c_str());
        return 1;
    }
    std::fputs(JobListing::format(lines).c_str(), stdout);
    return 0;
}
