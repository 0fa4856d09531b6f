// zvq -s: for each selected step, why it has not started, from what the
// central manager recorded on it (its negotiation flags, its scheduler
// messages, its reservation, its preemption wait list and its top-dog
// estimate). Runs on the tool's one thread; the step's messages are read
// under its messages lock, which Step takes itself.
#pragma once

#include "commands/zvq/ZvqRecords.h"

class Step;

// The whole analysis of the jobs and steps named (null-terminated lists
// with their counts). Returns the tool's exit code: 0 after the listing or
// when there is nothing to report, 1 when the jobs could not be received.
// With long_flag the step's long listing would come first, which is not
// built yet: the analysis refuses and returns 1.
int Process_ZVQDS_Query(char **job_list, int job_count, char **step_list, int step_count,
                        int long_flag);

// Everything the analysis prints for one step record after its banner;
// external_scheduler when the cluster's scheduler is the external one.
void Analyse_ZVQDS_Step(ZVQ_STEP *step, int external_scheduler);

// The negotiation reason of the step's state and flag word, as a C heap
// text the caller frees; "\n" when no flag applies.
char *GetNegotiatorMessage(Step *step);

// The state line and the negotiation reasons, with the preemption wait
// list. 1 when a reason was printed, 0 when none applies, -1 for no
// record.
int NegotiatorFlagCheck(ZVQ_STEP *step);

// The state line and the text for a step that is not waiting.
void ShowNonWaitingDiag(ZVQ_STEP *step);
// The state line and the text for a deferred step.
void ShowDeferredDiag(ZVQ_STEP *step);

// An empty line and "===== EVALUATIONS FOR JOB STEP host.job.step =====".
void Print_ZVQDS_SimpleBanner(ZVQ_STEP *step);
