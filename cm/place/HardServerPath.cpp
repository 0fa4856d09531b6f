// The server-path walk: one ordered machine list walked into a candidate
// solution, each machine checked at most once per node requirement of the
// placement (the accumulator's caches) and once per machine group for an
// idle exclusive use (the group's sample). A walk refused on every machine
// is kept whole for the next walk of its key, and the stretch of machines
// a walk came to before the first it placed on (or that ended it) for the
// next walk that comes to them (KeptWalks).
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/machine/ReservationsHeldAnywhere.h"
#include "cm/machine/cmMachine.h"
#include "cm/machine/cmMachineGroup.h"
#include "cm/place/Accumulator.h"
#include "cm/place/KeptWalks.h"
#include "cm/place/PlacementChecks.h"
#include "cm/place/SchedStructs.h"
#include "cm/place/StepPreferences.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/KeptRefusals.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/job/Node.h"
#include "lib/job/RSetReq.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/reservation/ReservationCodes.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/BitArray.h"
#include "lib/util/VirtualSpaces.h"

namespace {

constexpr int SAMPLE_NOT_EVALUATED = -255;

// The strategy the overlap reasons name.
constexpr const char *STRATEGY = "schedule_by_serverpath";

// Memory or switch-adapter affinity asked as a preference only.
bool asksAffinityPreference(cmStep *step) {
    const McmReq &mcm = step->rsetReq().mcmReq;
    return mcm.memAffinity == MCM_MEM_PREF || mcm.sniAffinity == MCM_SNI_PREF;
}

// The first allocation of machine in list, the cursor on it; null for none.
Machine_Allocation *findMachine(UiList<Machine_Allocation> &list, cmMachine *machine,
                                UiList<Machine_Allocation>::cursor_t &c) {
    list.reset(c);
    for (Machine_Allocation *a = list.next(c); a != nullptr; a = list.next(c))
        if (a->cm_machine == machine) return a;
    return nullptr;
}

// The step's node requirement when it has only one; else null.
Node *onlyNode(cmStep *step) {
    UiList<Node>::cursor_t c = nullptr;
    Node *node = step->getFirstNode(c);
    return node != nullptr && step->getNextNode(c) == nullptr ? node : nullptr;
}

// Whether the step's overlap test passes its own reservation over by name
// (cmMachine::overlapsTimeRegion): its answers are then not another step's
// of its key.
bool passesOwnReservation(cmStep *step) {
    return step->getReservationBindingMethod() == RESERVATION_BIND_FIRM &&
           step->reservationId().length() > 0;
}

// The record's buffers the thread keeps from one walk to the next: a
// walk of a long path grows them to its length once, not for each walk.
struct RecordBuffers {
    std::vector<cmMachine *> order;
    std::vector<int> bands;
    std::vector<uint64_t> generations;
};
thread_local RecordBuffers spare_record;

// Takes to's buffer for from's when it is larger (from left empty).
template <class T>
void takeLarger(std::vector<T> &to, std::vector<T> &from) {
    if (from.capacity() > to.capacity()) to.swap(from);
    from.clear();
    to.clear();
}

// One call's state: what the walk has placed so far and the machine whose
// lock (read) it holds.
class Walk {
public:
    Walk(Hard &hard, cmStep *step, Accumulator *final_acc, Accumulator *acc, int whatfor)
        : hard(hard),
          step(step),
          final_acc(final_acc),
          acc(acc),
          whatfor(whatfor),
          nodes_to_go(step->nodeCount()),
          preferences(step, step->theNode()),
          only_node(onlyNode(step)),
          known(step, only_node) {
        cm_res = step->getCurrentReservation();
        check_overlap = whatfor == 0 && cm::thecm->global_reservation_path.count() > 0;
        firm_res = cm_res != nullptr && cm_res->getReservationHxBlock() == nullptr &&
                   step->getReservationBindingMethod() == RESERVATION_BIND_FIRM;
        island = std::strcmp(step->nodeTopology(), "island") == 0;
        may_pass_over = whatfor == 0 && !firm_res && only_node != nullptr;
        takeLarger(order, spare_record.order);
        takeLarger(order_bands, spare_record.bands);
        takeLarger(generations, spare_record.generations);
        // A stretch kept last took the record's buffers; the one it
        // replaced left its own.
        KeptWalks::Stretch spare = KeptWalks::spareStretch();
        takeLarger(order, spare.order);
        takeLarger(order_bands, spare.bands);
        takeLarger(generations, spare.generations);
        takeLarger(visits, spare.visits);
    }
    ~Walk() {
        addPassed();
        if (cm_res != nullptr) cm_res->rel_ref(__PRETTY_FUNCTION__);
        takeLarger(spare_record.order, order);
        takeLarger(spare_record.bands, order_bands);
        takeLarger(spare_record.generations, generations);
    }
    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;

    // Looks at one machine: false when the walk must end. With
    // entry_kept (a kept walk's visit that its overlap test alone refused,
    // its entry left fresh), a visit that its overlap test refuses again
    // leaves the machine's schedule-result entry to the kept table
    // (entryKept; giveKeptEntries makes it should the walk go on alone).
    bool machine(cmMachine *m, bool entry_kept = false);
    // Giving kept a kept walk: whether its visit-th visit, which its
    // overlap test alone refused, would be refused so again (the step's
    // window and every reservation as they were: Outcome::overlap_held),
    // with no log category on that the visit writes to.
    bool overlapHolds(const KeptWalks::Outcome &kept, size_t visit);
    // That visit made again as machine(m, true) would make it: the reasons
    // before it and its own added, its reservations' machines ORed in from
    // after.
    bool overlapAgain(cmMachine *m, const BitArray &after);
    // Giving kept a kept walk that is alike (KeptWalks::Outcome::alike),
    // nothing of it given yet, while its first visit's overlap holds (and
    // so every visit's: nothing a visit given again changes moves what
    // overlapHolds reads): every visit made again as overlapAgain and
    // noteGivenVisit would make it, the reasons before each and after the
    // last added in one pass. The walk then ends as the kept walk did, so
    // the overlap set, read by nothing after, is left as it is. False, with
    // nothing given, when the reasons will not take them so.
    bool giveAlike(const KeptWalks::Outcome &kept);
    // Giving kept a kept walk: after its visit-th visit, made by machine.
    void noteGivenVisit(const KeptWalks::Outcome &kept, size_t visit) {
        given_outcome = &kept;
        if (entries_kept.size() != kept.visits.size())
            entries_kept.assign(kept.visits.size(), false);
        entries_kept[visit] = last_entry_kept;
        given_visits = visit + 1;
    }
    // The entries of the visits made since the kept walk was given that
    // left them to its table, as the visits would have set them up (the
    // last visit's set up last): the walk goes on without the table.
    void giveKeptEntries();
    // Adds the reasons of the machines passed over since the last visit,
    // before anything else adds reasons: a long row of them onto no reasons
    // as one run made before or anew and the texts after it
    // (KeptWalks::passedRun), else one machine's after another.
    void addPassed();

