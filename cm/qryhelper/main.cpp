#include <malloc.h>

#include "cm/qryhelper/cmQueryHelper.h"

int main(int argc, char **argv) {
    // As the central manager: two malloc arenas for every thread.
    mallopt(M_ARENA_MAX, 2);
    cm *process = new cmQueryHelper;
    int rc = process->main(argc, argv);
    delete process;
    return rc;
}
