// zv_preemptable_standin: a stand-in modification client (see
// standins/README.md), for tests and the local cluster, until the system's
// modification tool exists.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "lib/fwork/Debug.h"
#include "standins/StandinMain.h"
#include "standins/StepPreemptable.h"

namespace {

const char *const USAGE =
    "Usage: zv_preemptable_standin -U SOCKET STEP [0|1]\n"
    "A stand-in modification client, for tests and the local cluster; it is not the\n"
    "system's modification tool. It asks the central manager over its Unix socket\n"
    "SOCKET to make the step preemptable (1, the default) or not (0), which it does\n"
    "only for an administrator. Exits 0 once the central manager answered done,\n"
    "1 otherwise.\n";

}  // namespace

int main(int argc, char **argv) {
    dprintf_set_command("zv_preemptable_standin");
    signal(SIGPIPE, SIG_IGN);
    std::string unix_path;
    int opt;
    while ((opt = getopt(argc, argv, "U:h")) != -1) {
        if (opt == 'U') unix_path = optarg;
        int status = usageStatus(opt, USAGE);
        if (status >= 0) return status;
    }
    const int left = argc - optind;
    if (unix_path.empty() || left < 1 || left > 2) return usageStatus('?', USAGE);
    const std::string value = left == 2 ? argv[optind + 1] : "1";
    if (value != "0" && value != "1") return usageStatus('?', USAGE);
    int status = 0;
    std::string why;
    if (!modifyPreemptable(unix_path, argv[optind], value == "1", status, why)) {
        std::fprintf(stderr, "zv_preemptable_standin: the modification failed: %s\n", why.c_str());
        return 1;
    }
    if (status != 0) {
        std::fprintf(stderr, "zv_preemptable_standin: the central manager refused it (%d)\n",
                     status);
        return 1;
    }
    std::printf("step %s is %s.\n", argv[optind], value == "1" ? "preemptable" : "not preemptable");
    return 0;
}
