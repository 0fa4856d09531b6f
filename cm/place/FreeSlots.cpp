// The free-slot qualification of the packing and blocking placements.
#include "cm/place/FreeSlots.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "cm/backfill/Hard.h"
#include "cm/machine/cmMachineGroup.h"
#include "cm/place/Accumulator.h"
#include "cm/place/ReuseMarks.h"
#include "cm/place/SchedStructs.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/job/Node.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/job/Task.h"
#include "lib/reservation/ReservationCodes.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/BTree.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// Finds how many free slots each machine offers the step's first node requirement, while repeating
// as little of the full check as it can. An answer may come from a sample held by the machine's
// group, from the answers kept per machine, or from a whole stretch of machines taken by bit
// masks; otherwise qualify works it out and marks the machine. A walk can also note its
// per-machine schedule results between beginEntries and endEntries, which then writes just the
// entries that differ from the kept walk's. Group samples live until outcome or the destructor
// releases them.
constexpr int SAMPLE_NOT_EVALUATED = -255;

bool reportOn(cmStep *step) {
    return step->scheRASMsg != nullptr && RASModule::getDefRASModule()->isEnabledDP();
}

}  // namespace

// Drops the samples left by an earlier placement and gives each group one unevaluated slot per
// node requirement. The references must go before the assign, which overwrites the only pointers
// to the samples. The read lock guards the path being walked, not the groups' fields.
void resetGroupCaches(cm *process, int nodes) {
    ZV_LOCK_READ(process->globalMachineGroupPath_lock,
                 "globalMachineGroup_lock, reset byNode_isQulified flags.");
    for (auto it = process->globalMachineGroupPath.begin();
         it != process->globalMachineGroupPath.end(); ++it) {
        cmMachineGroup *g = it.value();
        for (Machine_Allocation *sample : g->sampleMachAllocs)
            if (sample != nullptr) sample->rel_ref("by_node, release sampleMachAlloc.");
        g->sampleMachAllocs.assign(nodes, nullptr);
        g->byNode_isQualified.assign(nodes, SAMPLE_NOT_EVALUATED);
    }
    ZV_LOCK_RELEASE(process->globalMachineGroupPath_lock,
                    "globalMachineGroup_lock, reset byNode_isQulified flags.");
}

// Binds the walk to the step's first node requirement and to entry 0 of the step's and
// accumulator's vectors; each of those pointers is set only when its vector has such an entry. The
// group caches are reset before any machine is qualified, so a sample from another step cannot be
// picked up.
FreeSlots::FreeSlots(Hard &hard, cmStep *step, Accumulator *acc, int whatfor, const char *strategy)
    : by(std::string("by_") + strategy),
      hard(hard),
      step(step),
      acc(acc),
      whatfor(whatfor),
      name(std::string("schedule_by_") + strategy) {
    node = step->theNode();
    if (node != nullptr) {
        UiList<Task>::cursor_t tc = nullptr;
        for (Task *t = node->getFirstTask(tc); t != nullptr; t = node->getNextTask(tc))
            t->initializeResourceReqState();
    }
    cm *process = cm::thecm;
    // The path is also published in the process object, so that other code reading pserverpath
    // walks the same machines as this placement.
    process->pserverpath = whatfor == 1 ? &process->RESserverpath : &process->serverpath;
    path = process->pserverpath;
    cm_res = step->getCurrentReservation();
    resetGroupCaches(process, 1);
    if (step->step_vector.size() > 0) vector = step->step_vector[0];
    // Without a node requirement there is nothing to count slots for, so the step's vector is
    // dropped too, and the kept answers below are made without a node.
    if (node == nullptr) vector = nullptr;
    // Reservations are compared only for whatfor 0, and only when there are any;
    // overlapsReservation then returns at once for other placements.
    check_overlap = whatfor == 0 && process->global_reservation_path.count() > 0;
    if (acc->stepVector_checkHistory.size() > 0) history = acc->stepVector_checkHistory[0];
    if (acc->stepVector_reusable.size() > 0) reusable = acc->stepVector_reusable[0];
    unusable = acc->stepVector_unusable;
    kept = std::make_unique<KeptFreeSlots::Known>(step, vector != nullptr ? node : nullptr, whatfor,
                                                  check_overlap || cm_res != nullptr);
}

FreeSlots::~FreeSlots() {
    // The reference on the step's current reservation is held for the whole life of this object
    // and given back here.
    if (cm_res != nullptr) cm_res->rel_ref(name.c_str());
    releaseSelected();
}

