/*
 * Keeps a set of named resources, fills it from configuration items of the form name(amount), and
 * does the bookkeeping by which a placement sets amounts aside and takes them back. A placement
 * first gathers a node's demands with the two free functions, asks resolvable what is left, and
 * calls resolve under a key of its choice; undoResolve with that key reverses it. The list owns
 * its resources, and the undo records point into them. Several steps work on whatever usage()
 * gives for a resource, with mpl_id set beforehand.
 */
#include "lib/config/ZvResourceList.h"

#include <cerrno>
#include <cstdlib>

#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/util/CString.h"
#include "lib/util/VirtualSpaces.h"

// Linear search that returns the first match, or null. The pointer still belongs to the list and
// is valid until clear.
ZvResource *ZvResourceList::find(const string &name) const {
    for (int i = 0; i < resources.size(); i++)
        if (name == resources[i]->name()) return resources[i];
    return nullptr;
}

// A name is held once: a second add changes the existing object in place, so pointers handed out
// earlier stay good.
void ZvResourceList::addResource(const string &name, int64_t amount) {
    ZvResource *r = find(name);
    if (r != nullptr) {
        // A re-read's stanza value replaces what a report gave.
        r->initial = amount;
        // Drops the mark set by an earlier name(ALL), so a resource that now has a fixed amount no
        // longer counts as reported by the daemon.
        r->flags = 0;
    } else
        resources.insert(new ZvResource(name, amount));
}

// More than a lookup: it also switches the resource to mpl_id, and resolve later records that
// value for the undo.
ZvResource *ZvResourceList::getResource(const string &name, int mpl_id) {
    ZvResource *r = find(name);
    if (r != nullptr) r->mpl_id = mpl_id;
    return r;
}

// The undo records hold plain pointers to the resources deleted here, so they have to go as well.
void ZvResourceList::clear() {
    resolutions.clear();
    for (int i = 0; i < resources.size(); i++) delete resources[i];
    resources.clear();
}

// Parses each item by itself, so a malformed one is logged and skipped while the others still
// count. For "disk(40)" the parenthesis is at offset 4, which gives the name "disk", and strtoll
// stops at the closing parenthesis with 40.
void ZvResourceList::addResources(const Vector<string> &items, const char *keyword) {
    for (int i = 0; i < items.size(); i++) {
        const char *item = items[i].c_str();
        const char *open = strchrx(item, '(');
        int name_length = open != nullptr ? static_cast<int>(open - item) : 0;
        // The execution daemon's report gives the total.
        if (name_length > 0 && strcasecmpx(open + 1, "ALL)") == 0) {
            addResource(string(item, name_length), 0);
            // Set after addResource, which clears the flags of a resource that already exists.
            find(string(item, name_length))->flags |= ZVRES_FLAG_GET_RESOURCES_FROM_STARTD;
            continue;
        }
        char *end = nullptr;
        // strtoll leaves errno alone on success, so an old value would make a good amount look out
        // of range.
        errno = 0;
        long long amount = open != nullptr ? strtoll(open + 1, &end, 10) : -1;
        // The order of the tests matters: without an opening parenthesis end is still null, and
        // name_length == 0 ends the test before end is read.
        if (name_length == 0 || errno != 0 || amount < 0 || end == open + 1 || end[0] != ')' ||
            end[1] != '\0') {
            dprintfx(DBG_ALWAYS, "%s: \"%s\" is not of the form name(amount); it is ignored.\n",
                     keyword, item);
            continue;
        }
        addResource(string(item, name_length), amount);
    }
}

// Gives back what the step holds of each resource and returns the sum over all of them.
uint64_t ZvResourceList::releaseStep(const string &step_id) {
    uint64_t given = 0;
    for (int i = 0; i < resources.size(); i++) given += resources[i]->release(step_id);
    return given;
}

