// The library's list of consumable resources, as far as a reservation uses
// it: resources by name with their total amount. The list owns its
// resources. Callers serialise changes with the owner's lock.
#pragma once

#include <cstdint>

#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"

class ZvResource {
  public:
    ZvResource(const string &name, int64_t amount) : initial(amount), _name(name) {}

    const char *name() const { return _name.c_str(); }

    // The total amount.
    int64_t initial;
    // The multi-placement index whose amounts are current.
    int mpl_id = 0;

  private:
    string _name;
};

class ZvResourceList {
  public:
    ZvResourceList() {}
    ~ZvResourceList() { clear(); }
    ZvResourceList(const ZvResourceList &) = delete;
    ZvResourceList &operator=(const ZvResourceList &) = delete;

    // A name already in the list takes the new amount; otherwise the
    // resource is appended.
    void addResource(const string &name, int64_t amount);
    // The resource of that name with mpl_id made current, or null.
    ZvResource *getResource(const string &name, int mpl_id);

    int resourceCount() const { return resources.size(); }
    // By position, in the order of addition; null past the end.
    ZvResource *resourceAt(int i) const {
        return i >= 0 && i < resources.size() ? resources[i] : nullptr;
    }
    void clear();

  private:
    ZvResource *find(const string &name) const;

    SimpleVector<ZvResource *> resources;
};
