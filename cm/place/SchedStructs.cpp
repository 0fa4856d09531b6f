/*
 * Manages the lifetime of candidate placements and the two linked lists that hold them, Slot by
 * time and Machine_Tasks by task count. A candidate lives by its reference count: a list record's
 * reference is given back in delete_list, and the last release deletes the candidate with its
 * adapter allocations. CPU sets are shared pointers, so a candidate only drops its hold on them.
 */
#include "cm/place/SchedStructs.h"

#include <cstring>

#include "cm/machine/cmMachine.h"
#include "lib/config/ZvAdapter.h"
#include "lib/fwork/Debug.h"
#include "lib/sdo/RefCount.h"

namespace {
constexpr RefTrace alloc_refs("Machine_Allocation");
}

size_t AdapterNameHash::operator()(ZvAdapter *adapter) const {
    return hash_char_p(adapter != nullptr ? adapter->adapterName() : nullptr);
}

Machine_Allocation::Machine_Allocation() {}

Machine_Allocation::~Machine_Allocation() {
    _cpu_usages.clear();
    clearAdpAllocations();
}

Machine_Allocation &Machine_Allocation::operator=(const Machine_Allocation &o) {
    if (this == &o) return *this;
    cm_machine = o.cm_machine;
    num_tasks = o.num_tasks;
    _init_cnt = o._init_cnt;
    _cpu_usages = o._cpu_usages;
    _mcm_pref_level = o._mcm_pref_level;
    return *this;
}

// A new candidate's count is 0, so a holder must take its reference here before it calls rel_ref.
int Machine_Allocation::get_ref(const char *label) {
    return alloc_refs.up(static_cast<const void *>(this), label,
                         [&] { return ref_count_change(ref_count, 1); });
}

int Machine_Allocation::rel_ref(const char *label) {
    int n = alloc_refs.down(static_cast<const void *>(this), label,
                            [&] { return ref_count_change(ref_count, -1); });
    if (n == 0) delete this;
    // n is a local, so it can still be returned once the object is gone.
    return n;
}

int Machine_Allocation::display_ref() {
    return ref_count.load();
}

void Machine_Allocation::addUsages(std::span<const std::shared_ptr<CpuUsage>> usages, int init_cnt,
                                   int pref_level) {
    // Collected first, without the nulls, then inserted in one go to keep their order: [a, null,
    // b] added to a held [c] gives [a, b, c].
    std::vector<std::shared_ptr<CpuUsage>> added;
    for (const std::shared_ptr<CpuUsage> &u : usages)
        if (u) added.push_back(u);
    _cpu_usages.insert(_cpu_usages.begin(), added.begin(), added.end());
    _init_cnt = init_cnt;
    _mcm_pref_level = pref_level;
}

// addUsages puts new sets in front, so those held longest go first: of a, b, c with num_tasks 2, c
// goes.
void Machine_Allocation::scrubUsages() {
    while (static_cast<long>(_cpu_usages.size()) > num_tasks) _cpu_usages.pop_back();
}

ZvAdapter_Allocation *Machine_Allocation::getAdapterAllocation(ZvAdapter *adapter) {
    if (ZvAdapter_Allocation **held = adpAllocations.find(adapter)) return *held;
    auto *made = new ZvAdapter_Allocation(adapter);
    adpAllocations.insert(adapter, made, 1);
    return made;
}

void Machine_Allocation::swapAdpAllocations(AdapterAllocationTable &other) {
    // Ownership moves with the contents: other's holder must now delete the allocations that were
    // here.
    adpAllocations.swap(other);
}

void Machine_Allocation::clearAdpAllocations() {
    for (ZvAdapter_Allocation *a : adpAllocations) delete a;
    adpAllocations.clear();
}

string &Machine_Allocation::format(string &out, Node *, const string &prefix) {
    if (std::strstr(prefix.c_str(), ">:") != nullptr) return out;
    string line;
    out = dprintfToBuf(line, "%s%s runs %d num_tasks\n", prefix.c_str(),
                       cm_machine != nullptr ? cm_machine->name() : "", num_tasks);
    out += dprintfToBuf(line, "%s\tAdapter Allocations number = %d\n", prefix.c_str(),
                        adapterAllocationCount());
    const string inner = prefix + "\t";
    for (ZvAdapter_Allocation *a : adpAllocations) {
        a->format(out, inner);
        out += "\n";
    }
    return out;
}

void Slot::order_insert(Slot **head) {
    // at walks the links, not the slots, so an empty list or a new head needs no case of its own.
    Slot **at = head;
    while (*at != nullptr && (*at)->time <= time) at = &(*at)->next;
    next = *at;
    *at = this;
}

int Slot::within_bound(Slot **head, int bound) {
    if (*head == nullptr) return 0;
    // With bound 2 and five slots, the loop moves on twice, three slots stay and 2 is returned.
    Slot *last_kept = *head;
    for (int kept = 0; kept < bound && last_kept->next != nullptr; kept++)
        last_kept = last_kept->next;
    Slot *rest = last_kept->next;
    // Cut before the rest is deleted, or the kept list would end in a freed slot.
    last_kept->next = nullptr;
    int deleted = 0;
    for (Slot *s = rest; s != nullptr; s = s->next) deleted++;
    if (rest != nullptr) rest->delete_list();
    return deleted;
}

void Slot::delete_list() {
    // The walk goes through s, as the first pass deletes this object itself; the caller's head
    // pointer is left dangling and must be reset or dropped.
    Slot *s = this;
    while (s != nullptr) {
        Slot *after = s->next;
        if (s->mach_alloc != nullptr) s->mach_alloc->rel_ref("void Slot::delete_list()");
        delete s;
        s = after;
    }
}

void Machine_Tasks::order_insert(Machine_Tasks **head) {
    Machine_Tasks **at = head;
    while (*at != nullptr && (*at)->num_tasks >= num_tasks) at = &(*at)->next;
    // A new 4 entering 8, 4, 2 lands between the 4 and the 2.
    next = *at;
    *at = this;
}

void Machine_Tasks::delete_list() {
    Machine_Tasks *m = this;
    while (m != nullptr) {
        Machine_Tasks *after = m->next;
        if (m->mach_alloc != nullptr) m->mach_alloc->rel_ref("void Machine_Tasks::delete_list()");
        delete m;
        m = after;
    }
}
