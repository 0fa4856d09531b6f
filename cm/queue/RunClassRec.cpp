#include "cm/queue/RunClassRec.h"

#include <algorithm>
#include <experimental/simd>

#include "cm/queue/ClassRec.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/util/CString.h"
#include "lib/util/VirtualSpaces.h"

namespace stdx = std::experimental;

// The class gains its first usable starter at a position (an increase) or
// loses its last one (a decrease); the usable starters are the fewer of the
// class's own and the machine's free ones. The loops run lanes at a time
// over plain arrays, or over the stored running counts themselves when they
// lie in order: the build's optimisation level need not vectorise them.
namespace {

using Lanes = stdx::native_simd<int>;
constexpr int LANES = static_cast<int>(Lanes::size());

// Inlined whatever the optimisation level: called once per lanes.
[[gnu::always_inline]] inline Lanes at(const int *p) {
    return Lanes(p, stdx::element_aligned);
}

// Where the usable starters go from a (below one) to b (above zero), a
// node; what they rise by, initiators. A gain is read forwards, a loss
// backwards.
[[gnu::always_inline]] inline void addRises(Lanes a, Lanes b, int *nodes, int *inits) {
    Lanes node = at(nodes), init = at(inits);
    stdx::where(a < 1 && b > 0, node) += 1;
    stdx::where(b > a, init) += b - a;
    node.copy_to(nodes, stdx::element_aligned);
    init.copy_to(inits, stdx::element_aligned);
}
void addRise(int a, int b, int *nodes, int *inits) {
    *nodes += (a < 1) & (b > 0);
    *inits += b > a ? b - a : 0;
}
int usable(int max, int running, int free) {
    int own = max - running;
    return own < free ? own : free;
}

// The rises between the "from" and the "to" counts at n positions.
void rises(int n, int max, const int *__restrict from, const int *__restrict run_from,
           const int *__restrict to, const int *__restrict run_to, int *__restrict nodes,
           int *__restrict inits) {
    int i = 0;
    for (; i + LANES <= n; i += LANES)
        addRises(stdx::min(max - at(run_from + i), at(from + i)),
                 stdx::min(max - at(run_to + i), at(to + i)), nodes + i, inits + i);
    for (; i < n; i++)
        addRise(usable(max, run_from[i], from[i]), usable(max, run_to[i], to[i]), nodes + i,
                inits + i);
}

// out[i] = running[i] + change for the n positions.
void shifted(int n, const int *__restrict running, int change, int *__restrict out) {
    int i = 0;
    for (; i + LANES <= n; i += LANES)
        (at(running + i) + change).copy_to(out + i, stdx::element_aligned);
    for (; i < n; i++) out[i] = running[i] + change;
}

// Changes the n running counts of stored by change and adds the rises from
// before to after the change (a gain) or back (a loss), in one pass.
template <bool gain>
void changeRising(int n, int max, int change, int *__restrict stored, const int *__restrict before,
                  const int *__restrict after, int *__restrict nodes, int *__restrict inits) {
    int i = 0;
    for (; i + LANES <= n; i += LANES) {
        Lanes running = at(stored + i);
        Lanes changed = running + change;
        changed.copy_to(stored + i, stdx::element_aligned);
        Lanes a = stdx::min(max - running, at(before + i));
        Lanes b = stdx::min(max - changed, at(after + i));
        if constexpr (gain)
            addRises(a, b, nodes + i, inits + i);
        else
            addRises(b, a, nodes + i, inits + i);
    }
    for (; i < n; i++) {
        int running = stored[i];
        stored[i] = running + change;
        int a = usable(max, running, before[i]);
        int b = usable(max, running + change, after[i]);
        if constexpr (gain)
            addRise(a, b, nodes + i, inits + i);
        else
            addRise(b, a, nodes + i, inits + i);
    }
}

}  // namespace

RunClassRec::RunClassRec(ClassRec *cls)
    : class_rec(cls),
      max_count(0),
      avail_count(0),
      preempt_count(0),
      top_dog_start_class_constraint(0),
      _count(USED_CONNOTATION),
      flags(0),
      run_stamp(0.0),
      defer_stamp(0) {}

void RunClassRec::runningAt(Form form, int first_space, int n, int *out) const {
    if (n <= 0) return;
    if (form != DECREASE_REAL) {
        _count.getVirtualSpan(first_space, n, out);
    } else {
        out[0] = _count.getReal();
        _count.getVirtualSpan(0, n - 1, out + 1);
    }
}

