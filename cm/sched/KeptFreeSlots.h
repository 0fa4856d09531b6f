// Free-slot answers kept within one dispatch pass (KeptRefusals::Pass): a
// machine's answer to Scheduler::get_free_machine_slots for a step (its
// result, free slots and reasons) is the answer for any step that reads the
// same of it, while neither the machine's check generation nor the
// timeline moved. Kept only where the check reads nothing beyond that key:
// no adapter, resource, affinity or reservation on the step's side, no
// recent rejection, no top dog, consumable or affinity support on the
// machine's, a START expression that reads no name, no group sample that
// could answer instead, and a check that wrote nothing to the step. With a
// log category the walks write to on, every check runs.
//
// The state is the dispatching thread's own, as the kept refusals are.
#pragma once

#include <cstdint>
#include <vector>

#include "cm/sched/MachineCheckKey.h"
#include "cm/sched/SchedulingReasons.h"
#include "lib/job/StepScheduleResult.h"

class Machine_Allocation;
class Node;
class Scheduler;
class cmMachine;
class cmStep;

class KeptFreeSlots {
public:
    struct Answer {
        int rc = 0;     // as get_free_machine_slots gives it
        int slots = 0;  // free task slots, for rc 0
        // In the check's order; null for none. Valid until the next check
        // of the key.
        const std::vector<SchedulingReasons::HashedText> *reasons = nullptr;
    };

    // The schedule-result entries a walk made in a result that held no
    // machine: each machine it came to, in order, with the tasks met of
    // one passed over (code 0, no text; a visited one's entry is the
    // visit's), and the machines' table they made (shared, never written
    // again).
    struct Entries {
        struct Made {
            const cmMachine *machine;
            const char *name;
            int tasks;     // met, for one passed over
            bool visited;  // its entry the visit's
        };
        std::vector<Made> made;
        StepScheduleResult::Held held;
        std::vector<Made> spare;  // a walk's buffer, its storage kept
    };

    // The kept answers for one placement of the step's first node
    // requirement, its key and table found once.
    class Known {
    public:
        // Nothing kept or found unless a pass is open and the step's side
        // allows it (see above); whatfor 0 only, reservation: whether the
        // placement reads one.
        Known(cmStep *step, Node *node, int whatfor, bool reservation);
        ~Known();
        Known(const Known &) = delete;
        Known &operator=(const Known &) = delete;

        // machine's answer into answer while it holds; false for none;
        // index: the machine's index_number, read where the machine is not
        // (the machine itself is not read). The caller holds no lock: the
        // machine's generation says whether what it read is unchanged.
        bool find(cmMachine *machine, int index, Answer &answer) const;
        // The check of machine into alloc, kept when it may be; alone: no
        // group sample could answer for the machine. Expects the machine's
        // lock (read).
        int check(Scheduler &scheduler, cmMachine *machine, Machine_Allocation *alloc, bool alone,
                  int &slots);
        // The entries kept for the key and position within the pass; null
        // while nothing is kept.
        Entries *entries() const;

        using Key = MachineCheckKey;  // what the check reads of the step
        struct Table;                 // the pass's answers for a key at a timeline position

    private:
        bool open() const;

        cmStep *step;
        Node *node;
        Table *table = nullptr;  // null when nothing is kept
    };

    // For tests: whether passes keep answers at all (on by default).
    static void keepForTesting(bool on);
};
