#include <malloc.h>
#include <unistd.h>

#include "cm/qryhelper/cmQueryHelper.h"

int main(int argc, char **argv) {
    // One malloc arena a processor, at least the central manager's two: the
    // answering threads allocate as they encode, and with two arenas they
    // waited for the arenas' locks. Only the decoding thread decodes jobs,
    // so the arenas the central manager bounds (rounds of jobs decoded on
    // many threads, docs/framework.md) do not arise here.
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    mallopt(M_ARENA_MAX, processors > 2 ? static_cast<int>(processors) : 2);
    cm *process = new cmQueryHelper;
    int rc = process->main(argc, argv);
    delete process;
    return rc;
}
