#include "lib/config/ZvResourceList.h"

#include <cerrno>
#include <cstdlib>

#include "lib/fwork/Debug.h"
#include "lib/util/CString.h"

ZvResource *ZvResourceList::find(const string &name) const {
    for (int i = 0; i < resources.size(); i++)
        if (name == resources[i]->name()) return resources[i];
    return nullptr;
}

void ZvResourceList::addResource(const string &name, int64_t amount) {
    ZvResource *r = find(name);
    if (r != nullptr) {
        // A re-read's stanza value replaces what a report gave.
        r->initial = amount;
        r->flags = 0;
    } else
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

void ZvResourceList::addResources(const Vector<string> &items, const char *keyword) {
    for (int i = 0; i < items.size(); i++) {
        const char *item = items[i].c_str();
        const char *open = strchrx(item, '(');
        int name_length = open != nullptr ? static_cast<int>(open - item) : 0;
        // The execution daemon's report gives the total.
        if (name_length > 0 && strcasecmpx(open + 1, "ALL)") == 0) {
            addResource(string(item, name_length), 0);
            find(string(item, name_length))->flags |= ZVRES_FLAG_GET_RESOURCES_FROM_STARTD;
            continue;
        }
        char *end = nullptr;
        errno = 0;
        long long amount = open != nullptr ? strtoll(open + 1, &end, 10) : -1;
        if (name_length == 0 || errno != 0 || amount < 0 || end == open + 1 || end[0] != ')' ||
            end[1] != '\0') {
            dprintfx(DBG_ALWAYS, "%s: \"%s\" is not of the form name(amount); it is ignored.\n",
                     keyword, item);
            continue;
        }
        addResource(string(item, name_length), amount);
    }
}

uint64_t ZvResourceList::releaseStep(const string &step_id) {
    uint64_t given = 0;
    for (int i = 0; i < resources.size(); i++) given += resources[i]->release(step_id);
    return given;
}
