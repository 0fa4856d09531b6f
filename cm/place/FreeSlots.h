// The machine groups' sample caches, which every placement strategy resets;
// and what the packing and blocking placements share: the walk of a machine
// path in its two passes, and the qualification of one machine for the
// step's first node requirement (how many of its tasks the machine can take
// now). Everything runs on the thread that places the step.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/PathOrder.h"
#include "cm/sched/KeptFreeSlots.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/util/BitArray.h"
#include "lib/util/BitVector.h"

class Accumulator;
class Hard;
class Machine_Allocation;
class Node;
class cmMachineGroup;
class cmReservation;
class cmStep;

// Every machine group's sample cache emptied and made one entry per node
// requirement of the step about to be placed. Takes
// cm::globalMachineGroupPath_lock for read; the caller holds no group lock.
void resetGroupCaches(cm *process, int nodes);

// One call of a placement that counts free task slots; strategy ("packing"
// or "blocking") names it in its log lines, reasons and reference labels.
class FreeSlots {
public:
    // Resets the tasks' requirement states of the first node requirement
    // and the group caches (one entry), chooses the path (RESserverpath for
    // a reservation's selection, set as cm's pserverpath) and takes the
    // step's current reservation.
    FreeSlots(Hard &hard, cmStep *step, Accumulator *acc, int whatfor, const char *strategy);
    // Releases the reservation, and the sample and reference of every group
    // this call stored a sample into (their caches left one empty entry).
    ~FreeSlots();
    FreeSlots(const FreeSlots &) = delete;
    FreeSlots &operator=(const FreeSlots &) = delete;

    // For every machine of the step's first vector on the path of index
    // below limit, in path order, those with virtually preempted steps
    // first: passed(its entry in pathOrder, free) when a kept answer stands
    // for its visit (see passOver), else visit(its entry); or for a stretch
    // of the path's order passed over whole, taken(its first entry in
    // pathOrder, the stretch): its machines at base[i] for each bit i of
    // passed, their free slots slots[i], in that order, the stretch valid
    // until the next walk. None may change the path. Takes no lock. In a
    // result holding no machine, the walk's schedule-result entries are
    // those of the last such walk of the same answers, taken whole, with
    // the entries that differ made over them.
    template <class Visit, class Passed, class Taken>
    void eachMachine(int limit, Visit visit, Passed passed, Taken taken) {
        if (vector == nullptr) return;
        beginEntries();
        walkPath(limit, visit, passed, taken);
        endEntries();
    }

    // Whether m would overlap a reservation in the step's window (only when
    // placing a step and some reservation exists); the reason recorded, and
    // in the step's report report_text (null: the reason). Expects m's lock
    // (read).
    bool overlapsReservation(cmMachine *m, const char *report_text);
    // Whether the step is bound firmly to a reservation that m is not in;
    // the reason recorded.
    bool outsideReservation(cmMachine *m);
    // The check of m into alloc: 0 it can take slots tasks (0 or more), 1
    // only a free adapter is missing, -1 not now, -2 never; through the
    // group's sample when one applies, storing one when none is there; m
    // marked in the candidate's reusable or unusable machines. Expects m's
    // lock (read).
    int qualify(cmMachine *m, Machine_Allocation *alloc, bool adp_only, int &slots);
    // The end of the call: the selected groups' samples released, every
    // allocation's usages scrubbed, then the report (all placed: 0) or the
    // shortfall (the reason when given, message 717 from format with the
    // tasks placed and needed; 1 with a reusable machine, else -1).
    int outcome(bool complete, int placed, int needed, const char *reason,
                const char *shortfall_format);