    // Whether the walk may be kept whole, or given kept: over the server
    // path at whatfor 0 with kept refusals applying, no skip list, no log
    // category on that the walk writes to, and check caches for its node
    // requirement; inputs are then what it reads besides the machines.
    bool keepable(const void *path, BitVector &machines, const BitArray *skip_list,
                  KeptWalks::Inputs &inputs);
    // From now on, what the walk passes over is noted for keeping it, or
    // its stretch, at the timeline's generation timeline (read as the walk
    // began), over inputs (held by the caller for the walk).
    void record(uint64_t timeline, const KeptWalks::Inputs &inputs) {
        recording = true;
        recorded_timeline = timeline;
        recorded_inputs = &inputs;
        recorded_reservations = Reservation::overlapStamp();
        if (check_overlap) recorded_window = overlapWindow(step);
    }
    // The recorded walk's outcome when it was refused on every machine and
    // each machine it visited would be visited again; false when it is not
    // to be kept.
    bool refused(KeptWalks::Outcome &outcome);
    // Giving a kept outcome, with the walk made again in order: the kept
    // reasons the machines passed over added before the visit-th visit.
    void giveReasons(const KeptWalks::Outcome &outcome, size_t visit);
    // The machines passed over before place in a kept walk's or stretch's
    // order (visits, its visits' places) leave what they left (for going
    // on walking from there).
    void giveBefore(const std::vector<cmMachine *> &order, const std::vector<size_t> &visits,
                    const KeptWalks::Bits &history, const KeptWalks::Bits &unusable, size_t place);
    // After the last visit: the rest of what the kept walk left, with what
    // the visits made again left in place of theirs (but for those that
    // left their entries to the kept table); the reasons after the last
    // visit too unless given.
    void giveRest(const KeptWalks::Outcome &outcome, bool reasons_given = false);
    // The stretch up to the machine where the walk first placed anything
    // or was ended, made as the walk goes on from it (once that machine's
    // place in a given stretch has left what the machines before it left)
    // or ends; kept once the walk is done. Empty for none.
    void makeStretch() {
        if (!stretch_due) return;
        stretch_due = false;
        if (KeptWalks::Stretch stretch; stretched(stretch)) made = std::move(stretch);
    }
    // The stretch made, if any, given the record's machines up to its
    // last (the record is left empty: only appended to since, it is taken
    // whole rather than copied).
    std::optional<KeptWalks::Stretch> &stretchMade();
    // The places before the stretch made's own, taken from the stretch
    // given (KeptWalks::keepStretch).
    size_t stretchShared() const { return made_shared; }
    // After m's visit, at level in the path: the position a stretch ending
    // at m is resumed from.
    void noteEnd(cmMachine *m, const BT_Path::Level &level) {
        if (stretch_due && end_place >= 0 && static_cast<size_t>(end_place) + 1 == recorded() &&
            recordedAt(end_place) == m)
            end_level = level;
    }
    // Giving a kept stretch, with the walk made again in order:
    // Whether m, at a place the stretch passed over at generation, would
    // be passed over on the same refusal now (nothing placed before it).
    bool passesAsKept(cmMachine *m, uint64_t generation);
    // The same for m in band, without its refusal looked up, when no
    // machine of the band changed since the stretch was kept (takeBands).
    bool passesUnchanged(cmMachine *m, int band);
    // Whether passesUnchanged holds for every machine of band the stretch
    // passed over, none of them read: no machine anywhere is virtually
    // preempted or holds a reservation.
    bool passesBand(int band) const;
    // As the walk is given the stretch, before any machine's generation is
    // read: its bands still at their stamps.
    void takeBands(const KeptWalks::Stretch &stretch);
    // Before the visit-th visit, at place: the machines passed over since
    // the visit before are noted and their reasons added.
    void giveStretchRun(const KeptWalks::Stretch &stretch, size_t place, size_t visit);
    // At place, where the stretch goes otherwise after visit visits (the
    // last of them went otherwise, or place did): the machines passed over
    // before the last visit leave what they left, those since are passed
    // over again; false when the walk must end.
    bool endStretch(const KeptWalks::Stretch &stretch, size_t place, size_t visit);
    // At its last machine: the rest of what the stretch left, with what
    // its visits made again left in place of theirs.
    void giveStretchRest(const KeptWalks::Stretch &stretch);
    const KeptRefusals::Known &kept() const { return known; }
    // Whether a reservation the walk met names one of machines (by index):
    // its overlap test refuses such a machine, which then needs its visit.
    bool namesAny(const BitArray &machines) const {
        return check_overlap && ovlp_machine.meets(machines);
    }
    bool testsOverlap() const { return check_overlap; }

    int rc = -1;
    bool max_total_tasks_limit_reached = false;

private:
    enum Next { NEXT_NODE, NEXT_MACHINE, END_WALK };

    // Whether m was passed over on its kept refusal, leaving what its
    // visit would.
    bool passOver(cmMachine *m);
    // Notes the band's writes begun, the first time the walk reads a
    // generation of one of its machines.
    void readBand(int band);
    // Whether m's overlap test may refuse it: it holds a reservation, or
    // one the walk met names it.
    bool mayOverlap(const cmMachine *m) const {
        return check_overlap && (ovlp_machine.isSet(m->index_number) || m->holdsReservations());
    }

    // The recorded walk's stretch up to the machine it has just come to,
    // which placed anything or ended the walk, with machines before it;
    // false when none is to be kept.
    bool stretched(KeptWalks::Stretch &stretch);

    Next node(cmMachine *m, Node *node, int n);
    // The check's result for m and node n: the group's sample or a check.
    int result(cmMachine *m, Node *node, int n, Machine_Allocation *mach_alloc, bool adp_only);
    void place(cmMachine *m, Node *node, int n, Machine_Allocation *mach_alloc);