// Undoes what qualify did to each group it selected: the sample's reference is released, the slot
// returns to unevaluated, and last the group's own reference goes, after its fields are no longer
// needed. The list is emptied at the end, so the destructor's call after outcome finds nothing
// left to release.
void FreeSlots::releaseSelected() {
    const std::string samples = by + ", release sampleMachAlloc, cleanup.";
    const std::string group = by + " finished, clean selected mg";
    for (cmMachineGroup *g : selected) {
        if (g == nullptr) ZVEXCEPT("Assertion failed: a selected machine group is null.");
        for (Machine_Allocation *sample : g->sampleMachAllocs)
            if (sample != nullptr) sample->rel_ref(samples.c_str());
        g->sampleMachAllocs.assign(1, nullptr);
        g->byNode_isQualified.assign(1, SAMPLE_NOT_EVALUATED);
        g->rel_ref(group.c_str());
    }
    selected.clear();
}

// True means the machine must not be used, and the reason has then been recorded. A machine
// already set in ovlp_machine goes straight to the report, without its reservations being compared
// again.
bool FreeSlots::overlapsReservation(cmMachine *m, const char *report_text) {
    if (!check_overlap) return false;
    if (!ovlp_machine.isSet(m->index_number)) {
        if (!m->holdsReservations()) return false;
        // The window starts at the time of the current virtual space, not the wall clock: at 1000
        // with 600 seconds remaining, reservations are compared against 1000 to 1600.
        const time_t from = virtual_spaces().getTimeAtCurrentVirtualSpace();
        const time_t to = from + step->expectedWallClockRemaining(0);
        if (!m->overlapsTimeRegion(from, to, ovlp_machine, step)) return false;
    }
    string reason;
    dprintfToBuf(reason,
                 "RES(%s): Step %s cannot run on machine %s because it would overlap with a "
                 "reservation.\n",
                 name.c_str(), step->id(), m->name());
    SchedulingReasons::addReason(reason);
    dprintfx(DBG_SCHEDULE | DBG_RESERVATION, "%s", reason.c_str());
    if (reportOn(step)) {
        if (report_text == nullptr)
            step->scheRASMsg->appendRawData(">:%s", reason.c_str());
        else
            step->scheRASMsg->appendRawData("%s", report_text);
    }
    return true;
}

// Only a firmly bound step is confined to its reservation's machines; with no reservation or
// another binding method the answer is false for any machine.
bool FreeSlots::outsideReservation(cmMachine *m) {
    if (cm_res == nullptr || step->getReservationBindingMethod() != RESERVATION_BIND_FIRM ||
        cm_res->reservation_bitmap.isSet(m->index_number))
        return false;
    string reason;
    dprintfToBuf(reason, "Machine %s is not in reservation %s.\n", m->name(),
                 cm_res->getReservationID());
    dprintfx(DBG_SCHEDULE | DBG_RESERVATION, "RES(%s): %s", name.c_str(), reason.c_str());
    SchedulingReasons::addReason(reason);
    return true;
}

