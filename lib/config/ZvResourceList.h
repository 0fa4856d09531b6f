// The library's list of consumable resources of a machine, the cluster or a
// reservation: resources by name with their total amount. The list owns its
// resources. Callers serialise changes with the owner's lock.
#pragma once

#include <cstdint>

#include "lib/config/ZvResource.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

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

    // Whether a resource of exactly that name is listed; changes nothing.
    bool has(const string &name) const { return find(name) != nullptr; }

private:
    ZvResource *find(const string &name) const;

    SimpleVector<ZvResource *> resources;
};
