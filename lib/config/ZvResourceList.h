// The library's list of consumable resources of a machine, the cluster or a
// reservation: resources by name with their total amount. The list owns its
// resources. Callers serialise changes with the owner's lock.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "lib/config/ZvResource.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class Node;
class ZvResourceReq;

// What a node asks of one resource: its own request plus each task's times
// the task's instances, with the requests that make it up.
struct ZvResourceDemand {
    string name;
    uint64_t amount = 0;
    std::vector<ZvResourceReq *> reqs;
};
// The node's demands at mpl_id by resource name, in the order first named;
// requests marked as not scheduled by are left out.
std::vector<ZvResourceDemand> resourceDemandOf(Node &node, int mpl_id);

// What one task of the node takes of each resource at mpl_id: the node's own
// request plus each of its tasks' requests of that name, once each, by name
// in the order first named; requests marked as not scheduled by are left out.
std::vector<ZvResourceDemand> resourcePerTaskOf(Node &node, int mpl_id);
// How many tasks of the node the amounts allow: the smallest quotient of
// what is available over what one task takes (resourcePerTaskOf), each
// resource found by available(name, amount), which answers false when the
// resource is not there to count (the count is then 0) and leaves amount at
// UINT64_MAX when the resource is counted elsewhere. 2147483647 when nothing
// is asked or counted.
template <typename Available>
int tasksAllowedOf(Node &node, int mpl_id, Available available) {
    int64_t allowed = 2147483647;
    for (const ZvResourceDemand &d : resourcePerTaskOf(node, mpl_id)) {
        uint64_t amount = UINT64_MAX;
        if (!available(d.name, amount)) return 0;
        if (amount == UINT64_MAX || d.amount == 0) continue;
        const uint64_t quotient = amount / d.amount;
        if (quotient < static_cast<uint64_t>(allowed)) allowed = static_cast<int64_t>(quotient);
    }
    return static_cast<int>(allowed);
}

class ZvResourceList {
public:
    ZvResourceList() {}
    ~ZvResourceList() { clear(); }
    ZvResourceList(const ZvResourceList &) = delete;
    ZvResourceList &operator=(const ZvResourceList &) = delete;

    // A name already in the list takes the new amount; otherwise the
    // resource is appended.
    void addResource(const string &name, int64_t amount);
    // Adds each item of the form name(amount), a whole amount of 0 or more;
    // other items are logged, naming the keyword, and ignored.
    void addResources(const Vector<string> &items, const char *keyword);
    // The resource of that name with mpl_id made current, or null.
    ZvResource *getResource(const string &name, int mpl_id);

    int resourceCount() const { return resources.size(); }
    // By position, in the order of addition; null past the end.
    ZvResource *resourceAt(int i) const {
        return i >= 0 && i < resources.size() ? resources[i] : nullptr;
    }
    void clear();
    // ZvResource::release of the step on every resource; the sum given back.
    uint64_t releaseStep(const string &step_id);

    // ---- typed release (bodies: platform/zvapi/config/ZvClusterRelease.cpp) ----
    // ZvResource::release of the step on every resource of kind type
    // (ZvCluster::_resource_type; ALLRES: every one); the sum given back.
    uint64_t releaseStep(const string &step_id, int type);
    // Forgets, on every resource, the holders that hold nothing.
    void scrubResourceList();

    // Whether a resource of exactly that name is listed; changes nothing.
    bool has(const string &name) const { return find(name) != nullptr; }

    // ---- resolution: amounts set aside for a placement being tested ----
    // Forgets what is resolved, on every resource at its current mpl id.
    void initResolveResources();
    // Forgets what is promised for the future, on every resource at its
    // current mpl id, before a placement walks the virtual spaces.
    void initFuture();
    // What r (of this list) has free beside what is in use, at every
    // virtual space from the timeline's current to its last interfering
    // one (now, in a process without a timeline), and what is resolved.
    uint64_t resolvable(ZvResource *r);
    // Sets n of r aside, remembered under key (whose resolution it is).
    void resolve(ZvResource *r, uint64_t n, const void *key);
    // Gives back everything set aside under key.
    void undoResolve(const void *key);

private:
    ZvResource *find(const string &name) const;

    // Per key, the amounts set aside and the mpl id they were set aside at.
    struct Resolved {
        ZvResource *resource;
        int mpl_id;
        uint64_t amount;
    };
    std::map<const void *, std::vector<Resolved>> resolutions;

    SimpleVector<ZvResource *> resources;
};