    Hard &hard;
    cmStep *step;
    Accumulator *final_acc;
    Accumulator *acc;
    const int whatfor;
    int nodes_to_go;
    cmReservation *cm_res = nullptr;  // referenced
    bool check_overlap = false;
    bool firm_res = false;
    bool island = false;  // the step's node topology is "island"
    BitArray ovlp_machine;
    StepPreferences preferences;
    Node *only_node;  // the step's one node requirement; null for several
    KeptRefusals::Known known;
    // A kept refusal may stand for a visit: no firm reservation or several
    // node requirements to test (and, with reservations to test, a machine
    // that can meet no overlap: see passOver).
    bool may_pass_over = false;
    // Per machine.
    bool machine_reserved = false;
    // Noted for keeping the walk whole: the machines it came to, those it
    // visited (their places in order, and how many kept refusals were added
    // before each) and the kept refusals whose reasons it added.
    bool recording = false;
    // The record's machines, bands and generations by place: the first
    // base_len places those of base (a given stretch, not copied), then
    // order, order_bands and generations, which hold the rest. base is set
    // only while the rest is empty.
    const KeptWalks::Stretch *base = nullptr;
    size_t base_len = 0;
    size_t recorded() const { return base_len + order.size(); }
    cmMachine *recordedAt(size_t place) const {
        return place < base_len ? base->order[place] : order[place - base_len];
    }
    // Notes m (in band, at generation) at the record's next place.
    void recordMachine(cmMachine *m, int band, uint64_t generation);
    // Notes stretch's places from .. place - 1 as the record's next.
    void recordRun(const KeptWalks::Stretch &stretch, size_t from, size_t place);
    std::vector<cmMachine *> order;
    std::vector<size_t> visits;
    std::vector<size_t> added_before;
    // The reasons added, in order: a kept refusal's (in the pass's
    // records) or a run, a given stretch's or a row's (which a stretch
    // kept again shares or starts from).
    struct Added {
        const std::vector<SchedulingReasons::HashedText> *texts = nullptr;
        const std::shared_ptr<const SchedulingReasons::Joined> *run = nullptr;
        void appendTo(std::vector<SchedulingReasons::HashedText> &out) const {
            if (run != nullptr)
                SchedulingReasons::appendAdded(**run, out);
            else
                out.insert(out.end(), texts->begin(), texts->end());
        }
    };
    std::vector<Added> added;
    // For keeping the stretch: by place, a passed-over machine's check
    // generation, read before its refusal was found (0 for a visit).
    std::vector<uint64_t> generations;
    uint64_t passed_generation = 0;  // passOver's, for the machine passed over
    // By place: the machine's band.
    std::vector<int> order_bands;
    // By band: its writes begun, plus one, as first read (readBand, or the
    // stamp of a band takeBands found unchanged); 0 unread, UNSETTLED when
    // a write was under way.
    static constexpr uint64_t UNSETTLED = ~uint64_t{0};
    std::vector<uint64_t> bands_read;
    // By band: the given stretch's bands found unchanged.
    std::vector<bool> clean_bands;
    // The place where something was placed or the walk ended; -1 for none.
    long end_place = -1;
    bool preempted_seen = false;  // a machine with virtually preempted steps came
    uint64_t recorded_timeline = 0;
    const KeptWalks::Inputs *recorded_inputs = nullptr;
    bool stretch_due = false;                // end_place was just set
    std::optional<KeptWalks::Stretch> made;  // without order, visits, generations, bands
    size_t made_places = 0;                  // the record's length at made's last machine
    size_t made_shared = 0;                  // of them base's, when made was taken
    BT_Path::Level end_level;                // the path's position at end_place; empty for none
    // The stretch given whole, its last machine walked on from.
    const KeptWalks::Stretch *given = nullptr;
    // Per visit: whether its overlap test could refuse it, so that a later
    // walk visits it again whatever its kept refusal.
    std::vector<bool> overlap_visits;
    // Per visit: whether its overlap test alone refused it, and then the
    // overlap set after it (by visit up to the last such).
    std::vector<bool> overlap_refused;
    std::vector<BitArray> overlap_after;
    uint64_t recorded_reservations = 0;  // Reservation::overlapStamp as recording began
    OverlapWindow recorded_window;       // and the overlap tests' window then
    // Giving a kept walk: whether its overlap tests' window is this walk's
    // (asked once).
    std::optional<bool> same_window;
    // Giving a kept walk: by its visit, whether that visit left its entry
    // to the kept table; and whether the last visit did.
    const KeptWalks::Outcome *given_outcome = nullptr;
    std::vector<bool> entries_kept;
    size_t given_visits = 0;  // of them made
    bool last_entry_kept = false;
    // A machine holding a reservation may have been passed over while none
    // is tested: a walk that tests them would visit it.
    bool passed_holding = false;
    // The kept refusals' reasons of the machines passed over and not added
    // yet, how many texts they hold, and the runs added for such rows and
    // the texts after them (held in place for added).
    std::vector<const std::vector<SchedulingReasons::HashedText> *> passed;
    size_t passed_texts = 0;
    std::deque<std::shared_ptr<const SchedulingReasons::Joined>> passed_runs;
    std::deque<std::vector<SchedulingReasons::HashedText>> passed_after;  // the texts after them
};

// Below this many texts, a row's reasons cost less added one by one than
// compared with a run made before.
constexpr size_t LONG_ROW = 16;

void Walk::addPassed() {
    if (passed.empty()) return;
    if (passed_texts >= LONG_ROW && SchedulingReasons::empty()) {
        KeptWalks::PassedRun run = KeptWalks::passedRun(passed);
        passed_runs.push_back(std::move(run.run));
        SchedulingReasons::addJoined(passed_runs.back());
        if (recording) added.push_back({nullptr, &passed_runs.back()});
        if (run.held < passed_texts) {
            // The texts after the run.
            std::vector<SchedulingReasons::HashedText> &after =
                passed_after.emplace_back(KeptWalks::textsAfter(passed, run.held, passed_texts));
            SchedulingReasons::addReasons(after);
            if (recording) added.push_back({&after});
        }
    } else {
        for (const std::vector<SchedulingReasons::HashedText> *texts : passed) {
            SchedulingReasons::addReasons(*texts);
            if (recording) added.push_back({texts});
        }
    }
    passed.clear();
    passed_texts = 0;
}

bool Walk::keepable(const void *path, BitVector &machines, const BitArray *skip_list,
                    KeptWalks::Inputs &inputs) {
    bool has_result = false;
    if (!may_pass_over || skip_list != nullptr || !known.applies() ||
        dprintf_flag_is_set(DBG_MACHINE) || final_acc->stepVector_checkHistory.size() < 1 ||
        final_acc->stepVector_reusable.size() < 1 ||
        !StepScheduleResult::currentHasNoMachines(has_result))
        return false;
    const VirtualSpaces &vs = virtual_spaces();
    inputs.path = path;
    inputs.current = vs.getCurrentVirtualSpace();
    inputs.last = vs.getLastInterferingVirtualSpace();
    inputs.workers_needed = acc->workers_needed;
    inputs.max_nodes = acc->max_nodes;
    inputs.run_list_count = acc->max_nodes >= 1 ? acc->run_list_count[0] : 0;
    inputs.task_count = acc->taskCount();
    inputs.max_cluster_tasks = step->max_cluster_tasks_virtual;
    inputs.max_instances = only_node->maxInstances();
    inputs.has_result = has_result;
    inputs.machines = KeptWalks::Bits::of(&machines);
    inputs.step_vector =
        KeptWalks::Bits::of(step->step_vector.size() != 0 ? step->step_vector[0] : nullptr);
    inputs.history = KeptWalks::Bits::of(final_acc->stepVector_checkHistory[0]);
    inputs.reusable = KeptWalks::Bits::of(final_acc->stepVector_reusable[0]);
    inputs.unusable = KeptWalks::Bits::of(final_acc->stepVector_unusable);
    return true;
}

bool Walk::refused(KeptWalks::Outcome &outcome) {
    if (!recording || rc != -1 || max_total_tasks_limit_reached || passed_holding) return false;
    // A machine a later walk would pass over is better passed over there
    // than visited again: that walk is the one to keep.
    for (size_t i = 0; i < visits.size(); i++) {
        if (overlap_visits[i]) continue;
        cmMachine *m = recordedAt(visits[i]);
        const KeptRefusals::Refusal *now = known.find(m);
        if (m->get_master_node_exclusive() == 0 && now != nullptr && now->checked_alone)
            return false;
    }
    if (base != nullptr) {
        outcome.order.assign(base->order.begin(),
                             base->order.begin() + static_cast<long>(base_len));
        outcome.order.insert(outcome.order.end(), order.begin(), order.end());
    } else {
        outcome.order = std::move(order);
    }
    outcome.visits = std::move(visits);
    std::vector<std::vector<SchedulingReasons::HashedText>> runs(outcome.visits.size() + 1);
    size_t run = 0;
    for (size_t i = 0; i < added.size(); i++) {
        while (run < added_before.size() && added_before[run] <= i) run++;
        added[i].appendTo(runs[run]);
    }
    for (std::vector<SchedulingReasons::HashedText> &texts : runs)
        outcome.reasons.push_back(SchedulingReasons::join(std::move(texts)));
    outcome.results = StepScheduleResult::holdMachines();
    // A visit its overlap test alone refused left its entry fresh, as the
    // table shows; only such a visit leaves its entry to the kept table.
    const StepScheduleResult *result = StepScheduleResult::current();
    outcome.overlap_refused.assign(outcome.visits.size(), false);
    for (size_t i = 0; i < outcome.visits.size() && result != nullptr; i++) {
        if (!overlap_refused[i]) continue;
        const StepScheduleResult::MachineResult *e =
            result->machineResult(outcome.order[outcome.visits[i]]->name());
        outcome.overlap_refused[i] = e != nullptr && *e == StepScheduleResult::MachineResult();
    }
    outcome.overlap_after = std::move(overlap_after);
    outcome.overlap_window = recorded_window;
    outcome.overlap_stamp = recorded_reservations;
    outcome.overlap_held = check_overlap && Reservation::overlapStamp() == recorded_reservations &&
                           overlapWindow(step) == recorded_window && !passesOwnReservation(step);
    outcome.history = KeptWalks::Bits::of(final_acc->stepVector_checkHistory[0]);
    outcome.unusable = KeptWalks::Bits::of(final_acc->stepVector_unusable);
    // The visits' reasons are distinct: each names the step and one
    // machine the walk came to once, and machines' names are their keys.
    outcome.alike = outcome.overlap_held && !outcome.visits.empty() &&
                    std::all_of(outcome.overlap_refused.begin(), outcome.overlap_refused.end(),
                                [](bool refused) { return refused; }) &&
                    SchedulingReasons::runsApart(outcome.reasons, overlapReasonStart(STRATEGY));
    if (outcome.alike) overlapReasonEnds(outcome.order, outcome.visits, outcome.overlap_ends);
    for (size_t place : outcome.visits)
        outcome.visit_bits.push_back(outcome.order[place]->index_number);
    return true;
}

void Walk::giveReasons(const KeptWalks::Outcome &outcome, size_t visit) {
    addPassed();
    if (outcome.reasons[visit]->all_added != 0)
        SchedulingReasons::addJoined(outcome.reasons[visit]);
}

// Bit of to as in from; nothing for an absent from.
void copyBit(const KeptWalks::Bits &from, BitVector *to, int bit) {
    if (!from.present || to == nullptr) return;
    if (from.bits.isSet(bit))
        to->set(bit);
    else
        to->clear(bit);
}

// from, with the visited machines' bits as in live.
void takeBits(const KeptWalks::Bits &from, BitVector *live, const std::vector<int> &bits) {
    if (!from.present || live == nullptr) return;
    BitVector merged = from.bits;
    for (int bit : bits) {
        if (live->isSet(bit))
            merged.set(bit);
        else
            merged.clear(bit);
    }
    *live = std::move(merged);
}

// The same for the visited machines by their places in order.
void takeBits(const KeptWalks::Bits &from, BitVector *live, const std::vector<cmMachine *> &order,
              const std::vector<size_t> &visits) {
    std::vector<int> bits;
    bits.reserve(visits.size());
    for (size_t place : visits) bits.push_back(order[place]->index_number);
    takeBits(from, live, bits);
}

// The kept schedule-result table taken whole, the visited machines'
// entries (their places in order) as this walk made them, but for the
// visits that left theirs to the kept table (by visit in kept; none when
// empty): when one differs from the kept table's, each is written over it
// again in order, so that the entry set up last is the last visit's. True
// when none differed.
bool takeResults(const StepScheduleResult::Held &kept, const std::vector<cmMachine *> &order,
                 const std::vector<size_t> &visits, const std::vector<bool> &left = {}) {
    using Entry = StepScheduleResult::MachineResult;
    const StepScheduleResult *result = StepScheduleResult::current();
    const auto leftAt = [&left](size_t i) { return i < left.size() && left[i]; };
    std::vector<std::optional<Entry>> visited;
    visited.reserve(visits.size());
    for (size_t i = 0; i < visits.size(); i++) {
        const Entry *e = result != nullptr && !leftAt(i)
                             ? result->machineResult(order[visits[i]]->name())
                             : nullptr;
        visited.push_back(e != nullptr ? std::optional<Entry>(*e) : std::nullopt);
    }
    StepScheduleResult::takeMachines(kept);
    bool same = true;
    for (size_t i = 0; i < visited.size() && same && result != nullptr; i++) {
        if (leftAt(i)) continue;
        const Entry *k = result->machineResult(order[visits[i]]->name());
        same = visited[i].has_value() == (k != nullptr) && (k == nullptr || *k == *visited[i]);
    }
    if (same) return true;
    for (size_t i = 0; i < visited.size(); i++)
        if (visited[i].has_value())
            StepScheduleResult::remakeMachineEntry(order[visits[i]]->name(), *visited[i]);
    // A last visit that left its entry (fresh in the kept table) set it up
    // last.
    if (!visits.empty() && leftAt(visits.size() - 1))
        StepScheduleResult::setupMachineScheduleResult(order[visits.back()]->name());
    return false;
}

void Walk::giveBefore(const std::vector<cmMachine *> &order, const std::vector<size_t> &visits,
                      const KeptWalks::Bits &history, const KeptWalks::Bits &unusable,
                      size_t place) {
    size_t visit = 0;
    for (size_t i = 0; i < place; i++) {
        if (visit < visits.size() && visits[visit] == i) {
            visit++;
            continue;
        }
        cmMachine *m = order[i];
        // A passed-over machine's entry is a fresh one, with 0 tasks met.
        StepScheduleResult::storeMachineResult(m->name(), 0, string());
        copyBit(history, final_acc->stepVector_checkHistory[0], m->index_number);
        copyBit(unusable, final_acc->stepVector_unusable, m->index_number);
    }
}

bool Walk::passesAsKept(cmMachine *m, uint64_t generation) {
    // passOver's tests that do not depend on the step's state, which is
    // as it was when the stretch was kept (the same inputs, nothing
    // placed).
    if (!may_pass_over || m->get_master_node_exclusive() != 0 || !known.applies() ||
        mayOverlap(m) || m->virtually_preempted_step_count != 0)
        return false;
    if (recording) readBand(machine_check::bandOf(m));
    const KeptRefusals::Refusal *kept = known.find(m);
    // Read after the look-up: a machine still at the stretch's generation
    // holds the very refusal it was passed over on.
    if (kept == nullptr || !kept->checked_alone || machine_check::generation(m) != generation)
        return false;
    if (recording && !check_overlap && m->holdsReservations()) passed_holding = true;
    return true;
}

// No write of the band begun since its writes begun were read as read - 1.
bool bandStillAt(size_t band, uint64_t read) {
    return machine_check::bandStarted(static_cast<int>(band)) + 1 == read;
}

void Walk::readBand(int band) {
    if (band < 0) return;
    const auto b = static_cast<size_t>(band);
    if (bands_read.size() <= b) bands_read.resize(b + 1, 0);
    if (bands_read[b] != 0) return;
    // Done read before begun: equal, no write was under way in between.
    const uint64_t ended = machine_check::bandEnded(band);
    const uint64_t started = machine_check::bandStarted(band);
    bands_read[b] = started == ended ? started + 1 : UNSETTLED;
}

void Walk::takeBands(const KeptWalks::Stretch &stretch) {
    clean_bands.assign(stretch.stamps.size(), false);
    if (bands_read.size() < stretch.stamps.size()) bands_read.resize(stretch.stamps.size(), 0);
    for (size_t b = 0; b < stretch.stamps.size(); b++) {
        // No write begun since the stamp: none under way either.
        if (stretch.stamps[b] == 0 || !bandStillAt(b, stretch.stamps[b])) continue;
        clean_bands[b] = true;
        bands_read[b] = stretch.stamps[b];
    }
}

bool Walk::passesUnchanged(cmMachine *m, int band) {
    if (band < 0 || static_cast<size_t>(band) >= clean_bands.size() ||
        !clean_bands[static_cast<size_t>(band)])
        return false;
    // passesAsKept's tests but the refusal's: unchanged, the machine holds
    // the one it was passed over on, kept at this timeline generation. Its
    // master-node flag, fixed for a pass, was 0 as it was passed over; the
    // machine itself is read only where some machine is virtually
    // preempted or holds a reservation, or a reservation is tested.
    if (!may_pass_over || !known.applies() || mayOverlap(m) ||
        (cmMachine::anyVirtuallyPreempted() && m->virtually_preempted_step_count != 0) ||
        machine_check::timelineGeneration() != recorded_timeline)
        return false;
    if (recording && !check_overlap && reservations_held_anywhere::any() && m->holdsReservations())
        passed_holding = true;
    return true;
}

bool Walk::passesBand(int band) const {
    return band >= 0 && static_cast<size_t>(band) < clean_bands.size() &&
           clean_bands[static_cast<size_t>(band)] && may_pass_over && !check_overlap &&
           known.applies() && !cmMachine::anyVirtuallyPreempted() &&
           !reservations_held_anywhere::any() &&
           machine_check::timelineGeneration() == recorded_timeline;
}

bool Walk::stretched(KeptWalks::Stretch &stretch) {
    if (!recording || end_place < 1 || static_cast<size_t>(end_place) + 1 != recorded() ||
        preempted_seen || check_overlap || machine_check::timelineGeneration() != recorded_timeline)
        return false;
    // The stretch given, walked on from its last machine to the end: it
    // is the one kept.
    if (given != nullptr && given->order.size() == recorded()) return false;
    const size_t last = recorded() - 1;
    // Its order, visits, generations and bands are the record's up to
    // here, taken by stretchMade.
    made_places = recorded();
    // A band read before its machines' generations, with no write begun
    // since, holds them as read.
    stretch.stamps.assign(bands_read.size(), 0);
    for (size_t b = 0; b < bands_read.size(); b++)
        if (bands_read[b] != 0 && bands_read[b] != UNSETTLED && bandStillAt(b, bands_read[b]))
            stretch.stamps[b] = bands_read[b];
    stretch.timeline = recorded_timeline;
    stretch.resume = std::move(end_level);
    // A run that starts with a run added whole (a given stretch's, a row's)
    // is held as that run and the few texts after it, or made from it when
    // they are many: only the texts added after it are joined.
    for (size_t run = 0; run < visits.size(); run++) {
        size_t from = run == 0 ? 0 : added_before[run - 1];
        const size_t to = added_before[run];
        const std::shared_ptr<const SchedulingReasons::Joined> *start =
            from < to ? added[from].run : nullptr;
        if (start != nullptr) from++;
        std::vector<SchedulingReasons::HashedText> texts;
        for (size_t i = from; i < to; i++) added[i].appendTo(texts);
        if (start != nullptr && KeptWalks::fewAfter(texts.size())) {
            stretch.reasons.push_back(*start);
            stretch.after.push_back(std::move(texts));
            continue;
        }
        stretch.reasons.push_back(start != nullptr
                                      ? SchedulingReasons::joinAfter(*start, std::move(texts))
                                      : SchedulingReasons::join(std::move(texts)));
        stretch.after.emplace_back();
    }
    stretch.results = StepScheduleResult::holdMachines();
    // The last machine's marks as before the walk.
    const int bit = recordedAt(last)->index_number;
    stretch.history = KeptWalks::Bits::of(final_acc->stepVector_checkHistory[0]);
    stretch.unusable = KeptWalks::Bits::of(final_acc->stepVector_unusable);
    copyBit(recorded_inputs->history, stretch.history.present ? &stretch.history.bits : nullptr,
            bit);
    copyBit(recorded_inputs->unusable, stretch.unusable.present ? &stretch.unusable.bits : nullptr,
            bit);
    return true;
}

std::optional<KeptWalks::Stretch> &Walk::stretchMade() {
    if (!made.has_value() || made_places == 0) return made;
    const size_t last = made_places - 1;
    // The visits before the last machine (the last is its visit).
    size_t made_visits = 0;
    while (made_visits < visits.size() && visits[made_visits] < last) made_visits++;
    // What follows base's places; those are joined on as it is kept.
    made_shared = base_len;
    made->order = std::move(order);
    made->order.resize(made_places - base_len);
    made->visits = std::move(visits);
    made->visits.resize(made_visits);
    made->generations = std::move(generations);
    made->generations.resize(last - std::min(base_len, last));
    made->bands = std::move(order_bands);
    made->bands.resize(last - std::min(base_len, last));
    made_places = 0;
    return made;
}

void Walk::recordMachine(cmMachine *m, int band, uint64_t generation) {
    // Base's own next place, while the stretch it was given has not ended.
    if (base != nullptr && order.empty() && end_place < 0 && base_len < base->bands.size() &&
        base->order[base_len] == m && base->bands[base_len] == band &&
        base->generations[base_len] == generation) {
        base_len++;
        return;
    }
    order.push_back(m);
    order_bands.push_back(band);
    generations.push_back(generation);
}

void Walk::recordRun(const KeptWalks::Stretch &stretch, size_t from, size_t place) {
    if (order.empty() && end_place < 0 && base_len == from &&
        (base == nullptr || base == &stretch)) {
        base = &stretch;
        base_len = place;
        return;
    }
    const auto at = [from](const auto &v) { return v.begin() + static_cast<long>(from); };
    const auto to = [place](const auto &v) { return v.begin() + static_cast<long>(place); };
    order.insert(order.end(), at(stretch.order), to(stretch.order));
    order_bands.insert(order_bands.end(), at(stretch.bands), to(stretch.bands));
    generations.insert(generations.end(), at(stretch.generations), to(stretch.generations));
}

void Walk::giveStretchRun(const KeptWalks::Stretch &stretch, size_t place, size_t visit) {
    const size_t from = visit == 0 ? 0 : stretch.visits[visit - 1] + 1;
    if (recording && from < place) recordRun(stretch, from, place);
    const std::shared_ptr<const SchedulingReasons::Joined> &run = stretch.reasons[visit];
    if (run->all_added == 0) return;
    addPassed();
    SchedulingReasons::addJoined(run);
    if (recording) added.push_back({nullptr, &run});
    const std::vector<SchedulingReasons::HashedText> &after = stretch.after[visit];
    if (after.empty()) return;
    SchedulingReasons::addReasons(after);
    if (recording) added.push_back({&after});
}

bool Walk::endStretch(const KeptWalks::Stretch &stretch, size_t place, size_t visit) {
    const size_t from = visit == 0 ? 0 : stretch.visits[visit - 1] + 1;
    // The machines passed over before the last visit (at from - 1).
    if (from > 0)
        giveBefore(stretch.order, stretch.visits, stretch.history, stretch.unusable, from - 1);
    for (size_t i = from; i < place; i++)
        if (!machine(stretch.order[i]) || rc >= 1) return false;
    return true;
}

void Walk::giveStretchRest(const KeptWalks::Stretch &stretch) {
    const size_t last = stretch.order.size() - 1;
    giveStretchRun(stretch, last, stretch.visits.size());
    takeResults(stretch.results, stretch.order, stretch.visits);
    // The last machine's entry, in the table, is set up afresh as it is
    // come to next, and becomes the one set up last. Its marks in the
    // caches are as before the walk.
    takeBits(stretch.history, final_acc->stepVector_checkHistory[0], stretch.order, stretch.visits);
    takeBits(stretch.unusable, final_acc->stepVector_unusable, stretch.order, stretch.visits);
    given = &stretch;
}

void Walk::giveKeptEntries() {
    for (size_t i = 0; i < given_visits; i++) {
        if (!entries_kept[i]) continue;
        cmMachine *m = given_outcome->order[given_outcome->visits[i]];
        // Fresh, as set up; only the last visit's is the one set up last.
        if (i + 1 == given_visits && last_entry_kept)
            StepScheduleResult::setupMachineScheduleResult(m->name());
        else
            StepScheduleResult::storeMachineResult(m->name(), 0, string());
    }
    entries_kept.clear();
    given_visits = 0;
}

void Walk::giveRest(const KeptWalks::Outcome &outcome, bool reasons_given) {
    if (!reasons_given) giveReasons(outcome, outcome.visits.size());
    // The visits' entries, then the kept table, shared unless one differs;
    // written over, the walk would have set up the last machine's entry last.
    if (!takeResults(outcome.results, outcome.order, outcome.visits, entries_kept) &&
        outcome.visits.back() + 1 != outcome.order.size())
        StepScheduleResult::setupMachineScheduleResult(outcome.order.back()->name());
    takeBits(outcome.history, final_acc->stepVector_checkHistory[0], outcome.visit_bits);
    takeBits(outcome.unusable, final_acc->stepVector_unusable, outcome.visit_bits);
}

bool Walk::machine(cmMachine *m, bool entry_kept) {
    makeStretch();
    last_entry_kept = false;
    const int band = recording ? machine_check::bandOf(m) : 0;
    if (recording && m->virtually_preempted_step_count != 0) preempted_seen = true;
    if (passOver(m)) {
        if (recording) recordMachine(m, band, passed_generation);
        return true;
    }
    addPassed();
    if (recording) {
        recordMachine(m, band, 0);
        visits.push_back(recorded() - 1);
        added_before.push_back(added.size());
        overlap_visits.push_back(mayOverlap(m));
        overlap_refused.push_back(false);
    }
    ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
    dprintfx(DBG_SCHEDULE,
             "schedule_by_serverpath:Step %s is looking at Machine %s, master %d, workers %d, "
             "virt preempt cnt=%d\n",
             step->id(), m->name(), acc->master_needed, acc->workers_needed,
             m->virtually_preempted_step_count);
    bool go_on = true;
    bool skip = check_overlap && overlapsReservation(step, m, ovlp_machine, STRATEGY);
    // The entry is set up after the overlap test, which reads none.
    if (skip && entry_kept) {
        last_entry_kept = true;
    } else {
        StepScheduleResult::setupMachineScheduleResult(m->name());
        if (skip && recording) {
            overlap_refused.back() = true;
            overlap_after.resize(visits.size());
            overlap_after.back() = ovlp_machine;
        }
    }
    if (!skip)
        skip = m->get_master_node_exclusive() != 0 ? acc->master_needed == 0
                                                   : acc->workers_needed == 0;
    if (!skip) {
        machine_reserved = false;
        UiList<Node>::cursor_t c = nullptr;
        int n = 0;
        for (Node *nd = step->getFirstNode(c); nd != nullptr && n < acc->max_nodes;
             nd = step->getNextNode(c), n++) {
            const Next next = node(m, nd, n);
            if (next == NEXT_NODE) continue;
            go_on = next != END_WALK;
            break;
        }
    }
    ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    if (recording && end_place < 0 && (rc != -1 || max_total_tasks_limit_reached || !go_on)) {
        end_place = static_cast<long>(recorded()) - 1;
        // A step of several machines goes on past its first: the next walk
        // of its kind is given the machines before that one.
        stretch_due = true;
    }
    return go_on;
}

bool Walk::overlapHolds(const KeptWalks::Outcome &kept, size_t visit) {
    if (!kept.overlap_held || !kept.overlap_refused[visit] || !check_overlap ||
        dprintf_flag_is_set(DBG_SCHEDULE | DBG_RESERVATION | DBG_LOCKING | DBG_LOCKLOG))
        return false;
    if (!same_window)
        same_window = overlapWindow(step) == kept.overlap_window && !passesOwnReservation(step);
    return *same_window && Reservation::overlapStamp() == kept.overlap_stamp;
}

bool Walk::overlapAgain(cmMachine *m, const BitArray &after) {
    makeStretch();
    addPassed();
    ovlp_machine |= after;
    addOverlapReason(step, m, STRATEGY);
    last_entry_kept = true;
    return true;
}

bool Walk::giveAlike(const KeptWalks::Outcome &kept) {
    if (!SchedulingReasons::addApart(kept.reasons, overlapReasonNamed(step, STRATEGY),
                                     kept.overlap_ends))
        return false;
    // Each visit left its entry to the kept table.
    entries_kept.assign(kept.visits.size(), true);
    return true;
}

// The visit's steps for a machine refused at node 0, in its order, without
// the machine's lock or a candidate allocation. Where the visit could do
// more than the refusal (a task bound passed, a reusable mark of this
// placement), the visit is made instead: what is done here before that is
// what it does again alike.
bool Walk::passOver(cmMachine *m) {
    if (!may_pass_over || m->get_master_node_exclusive() != 0 || !known.applies()) return false;
    // The overlap test of a machine that holds no reservation and that no
    // reservation met so far in the walk names finds nothing and writes
    // nothing: the visit would go on as without it.
    if (mayOverlap(m)) return false;
    if (recording && !check_overlap && m->holdsReservations()) passed_holding = true;
    // Noted for a stretch: read before the look-up, a generation that
    // moves in between keeps the stretch from ever holding.
    if (recording) {
        readBand(machine_check::bandOf(m));
        passed_generation = machine_check::generation(m);
    }
    const KeptRefusals::Refusal *kept = known.find(m);
    if (kept == nullptr || !kept->checked_alone) return false;
    Node *node = only_node;
    if (acc->taskCount() + node->initiatorCount(0) > step->max_cluster_tasks_virtual) return false;
    StepScheduleResult::setupMachineScheduleResult(m->name());
    if (acc->workers_needed == 0 || acc->max_nodes < 1 ||
        acc->run_list_count[0] == node->maxInstances())
        return true;
    if (step->step_vector.size() == 0 || step->step_vector[0] == nullptr ||
        !step->step_vector[0]->isSet(m->index_number))
        return true;
    const int cached = hard.reuse_check(step, final_acc, 0, m);
    if (cached == 1) return false;
    if (cached < 0) return true;
    passed.push_back(&kept->reasons);
    passed_texts += kept->reasons.size();
    if (kept->rc == -2 && final_acc->stepVector_unusable != nullptr)
        final_acc->stepVector_unusable->set(m->index_number);
    StepScheduleResult::storeMachineTasksMet(0);
    return true;
}

Walk::Next Walk::node(cmMachine *m, Node *node, int n) {
    // A machine serves at most one node requirement of a step, unless the
    // step's machines lie in islands: then it is listed again, not counted.
    if (machine_reserved && !island) return NEXT_MACHINE;
    if (acc->run_list_count[n] == node->maxInstances()) {
        dprintfx(DBG_SCHEDULE, "schedule_by_serverpath: runlist %d = max instance %d, skip\n",
                 acc->run_list_count[n], node->maxInstances());
        return NEXT_NODE;
    }
    if (m->get_master_node_exclusive() != 0 && n > 0) return NEXT_MACHINE;
    if (n >= step->step_vector.size() || step->step_vector[n] == nullptr ||
        !step->step_vector[n]->isSet(m->index_number))
        return NEXT_NODE;

    const int cached = hard.reuse_check(step, final_acc, n, m);
    if (cached == -2) return NEXT_MACHINE;
    if (cached == -1) return NEXT_NODE;
    const bool adp_only = cached == 1;

    if (firm_res && !cm_res->reservation_bitmap.isSet(m->index_number)) {
        string reason;
        dprintfToBuf(reason, "Machine %s is not in reservation %s.\n", m->name(),
                     cm_res->getReservationID());
        dprintfx(DBG_SCHEDULE | DBG_RESERVATION, "RES(schedule_by_serverpath): %s\n",
                 withoutFinalNewline(reason.c_str()).c_str());
        SchedulingReasons::addReason(reason);
        return NEXT_NODE;
    }
    dprintfx(DBG_SCHEDULE, "Machine %d is in [%d] bit map for step %s\n", m->index_number, n,
             step->id());

    const int assigned = acc->taskCount() + node->initiatorCount(0);
    if (assigned > step->max_cluster_tasks_virtual) {
        if (node->minInstances() != node->maxInstances()) {
            max_total_tasks_limit_reached = true;
            return END_WALK;
        }
        dprintfx(DBG_SCHEDULE | DBG_RESERVATION,
                 "Hard::schedule_by_serverpath: assigned_tasks(%d) exceeded "
                 "max_cluster_tasks_virtual(%d).",
                 assigned, step->max_cluster_tasks_virtual);
        const uint64_t more = DBG_SCHEDULE | DBG_RESERVATION | DBG_NOHEADER;
        if (step->scaleAcross()) {
            dprintfx(more, " Try next type of node for scale-across step.\n");
            return NEXT_NODE;
        }
        if (whatfor == 1) {
            dprintfx(more, " Break.\n");
            return NEXT_MACHINE;
        }
        // The placement lowers the bound to the owners' limits, so a fixed
        // count can exceed it: the step does not fit now.
        dprintfx(more, " The step does not fit now.\n");
        string reason;
        SchedulingReasons::addReason(
            dprintfToBuf(reason,
                         "Step %s needs %d tasks, more than the %d tasks the cluster can take for "
                         "it now.\n",
                         step->id(), assigned, step->max_cluster_tasks_virtual));
        return NEXT_NODE;
    }

    auto *mach_alloc = new (std::nothrow) Machine_Allocation;
    if (mach_alloc == nullptr) ZVEXCEPT("No storage for a Machine_Allocation.");
    mach_alloc->cm_machine = m;
    mach_alloc->get_ref(__PRETTY_FUNCTION__);

    const int rc_check = result(m, node, n, mach_alloc, adp_only);
    if (rc_check == 0 || rc_check == 1) {
        dprintfx(DBG_SCHEDULE, "Machine %s is marked reusable for step %s.\n", m->name(),
                 step->id());
        if (n < final_acc->stepVector_reusable.size() && final_acc->stepVector_reusable[n])
            final_acc->stepVector_reusable[n]->set(m->index_number);
    } else if (rc_check == -2 && final_acc->stepVector_unusable != nullptr) {
        final_acc->stepVector_unusable->set(m->index_number);
    }
    if (rc_check != 0) {
        mach_alloc->rel_ref(__PRETTY_FUNCTION__);
        StepScheduleResult::storeMachineTasksMet(0);
        return rc_check == -2 ? NEXT_MACHINE : NEXT_NODE;
    }
    place(m, node, n, mach_alloc);
    return NEXT_NODE;
}

int Walk::result(cmMachine *m, Node *node, int n, Machine_Allocation *mach_alloc, bool adp_only) {
    const bool is_mach_exclusive = m->isExclusive();
    const bool is_job_exclusive = step->isNotShared();
    const bool is_mach_idle =
        m->runningStepCount().testVirtual(1, 1) != 0 && m->exclusive_use.testVirtual(1, 1) != 0;
    cmMachineGroup *mg = m->getMachineGroup();
    bool sample_applies = false;
    if (is_mach_idle && (is_job_exclusive || is_mach_exclusive) && mg != nullptr &&
        n < static_cast<int>(mg->byNode_isQualified.size()) &&
        n < static_cast<int>(mg->sampleMachAllocs.size())) {
        // The pending marks change under the group's lock on the report
        // threads of the group's other members.
        ZV_MACHINE_GROUP_LOCK_READ(mg->lock, mg);
        sample_applies = !mg->isPending(m);
        ZV_MACHINE_GROUP_LOCK_RELEASE(mg->lock, mg);
    }
    if (sample_applies && mg->byNode_isQualified[n] != SAMPLE_NOT_EVALUATED) {
        const Machine_Allocation *sample = mg->sampleMachAllocs[n];
        mach_alloc->max_tasks = sample->max_tasks;
        mach_alloc->num_tasks = sample->num_tasks;
        mach_alloc->_mcm_pref_level = sample->_mcm_pref_level;
        const int rc_sample = mg->byNode_isQualified[n];
        dprintfx(DBG_SCHEDULE, "by_nodes: pick from mg %s, sampleMachAllocs[%d] ==> %s, rc = %d\n",
                 mg->getName(), n, m->name(), rc_sample);
        return whatfor == 1 ? 0 : rc_sample;
    }
    if (whatfor == 1) return 0;
    int rc_check;
    if (adp_only) {
        rc_check = hard.check_resources(node, mach_alloc, adp_only);
    } else {
        KeptRefusals::Check kept(step, node, m);
        rc_check = kept.held() ? kept.rc() : hard.check_resources(node, mach_alloc, adp_only);
        if (!kept.held())
            kept.done(rc_check, !(is_mach_idle && (is_job_exclusive || is_mach_exclusive)));
    }
    if (sample_applies) {
        dprintfx(DBG_SCHEDULE, "by_nodes: save to   mg %s, sampleMachAllocs[%d] <== %s, rc = %d\n",
                 mg->getName(), n, m->name(), rc_check);
        if (mg->sampleMachAllocs[n] != nullptr)
            mg->sampleMachAllocs[n]->rel_ref("by_node, save to mach group");
        mg->byNode_isQualified[n] = rc_check;
        mg->sampleMachAllocs[n] = mach_alloc;
        mach_alloc->get_ref("by_node, save to mach group");
    }
    return rc_check;
}

void Walk::place(cmMachine *m, Node *node, int n, Machine_Allocation *mach_alloc) {
    dprintfx(DBG_SCHEDULE, "Machine %d is reserved for step %s node %d, master %d, worker %d\n",
             m->index_number, step->id(), n, acc->master_needed, acc->workers_needed);
    int node_ok = 1;
    if (preferences.given()) {
        node_ok = preferences.evaluate(m);
        dprintfx(DBG_SCHEDULE, "Step %s has preferences PREFERENCES = (%s), i = %d \n", step->id(),
                 preferences.text(), node_ok);
    }
    if (node_ok && asksAffinityPreference(step) && mach_alloc->_mcm_pref_level < -1) {
        dprintfx(DBG_SCHEDULE,
                 "AFNT: Step %s can use this node only as a non preferred machine with pref "
                 "level %d\n",
                 step->id(), mach_alloc->_mcm_pref_level);
        node_ok = 0;
    }

    UiList<Machine_Allocation>::cursor_t c = nullptr;
    if (m->get_master_node_exclusive() != 0) {
        acc->run_list[n].insert_first(mach_alloc, c);
        acc->run_list_count[n]++;
        acc->master_needed--;
    } else if (node_ok) {
        acc->run_list[n].insert_last(mach_alloc, c);
        if (!machine_reserved) {
            acc->incrementTaskCount(node->initiatorCount(0));
            acc->run_list_count[n]++;
            acc->workers_needed--;
        }
    } else {
        acc->non_pref_list[n].insert_last(mach_alloc, c);
        for (int i = 0; i < n; i++)
            if (findMachine(acc->non_pref_list[i], m, c) != nullptr)
                acc->overlap_non_pref_number[i]++;
        rc = 0;
        return;
    }

    // A machine in a run list is not held as non-preferred elsewhere.
    for (int i = 0; i < n; i++) {
        if (Machine_Allocation *old = findMachine(acc->non_pref_list[i], m, c)) {
            acc->non_pref_list[i].delete_next(c);
            old->rel_ref(__PRETTY_FUNCTION__);
        }
    }
    machine_reserved = true;
    if (acc->run_list_count[n] == node->maxInstances()) nodes_to_go--;
    rc = nodes_to_go == 0 && acc->master_needed == 0 ? 1 : 0;
}

// The path's machines as the walk comes to them, visit(m, the path's
// position at m) false ending the pass over the path. Given resume (a
// position of the path's tree as it is now, made while no machine was
// virtually preempted, with neither a searching list nor machine lines),
// the second pass alone, after the machine there.
template <class Visit>
void walkPath(const Walk &walk, BTreeManager<cmMachine, cmMachine> *searching_path,
              BitVector &vector_map_machs_vec, int whatfor, const BitArray &reservable,
              BitArray *searching_list, BitArray *skip_list, Visit visit,
              const BT_Path::Level *resume = nullptr) {
    // Machines with virtually preempted steps first, then the others. With
    // none anywhere the first pass visits nothing: it is made only for what
    // it notes on its way (a searching list's bits, the off-path lines).
    const bool first_pass =
        resume == nullptr && (searching_list != nullptr || dprintf_flag_is_set(DBG_MACHINE) ||
                              cmMachine::anyVirtuallyPreempted());
    for (int pass = first_pass ? 0 : 1;
         pass < 2 && walk.rc < 1 && !walk.max_total_tasks_limit_reached; pass++) {
        BT_Path::Level level;
        if (resume != nullptr) level = *resume;
        for (cmMachine *m = resume != nullptr ? searching_path->next(level)
                                              : searching_path->first(level);
             m != nullptr && walk.rc < 1; m = searching_path->next(level)) {
            const int bit = m->index_number;
            if (skip_list != nullptr && skip_list->isSet(bit)) continue;
            if (searching_list != nullptr) {
                if (searching_list->size() <= bit) searching_list->resize(bit + 1);
                searching_list->set(bit);
            }
            if ((m->machine_flags & ON_SERVERPATH) == 0) {
                dprintfx(DBG_MACHINE, "Skip machine %s, since thi machine never on server path.\n",
                         m->name());
                continue;
            }
            if (whatfor == 1 && !reservable.isSet(bit)) continue;
            if (!vector_map_machs_vec.isSet(bit)) continue;
            if ((m->virtually_preempted_step_count != 0) != (pass == 0)) continue;
            if (!visit(m, level)) break;
        }
    }
}

}  // namespace