void RunClassRec::byRequirements(Form form, std::vector<int> &free_before,
                                 std::vector<int> &free_after, ClassAvailMap &node_map,
                                 ClassAvailMap &init_map) {
    static const char *const NAMES[] = {"decreaseVirtualResourcesByRequirements",
                                        "increaseVirtualResourcesByRequirements",
                                        "decreaseRealResourcesByRequirements"};
    VirtualSpaces &vs = virtual_spaces();
    int current = vs.getCurrentVirtualSpace();
    int last = vs.getLastInterferingVirtualSpace();
    int n = form == DECREASE_REAL ? last + 2 : last - current + 1;
    if (n < 0) n = 0;
    size_t positions = static_cast<size_t>(n);
    if (free_before.size() < positions || free_after.size() < positions)
        ZVEXCEPT(
            "RunClassRec::%s: free starters given for %zu and %zu positions of class %s, %d "
            "needed (cm/RunClassRec)",
            NAMES[form], free_before.size(), free_after.size(), class_rec->name, n);

    std::vector<int> &node_entry = node_map[class_rec->name];
    std::vector<int> &init_entry = init_map[class_rec->name];
    if (node_entry.size() < positions) node_entry.resize(positions, 0);
    if (init_entry.size() < positions) init_entry.resize(positions, 0);

    // A class whose count does not change, on a machine whose free starters
    // do not either, changes nothing: its counts are not read.
    bool gain = form == INCREASE_VIRTUAL;
    int change = _count.requirementChange(gain);
    if (change == 0 && std::equal(free_before.begin(), free_before.begin() + n, free_after.begin()))
        return;

    // Where the running counts lie in order, they are changed where they
    // are stored; position 0 of the real form is the real amount.
    int lead = form == DECREASE_REAL ? 1 : 0;
    if (int *stored = _count.storedInOrder(form == DECREASE_REAL ? 0 : current, last)) {
        int *nodes = node_entry.data();
        int *inits = init_entry.data();
        if (lead != 0) {
            int running = _count.getReal();
            addRise(usable(max_count, running + change, free_after[0]),
                    usable(max_count, running, free_before[0]), nodes, inits);
            _count.increaseReal(change, -1);
        }
        (gain ? changeRising<true>
              : changeRising<false>)(n - lead, max_count, change, stored, free_before.data() + lead,
                                     free_after.data() + lead, nodes + lead, inits + lead);
        return;
    }

    // Kept per thread: the planner calls this for every class of every
    // machine it considers.
    thread_local std::vector<int> scratch;
    if (scratch.size() < 2 * positions) scratch.resize(2 * positions);
    int *running = scratch.data();
    int *running_after = running + positions;
    // Usually the running counts are read in the pass that changes them.
    if (_count.changeByRequirementsReading(form == INCREASE_VIRTUAL, form == DECREASE_REAL, running,
                                           change)) {
        shifted(n, running, change, running_after);
    } else {
        runningAt(form, current, n, running);
        switch (form) {
            case DECREASE_VIRTUAL:
                _count.decreaseVirtualResourcesByRequirements();
                break;
            case INCREASE_VIRTUAL:
                _count.increaseVirtualResourcesByRequirements();
                break;
            case DECREASE_REAL:
                _count.decreaseRealResourcesByRequirements();
                break;
        }
        runningAt(form, current, n, running_after);
    }
    Counts counts{free_before.data(), free_after.data(), node_entry.data(),
                  init_entry.data(),  max_count,         n};
    if (form == INCREASE_VIRTUAL)
        gained(counts, running, running_after);
    else
        lost(counts, running, running_after);
}

void RunClassRec::gained(const Counts &c, const int *running_before, const int *running_after) {
    rises(c.n, c.max, c.before, running_before, c.after, running_after, c.nodes, c.inits);
}

void RunClassRec::lost(const Counts &c, const int *running_before, const int *running_after) {
    rises(c.n, c.max, c.after, running_after, c.before, running_before, c.nodes, c.inits);
}

void RunClassRec::decreaseVirtualResourcesByRequirements(std::vector<int> &free_before,
                                                         std::vector<int> &free_after,
                                                         ClassAvailMap &node_map,
                                                         ClassAvailMap &init_map) {
    byRequirements(DECREASE_VIRTUAL, free_before, free_after, node_map, init_map);
}

void RunClassRec::increaseVirtualResourcesByRequirements(std::vector<int> &free_before,
                                                         std::vector<int> &free_after,
                                                         ClassAvailMap &node_map,
                                                         ClassAvailMap &init_map) {
    byRequirements(INCREASE_VIRTUAL, free_before, free_after, node_map, init_map);
}

void RunClassRec::decreaseRealResourcesByRequirements(std::vector<int> &free_before,
                                                      std::vector<int> &free_after,
                                                      ClassAvailMap &node_map,
                                                      ClassAvailMap &init_map) {
    byRequirements(DECREASE_REAL, free_before, free_after, node_map, init_map);
}

int runclass_name_compare(void *in_tree, void *name) {
    return strcmpx(static_cast<RunClassRec *>(in_tree)->class_rec->name,
                   static_cast<const char *>(name));
}
