#include "lib/config/ZvResourceList.h"

ZvResource *ZvResourceList::find(const string &name) const {
    for (int i = 0; i < resources.size(); i++)
        if (name == resources[i]->name()) return resources[i];
    return nullptr;
}

void ZvResourceList::addResource(const string &name, int64_t amount) {
    ZvResource *r = find(name);
    if (r != nullptr)
        r->initial = amount;
    else
        resources.insert(new ZvResource(name, amount));
}

ZvResource *ZvResourceList::getResource(const string &name, int mpl_id) {
    ZvResource *r = find(name);
    if (r != nullptr) r->mpl_id = mpl_id;
    return r;
}

void ZvResourceList::clear() {
    for (int i = 0; i < resources.size(); i++) delete resources[i];
    resources.clear();
}
