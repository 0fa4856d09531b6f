// Server-path walks refused on every machine, kept whole within one
// dispatch pass: each machine the walk came to was passed over on its kept
// refusal or visited and refused, and nothing was placed. The next walk of
// the same step key over the same inputs, while no machine's check
// generation and no timeline generation moved, visits again only the
// machines the kept walk visited (those holding a top dog, say), in their
// places, and gives every other machine what it left: the same reasons
// added in the same order, the same schedule-result entries (the table
// shared), the same check-cache marks, the same return. A visit its
// reservation overlap test alone refused is given that answer again, the
// machine unread, while the step's window and every reservation are as
// they were.
//
// A walk keeps the stretch before the first machine it placed on (or that
// ended it): the next walk of the same key over the same
// inputs that comes to the same machines, each machine the stretch passed
// over still at the check generation it was passed over at, visits again
// only the stretch's visits, in their places, and is given what every other
// machine left; at the machine that ended the stretch it walks on. While the
// path is as it was, the stretch's order is taken for the path's and the
// walk goes on from the path's position at its last machine.
//
// The reasons of a long row of machines passed over are added as one run,
// one made before when it begins the row, and the few texts after it.
//
// The state is the dispatching thread's own, like the kept refusals it
// rests on, and lives as long as their pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cm/place/PlacementChecks.h"
#include "cm/sched/KeptRefusals.h"
#include "cm/sched/SchedulingReasons.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/util/BTreeManager.h"
#include "lib/util/BitArray.h"
#include "lib/util/BitVector.h"

class cmMachine;

class KeptWalks {
public:
    // A bit vector the walk reads or writes, or its absence.
    struct Bits {
        // A copy compared word by word.
        struct Words : BitVector {
            Words() = default;
            explicit Words(const BitVector &v) : BitVector(v) {}
            using BitVector::wordData;
        };
        bool present = false;
        Words bits;

        static Bits of(const BitVector *v) {
            Bits b;
            if (v != nullptr) {
                b.present = true;
                b.bits = Words(*v);
            }
            return b;
        }
        bool operator==(const Bits &o) const;
    };

    // What a walk reads besides the machines' own state, compared whole.
    struct Inputs {
        const void *path = nullptr;  // the searching path
        int current = 0, last = 0;   // the timeline position
        int workers_needed = 0, max_nodes = 0, run_list_count = 0, task_count = 0;
        int max_cluster_tasks = 0, max_instances = 0;
        bool has_result = false;  // a current schedule result (holding no machine)
        Bits machines;            // the vector map's machines
        Bits step_vector;         // the step's vector for its node requirement
        // The placement's check caches before the walk.
        Bits history, reusable, unusable;

        bool operator==(const Inputs &o) const = default;
    };

    // What fixes the order in which a walk of a path comes to its
    // machines, besides the vector map's machines: the path's tree and the
    // server path's (whose members carry the flag the walk tests), while no
    // machine is virtually preempted (both passes of the walk then keep the
    // path's order). Equal and fixed, a kept walk's order is the path's
    // without the path walked.
    struct PathState {
        uint64_t path = 0, serverpath = 0;  // the trees' stamps, never 0
        bool operator==(const PathState &o) const = default;
        bool fixed() const { return path != 0; }
    };
    // The path's state now; not fixed while a machine is virtually
    // preempted. The caller keeps the paths from changing, as a walk does.
    static PathState pathState(BTreeManager<cmMachine, cmMachine> &path);

    // What the walk did.
    struct Outcome {
        std::vector<cmMachine *> order;  // the machines it came to, in order
        // The places in order of the machines it visited, ascending.
        std::vector<size_t> visits;
        // The reasons the machines passed over added, in order: one run
        // before each visit and one after the last, each joined once.
        std::vector<std::shared_ptr<const SchedulingReasons::Joined>> reasons;
        StepScheduleResult::Held results;
        // By visit: whether its overlap test alone refused it, its entry
        // left fresh.
        std::vector<bool> overlap_refused;
        // By visit up to the last such: the walk's overlap set after it
        // (empty for the other visits).
        std::vector<BitArray> overlap_after;
        // What those overlap tests read besides the machines' trees (which
        // the stamp covers): the step's window and the reservations'
        // overlapStamp, unchanged through the walk. While they are as they
        // were, such a visit's test refuses again and ORs in what it did;
        // not overlap_held when the step passes over a reservation of its
        // own, or anything changed during the walk.
        OverlapWindow overlap_window;
        uint64_t overlap_stamp = 0;
        bool overlap_held = false;
        Bits history, unusable;  // the check caches after it
        PathState path;          // before and after it; not fixed when they differ
        // Every visit its overlap test alone refused, overlap_held, and no
        // two of reasons sharing a text or holding an overlap reason's
        // (SchedulingReasons::runsApart): while the overlaps hold, the
        // visits are given all at once.
        bool alike = false;
        // By visit, read once here rather than from each machine at every
        // walk given: when alike, the machine's part of its overlap reason
        // (overlapReasonEnds); the machine's index.
        std::string overlap_ends;
        std::vector<int> visit_bits;
    };