// Fills alloc and slots for one machine and returns its rc. The group's sample is tried first,
// then the source that suits whatfor and adp_only; every path passes through mark, so a result
// copied from a sample leaves the same bits as a computed one. A first result for a group is
// stored as its sample, with alloc referenced.
int FreeSlots::qualify(cmMachine *m, Machine_Allocation *alloc, bool adp_only, int &slots) {
    const bool is_mach_exclusive = m->isExclusive();
    const bool is_job_exclusive = step->isNotShared();
    const bool is_mach_idle =
        m->runningStepCount().testVirtual(1, 1) != 0 && m->exclusive_use.testVirtual(1, 1) != 0;
    cmMachineGroup *mg = m->getMachineGroup();
    bool sample_applies = false;
    // A sample stands for the whole group only while the machine is idle and will be used
    // exclusively, since running work would make members differ. A machine pending in its group is
    // judged on its own.
    if (is_mach_idle && (is_job_exclusive || is_mach_exclusive) && mg != nullptr &&
        !mg->byNode_isQualified.empty() && !mg->sampleMachAllocs.empty()) {
        // The pending marks change under the group's lock on the report
        // threads of the group's other members.
        ZV_MACHINE_GROUP_LOCK_READ(mg->lock, mg);
        sample_applies = !mg->isPending(m);
        ZV_MACHINE_GROUP_LOCK_RELEASE(mg->lock, mg);
    }
    int rc = 0;
    bool sampled = false;
    slots = 0;
    if (sample_applies && mg->byNode_isQualified[0] != SAMPLE_NOT_EVALUATED) {
        const Machine_Allocation *sample = mg->sampleMachAllocs[0];
        if (sample == nullptr)
            ZVEXCEPT("Assertion failed: machine group %s holds a result without its sample.",
                     mg->getName());
        // These three fields are all that is copied; alloc keeps its own machine, and rc and the
        // slots come from the group.
        alloc->max_tasks = sample->max_tasks;
        alloc->num_tasks = sample->num_tasks;
        alloc->_mcm_pref_level = sample->_mcm_pref_level;
        rc = mg->byNode_isQualified[0];
        slots = mg->free_machine_slots;
        sampled = true;
        dprintfx(DBG_SCHEDULE,
                 "%s: pick from mg %s, sampleMachAllocs[-] ==> %s, rc = %d, free_machine_slots = "
                 "%d\n",
                 by.c_str(), mg->getName(), m->name(), rc, slots);
    }
    if (whatfor == 1) {
        rc = 0;
        const int bit = m->index_number;
        // Here the slots come from the step's own table of tasks per machine, replacing even a
        // sampled result. An index beyond the table or a negative entry gives 0 slots, still with
        // rc 0.
        slots = bit < step->max_machine_tasks.size() ? step->max_machine_tasks[bit] : 0;
        if (slots < 0) slots = 0;
    } else if (!sampled && adp_only) {
        rc = hard.get_free_machine_slots(step, node, alloc, slots, adp_only);
    } else if (!sampled) {
        // The kept answers are told whether the machine is outside the idle and exclusive case,
        // the one case in which a group sample may answer for it.
        const bool alone = !(is_mach_idle && (is_job_exclusive || is_mach_exclusive));
        rc = kept->check(hard, m, alloc, alone, slots);
    }
    mark(m, rc);

    if (!sampled && sample_applies) {
        // Reaching this point means the slot was unevaluated when it was read, so a result or
        // sample found now would be overwritten and its reference lost.
        if (mg->byNode_isQualified[0] != SAMPLE_NOT_EVALUATED || mg->sampleMachAllocs[0] != nullptr)
            ZVEXCEPT("Assertion failed: machine group %s holds a sample where %s stores one.",
                     mg->getName(), name.c_str());
        dprintfx(DBG_SCHEDULE,
                 "%s: save to   mg %s, sampleMachAllocs[-] <== %s, rc = %d, free_machine_slots = "
                 "%d\n",
                 by.c_str(), mg->getName(), m->name(), rc, slots);
        mg->byNode_isQualified[0] = rc;
        mg->free_machine_slots = slots;
        mg->sampleMachAllocs[0] = alloc;
        // One reference keeps the allocation alive while the group points to it, the other keeps
        // the group alive while it is in selected; releaseSelected gives both back.
        alloc->get_ref((by + ", save to mach group").c_str());
        mg->get_ref(("selected " + by).c_str());
        selected.push_back(mg);
    }
    return rc;
}

// Tries to settle a machine from its kept answer without visiting it. VISIT sends the caller to
// the full check; when no answer is kept, free and rc are left untouched. Otherwise rc is the kept
// one and free is -1 unless the answer is 0 and was applied here, when it is the number of slots.
int FreeSlots::passOver(const PathMachine &p, int &free, int &rc) {
    KeptFreeSlots::Answer answer;
    if (!kept->find(p.machine, p.index, answer)) {
        if (deferred != nullptr) made.push_back({p.machine, p.name, 0, true});
        return VISIT;
    }
    if (deferred != nullptr)
        made.push_back({p.machine, p.name, 0, false});
    else
        StepScheduleResult::setupMachineScheduleResult(p.name);
    free = -1;
    rc = answer.rc;
    // No line of reuse_check's or mark's is on while an answer is kept.
    const int reused = reuseMarksOf(history, reusable, unusable, p.index);
    if (reused == 1) {
        // The note pushed above was made for a machine passed over; marking it visited makes
        // endEntries take the entry the visit writes instead of the note's tasks.
        if (deferred != nullptr) made.back().visited = true;
        return VISIT;
    }
    if (reused != 0) return PASSED;
    // An answer without reasons is told apart from one that had reasons to add, through the
    // returned code.
    const int how = answer.reasons == nullptr ? PASSED_FIRST : PASSED;
    // Most answers hold no text: the reasons' lock is not taken for none.
    if (answer.reasons != nullptr) SchedulingReasons::addReasons(*answer.reasons);
    markBits(p.index, answer.rc);
    if (answer.rc != 0) return how;
    if (deferred != nullptr)
        made.back().tasks = answer.slots;
    else
        StepScheduleResult::storeMachineTasksMet(answer.slots);
    free = answer.slots;
    return how;
}

