/*
 * Keeps the accounts of one resource, with a separate entry for each mpl id. Queries and updates
 * alike reach their entry through usage(), so mpl_id has to be set before the call, and even a
 * query may create the entry.
 */
#include "lib/config/ZvResource.h"

ZvResource::ZvResource(const string &resource_name, int64_t amount)
    : initial(amount), _name(resource_name) {}

ZvResource::~ZvResource() {
    for (int i = 0; i < usages.size(); i++) delete usages[i];
}

ZvResource::ZvResourceUsage &ZvResource::usage() {
    // A negative id shares entry 0.
    int id = mpl_id < 0 ? 0 : mpl_id;
    while (usages.size() <= id) usages.insert(nullptr);
    if (usages[id] == nullptr) usages[id] = new ZvResourceUsage;
    return *usages[id];
}

namespace {

// A negative total counts as none.
uint64_t leftOf(int64_t total, uint64_t used) {
    uint64_t t = total > 0 ? static_cast<uint64_t>(total) : 0;
    // Compared before subtracting because the unsigned difference would wrap: total 10 with 12
    // used gives 0.
    return used > t ? 0 : t - used;
}

}  // namespace

uint64_t ZvResource::availableReal() {
    return leftOf(initial, usage().amount.getReal());
}

uint64_t ZvResource::availableVirtual() {
    return leftOf(initial, usage().amount.getVirtual());
}

uint64_t ZvResource::usedVirtual() {
    ZvResourceUsage &u = usage();
    // Counts resolved amounts as used, which availableVirtual() does not.
    return u.amount.getVirtual() + u.resolved;
}

void ZvResource::increaseRequirementsOnResources(uint64_t n) {
    usage().amount.increaseRequirement(n);
}

void ZvResource::decreaseRequirementsOnResources(uint64_t n) {
    usage().amount.decreaseRequirement(n);
}

void ZvResource::release(uint64_t n) {
    usage().amount.decreaseReal(n);
}

void ZvResource::consume(uint64_t n) {
    ZvResourceUsage &u = usage();
    u.amount.increaseReal(n);
    // Resolved 5 becomes 2 after consuming 3, and 0 after consuming 8.
    u.resolved = n > u.resolved ? 0 : u.resolved - n;
}

// Unsigned arithmetic read as signed: a demand beyond what is available wraps
// to a negative number.
int ZvResource::test_schedule_with_requirements(Step *step, int count) {
    ZvResourceUsage &u = usage();
    // With 4 available, 1 required and two tasks of 2, left is -1 and the answer 0; an exact fit
    // leaves 0 and passes.
    uint64_t left = availableVirtual() - u.amount.getAmountRequirement() -
                    amountUsedByStepResources(step) - amountUsedByStep(step) -
                    static_cast<uint64_t>(count) * amountUsedByTask(step);
    return static_cast<int64_t>(left) >= 0 ? 1 : 0;
}
