// Refusals of the machine check kept within one dispatch pass: a machine
// refused for a step is refused alike for any step that reads the same of
// it (class, tasks, not shared, image size, large page, disk, no adapter,
// no recent rejection) while neither the machine's check generation nor the
// timeline moved, with the same reasons. A refusal at a top-dog search's
// probe also answers a later probe at the same time while the machine's
// last change and the span's slots are as they were (docs/backfill.md).
// Only refusals made before the check writes to the step are kept, and
// none whose text names the step.
// With a log category the check writes to on, every check runs.
//
// The state is the dispatching thread's own: a pass opened on one thread is
// seen by no other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cm/sched/MachineCheckKey.h"
#include "cm/sched/SchedulingReasons.h"
#include "lib/util/String.h"

class cmMachine;
class cmStep;
class Node;

class KeptRefusals {
public:
    // Kept refusals live from the outermost pass's start to its end.
    class Pass {
    public:
        Pass();
        ~Pass();
        Pass(const Pass &) = delete;
        Pass &operator=(const Pass &) = delete;
    };

    // One full check of machine for node's step: held() when a kept
    // refusal answers (its reasons added again); else the caller runs the
    // check and gives its result to done().
    class Check {
    public:
        Check(cmStep *step, Node *node, cmMachine *machine);
        ~Check();
        Check(const Check &) = delete;
        Check &operator=(const Check &) = delete;

        bool held() const { return held_; }
        int rc() const { return rc_; }
        // checked_alone: no group sample could have answered instead (see
        // Refusal), as read before the check.
        void done(int rc, bool checked_alone);

    private:
        cmStep *step;
        Node *node;
        cmMachine *machine;
        bool capturing = false;
        bool held_ = false;
        int rc_ = 0;
        uint64_t generation = 0;
        uint64_t timeline = 0;
        // machine_check::lastChange as read before the check, and whether
        // its refusal may be kept as a probe's.
        uint64_t last_change = 0;
        bool probe = false;
        std::vector<string> reasons;
    };

    // A kept refusal as the walk passes a machine over with it.
    struct Refusal {
        int rc = 0;
        // No group sample may answer for the machine (not idle, or neither
        // it nor the step exclusive): the check alone did.
        bool checked_alone = false;
        std::vector<SchedulingReasons::HashedText> reasons;  // in the check's order
    };

    // The kept refusals for one step's only node requirement, its key read
    // once: the walk passes over a machine whose refusal holds without
    // visiting it.
    class Known {
    public:
        // node null: they never apply.
        Known(cmStep *step, Node *node);
        ~Known();
        Known(const Known &) = delete;
        Known &operator=(const Known &) = delete;

        // Whether kept refusals may answer for the step at all (rechecked
        // at each look-up for what the request threads change).
        bool applies() const;
        // machine's refusal, holding now for the step's key; null for none.
        // The caller holds no lock: the machine's generation says whether
        // what the refusal read is unchanged. It stays in place until the
        // machine's record is made again or the pass ends.
        const Refusal *find(cmMachine *machine) const;
        // Adds the refusal's reasons to the scheduling reasons, as the
        // check gave them.
        static void addReasons(const Refusal &refusal);

        // What the check reads of the step.
        using Key = MachineCheckKey;
        // The step's key, held; null when kept refusals never apply.
        const std::shared_ptr<const Key> &key() const { return key_; }
        // The pass's records of one key at one timeline position.
        struct Table;

    private:
        cmStep *step;
        std::shared_ptr<const Key> key_;  // null when kept refusals never apply
        // The pass's records for key at a timeline position, found at the
        // first look-up there that has them.
        mutable const Table *table = nullptr;
        mutable int table_current = -1, table_last = -1;
    };

    // The check says its result cannot be kept: it wrote to the step, or
    // its reason names the step.
    static void notKeepable();

    // For tests: whether passes keep refusals, and the refused walks kept on
    // them, at all (on by default).
    static void keepForTesting(bool on);

    // For the other answers kept within a pass (KeptFreeSlots):
    // The thread's outermost open pass, one number per pass; 0 for none.
    static uint64_t openPass();
    // Whether a check said notKeepable() since the last call; cleared.
    static bool takeNotKeepable();
    // Whether machine's START expression reads no name (see Check).
    static bool startReadsNoName(cmMachine *machine);
    // Whether a log category the check writes to is on.
    static bool checkLogsOn();
};
