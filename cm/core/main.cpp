#include <malloc.h>

#include "cm/core/cm.h"

int main(int argc, char **argv) {
    // Two malloc arenas for every thread of the process: with one arena per
    // connection thread, each round of jobs decoded on other threads filled
    // arenas of its own that never shrank (docs/framework.md, "Memory").
    mallopt(M_ARENA_MAX, 2);
    cm *process = new cm;
    // The framework's result: 0 after a clean stop, non-zero when start-up
    // failed, so that the master sees the failure.
    int rc = process->main(argc, argv);
    delete process;
    return rc;
}
