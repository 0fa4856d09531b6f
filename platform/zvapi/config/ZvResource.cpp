// The library's amounts a step takes of a resource: through the step's own
// requirements, through its nodes' requirements, and per instance of its
// representative task; the amounts in use and who holds them.
#include "lib/config/ZvResource.h"

#include <string>

#include "lib/job/Step.h"
#include "lib/util/CString.h"
#include "lib/util/VirtualSpaces.h"

uint64_t ZvResource::amountUsedByStepResources(Step *step) {
    uint64_t sum = 0;
    if (step == nullptr) return sum;
    UiList<ZvResourceReq>::cursor_t c;
    for (ZvResourceReq *r = step->getFirstResourceReq(c); r != nullptr;
         r = step->getNextResourceReq(c))
        if (strcasecmpx(r->name().c_str(), name()) == 0) sum += r->amount();
    return sum;
}

// Every node counted as if placed on the machine being tested: the resource
// does not know which of the step's nodes land on its machine, and counting
// them all never lets the step overbook it.
uint64_t ZvResource::amountUsedByStep(Step *step) {
    uint64_t sum = 0;
    if (step == nullptr) return sum;
    UiList<Node>::cursor_t c;
    for (Node *n = step->getFirstNode(c); n != nullptr; n = step->getNextNode(c))
        if (ZvResourceReq *r = n->getResourceReq(name(), 0)) sum += r->amount();
    return sum;
}

namespace {

// A parallel step's tasks are represented by one that is not its master
// task; any other step's by its master task, or its only kind of task.
Task *representativeTask(Step &step) {
    Task *fallback = nullptr;
    UiList<Node>::cursor_t nc;
    for (Node *n = step.getFirstNode(nc); n != nullptr; n = step.getNextNode(nc)) {
        UiList<Task>::cursor_t tc;
        for (Task *t = n->getFirstTask(tc); t != nullptr; t = n->getNextTask(tc)) {
            bool master = t->taskType() == Task::MASTER;
            if (step.mode() == Step::PARALLEL ? !master : master) return t;
            if (fallback == nullptr && !master) fallback = t;
        }
    }
    return step.mode() == Step::PARALLEL ? nullptr : fallback;
}

}  // namespace

uint64_t ZvResource::amountUsedByTask(Step *step) {
    if (step == nullptr) return 0;
    Task *t = representativeTask(*step);
    if (t == nullptr || t->instances() < 1) return 0;
    ZvResourceReq *r = t->getResourceReq(name(), 0);
    return r != nullptr ? r->amount() : 0;
}

void ZvResource::consume(uint64_t n, const string &step_id) {
    consume(n);
    usage().by_step[std::string(step_id.c_str())] += n;
}

uint64_t ZvResource::release(const string &step_id) {
    std::string key(step_id.c_str());
    uint64_t given = 0;
    for (int i = 0; i < usages.size(); i++) {
        if (usages[i] == nullptr) continue;
        auto it = usages[i]->by_step.find(key);
        if (it == usages[i]->by_step.end()) continue;
        usages[i]->amount.decreaseReal(it->second);
        given += it->second;
        usages[i]->by_step.erase(it);
    }
    return given;
}

uint64_t ZvResource::consumedBy(const string &step_id) {
    ZvResourceUsage &u = usage();
    auto it = u.by_step.find(std::string(step_id.c_str()));
    return it != u.by_step.end() ? it->second : 0;
}

uint64_t ZvResource::get_max_used() {
    ZvResourceUsage &u = usage();
    uint64_t most = u.amount.getReal();
    int spaces = virtual_spaces().getNumberVirtualSpaces();
    for (int p = 0; p < spaces; p++) {
        uint64_t v = u.amount.getVirtual(p);
        if (v > most) most = v;
    }
    return most;
}

string ZvResource::usageString() {
    std::string text;
    for (const auto &held : usage().by_step)
        text += held.first + "(" + std::to_string(held.second) + ") ";
    text += "\n";
    return string(text.c_str());
}