    // Both generations at once: a kept walk holds while they stay.
    struct Stamp {
        uint64_t machines = 0, timeline = 0;
        bool operator==(const Stamp &o) const = default;
    };
    static Stamp stamp();

    // The machines a walk came to before the one that ended it, and what
    // those it passed over on their kept refusals left.
    struct Stretch {
        // The machines in order, the one that ended the walk last.
        std::vector<cmMachine *> order;
        // The places in order of the machines it visited before the last,
        // ascending.
        std::vector<size_t> visits;
        // By place before the last: a passed-over machine's check
        // generation then (read before its refusal was found).
        std::vector<uint64_t> generations;
        // By place: the machine's band (machine_check::bandOf).
        std::vector<int> bands;
        // By band: its writes begun, plus one, while no machine of it
        // passed over changed from the generation above; 0 for none. A
        // band still at that holds every such machine as it was passed
        // over, unseen.
        std::vector<uint64_t> stamps;
        uint64_t timeline = 0;  // the timeline's generation then
        // The reasons the machines passed over added: one run before each
        // visit and one before the last machine, each joined once, and the
        // few texts after each run (added one by one, as its own adds would).
        std::vector<std::shared_ptr<const SchedulingReasons::Joined>> reasons;
        std::vector<std::vector<SchedulingReasons::HashedText>> after;
        // The entries as the walk left them, the last machine's among them
        // (set up afresh when it is come to again).
        StepScheduleResult::Held results;
        // The check caches before the last machine.
        Bits history, unusable;
        // The path's state before and after the walk (not fixed when they
        // differ or resume is empty), and the path's position at the last
        // machine: while the path is in that state its order up to there
        // is this order, and the walk goes on from resume.
        PathState path;
        BT_Path::Level resume;
    };

    // The walk kept for key over inputs, holding at stamp; null for none.
    static const Outcome *find(const KeptRefusals::Known::Key &key, const Inputs &inputs,
                               const Stamp &now);
    // Keeps a refused walk of key, in place of any kept before.
    static void keep(std::shared_ptr<const KeptRefusals::Known::Key> key, Inputs inputs,
                     const Stamp &at, Outcome outcome);
    // The stretch kept for key over inputs; null for none. Whether it holds
    // is for the walk to see, machine by machine. Kept stretches change only
    // between walks.
    static const Stretch *findStretch(const KeptRefusals::Known::Key &key, const Inputs &inputs);
    // Keeps a stretch of key, in place of any kept before. With shared
    // above 0, stretch's order, bands and generations are those after the
    // first shared places of the one kept before (which a walk given it
    // noted without a copy), and are joined onto them.
    static void keepStretch(std::shared_ptr<const KeptRefusals::Known::Key> key,
                            const Inputs &inputs, Stretch stretch, size_t shared);
    // An empty stretch holding the buffers of its order, visits,
    // generations, bands and stamps from the stretch replaced last, so that
    // a walk's record (which a stretch it keeps takes whole) is not given
    // fresh pages each time.
    static Stretch spareStretch();
    // For texts (the reasons of machines a walk passed over in a row, in
    // order): the longest run made before within the pass whose texts begin
    // them, and how many of them it holds. When none begins them, or the
    // texts after it are many, the run join makes of them all, made from
    // that run (only the texts after it joined, its texts shared) and kept for the walks
    // after; null when they are none.
    struct PassedRun {
        std::shared_ptr<const SchedulingReasons::Joined> run;
        size_t held = 0;
    };
    static PassedRun passedRun(
        const std::vector<const std::vector<SchedulingReasons::HashedText> *> &texts);
    // Whether more texts after a run cost less added one by one than a
    // run made longer by them (SchedulingReasons::joinAfter).
    static bool fewAfter(size_t more);
    // The texts of those parts (total in all) from the one at from on.
    static std::vector<SchedulingReasons::HashedText> textsAfter(
        const std::vector<const std::vector<SchedulingReasons::HashedText> *> &texts, size_t from,
        size_t total);
    // At the end of the outermost pass.
    static void forget();
};
