// The life cycle of a candidate solution.
#include "cm/place/Accumulator.h"

#include "cm/halvex/cmHxBlock.h"
#include "cm/place/SchedStructs.h"
#include "cm/scaleacross/MetaData.h"
#include "lib/fwork/Debug.h"
#include "lib/sdo/RefCount.h"

namespace {
constexpr RefTrace acc_refs("Accumulator");

void releaseAll(UiList<Machine_Allocation> &list, const char *label) {
    while (Machine_Allocation *m = list.delete_first()) m->rel_ref(label);
}
}  // namespace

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
        stepVector_checkHistory[i] = nullptr;
        stepVector_reusable[i] = nullptr;
    }
}

Accumulator::~Accumulator() {
    for (int i = 0; i < max_nodes; i++) {
        releaseAll(run_list[i], "Accumulator::~Accumulator()");
        releaseAll(non_pref_list[i], "Accumulator::~Accumulator()");
        if (slot_anchor[i] != nullptr) slot_anchor[i]->delete_list();
        delete stepVector_checkHistory[i];
        delete stepVector_reusable[i];
    }
    delete stepVector_unusable;
    preempt_steps.destroy();
    if (_next != nullptr) _next->rel_ref("Accumulator::~Accumulator()");
    if (_hx_block != nullptr) _hx_block->rel_ref(nullptr);
    if (_meta_resource_allocation != nullptr) _meta_resource_allocation->rel_ref(nullptr);
}

int Accumulator::get_ref(const char *label) {
    return acc_refs.up(static_cast<const void *>(this), label,
                       [&] { return ref_count_change(ref_count, 1); });
}

int Accumulator::rel_ref(const char *label) {
    int n = acc_refs.down(static_cast<const void *>(this), label,
                          [&] { return ref_count_change(ref_count, -1); });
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
