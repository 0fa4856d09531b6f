// Small text builders the listings of zvq share: step identifiers and dates
// fitted to their columns, resource and network usage, CPU lists and task
// instances, the notice of a step held for missing consumable resources,
// and the tree of a step's allocated hosts. They read only the records of
// ZvqRecords.h (and, for the network usage and the hold notice, the step's
// library object). The tool is one thread: nothing here takes a lock.
#pragma once

#include <cstdint>

#include "commands/zvq/ZvqRecords.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"

class Step;

// The step's identifier, host (without its domain) "." job number "."
// step number, fitted without -W to total_width: a part longer than its
// width (host_width, number_width) is cut, its last kept character "-".
// The text lives in a buffer of this function (at most 1023 characters),
// valid until its next call.
const char *CreateIdString(const ZVQ_STEP *step, int total_width, int host_width, int number_width);

// text itself when shorter than length, else its first length characters
// (at most 4095) in a buffer of this function, valid until its next call.
const char *trunc_string(const char *text, int length);

// The local time of t: form 1 "MM/DD/YYYY hh:mm", any other "MM/DD hh:mm".
// In a buffer of this function, valid until its next call.
const char *CreateTimeString(int64_t t, int form);

// The usage lines of the step, and of its starter.
void display_rusage_step(const struct rusage64 &usage);
void display_rusage_starter(const struct rusage64 &usage);

// out becomes the step's network usages, one "id(instances,protocols,US|IP,
// windows,memory,buffers,groups,end points),\n" each, every one after the
// first indented by 21 blanks.
void FormatNetworkUsage(const Step *step, string &out);

// Appends "," and the text of each of the first count entries to out.
void FormatCpuList(ZVQ_TASK_CPU *const *cpus, int count, string &out);

// "machine:id:" and the instance's CPU list, the machine's name up to its
// first dot and cut to 48 characters ("null" for an instance on no named
// machine); "" for no instance. In a string of this function, valid until
// its next call.
const char *FormatTaskInstance(const ZVQ_TASK_INST *inst);

// For a step in modify hold: prints its state, the consumable resource
// notice and empty lines, and returns 1; otherwise prints nothing and
// returns 0.
int PrintConsResModifyHold(const ZVQ_STEP *step);

// Set by the long listing before each tree: the step's machine records and
// the fan-out of the tree.
extern SimpleVector<ZVQ_MACH *> step_all_machines;
extern int32_t hic_fan_out;

// Prints the machine at index with its state, then, in pre-order, its
// children index + i * stride (i from 1 to the fan-out), whose children are
// stride * fan-out apart. Index 0 prints the title first: with a cluster
// name the one naming it, else the plain one and its rule.
void DisplayStepHTreePreorder(int index, int depth, int stride, const char *cluster_name);