int Hard::schedule_by_serverpath(cmStep *cm_step, Accumulator *final_acc,
                                 Accumulator *serverpath_acc,
                                 BTreeManager<cmMachine, cmMachine> *searching_path,
                                 BitVector &vector_map_machs_vec, uint64_t /*fabric_index*/,
                                 int whatfor, BitArray *searching_list, BitArray *skip_list) {
    dprintfx(DBG_TRACE, "schedule_by_serverpath: Entered\n");
    Walk walk(*this, cm_step, final_acc, serverpath_acc, whatfor);
    if (searching_path == nullptr) return walk.rc;
    // The machines that may be reserved, by index: the path's order key
    // (priority) may have moved since a machine entered it.
    BitArray reservable;
    if (whatfor == 1) {
        BT_Path::Level level;
        for (cmMachine *m = cm::thecm->RESserverpath.first(level); m != nullptr;
             m = cm::thecm->RESserverpath.next(level)) {
            if (reservable.size() <= m->index_number) reservable.resize(m->index_number + 1);
            reservable.set(m->index_number);
        }
    }
    KeptWalks::Inputs inputs;
    const bool keeping = walk.keepable(searching_path, vector_map_machs_vec, skip_list, inputs);
    KeptWalks::Stamp at;
    KeptWalks::PathState path;
    if (keeping) {
        at = KeptWalks::stamp();
        path = KeptWalks::pathState(*searching_path);
        if (const KeptWalks::Outcome *kept = KeptWalks::find(*walk.kept().key(), inputs, at)) {
            // The kept order holds while the path's does (and no machine's
            // bit is to be set in a searching list); else the path is
            // walked again without a visit: its machines, in their order,
            // must be the kept walk's. With reservations tested, the
            // machines it passed over are noted by index.
            const bool order_held = searching_list == nullptr && path.fixed() && kept->path == path;
            const bool noting = walk.testsOverlap();
            size_t next = 0;
            bool same = true;
            BitArray ahead(noting ? vector_map_machs_vec.size() : 0);
            if (!order_held) {
                size_t visited = 0;
                walkPath(walk, searching_path, vector_map_machs_vec, whatfor, reservable, nullptr,
                         nullptr, [&](cmMachine *m, const BT_Path::Level &) {
                             if (same) same = next < kept->order.size() && kept->order[next] == m;
                             if (visited < kept->visits.size() && kept->visits[visited] == next)
                                 visited++;
                             else if (noting)
                                 ahead.set(m->index_number);
                             next++;
                             return same;
                         });
            }
            if (order_held || (same && next == kept->order.size())) {
                // Only the kept walk's visits are made again. One that goes
                // otherwise (anything placed, a task bound met, a generation
                // moved) ends the kept walk there: the machines before it
                // leave what they left, and the walk goes on from it. So
                // does one after which a reservation it met names a machine
                // still ahead that the kept walk passed over.
                size_t place = 0, visit = 0;
                bool walking = false;
                // With the kept order taken, the machines still ahead are
                // noted only once a visit's overlap set is to be met with
                // them (each machine read then, not at every walk).
                bool ahead_made = !order_held;
                const auto namesAhead = [&](size_t here) {
                    if (!ahead_made) {
                        ahead_made = true;
                        for (size_t i = here + 1, v = visit; noting && i < kept->order.size();
                             i++) {
                            if (v < kept->visits.size() && kept->visits[v] == i)
                                v++;
                            else
                                ahead.set(kept->order[i]->index_number);
                        }
                    }
                    return walk.namesAny(ahead);
                };
                auto give = [&](cmMachine *m) {
                    const size_t here = place++;
                    if (walking) return walk.machine(m);
                    if (visit == kept->visits.size() || kept->visits[visit] != here) {
                        if (noting) ahead.clear(m->index_number);
                        return true;
                    }
                    walk.giveReasons(*kept, visit);
                    // A visit given again leaves the overlap set as the
                    // kept walk's left it, which names no machine it passed
                    // over later (each passed over as none met named it).
                    const bool again = walk.overlapHolds(*kept, visit);
                    const bool go_on = again ? walk.overlapAgain(m, kept->overlap_after[visit])
                                             : walk.machine(m, kept->overlap_refused[visit]);
                    walk.noteGivenVisit(*kept, visit++);
                    if (walk.rc == -1 && !walk.max_total_tasks_limit_reached &&
                        KeptWalks::stamp() == at && (again || !namesAhead(here)))
                        return go_on;
                    walk.giveBefore(kept->order, kept->visits, kept->history, kept->unusable, here);
                    walk.giveKeptEntries();
                    walking = true;
                    return go_on;
                };
                if (order_held && kept->alike && walk.overlapHolds(*kept, 0) &&
                    walk.giveAlike(*kept)) {
                    walk.giveRest(*kept, true);
                    return walk.rc;
                }
                if (order_held) {
                    // As walkPath would come to them, from one visit to the
                    // next until the kept walk ends.
                    while (place < kept->order.size() && walk.rc < 1) {
                        if (!walking && visit == kept->visits.size()) break;
                        if (!walking) {
                            if (noting && ahead_made)
                                for (; place < kept->visits[visit]; place++)
                                    ahead.clear(kept->order[place]->index_number);
                            place = kept->visits[visit];
                        }
                        if (!give(kept->order[place])) break;
                    }
                } else {
                    walkPath(walk, searching_path, vector_map_machs_vec, whatfor, reservable,
                             searching_list, nullptr,
                             [&](cmMachine *m, const BT_Path::Level &) { return give(m); });
                }
                if (!walking) walk.giveRest(*kept);
                return walk.rc;
            }
        }
        walk.record(at.timeline, inputs);
    }
    // A kept stretch the path comes to is given as a kept walk is, its
    // passed-over machines each seen to hold as it comes, and the path
    // walked on from its last machine; where it goes otherwise the walk
    // goes on from there.
    const KeptWalks::Stretch *stretch = nullptr;
    if (keeping && !walk.testsOverlap()) {
        stretch = KeptWalks::findStretch(*walk.kept().key(), inputs);
        if (stretch != nullptr && stretch->timeline != at.timeline) stretch = nullptr;
        if (stretch != nullptr) walk.takeBands(*stretch);
    }
    bool walking = stretch == nullptr;
    size_t place = 0, visit = 0;
    auto otherwise = [&] {
        walking = true;
        return walk.endStretch(*stretch, place, visit);
    };
    auto give = [&](cmMachine *m) {
        if (walking) return walk.machine(m);
        const size_t last = stretch->order.size() - 1;
        if (m != stretch->order[place] ||
            (cmMachine::anyVirtuallyPreempted() && m->virtually_preempted_step_count != 0))
            return otherwise() && walk.machine(m);
        if (place == last) {
            walk.giveStretchRest(*stretch);
            walking = true;
            return walk.machine(m);
        }
        if (visit < stretch->visits.size() && stretch->visits[visit] == place) {
            walk.giveStretchRun(*stretch, place, visit);
            visit++;
            place++;
            const bool go_on = walk.machine(m);
            if (go_on && walk.rc == -1 && !walk.max_total_tasks_limit_reached) return true;
            // The machines before it leave what they left.
            walking = true;
            walk.endStretch(*stretch, place - 1, visit);
            return go_on;
        }
        if (!walk.passesUnchanged(m, stretch->bands[place]) &&
            !walk.passesAsKept(m, stretch->generations[place]))
            return otherwise() && walk.machine(m);
        place++;
        return true;
    };
    auto give_at = [&](cmMachine *m, const BT_Path::Level &level) {
        const bool go_on = give(m);
        walk.noteEnd(m, level);
        return go_on;
    };
    // While the path is as it was when the stretch was kept, it comes to
    // the stretch's machines in the stretch's order (neither pass sees a
    // virtually preempted machine, no searching list is filled): they are
    // given in that order and the path walked on from the last one.
    if (stretch != nullptr && searching_list == nullptr && path.fixed() && stretch->path == path) {
        const size_t last = stretch->order.size() - 1;
        size_t i = 0;
        for (; i < stretch->order.size() && walk.rc < 1; i++) {
            // A row of passed-over machines of one unchanged band, before
            // the next visit, passes whole.
            const size_t next_visit =
                visit < stretch->visits.size() ? stretch->visits[visit] : last;
            if (!walking && i < next_visit && walk.passesBand(stretch->bands[i])) {
                size_t end = i + 1;
                while (end < next_visit && stretch->bands[end] == stretch->bands[i]) end++;
                place = end;
                i = end - 1;
                continue;
            }
            if (!give(stretch->order[i])) break;
        }
        if (i == stretch->order.size() && walk.rc < 1 && !walk.max_total_tasks_limit_reached)
            walkPath(walk, searching_path, vector_map_machs_vec, whatfor, reservable, nullptr,
                     nullptr, give_at, &stretch->resume);
    } else {
        walkPath(walk, searching_path, vector_map_machs_vec, whatfor, reservable, searching_list,
                 skip_list, give_at);
    }
    if (!walking) otherwise();
    walk.makeStretch();
    walk.addPassed();
    KeptWalks::Outcome outcome;
    if (keeping && KeptWalks::stamp() == at && walk.refused(outcome)) {
        if (KeptWalks::pathState(*searching_path) == path) outcome.path = path;
        KeptWalks::keep(walk.kept().key(), std::move(inputs), at, std::move(outcome));
    } else if (keeping && walk.stretchMade().has_value()) {
        // The position resumed from holds while the path stays as it was
        // through the whole walk.
        KeptWalks::Stretch &made = *walk.stretchMade();
        if (!made.resume.empty() && path.fixed() && KeptWalks::pathState(*searching_path) == path)
            made.path = path;
        KeptWalks::keepStretch(walk.kept().key(), inputs, std::move(made), walk.stretchShared());
    }
    return walk.rc;
}
