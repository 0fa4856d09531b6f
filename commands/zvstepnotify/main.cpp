/*
 * Passes the arguments through and exits with the notifier's result.
 */
#include "commands/zvstepnotify/StepNotify.h"

int main(int argc, char **argv) {
    return zvstepnotify(argc, argv);
}