    cm::MachinePath *path = nullptr;
    Node *node = nullptr;  // the first node requirement
    const std::string by;  // "by_packing", "by_blocking"

private:
    template <class Visit, class Passed, class Taken>
    void walkPath(int limit, Visit &visit, Passed &passed, Taken &taken) {
        const std::vector<PathMachine> &order = pathOrder(*path);
        if (cmMachine::anyVirtuallyPreempted()) {
            for (int pass = 0; pass < 2; pass++)
                for (const PathMachine &p : order)
                    if ((p.machine->virtually_preempted_step_count != 0) == (pass == 0))
                        walkMachine(p, limit, visit, passed, nullptr);
            return;
        }
        if (!kept->stretches()) {
            for (const PathMachine &p : order) walkMachine(p, limit, visit, passed, nullptr);
            return;
        }
        const uint64_t stamp = orderStamp();
        walked = &order;
        walked_stamp = stamp;
        kept->roomForStretches((order.size() + STRETCH - 1) / STRETCH);
        readBands();
        // Without a result to write to, a passed machine's entry is none.
        const bool entries = deferred != nullptr || StepScheduleResult::current() != nullptr;
        for (size_t first = 0, at = 0; first < order.size(); first += STRETCH, at++) {
            const size_t end = std::min(first + STRETCH, order.size());
            unsigned still = 0;
            const KeptFreeSlots::Stretch *s = kept->stretch(stamp, at, still);
            const unsigned clean = s != nullptr && s->top < limit ? takeBands(*s, still) : 0;
            if (s != nullptr && clean == (1u << s->bands) - 1) {
                // Noted as one: its entries are those the stretch keeps.
                if (deferred != nullptr) {
                    if (s->passed != 0)
                        made.push_back({nullptr, nullptr, static_cast<int>(at), false, s->serial});
                } else if (entries) {
                    for (uint64_t left = s->passed; left != 0; left &= left - 1) {
                        const auto i = static_cast<size_t>(std::countr_zero(left));
                        noteEntry(order[first + i], s->slots[i]);
                    }
                }
                taken(&order[first], *s);
                continue;
            }
            // The machines of the bands taken as the stretch had them, the
            // others walked; kept again but for the bands spoiled.
            KeptFreeSlots::Stretch made;
            const bool keep = beginStretch(order, first, end, stamp, limit, s, made);
            unsigned spoiled = 0;
            // A band taken is kept again only on the reads it was taken on
            // (the same bands come in the same order).
            for (size_t j = 0; keep && j < static_cast<size_t>(made.bands); j++)
                if (((clean >> j) & 1) != 0 && made.started[j] != s->started[j]) spoiled |= 1u << j;
            for (size_t i = first; i < end; i++) {
                const PathMachine &p = order[i];
                const size_t position = i - first;
                if (clean != 0 && ((clean >> s->in[position]) & 1) != 0) {
                    if (((s->passed >> position) & 1) == 0) continue;
                    const int free = s->slots[position];
                    if (entries) noteEntry(p, free);
                    if (keep) noteStretch(made, p.index, position, free);
                    passed(p, free);
                    continue;
                }
                walkMachine(p, limit, visit, passed, keep ? &made : nullptr, position, &spoiled);
            }
            const unsigned all = (1u << made.bands) - 1;
            if (keep && spoiled != all) {
                made.kept = all & ~spoiled;
                kept->keepStretch(at, made);
            }
        }
    }
    // One machine of the walk; with stretch, its answer noted there at
    // position, its band marked in spoiled when it is visited or its answer
    // is not one a stretch keeps.
    template <class Visit, class Passed>
    void walkMachine(const PathMachine &p, int limit, Visit &visit, Passed &passed,
                     KeptFreeSlots::Stretch *stretch, size_t position = 0,
                     unsigned *spoiled = nullptr) {
        if (p.index >= limit || !vector->isSet(p.index)) return;
        int free = 0, rc = 0;
        const int how = passOver(p, free, rc);
        if (how == VISIT) {
            if (stretch != nullptr) *spoiled |= 1u << stretch->in[position];
            visit(p);
            return;
        }
        if (stretch != nullptr) {
            if (how == PASSED_FIRST && rc == 0)
                noteStretch(*stretch, p.index, position, free);
            else
                *spoiled |= 1u << stretch->in[position];
        }
        passed(p, free);
    }
    // What qualify's visit of p's machine gives when a kept answer stands
    // for it, made without the machine's lock or a candidate, in the
    // visit's order (the schedule-result entry, reuse_check, the kept
    // texts, the marks, the tasks met; the entry only noted while the walk
    // defers them): with free the slots of a machine that can take tasks,
    // else -1, and rc the answer; VISIT when the machine is to be visited
    // (no reservation to test for overlap or binding: the caller knows none
    // applies then). Reads nothing of the machine itself.
    enum { VISIT, PASSED, PASSED_FIRST };  // PASSED_FIRST: on its first look, no texts
    int passOver(const PathMachine &p, int &free, int &rc);
    static constexpr size_t STRETCH = machine_check::BAND;
    uint64_t orderStamp() const;
    // Whether the stretch's machines may be kept as one: of few bands, none
    // being written; its reads made. Its bands are those of like when one
    // (kept there on the same order: the same machines) is given.
    bool beginStretch(const std::vector<PathMachine> &order, size_t first, size_t end,
                      uint64_t stamp, int limit, const KeptFreeSlots::Stretch *like,
                      KeptFreeSlots::Stretch &stretch) const;
    static void noteStretch(KeptFreeSlots::Stretch &stretch, int index, size_t position, int free) {
        stretch.included[stretch.in[position]] |= uint64_t{1} << (index % machine_check::BAND);
        stretch.passed |= uint64_t{1} << position;
        stretch.slots[position] = free;
    }
    // Which of the stretch's bands of still (bit j: its band[j]) the vector
    // holds as it held them with their marks clear: their marks set as
    // their machines' passes set them. Tested on bands as read before the
    // walk: a machine's bits change only where the walk comes to it.
    unsigned takeBands(const KeptFreeSlots::Stretch &stretch, unsigned still);
    void readBands();
    // The schedule-result entry of a machine passed over on an answer 0,
    // made or noted; inline, as a stretch hands on each of its machines.
    void noteEntry(const PathMachine &p, int slots) {
        if (deferred != nullptr) {
            made.push_back({p.machine, p.name, slots, false});
            return;
        }
        StepScheduleResult::setupMachineScheduleResult(p.name);
        StepScheduleResult::storeMachineTasksMet(slots);
    }
    // In a result holding no machine, with answers kept, each machine's
    // entry is noted in made as the walk comes to it (deferred: the kept
    // entries) and made at the walk's end; a visited machine's is the
    // visit's own.
    void beginEntries();
    void endEntries();
    void releaseSelected();
    // m marked in the candidate's reusable or unusable machines by rc;
    // markBits without the line, by m's index.
    void mark(cmMachine *m, int rc);
    void markBits(int index, int rc);

    Hard &hard;
    cmStep *step;
    Accumulator *acc;
    const int whatfor;
    const std::string name;  // "schedule_by_packing", ...
    BitVector *vector = nullptr;
    cmReservation *cm_res = nullptr;  // referenced
    bool check_overlap = false;
    // acc's marks of the first node requirement (null: none); no call
    // replaces them.
    BitVector *history = nullptr;
    BitVector *reusable = nullptr;
    BitVector *unusable = nullptr;
    BitArray ovlp_machine;
    std::vector<cmMachineGroup *> selected;  // one reference each
    std::unique_ptr<KeptFreeSlots::Known> kept;
    KeptFreeSlots::Entries *deferred = nullptr;
    std::vector<KeptFreeSlots::Entries::Made> made;
    // By band, as read before a walk in stretches: the vector's bits, and
    // those marked unusable or examined.
    struct BandRead {
        uint64_t held, marked;
    };
    std::vector<BandRead> bands_read;
    // The order a walk in stretches went over, and its stamp.
    const std::vector<PathMachine> *walked = nullptr;
    uint64_t walked_stamp = 0;
};
