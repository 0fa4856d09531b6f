// The master program's entry: the background start, then the process object.
#pragma once

// A background master forks: the parent waits until the child reports that
// start-up succeeded (status 0) or ends (its status), so that the caller
// learns whether the master runs.
int masterMain(int argc, char **argv);
