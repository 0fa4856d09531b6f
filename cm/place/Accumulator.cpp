// The life cycle of a candidate solution.
#include "cm/place/Accumulator.h"

#include <cstring>

#include "cm/halvex/cmHxBlock.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/SchedStructs.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/sdo/RefCount.h"

namespace {
constexpr RefTrace acc_refs("Accumulator");

// Each allocation leaves the list before its reference goes, so the list never points at a freed
// one. Allocations referenced elsewhere live on.
void releaseAll(UiList<Machine_Allocation> &list, const char *label) {
    while (Machine_Allocation *m = list.delete_first()) m->rel_ref(label);
}
}  // namespace

// A count of zero or less gives empty arrays. max_nodes is declared after the arrays in the class
// and so is initialised after them: each array has to repeat the test on n and cannot use
// max_nodes. The trailing () sets numbers to 0 and pointers to null.
Accumulator::Accumulator(int n)
    : run_list(new UiList<Machine_Allocation>[n > 0 ? n : 0]),
      non_pref_list(new UiList<Machine_Allocation>[n > 0 ? n : 0]),
      slot_anchor(new Slot *[n > 0 ? n : 0]()),
      run_list_cpu(new Vector<int>[n > 0 ? n : 0]),
      num_slots(new int[n > 0 ? n : 0]()),
      nodes_needed(new int[n > 0 ? n : 0]()),
      num_tasks(new int[n > 0 ? n : 0]()),
      minInstances(new int[n > 0 ? n : 0]()),
      maxInstances(new int[n > 0 ? n : 0]()),
      run_list_count(new int[n > 0 ? n : 0]()),
      overlap_non_pref_number(new int[n > 0 ? n : 0]()),
      max_nodes(n > 0 ? n : 0) {
    dprintfx(DBG_DETAIL, "max_nodes from totalTasks requested %d \n", n);
    for (int i = 0; i < max_nodes; i++) {
        // The destructor deletes these entries for each node, so they must be null until a bit
        // vector is stored.
        stepVector_checkHistory[i] = nullptr;
        stepVector_reusable[i] = nullptr;
    }
}

Accumulator::~Accumulator() {
    setMetaResourceAllocation(nullptr);
    for (int i = 0; i < max_nodes; i++) {
        releaseAll(run_list[i], "Accumulator::~Accumulator()");
        releaseAll(non_pref_list[i], "Accumulator::~Accumulator()");
        if (slot_anchor[i] != nullptr) slot_anchor[i]->delete_list();
        delete stepVector_checkHistory[i];
        delete stepVector_reusable[i];
    }
    delete stepVector_unusable;
    preempt_steps.destroy();
    if (_hx_block != nullptr) _hx_block->rel_ref(nullptr);
    // Releasing the next solution may delete it, and its destructor then releases the one behind
    // it, and so on down the chain.
    if (_next != nullptr) _next->rel_ref("Accumulator::~Accumulator()");
}

int Accumulator::get_ref(const char *label) {
    return acc_refs.up(static_cast<const void *>(this), label,
                       [&] { return ref_count_change(ref_count, 1); });
}

int Accumulator::rel_ref(const char *label) {
    int n = acc_refs.down(static_cast<const void *>(this), label,
                          [&] { return ref_count_change(ref_count, -1); });
    // The count is returned from n because the members are gone after the delete. A caller that
    // gets 0 must not use the pointer again.
    if (n == 0) delete this;
    return n;
}

int Accumulator::display_ref() {
    return ref_count.load();
}

void Accumulator::setMetaResourceAllocation(MetaResourceAllocation *m) {
    if (_meta_resource_allocation != nullptr) _meta_resource_allocation->rel_ref(nullptr);
    _meta_resource_allocation = m;
    if (m != nullptr) m->get_ref(nullptr);
}

void Accumulator::hxBlock(cmHxBlock *block) {
    // The new reference comes first: storing the block held again must not
    // free it.
    if (block != nullptr) block->get_ref(nullptr);
    cmHxBlock *old = _hx_block;
    _hx_block = block;
    if (old != nullptr) old->rel_ref(nullptr);
}

int Accumulator::traverseMachineAllocations(void (Machine_Allocation::*fn)()) {
    for (int i = 0; i < max_nodes; i++) {
        for (Machine_Allocation *m : run_list[i]) (m->*fn)();
        for (Machine_Allocation *m : non_pref_list[i]) (m->*fn)();
    }
    return 0;
}

namespace {
// The machine index set of the report form, wide enough for every machine
// entered.
void enter(BitVector &machines, const Machine_Allocation *m) {
    if (m->cm_machine == nullptr) return;
    const int bit = m->cm_machine->index_number;
    // Index 12 entered in an empty set resizes it to 13 bits, 0 to 12, before bit 12 is set.
    if (bit >= machines.size()) machines.resize(bit + 1);
    machines.set(bit);
}
}  // namespace

// Replaces the content of out with the run lists first, then the non-preferred lists, skipping
// node types whose list is empty. In the report form the prefix is only a switch and is not
// printed: line becomes ">:", inner ">>:" and innermost ">>>:", and no line breaks are added here.
// Otherwise a prefix "P" is followed by one to three tabs, and lines end in a newline.
string &Accumulator::format(string &out, cmStep *step, const string &prefix) {
    const bool report = std::strstr(prefix.c_str(), "5U0") != nullptr;
    const string lead = report ? string() : prefix;
    const char *indent = report ? ">" : "\t";
    const char *sep = report ? ":" : "";
    const char *end = report ? "" : "\n";
    const string line = lead + indent + sep;
    const string inner = lead + indent + indent + sep;
    const string innermost = lead + indent + indent + indent + sep;

    // The smaller of the step's node count and this object's arrays, so that neither is indexed
    // past its end.
    const int count = step->getMaxNodes() < max_nodes ? step->getMaxNodes() : max_nodes;

    BitVector machines(0);
    string text;
    out = line + "Result for step" + step->id() + end;
    out += line + "task_count = " + string(task_count) + end;
    for (int i = 0; i < count; i++) {
        const int c = run_list[i].size();
        if (c == 0) continue;
        out += line + "Node Type " + string(i) + " has " + string(c) +
               (c == 1 ? " machine" : " machines") + end;
        out += line + "Node Information";
        Node *node = step->theNode(i);
        if (node != nullptr) node->format(out, step, inner.c_str());
        out += inner + "Machines:";
        for (Machine_Allocation *m : run_list[i]) {
            out += m->format(text, node, inner);
            if (report) enter(machines, m);
        }
        if (report) out += static_cast<string>(machines);
    }
    out += end;
    // Emptied so that the second part shows only non-preferred machines, not those entered from
    // the run lists.
    machines.reset(0);
    for (int i = 0; i < count; i++) {
        const int c = non_pref_list[i].size();
        if (c == 0) continue;
        out += line + "non_pref_list[" + string(i) + "]" + end;
        out += inner + "size = " + string(c) + end;
        Node *node = step->theNode(i);
        if (node != nullptr) node->format(out, step, inner.c_str());
        for (Machine_Allocation *m : non_pref_list[i]) {
            out += m->format(text, node, innermost);
            if (report) enter(machines, m);
        }
        if (report) out += static_cast<string>(machines);
    }
    return out;
}