// Adds up what the whole node needs per resource name, with task requirements counted once per
// instance. A node requirement of 2 and a task requirement of 3 with 4 instances, both of one
// name, give a single demand of 2 + 3 * 4 = 14 that lists both requirements.
std::vector<ZvResourceDemand> resourceDemandOf(Node &node, int mpl_id) {
    std::vector<ZvResourceDemand> demands;
    auto add = [&](ZvResourceReq *req, uint64_t amount) {
        // Done before state() is asked, and also for requirements that are then left out of the
        // demands.
        req->set_mpl_id(mpl_id);
        if (req->state() == ZvResourceReq::notSchedulingBy) return;
        for (ZvResourceDemand &d : demands)
            if (d.name == req->name()) {
                d.amount += amount;
                d.reqs.push_back(req);
                return;
            }
        demands.push_back(ZvResourceDemand{req->name(), amount, {req}});
    };
    UiList<ZvResourceReq>::cursor_t rc;
    for (ZvResourceReq *r = node.getFirstResourceReq(rc); r != nullptr;
         r = node.getNextResourceReq(rc))
        add(r, r->amount());
    UiList<Task>::cursor_t tc;
    for (Task *t = node.getFirstTask(tc); t != nullptr; t = node.getNextTask(tc)) {
        // A negative count is taken as 0, since the cast to unsigned would turn it into a huge
        // factor. The requirement is still listed, with an amount of 0.
        const uint64_t instances = t->instances() > 0 ? static_cast<uint64_t>(t->instances()) : 0;
        UiList<ZvResourceReq>::cursor_t c;
        for (ZvResourceReq *r = t->getFirstResourceReq(c); r != nullptr;
             r = t->getNextResourceReq(c))
            add(r, r->amount() * instances);
    }
    return demands;
}

// Like resourceDemandOf but with each task counted once, whatever its instances: the 2 and 3 of
// the example there give 5.
std::vector<ZvResourceDemand> resourcePerTaskOf(Node &node, int mpl_id) {
    std::vector<ZvResourceDemand> demands;
    auto add = [&](ZvResourceReq *req) {
        req->set_mpl_id(mpl_id);
        if (req->state() == ZvResourceReq::notSchedulingBy) return;
        for (ZvResourceDemand &d : demands)
            if (d.name == req->name()) {
                d.amount += req->amount();
                d.reqs.push_back(req);
                return;
            }
        demands.push_back(ZvResourceDemand{req->name(), req->amount(), {req}});
    };
    UiList<ZvResourceReq>::cursor_t rc;
    for (ZvResourceReq *r = node.getFirstResourceReq(rc); r != nullptr;
         r = node.getNextResourceReq(rc))
        add(r);
    UiList<Task>::cursor_t tc;
    for (Task *t = node.getFirstTask(tc); t != nullptr; t = node.getNextTask(tc)) {
        UiList<ZvResourceReq>::cursor_t c;
        for (ZvResourceReq *r = t->getFirstResourceReq(c); r != nullptr;
             r = t->getNextResourceReq(c))
            add(r);
    }
    return demands;
}

// Starts a new round of resolving. The undo records go too, so a later undoResolve with an old key
// finds nothing and cannot subtract from the new totals.
void ZvResourceList::initResolveResources() {
    for (int i = 0; i < resources.size(); i++) resources[i]->usage().resolved = 0;
    resolutions.clear();
}

void ZvResourceList::initFuture() {
    for (int i = 0; i < resources.size(); i++) resources[i]->usage().future = 0;
}

uint64_t ZvResourceList::resolvable(ZvResource *r) {
    // Over the window the placement tests, from the timeline's current
    // virtual space to its last interfering one: at a later space, what a
    // holder gives back before it is free again, though still in use now.
    // Without a timeline there is only the present.
    const bool timeline = virtual_spaces().getNumberVirtualSpaces() > 0;
    uint64_t free = timeline ? r->availableVirtual() : r->availableReal();
    uint64_t resolved = r->usage().resolved;
    // The amounts are unsigned, so the comparison comes first: 10 free with 4 resolved leaves 6,
    // while 12 resolved gives 0 instead of wrapping around.
    return resolved > free ? 0 : free - resolved;
}

// Does not check the amount against resolvable; that is up to the caller. One key may collect
// several entries, which undoResolve takes back together.
void ZvResourceList::resolve(ZvResource *r, uint64_t n, const void *key) {
    r->usage().resolved += n;
    resolutions[key].push_back(Resolved{r, r->mpl_id, n});
}

void ZvResourceList::undoResolve(const void *key) {
    auto it = resolutions.find(key);
    if (it == resolutions.end()) return;
    for (const Resolved &done : it->second) {
        // Put back before usage() is called, so that the amount is taken from the usage it was
        // added to even if the resource was switched since. The resource stays at this mpl_id
        // afterwards.
        done.resource->mpl_id = done.mpl_id;
        uint64_t &resolved = done.resource->usage().resolved;
        resolved = done.amount > resolved ? 0 : resolved - done.amount;
    }
    resolutions.erase(it);
}
