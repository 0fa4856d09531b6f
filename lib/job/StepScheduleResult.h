// Bodies: platform/zvapi/job/StepScheduleResult.cpp.
// Why a step could not be placed on each machine tested for it in one
// scheduling pass: a reason code and its text per machine. The pass that
// tests one step on a thread makes its result current on that thread; the
// machine tests record into it.
#pragma once

#include <map>
#include <string>

#include "lib/util/String.h"

class StepScheduleResult {
public:
    struct MachineResult {
        int code = 0;
        std::string text;
        // Tasks of the step the machine was found to take.
        int tasks_met = 0;
    };

    // Records for machine_name into the thread's current result; the last
    // record for a machine stands. Nothing is kept without a current one.
    static void storeMachineResult(const char *machine_name, int code, const string &text);
    // Starts machine_name's entry afresh in the thread's current result, for
    // a new test of the machine, and makes it the entry storeMachineTasksMet
    // writes to.
    static void setupMachineScheduleResult(const char *machine_name);
    // The tasks met on the machine whose entry was set up last; nothing is
    // kept without a current result or an entry set up in it.
    static void storeMachineTasksMet(int tasks);

    // The thread's current result; null for none. Not owned.
    static StepScheduleResult *current();
    static void setCurrent(StepScheduleResult *result);

    // Null when nothing was recorded for the machine.
    const MachineResult *machineResult(const char *machine_name) const;

    // ---- the cluster-wide result ----
    // Why the cluster as a whole cannot start the step now, recorded into
    // the thread's current result; the last record stands. Nothing is kept
    // without a current one.
    static void storeGlobalScheduleResult(int code, const string &text);
    // Null when nothing was recorded.
    const MachineResult *globalResult() const { return has_global ? &global : nullptr; }

private:
    std::map<std::string, MachineResult> results;
    // The key of the entry set up last; empty for none.
    std::string open_machine;
    bool has_global = false;
    MachineResult global{0, std::string()};
};
