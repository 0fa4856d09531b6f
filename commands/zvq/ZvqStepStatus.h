// The job queue tool's step state texts, its step counters and count line,
// and the sortable status lines of the standard listing. The tool is one
// thread: nothing here takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/util/SimpleVector.h"

// GetStepStatus's form argument for the long texts; any other value gives
// the short ones.
constexpr int STEP_STATUS_LONG = 1;

// The longest step identifier a text of GetStepStatus holds: a host of 255
// characters, then ".", a job number, "." and a step number.
constexpr size_t MAX_STEP_ID_LENGTH = 255 + 2 * (1 + 11);

// The text of a step state with the hold texts of its ZVQS_Flags (flags),
// in the long (form STEP_STATUS_LONG) or short form. psid is the step that
// preempted it, empty or null when the preemption was not the system's.
// active becomes 1 for a step that is pending, starting, running or
// migrating, idle 1 for one that is idle or unexpanded; both 0 otherwise.
// The text lives in a buffer of this function, valid until its next call.
const char *GetStepStatus(int state, int flags, int form, int &active, int &idle, const char *psid);

// The steps the listings counted, over every pass of the run.
extern int TotalJobSteps_zvqx;
extern int WaitingJobSteps_zvqx;
extern int PendingJobSteps_zvqx;
extern int RunningJobSteps_zvqx;
extern int HeldJobSteps_zvqx;
extern int PreemptedJobSteps_zvqx;

// "N job step(s) in queue, ..." while query_all_jobs is 1, else "... in
// query, ...", with the six counts in this order.
void DisplayStepCountLine(int total, int waiting, int pending, int running, int held,
                          int preempted);

// One line of the standard listing, printed in the order of its keys.
struct ZVQ_STATUS_LINE {
    int32_t sort_key1;
    int32_t sort_key2;
    int64_t sort_key3;
    char *status_line;  // in the lines' pool, as the line itself
};

// The status lines of the pass; each line and its text are held in a pool
// the list owns, freed together by FreeQueryStatusLines.
extern SimpleVector<ZVQ_STATUS_LINE *> query_status_lines;

// Appends a line holding a copy of text.
void AddQueryStatusLine(int32_t key1, int32_t key2, int64_t key3, const char *text);
// Order of two ZVQ_STATUS_LINE pointers: sort_key1 descending, then
// sort_key2 descending, then sort_key3 ascending; equal keys compare equal.
int Comp_QS_Lines(const void *a, const void *b);
// Prints the texts of the status lines in that order, lines of equal keys in
// the order they were added; the list stays.
void DisplayQueryStatusLines();
// Frees every status line and empties the list (the end of a pass).
void FreeQueryStatusLines();
