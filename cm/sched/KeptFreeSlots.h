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

#include <array>
#include <cstdint>
#include <vector>

#include "cm/sched/MachineCheckGeneration.h"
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
            // Not 0: a stretch passed over whole, kept at that serial, at
            // position tasks; its machines' entries those it keeps.
            uint64_t serial = 0;
        };
        std::vector<Made> made;
        StepScheduleResult::Held held;
        std::vector<Made> spare;  // a walk's buffer, its storage kept
    };

    // A stretch of BAND machines of the path's order, of a few bands of
    // machine indexes, whose machines of some bands (or all) a walk passed
    // over on kept answers of free slots (0) without texts, each on its
    // first look (its marks clear): while no write of such a band begins,
    // another walk of the same order passes its machines over as this one
    // did, the same machines if the vector holds the same of them.
    struct Stretch {
        static constexpr int BANDS = 8;  // more: not kept
        uint64_t order = 0;              // the path order's stamp; 0: none kept
        int top = -1;                    // the largest index in the stretch
        int bands = 0;                   // of band, started, present, included
        std::array<int, BANDS> band{};   // of the machines' indexes
        // As read before the walk: each band's writes begun, and the
        // timeline's generation.
        std::array<uint64_t, BANDS> started{};
        uint64_t timeline = 0;
        // Per band, by index within it: the stretch's machines and those
        // the walk passed over.
        std::array<uint64_t, BANDS> present{}, included{};
        // By position in the stretch: which of band holds its machine.
        std::array<uint8_t, machine_check::BAND> in{};
        // The bands (bit j: band[j]) whose machines the walk passed over
        // so; another walks the others again. All of them: the stretch is
        // passed over whole.
        unsigned kept = 0;
        // By position in the stretch: the machines passed over and their
        // free slots.
        uint64_t passed = 0;
        std::array<int32_t, machine_check::BAND> slots{};
        // The positions passed over, most free slots first, equals in
        // position order (set as the stretch is kept), so that a placement
        // that takes the most first reads a stretch as one sorted run.
        std::array<uint8_t, machine_check::BAND> most{};
        uint64_t serial = 0;  // one more for each stretch a table keeps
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
        // Whether stretches may be kept and taken.
        bool stretches() const { return open(); }
        // The stretch kept at position (in stretches) of the order of that
        // stamp, while the timeline stands as read, with still its bands
        // (bit j: its band[j]) of no write begun since; null for none.
        const Stretch *stretch(uint64_t order, size_t position, unsigned &still) const;
        // The reads a stretch is kept on, made before its walk for the
        // bands it names; false when a write is under way in one.
        bool beginStretch(Stretch &stretch) const;
        // stretch kept at position, its most set; none kept before it at
        // that position is passed over by the walk that keeps it.
        void keepStretch(size_t position, const Stretch &stretch);
        // Room for count stretches, made before a walk: a stretch it passes
        // over stays where it is (and as it is) until the next walk, so that
        // the placement reads it after the walk.
        void roomForStretches(size_t count);
        // The stretch kept at position with that serial, the one kept there
        // now or the one before it; null when neither.
        const Stretch *keptAs(size_t position, uint64_t serial) const;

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