// Stretches carry this stamp as their order, and Notes refuses to set out a stretch whose stamp
// differs, since its bit positions would name other machines.
uint64_t FreeSlots::orderStamp() const {
    return path->tree().base_tree()->stamp;
}

namespace {

constexpr int BAND = machine_check::BAND;
constexpr int WORD = 32;  // a BitVector's word

// A BitVector's words, reached through a class that may name them.
struct Words : BitVector {
    using BitVector::wordData;
};
// Naming the member through Words satisfies the access check, yet the pointer's type stays that of
// a BitVector member, so it can be applied to any BitVector.
constexpr std::vector<unsigned int> &(BitVector::*words)() = &Words::wordData;

// The bits of band, clear beyond the vector.
uint64_t bandBits(BitVector &v, int band) {
    // A band is two words, so band 1 reads words 2 and 3, holding indexes 64 to 127. The vector
    // may end after the first of the two, hence the separate size tests.
    const std::vector<unsigned int> &w = (v.*words)();
    const auto low = static_cast<size_t>(band) * 2;
    uint64_t bits = 0;
    if (low < w.size()) bits = w[low];
    if (low + 1 < w.size()) bits |= static_cast<uint64_t>(w[low + 1]) << WORD;
    return bits;
}

// bits set in band, those within the vector.
[[gnu::always_inline]] inline void setBandBits(BitVector &v, int band, uint64_t bits) {
    // In a vector of 100 bits, band 1 has room for 36, and bits 36 and up are masked off. A full
    // band skips the mask, because shifting by 64 is undefined.
    const int room = std::clamp(v.size() - band * BAND, 0, BAND);
    if (room < BAND) bits &= (uint64_t{1} << room) - 1;
    // This return also covers a band wholly beyond the vector, which has no words to index. The
    // upper word is likewise touched only when a bit is left for it.
    if (bits == 0) return;
    std::vector<unsigned int> &w = (v.*words)();
    const auto low = static_cast<size_t>(band) * 2;
    w[low] |= static_cast<unsigned int>(bits);
    if ((bits >> WORD) != 0) w[low + 1] |= static_cast<unsigned int>(bits >> WORD);
}

}  // namespace

// Sorts the machines of order from first up to end into bands, for takeBands to test by mask. The
// loop adds to what the stretch holds, so it needs an empty one. False when an index is negative,
// the machines spread over more than BANDS bands, the highest index is not below limit, or the
// kept answers decline.
bool FreeSlots::beginStretch(const std::vector<PathMachine> &order, size_t first, size_t end,
                             uint64_t stamp, int limit, const KeptFreeSlots::Stretch *like,
                             KeptFreeSlots::Stretch &stretch) const {
    stretch.order = stamp;
    // The layout depends only on the order walked, so it can be copied from a stretch made for the
    // same machines instead of being worked out again.
    if (like != nullptr) {
        stretch.top = like->top;
        stretch.bands = like->bands;
        stretch.band = like->band;
        stretch.present = like->present;
        stretch.in = like->in;
        return stretch.top < limit && kept->beginStretch(stretch);
    }
    for (size_t i = first; i < end; i++) {
        const int index = order[i].index;
        if (index < 0) return false;
        stretch.top = std::max(stretch.top, index);
        const int band = index / BAND;
        const auto named = stretch.band.begin() + stretch.bands;
        auto at = std::find(stretch.band.begin(), named, band);
        // Indexes 5, 70 and 6 name bands 0 and 1: the first slot gets bits 5 and 6, the second bit
        // 6 for index 70, and in becomes 0, 1, 0.
        if (at == named) {
            if (stretch.bands == KeptFreeSlots::Stretch::BANDS) return false;
            stretch.bands++;
            *at = band;
        }
        const auto j = static_cast<size_t>(at - stretch.band.begin());
        stretch.present[j] |= uint64_t{1} << (index % BAND);
        stretch.in[i - first] = static_cast<uint8_t>(j);
    }
    return stretch.top < limit && kept->beginStretch(stretch);
}

