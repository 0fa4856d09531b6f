// Bodies: platform/zvapi/job/StepScheduleResult.cpp.
// Why a step could not be placed on each machine tested for it in one
// scheduling pass: a reason code and its text per machine. The pass that
// tests one step on a thread makes its result current on that thread; the
// machine tests record into it. A result handed to its step shares its
// machines' table with the result handed on before it on the thread when
// the two are equal (refused steps of one kind on an unchanged cluster), so
// thousands of refused steps hold one table; a write into a shared table
// copies its own entries over the same shared base (the whole table only
// once they are many).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lib/util/String.h"

class NetStream;
class Step;

// Which pass of the dispatch cycle is placing steps; the placement report
// reads it. STATIC_PHASE and DYNAMIC_PHASE are this library's names for
// the passes that place steps now.
enum SchedulePhase : int {
    STATIC_PHASE = 0,
    DYNAMIC_PHASE = 1,
    DYNAMIC_TOPDOG_PHASE = 2,
    DYNAMIC_PREEMPT_PHASE = 3,
    DYNAMIC_PREEMPT_TOPDOG_PHASE = 4,
};

class StepScheduleResult {
public:
    struct MachineResult {
        int code = 0;
        std::string text;
        // Tasks of the step the machine was found to take.
        int tasks_met = 0;

        bool operator==(const MachineResult &o) const {
            return code == o.code && tasks_met == o.tasks_met && text == o.text;
        }
    };

    // Records for machine_name into the thread's current result; the last
    // record for a machine stands. Nothing is kept without a current one.
    static void storeMachineResult(const char *machine_name, int code, const string &text);
    // Starts machine_name's entry afresh in the thread's current result, for
    // a new test of the machine, and makes it the entry storeMachineTasksMet
    // writes to. A machine already in the result keeps its entry's storage,
    // so a pass over known machines allocates nothing.
    static void setupMachineScheduleResult(const char *machine_name);
    // The tasks met on the machine whose entry was set up last; nothing is
    // kept without a current result or an entry set up in it.
    static void storeMachineTasksMet(int tasks);
    // Makes machine_name's entry as a walk that set it up and stored
    // entry's code, text and tasks met would: the entry set up last.
    static void remakeMachineEntry(const char *machine_name, const MachineResult &entry);

    // The thread's current result; null for none. Not owned.
    static StepScheduleResult *current();
    static void setCurrent(StepScheduleResult *result);
    // A fresh result for the step's scheduling on this thread, made the
    // thread's current one (any earlier one not handed on is dropped).
    static void setupScheduleResult(Step *step);
    // The thread's result set up last is handed to the step, which keeps it
    // in place of its previous one; the thread then has none. Its machines'
    // table is shared with the one handed on before it on the thread when
    // they are equal. Nothing changes when none was set up. The caller
    // holds the step's lock.
    static void transferScheduleResult(Step *step);

    // A machines' table: entries of its own over a base it shares.
    struct Table;
    // The machines of the thread's current result as a walk over them left
    // it: the table, shared, and the entry set up last; also whether there
    // was a current result at all.
    class Held {
    public:
        // The same table (or none) with the same entry set up last.
        bool operator==(const Held &o) const {
            return current == o.current && table == o.table && open == o.open;
        }

    private:
        friend class StepScheduleResult;
        bool current = false;
        std::shared_ptr<Table> table;
        MachineResult *open = nullptr;
    };
    // Whether the thread has a current result, and it holds no machine.
    static bool currentHasNoMachines(bool &has_current);
    // The thread's current result's machines, the table then shared with
    // the holder (a later write copies its own entries first).
    static Held holdMachines();
    // The thread's current result takes held's table, shared, and its entry
    // set up last; nothing without a current result.
    static void takeMachines(const Held &held);

    // Null when nothing was recorded for the machine.
    const MachineResult *machineResult(const char *machine_name) const;
    // Whether this result and other hold one table of machines (for tests).
    bool sharesMachinesWith(const StepScheduleResult &other) const {
        return results != nullptr && results == other.results;
    }

    // The process-wide phase of the dispatch cycle; set by the cycle's
    // passes, read by any thread.
    static SchedulePhase currentPhase() { return _current_schedule_phase.load(); }
    static void setCurrentPhase(SchedulePhase phase) { _current_schedule_phase.store(phase); }

    // ---- the cluster-wide result ----
    // Why the cluster as a whole cannot start the step now, recorded into
    // the thread's current result; the last record stands. Nothing is kept
    // without a current one.
    static void storeGlobalScheduleResult(int code, const string &text);
    // Null when nothing was recorded.
    const MachineResult *globalResult() const { return has_global ? &global : nullptr; }

    // The stream form a query reply carries it in (docs/wire-protocol.md,
    // "Steps"): each machine's result, then the global one. A count beyond
    // ZV_MAX_ROUTE_COUNT or an entry without a machine name fails the read.
    int route(NetStream &s);
    // The stream form written, the result read only.
    int encode(NetStream &s) const;

    using Machines = std::map<std::string, MachineResult, std::less<>>;
    struct Table {
        // Never written; null for none.
        std::shared_ptr<const Machines> base;
        // Each entry stands in place of the base's of its name.
        Machines own;
    };

private:
    // Looks up by a name's characters, without a key made for the look-up,
    // in a table of this result's own (an entry of the base copied into
    // its own entries first).
    MachineResult &entryFor(const char *machine_name);
    // The table made this result's own: a shared one's own entries are
    // copied over the same base, or, once they are many beside it, the
    // whole table made the new base (the entry set up last followed into
    // the own entries).
    Table &ownMachines();
    // Shares the table of the result handed on before on this thread when
    // equal; else this one is kept for the next.
    void shareMachines();

    static std::atomic<SchedulePhase> _current_schedule_phase;

    // Null for no machine. Shared with other results (never written while
    // it is) once handed to a step.
    std::shared_ptr<Table> results;
    // The entry set up last (map entries stay put), in a table of this
    // result's own; null for none.
    MachineResult *open_entry = nullptr;
    bool has_global = false;
    MachineResult global{0, std::string()};
};
