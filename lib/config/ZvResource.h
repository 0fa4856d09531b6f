// Bodies: lib/config/ZvResource.cpp (own), platform/zvapi/config/ZvResource.cpp.
// A consumable resource of a machine or the cluster: its total amount and,
// per multi-placement index (mpl id), what is in use over the virtual
// spaces, what is resolved, what is promised for the future and what the
// top dogs use. Every operation works on the current mpl id, chosen by whoever
// looks the resource up (ZvResourceList::getResource). Callers serialise the
// operations with the owner's lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "lib/util/ResourceAmountUnsigned.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"

class Step;

// Where a resource's total comes from: taken from the execution daemon's
// report, or to be taken from it (configured as ALL).
enum ZvResourceFlag : int {
    ZVRES_FLAG_RESOURCES_FROM_STARTD = 1,
    ZVRES_FLAG_GET_RESOURCES_FROM_STARTD = 2,
};

class ZvResource {
public:
    struct ZvResourceUsage {
        ResourceAmountUnsigned<unsigned long, long> amount;
        uint64_t resolved = 0;
        uint64_t future = 0;
        uint64_t top_dog_uses = 0;
        // What each step consumed, by step identifier.
        std::map<std::string, uint64_t> by_step;
    };

    ZvResource(const string &resource_name, int64_t amount);
    ~ZvResource();
    ZvResource(const ZvResource &) = delete;
    ZvResource &operator=(const ZvResource &) = delete;

    const char *name() const { return _name.c_str(); }

    // The usage of the current mpl id, made when first asked for.
    ZvResourceUsage &usage();

    // What is left of the total, never below 0: now, and at the most used
    // virtual space from the timeline's current to its last interfering one.
    uint64_t availableReal();
    uint64_t availableVirtual();
    uint64_t usedVirtual();
    void increaseRequirementsOnResources(uint64_t n);
    void decreaseRequirementsOnResources(uint64_t n);
    // ---- the preemption tracker's requirement, on the current entry
    // (bodies: platform/zvapi/config/ZvResourceRequirements.cpp) ----
    void initializeRequirementsOnResources();
    // What is required, never below 0.
    uint64_t requirement();
    // Gives the requirement back in, or takes it into use at, the virtual
    // spaces from the current to the last interfering one.
    void increaseVirtualResourcesByRequirements();
    void decreaseVirtualResourcesByRequirements();
    // Takes n into use now (the real amount and every virtual space up to
    // the last interfering one); the resolved amount shrinks by n, to 0 at
    // least.
    void consume(uint64_t n);
    // The same, remembered for the step, so that release(step_id) gives back
    // exactly what the step took, at every mpl id, and forgets it: a second
    // release of the same step finds nothing. release returns the amount.
    void consume(uint64_t n, const string &step_id);
    uint64_t release(const string &step_id);
    // Gives n back from the amount in use now, never below 0.
    void release(uint64_t n);
    // What the step holds at the current mpl id.
    uint64_t consumedBy(const string &step_id);
    // The amount in use now, and the largest in use now or in any virtual
    // space of the timeline.
    uint64_t get_used() { return usage().amount.getReal(); }
    uint64_t get_max_used();
    // Who holds what, one line: "step(amount) ..." ended by a line break.
    string usageString();
    // 1 when count more tasks of step fit beside what is required and used
    // already, else 0.
    int test_schedule_with_requirements(Step *step, int count);

    // What step takes of this resource (library): through its own
    // requirements; as a whole, by the node-level requirements of all its
    // nodes, once each; and per instance of its representative task.
    uint64_t amountUsedByStepResources(Step *step);
    uint64_t amountUsedByStep(Step *step);
    uint64_t amountUsedByTask(Step *step);

    // ---- kind (bodies: platform/zvapi/config/ZvClusterRelease.cpp) ----
    // The resource's kind, a ZvCluster::_resource_type: a suspended step
    // gives up its PREEMPTABLE resources (2, every resource unless set
    // otherwise) and keeps its PERSISTENT ones (1).
    int resource_type = 2;
    // Whether the resource is of kind type; every resource is of ALLRES.
    bool isResourceType(int type) const;
    // The step's holding, as release(step_id), when the resource is of kind
    // type; otherwise 0 and nothing changes.
    uint64_t release(const string &step_id, int type);
    // Forgets the holders that hold nothing, at every mpl id.
    void scrub();

    // The total amount.
    int64_t initial;
    // ZvResourceFlag bits.
    int flags = 0;
    // The multi-placement index whose amounts are current.
    int mpl_id = 0;

private:
    string _name;
    SimpleVector<ZvResourceUsage *> usages;  // by mpl id, owned, null until used
};
