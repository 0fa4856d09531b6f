#include "cm/core/cm.h"

int main(int argc, char **argv) {
    cm *process = new cm;
    // The framework's result: 0 after a clean stop, non-zero when start-up
    // failed, so that the master sees the failure.
    int rc = process->main(argc, argv);
    delete process;
    return rc;
}
