// The release of what a step holds of consumable resources by the
// resources' kind, and the scrub of a resource list.
#include <iterator>
#include <map>

#include "lib/config/ZvCluster.h"
#include "lib/config/ZvMachine.h"
#include "lib/config/ZvResource.h"
#include "lib/config/ZvResourceList.h"
#include "lib/job/Node.h"
#include "lib/job/Step.h"

// Gives back what a step holds of consumable resources, for one resource type or, with
// ZvCluster::ALLRES, for all of them. The ZvCluster calls choose a resource list, the list adds up
// what its resources report, and a resource of another type contributes 0. Scrubbing is separate
// and removes entries only.
bool ZvResource::isResourceType(int type) const {
    return type == ZvCluster::ALLRES || type == resource_type;
}

uint64_t ZvResource::release(const string &step_id, int type) {
    return isResourceType(type) ? release(step_id) : 0;
}

void ZvResource::scrub() {
    for (int i = 0; i < usages.size(); i++) {
        if (usages[i] == nullptr) continue;
        std::map<std::string, uint64_t> &held = usages[i]->by_step;
        // Erasing invalidates the iterator, so the loop goes on from the one erase returns. Held
        // amounts {s1: 0, s2: 4} become {s2: 4}.
        for (auto it = held.begin(); it != held.end();)
            it = it->second == 0 ? held.erase(it) : std::next(it);
    }
}

uint64_t ZvResourceList::releaseStep(const string &step_id, int type) {
    uint64_t given = 0;
    for (int i = 0; i < resources.size(); i++) given += resources[i]->release(step_id, type);
    return given;
}

void ZvResourceList::scrubResourceList() {
    for (int i = 0; i < resources.size(); i++) resources[i]->scrub();
}

uint64_t ZvCluster::releaseResources(Step *step, int type, bool) {
    if (step == nullptr) return 0;
    return resources.releaseStep(string(step->id()), type);
}

uint64_t ZvCluster::releaseResources(Node *node, ZvMachine *machine, int type, bool) {
    if (node == nullptr || node->step() == nullptr) return 0;
    // With a machine the release works on that machine's own list; without one it falls back to
    // the cluster-wide list.
    ZvResourceList &list = machine != nullptr ? machine->getResourceList() : resources;
    return list.releaseStep(string(node->step()->id()), type);
}