// Takes a snapshot of the bits takeBands compares, one pair of words per band; vector must be set.
// The count is rounded up over the longest vector, so 130 bits give (130 + 63) / 64 = 3 bands.
// Marks made later do not show in it until it is read again.
void FreeSlots::readBands() {
    const int count = (std::max({vector->size(), unusable != nullptr ? unusable->size() : 0,
                                 history != nullptr ? history->size() : 0}) +
                       BAND - 1) /
                      BAND;
    bands_read.resize(static_cast<size_t>(count));
    for (int band = 0; band < count; band++) {
        uint64_t marked = 0;
        if (unusable != nullptr) marked |= bandBits(*unusable, band);
        if (history != nullptr) marked |= bandBits(*history, band);
        bands_read[static_cast<size_t>(band)] = BandRead{bandBits(*vector, band), marked};
    }
}

// Takes whole bands of a stretch at once and returns them as a mask over its band slots. Only
// slots set in both still and the stretch's kept mask are tried; the others are left for the
// caller to handle machine by machine.
unsigned FreeSlots::takeBands(const KeptFreeSlots::Stretch &s, unsigned still) {
    unsigned taken = 0;
    for (unsigned left = still & s.kept; left != 0; left &= left - 1) {
        const auto j = static_cast<size_t>(std::countr_zero(left));
        const auto band = static_cast<size_t>(s.band[j]);
        const uint64_t included = s.included[j];
        // A band beyond the snapshot reads as empty, so it can be taken only when the stretch
        // included no machine in it.
        const BandRead read = band < bands_read.size() ? bands_read[band] : BandRead{0, 0};
        // The step must hold exactly the machines the stretch included, no more and no fewer, and
        // none of them may be marked already; otherwise the kept answers do not fit this pass.
        if ((read.held & s.present[j]) != included || (read.marked & included) != 0) continue;
        taken |= 1u << j;
        // As each pass marks an answer 0: examined and reusable.
        if (history != nullptr) setBandBits(*history, s.band[j], included);
        if (reusable != nullptr) setBandBits(*reusable, s.band[j], included);
    }
    return taken;
}

// Starts noting results instead of writing them. This needs a current result without machines,
// because endEntries may put a complete kept table in its place. When the conditions fail,
// deferred stays unset and passOver writes each entry directly.
void FreeSlots::beginEntries() {
    KeptFreeSlots::Entries *entries = kept->entries();
    bool current = false;
    if (entries == nullptr || !StepScheduleResult::currentHasNoMachines(current) || !current)
        return;
    deferred = entries;
    // The spare buffer is taken over for its capacity and emptied, so repeated walks need not
    // allocate their notes anew.
    made.swap(entries->spare);
    made.clear();
}

namespace {

using Made = KeptFreeSlots::Entries::Made;
using Entry = StepScheduleResult::MachineResult;

// The machines of a walk's notes one by one, a stretch noted as one set out
// from the stretch it names (in the order walked; none when it is no
// longer kept or was kept on another order).
class Notes {
public:
    Notes(const std::vector<Made> &notes, const KeptFreeSlots::Known &kept,
          const std::vector<PathMachine> *order, uint64_t stamp)
        : notes(notes), kept(kept), order(order), stamp(stamp) {}

