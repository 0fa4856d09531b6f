#include "cm/preempt/StepPosition.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "cm/backfill/ResourceAllocation.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/util/CString.h"

StepPosition::StepPosition(ResourceUpdatingContainer *container, int index)
    : ruc(container), position(index) {
    findStep(container);
    if (cm_step != nullptr) readWeights();
}

void StepPosition::findStep(ResourceUpdatingContainer *container) {
    switch (container->type()) {
        case ResourceUpdatingContainer::CM_STEP:
            cm_step = static_cast<ResourceUpdatingCMStepContainer *>(container)->cm_step;
            step_type = 1;
            return;
        case ResourceUpdatingContainer::STARTING_CM_STEP:
            cm_step = static_cast<ResourceUpdatingStartingCMStepContainer *>(container)
                          ->s_step_c->cm_step;
            step_type = 2;
            return;
        case ResourceUpdatingContainer::TOP_DOG_STEP:
            cm_step = static_cast<ResourceUpdatingTopDogContainer *>(container)->top_dog->cm_step;
            step_type = 3;
            return;
        case ResourceUpdatingContainer::LIST: {
            auto *list = static_cast<ResourceUpdatingContainerList *>(container);
            ResourceUpdatingContainer *first = list->empty() ? nullptr : list->front();
            if (first != nullptr && first->type() == ResourceUpdatingContainer::CM_STEP) {
                cm_step = static_cast<ResourceUpdatingCMStepContainer *>(first)->cm_step;
                step_type = 1;
            } else if (first != nullptr &&
                       first->type() == ResourceUpdatingContainer::STARTING_CM_STEP) {
                cm_step = static_cast<ResourceUpdatingStartingCMStepContainer *>(first)
                              ->s_step_c->cm_step;
                step_type = 2;
            } else {
                dprintfx(DBG_ALWAYS,
                         "BF PR: ERROR - StepPosition constructor received LIST with RUC of "
                         "unsupported type!\n");
            }
            return;
        }
        default:
            dprintfx(DBG_ALWAYS,
                     "BF PR: ERROR - StepPosition constructor received RUC of unsupported "
                     "type!\n");
            return;
    }
}

void StepPosition::readWeights() {
    int64_t initiators = 0;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = cm_step->getFirstNode(nc); n != nullptr; n = cm_step->getNextNode(nc)) {
        // The instances of the node's tasks that are not master tasks.
        int per_instance = 0;
        UiList<Task>::cursor_t tc = nullptr;
        for (Task *t = n->getFirstTask(tc); t != nullptr; t = n->getNextTask(tc)) {
            if (t->taskType() != Task::MASTER) per_instance += t->instances();
            UiList<ZvResourceReq>::cursor_t rc = nullptr;
            for (ZvResourceReq *r = t->getFirstResourceReq(rc); r != nullptr;
                 r = t->getNextResourceReq(rc)) {
                if (kept_count < KEPT)
                    kept[kept_count++] = r;
                else
                    more.push_back(r);
            }
        }
        initiators += static_cast<int64_t>(n->maxInstances()) * per_instance;
        machines += n->machineCount();
    }
    max_initiators = initiators > INT_MAX ? INT_MAX : static_cast<int>(initiators);
}

ZvResourceReq *StepPosition::resourceReq(const char *name) const {
    auto named = [name](ZvResourceReq *r) {
        if (strcasecmpx(r->name().c_str(), name) != 0) return false;
        r->set_mpl_id(0);
        return true;
    };
    for (int i = 0; i < kept_count; i++)
        if (named(kept[i])) return kept[i];
    for (ZvResourceReq *r : more)
        if (named(r)) return r;
    return nullptr;
}

namespace {

// An identifier as its first 8 bytes after the prefix that every
// identifier shares, read as one big-endian number (bytes after the end
// are 0), and the text after those 8 bytes: byte-wise order compares the
// numbers first and reads the texts only when they are equal.
struct IdKey {
    uint64_t head;
    const char *tail;
    StepPosition *p;
};

size_t sharedPrefix(const std::vector<IdKey> &ids) {
    if (ids.empty()) return 0;
    size_t shared = std::strlen(ids[0].tail);
    for (const IdKey &k : ids) {
        size_t i = 0;
        while (i < shared && k.tail[i] == ids[0].tail[i]) i++;
        shared = i;
    }
    return shared;
}

}  // namespace

StepTieBreaks::StepTieBreaks(const std::vector<StepPosition *> &positions) {
    std::vector<IdKey> ids;
    ids.reserve(positions.size());
    for (StepPosition *p : positions)
        if (p->cm_step != nullptr) ids.push_back({0, p->cm_step->id(), p});
    const size_t shared = sharedPrefix(ids);
    for (IdKey &k : ids) {
        const char *t = k.tail + shared;
        int taken = 0;
        for (; taken < 8 && t[taken] != '\0'; taken++)
            k.head |= uint64_t{static_cast<unsigned char>(t[taken])} << (56 - 8 * taken);
        k.tail = t + taken;
    }
    std::stable_sort(ids.begin(), ids.end(), [](const IdKey &a, const IdKey &b) {
        if (a.head != b.head) return a.head < b.head;
        return std::strcmp(a.tail, b.tail) < 0;
    });
    by_id.reserve(ids.size());
    for (const IdKey &k : ids) by_id.push_back(k.p);

    // Fewest preemptions, then the earliest last preemption, equal ones in
    // identifier order: packed with the place in that order into one
    // number when the values allow, sorted stably otherwise.
    const size_t n = by_id.size();
    int64_t most_preempts = 0, most_last = 0;
    bool negative = false;
    for (StepPosition *p : by_id) {
        most_preempts = std::max<int64_t>(most_preempts, p->cm_step->preempts());
        most_last = std::max<int64_t>(most_last, p->cm_step->preemptStartTime());
        negative = negative || p->cm_step->preempts() < 0 || p->cm_step->preemptStartTime() < 0;
    }
    const int place_bits = std::bit_width(n);
    const int last_bits = std::bit_width(static_cast<uint64_t>(most_last));
    const int preempt_bits = std::bit_width(static_cast<uint64_t>(most_preempts));
    by_preemption.reserve(n);
    if (!negative && place_bits + last_bits + preempt_bits <= 64) {
        std::vector<uint64_t> keys;
        keys.reserve(n);
        for (size_t i = 0; i < n; i++) {
            const cmStep *s = by_id[i]->cm_step;
            keys.push_back((static_cast<uint64_t>(s->preempts()) << last_bits |
                            static_cast<uint64_t>(s->preemptStartTime()))
                               << place_bits |
                           i);
        }
        std::sort(keys.begin(), keys.end());
        const uint64_t place = (uint64_t{1} << place_bits) - 1;
        for (uint64_t k : keys) by_preemption.push_back(by_id[k & place]);
        return;
    }
    struct Preemption {
        int64_t preempts;
        int64_t last;
        StepPosition *p;
    };
    std::vector<Preemption> history;
    history.reserve(n);
    for (StepPosition *p : by_id)
        history.push_back({p->cm_step->preempts(), p->cm_step->preemptStartTime(), p});
    std::stable_sort(history.begin(), history.end(), [](const Preemption &a, const Preemption &b) {
        return a.preempts != b.preempts ? a.preempts < b.preempts : a.last < b.last;
    });
    for (const Preemption &h : history) by_preemption.push_back(h.p);
}
