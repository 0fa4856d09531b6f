// The job printer: a submitted job, with everything the library parsed
// from its job command file, as labelled lines on standard output, one
// value per line, each object's lines between two equal banners. zvsubmit
// prints with -P; the interactive run tool prints the same way. The
// printer only reads the job.
#pragma once

#include "lib/job/AdapterReq.h"
#include "lib/job/Credential.h"
#include "lib/job/Job.h"
#include "lib/job/Node.h"
#include "lib/job/Step.h"
#include "lib/job/StepVars.h"
#include "lib/job/Task.h"
#include "lib/job/TaskVars.h"
#include "lib/util/UiList.h"

// The job's list of steps.
typedef UiList<JobStep> StepList;

// Each writes its object's block and returns 0. print_job opens the
// catalogue on the default printer first and writes the others' blocks
// inside its own.
int print_job(Job *job);
int print_steplist(StepList *steps);
int print_credential(Credential *credential);
int print_environment(Job *job);
int print_step(Step *step);
int print_stepvars(StepVars *vars);
int print_adapter_requirements(const AdapterReq *req);
int print_node(Node *node);
int print_task(Task *task);
int print_taskvars(const TaskVars *vars);