    // The next machine's note into e; false at the end, or when a stretch
    // cannot be set out (failed).
    bool next(Made &e) {
        // A loop rather than a test, since a stretch whose passed mask is empty gives no machine
        // and the next note must be read.
        while (left == 0) {
            if (at == notes.size()) return false;
            const Made &n = notes[at++];
            if (n.serial == 0) {
                e = n;
                return true;
            }
            // In a stretch's note, tasks holds the stretch's position in the order and serial
            // tells which keeping of it was meant.
            const auto position = static_cast<size_t>(n.tasks);
            stretch = kept.keptAs(position, n.serial);
            if (stretch == nullptr || order == nullptr || stretch->order != stamp) {
                failed = true;
                return false;
            }
            base = order->data() + position * machine_check::BAND;
            // For position 2 with bits 0 and 2 passed, the machines given are those at 128 and 130
            // of the order, with slots 0 and 2 of the stretch.
            left = stretch->passed;
        }
        const auto i = static_cast<size_t>(std::countr_zero(left));
        left &= left - 1;
        e = Made{base[i].machine, base[i].name, stretch->slots[i], false};
        return true;
    }
    // Whether both are at a stretch noted alike, which is then passed by.
    static bool sameStretch(Notes &a, Notes &b) {
        // Both readers must stand between stretches with a note left. An equal serial and position
        // name the same kept stretch, whose entries cannot differ, so up to 64 machines are
        // skipped in one step.
        if (a.left != 0 || b.left != 0 || a.at == a.notes.size() || b.at == b.notes.size())
            return false;
        const Made &x = a.notes[a.at], &y = b.notes[b.at];
        if (x.serial == 0 || x.serial != y.serial || x.tasks != y.tasks) return false;
        a.at++;
        b.at++;
        return true;
    }
    bool failed = false;

private:
    const std::vector<Made> &notes;
    const KeptFreeSlots::Known &kept;
    const std::vector<PathMachine> *order;
    uint64_t stamp;
    size_t at = 0;  // the next note
    const KeptFreeSlots::Stretch *stretch = nullptr;
    const PathMachine *base = nullptr;
    uint64_t left = 0;  // the stretch's machines not yet given
};

}  // namespace

// Turns the walk's notes into the machine table of the current result. If both walks met the same
// machines in the same order, the kept table is taken and only differing entries are rewritten;
// otherwise each entry is made from the notes. The notes and table are then kept for the next
// walk.
void FreeSlots::endEntries() {
    if (deferred == nullptr) return;
    KeptFreeSlots::Entries &entries = *deferred;
    deferred = nullptr;
    const StepScheduleResult *result = StepScheduleResult::current();
    // The visited machines' entries, as the visits wrote them.
    std::vector<Entry> visits;
    // Copied before the table is replaced below, in the order of the walk. A visited machine
    // without an entry still gets an empty one, so that the count stays in step with the notes.
    for (const Made &e : made)
        if (e.visited) {
            const Entry *r = result->machineResult(e.name);
            visits.push_back(r != nullptr ? *r : Entry());
        }
    size_t visit = 0;
    // Each machine's entry as the walk leaves it.
    const auto wanted = [&](const Made &e) {
        // Each call for a visited machine consumes the next saved entry, so it must be called once
        // per such machine and in walk order. The comparison below never calls it, which leaves
        // the rebuild free to start from the first.
        return e.visited ? visits[visit++] : Entry{0, std::string(), e.tasks};
    };
    // The machines of both walks side by side, but for the stretches both
    // passed over alike and the machines both passed over with as many
    // tasks (the same entries); the walk's last machine when paired, and
    // whether its pair is among them.
    std::vector<std::pair<Made, Made>> pairs;
    bool final_paired = false, final_kept = false;
    Made final{};
    bool same = !made.empty();
    if (same) {
        Notes now(made, *kept, walked, walked_stamp),
            was(entries.made, *kept, walked, walked_stamp);
        for (;;) {
            if (Notes::sameStretch(now, was)) {
                final_paired = final_kept = false;
                continue;
            }
            Made e{}, w{};
            const bool more = now.next(e), more_was = was.next(w);
            if (!more || !more_was) {
                // Both walks must end together and with every stretch set out; a longer walk on
                // either side, or a stretch no longer kept, sends the work to the full rebuild.
                same = more == more_was && !now.failed && !was.failed;
                break;
            }
            if (e.machine != w.machine || e.name != w.name) {
                same = false;
                break;
            }
            final_paired = true;
            final = e;
            // A pair is needed when either side was visited, as its entry may hold more than a
            // task count, or when the tasks differ, such as 4 now against 2 before.
            final_kept = e.visited || w.visited || e.tasks != w.tasks;
            if (final_kept) pairs.emplace_back(e, w);
        }
    }
    if (same) {
        // The table the kept walk made, shared (a write copies it first),
        // with the entries that differ made over it.
        StepScheduleResult::takeMachines(entries.held);
        bool written = false, last_written = false;
        Entry last;
        for (size_t i = 0; i < pairs.size(); i++) {
            const Made &e = pairs[i].first, &w = pairs[i].second;
            const bool at_end = final_kept && i + 1 == pairs.size();
            if (!e.visited && !w.visited) {
                last_written = e.tasks != w.tasks;
                if (last_written || at_end) last = wanted(e);
            } else {
                last = wanted(e);
                const Entry *now = result->machineResult(e.name);
                // The table now holds the kept walk's entries, so an equal one is left alone and
                // the shared table is not copied without need.
                last_written = now == nullptr || !(*now == last);
            }
            if (last_written) StepScheduleResult::remakeMachineEntry(e.name, last);
            written = written || last_written;
        }
        // The last machine matched the kept walk and was left out of the pairs, so last still
        // describes an earlier one and is replaced by the final machine's entry.
        if (final_paired && !final_kept) {
            last_written = false;
            last = wanted(final);
        }
        // The entry set up last is the last machine's, as the walk left it.
        if (written && !final_paired) {
            // The last of the stretch noted last (a stretch is noted with
            // a machine at least).
            const Made &n = made.back();
            const auto position = static_cast<size_t>(n.tasks);
            const KeptFreeSlots::Stretch *s = kept->keptAs(position, n.serial);
            // The highest bit set is the last machine passed: for bits 0 and 2, 63 - 61 = 2. The
            // mask must not be empty, or the index would wrap.
            const auto i = static_cast<size_t>(63 - std::countl_zero(s->passed));
            const PathMachine &p = (*walked)[position * machine_check::BAND + i];
            StepScheduleResult::remakeMachineEntry(p.name, Entry{0, std::string(), s->slots[i]});
        } else if (written && !last_written) {
            StepScheduleResult::remakeMachineEntry(final.name, last);
        }
    } else {
        // A fresh reader starts again at the first note, as the comparison may have stopped
        // anywhere.
        Notes now(made, *kept, walked, walked_stamp);
        for (Made e{}; now.next(e);) StepScheduleResult::remakeMachineEntry(e.name, wanted(e));
    }
    // The old kept notes become the spare buffer and this walk's notes the kept ones. The table is
    // held last, so that it matches the notes stored beside it.
    entries.spare.swap(entries.made);
    entries.made.swap(made);
    made.clear();
    entries.held = StepScheduleResult::holdMachines();
}

