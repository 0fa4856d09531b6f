// zvsubmit: hands one job command file (or standard input) to the job-queue
// daemon and names the job; with -s it stays until every step ended.
#pragma once

int zvsubmit(int argc, char **argv);