void FreeSlots::mark(cmMachine *m, int rc) {
    if (rc == 0 || rc == 1)
        dprintfx(DBG_SCHEDULE, "Machine %s is marked reusable for step %s.\n", m->name(),
                 step->id());
    markBits(m->index_number, rc);
}

// An rc of 0 or 1 marks the machine reusable and -2 unusable; any other value leaves no mark.
// passOver calls this directly and so writes no trace line.
void FreeSlots::markBits(int index, int rc) {
    if (rc == 0 || rc == 1) {
        if (reusable != nullptr) reusable->set(index);
    } else if (rc == -2 && unusable != nullptr) {
        unusable->set(index);
    }
}

// Ends the placement and returns 0 when it is complete, 1 when it fell short but some machine is
// marked reusable, and -1 when none is, in which case the next fabric need not be tried. The group
// samples are released and the allocations' usages scrubbed on every one of these paths, before
// anything is reported.
int FreeSlots::outcome(bool complete, int placed, int needed, const char *reason,
                       const char *shortfall_format) {
    releaseSelected();
    acc->traverseMachineAllocations(&Machine_Allocation::scrubUsages);
    if (complete) {
        if (reportOn(step)) {
            string text;
            step->scheRASMsg->appendRawData("%s", acc->format(text, step, string("5U0")).c_str());
        }
        return 0;
    }
    if (reason != nullptr) {
        SchedulingReasons::addReason(string(reason));
        dprintfx(DBG_SCHEDULE, "%s", reason);
    }
    string text;
    // The caller's format must take two strings and then two integers, in this order: the phrase,
    // the step's id, the number placed and the number needed.
    StepScheduleResult::storeGlobalScheduleResult(
        717, dprintfToBuf(text, shortfall_format, "satisfied task instances", step->id(), placed,
                          needed));
    const BitVector *reusable =
        acc->stepVector_reusable.size() > 0 ? acc->stepVector_reusable[0] : nullptr;
    // A missing vector counts as no reusable machine.
    const bool any = reusable != nullptr && reusable->count() > 0;
    dprintfx(DBG_SCHEDULE, "%s: Node %d has %s reusable machines, requires 1 as minimal.\n",
             by.c_str(), 0, any ? "  " : "NO");
    if (any) return 1;
    dprintfx(DBG_SCHEDULE | DBG_NOHEADER, "\tNo need to try next fabric.\n");
    return -1;
}
