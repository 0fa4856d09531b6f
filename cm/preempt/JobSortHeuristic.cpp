#include "cm/preempt/JobSortHeuristic.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/StepPosition.h"
#include "cm/preempt/StepSorters.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvResource.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Task.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// std::mt19937's engine on 32-bit words: the same draws from the same seed,
// its state half the size of the library's 64-bit words here.
using Draws = std::mersenne_twister_engine<uint32_t, 32, 624, 397, 31, 0x9908b0dfU, 11, 0xffffffffU,
                                           7, 0x9d2c5680U, 15, 0xefc60000U, 18, 1812433253U>;

Draws &draws() {
    thread_local Draws generator{std::random_device{}()};
    return generator;
}

// A draw below n (at least 1), unbiased by multiplying and rejecting the
// few low products that would favour some results: what
// std::uniform_int_distribution<int>(0, n - 1) draws here, without its
// call and its setup at every draw.
uint32_t drawBelow(Draws &generator, uint32_t n) {
    uint64_t product = uint64_t{static_cast<uint32_t>(generator())} * n;
    auto low = static_cast<uint32_t>(product);
    if (low < n) {
        const uint32_t threshold = -n % n;
        while (low < threshold) {
            product = uint64_t{static_cast<uint32_t>(generator())} * n;
            low = static_cast<uint32_t>(product);
        }
    }
    return static_cast<uint32_t>(product >> 32);
}

// At or over a limit on running steps; a negative limit is none.
bool atLimit(int limit, const ResourceAmount<int> &count) {
    return limit >= 0 && count.getVirtual() >= limit;
}

// The tasks still missing under a task limit; 0 or less when none is.
int64_t tasksMissing(int need, int limit, const ResourceAmount<int> &current) {
    if (limit < 0) return 0;
    return int64_t{need} - limit + current.getVirtual();
}

int clampToInt(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
}

// The task whose requirements stand for the preemptor's: the first that is
// not a master task, else the first task of the first node.
Task *representativeTask(cmStep *step) {
    if (Task *t = step->getAnyNonMasterTask()) return t;
    Node *first = step->theNode();
    UiList<Task>::cursor_t tc = nullptr;
    return first != nullptr ? first->getFirstTask(tc) : nullptr;
}

// What is left of the resource in the current virtual space.
uint64_t availableNow(ZvResource *res) {
    const uint64_t total = res->initial > 0 ? static_cast<uint64_t>(res->initial) : 0;
    const uint64_t used = res->usage().amount.getVirtual(virtual_spaces().getCurrentVirtualSpace());
    return used > total ? 0 : total - used;
}

}  // namespace

void JobSortHeuristic::seedDraws(unsigned seed) {
    draws().seed(seed);
}

JobSortHeuristic::JobSortHeuristic(cmStep *step,
                                   std::vector<ResourceUpdatingContainer *> *containers)
    : cm_step(step), resource_containers(containers) {
    if (containers == nullptr || containers->size() < 2) return;
    by_index = *containers;
    StepPosition::makePositions(*containers, positions);
    step_positions.reserve(positions.size());
    for (StepPosition &p : positions) step_positions.push_back(&p);
    dprintfx(DBG_DETAIL, "BF PR: JSH for %s:\n", cm_step->id());

    if (cm_step->stepVars().coschedule()) {
        step_sorters.push_back(new ALL_ENOUGH_Sorter(cm_step, step_positions));
    } else {
        addSorters();
    }
    StepWeights::Asked asked;
    for (StepSorter *s : step_sorters) s->ask(asked);
    weights = StepWeights(cm_step, step_positions, asked);
}

void JobSortHeuristic::addSorters() {
    const int need = cm_step->get_maximum_initiators();
    dprintfx(DBG_DETAIL, "BF PR: JSH - Need in total %d initiators\n", need);
    addLimitSorters(need);
    addFloatingResourceSorters(need);
    if (step_sorters.empty()) dprintfx(DBG_DETAIL, "BF PR: JSH - no global constraints found\n");

    if (cm_step->mode() == Step::HALVEX) {
        step_sorters.push_back(new HXComputeNode_Sorter(cm_step, step_positions));
    } else {
        step_sorters.push_back(new ALL_ENOUGH_Sorter(cm_step, step_positions));
        step_sorters.push_back(new NumberNodes_Sorter(cm_step, step_positions));
    }
}

void JobSortHeuristic::addLimitSorters(int need) {
    UserRec *user = cm_step->user_rec;
    GroupRec *group = cm_step->group_rec;
    cmMachine *schedd = cm_step->cm_machine;
    if (user != nullptr && atLimit(user->max_steps_running, user->steps_running)) {
        dprintfx(DBG_DETAIL, "BF PR: JSH - too many user_rec->steps_running\n");
        step_sorters.push_back(new UserRec_stepsRunning_Sorter(cm_step, step_positions));
    }
    if (group != nullptr && atLimit(group->max_steps_running, group->steps_running)) {
        dprintfx(DBG_DETAIL, "BF PR: JSH - too many group_rec->steps_running\n");
        step_sorters.push_back(new GroupRec_stepsRunning_Sorter(cm_step, step_positions));
    }
    if (schedd != nullptr && atLimit(schedd->max_steps_scheduled, schedd->steps_scheduled)) {
        dprintfx(DBG_DETAIL, "BF PR: JSH - too many cm_machine->steps_scheduled\n");
        step_sorters.push_back(new Machine_stepsScheduled_Sorter(cm_step, step_positions));
    }
    if (user != nullptr) {
        const int64_t more = tasksMissing(need, user->max_total_tasks, user->cur_total_tasks);
        if (more > 0) {
            dprintfx(DBG_DETAIL, "BF PR: JSH - too many user_rec->cur_total_tasks (need %d more)\n",
                     clampToInt(more));
            step_sorters.push_back(
                new UserRec_tasksRunning_Sorter(cm_step, step_positions, clampToInt(more)));
        }
    }
    if (group != nullptr) {
        const int64_t more = tasksMissing(need, group->max_total_tasks, group->cur_total_tasks);
        if (more > 0) {
            dprintfx(DBG_DETAIL,
                     "BF PR: JSH - too many group_rec->cur_total_tasks (need %d more)\n",
                     clampToInt(more));
            step_sorters.push_back(
                new GroupRec_tasksRunning_Sorter(cm_step, step_positions, clampToInt(more)));
        }
    }
}

void JobSortHeuristic::addFloatingResourceSorters(int need) {
    Task *task = representativeTask(cm_step);
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (task == nullptr || cluster == nullptr) return;
    UiList<ZvResourceReq>::cursor_t c = nullptr;
    for (ZvResourceReq *r = task->getFirstResourceReq(c); r != nullptr;
         r = task->getNextResourceReq(c)) {
        if (!r->isFloatingResource()) continue;
        ZvResource *res = cluster->getResource(r->name(), 0);
        if (res == nullptr) continue;
        const uint64_t required = static_cast<uint64_t>(need) * r->amount();
        const uint64_t available = availableNow(res);
        if (required <= available) continue;
        dprintfx(DBG_DETAIL,
                 "BF PR: JSH - too many ZvResource(%s) used (need %lld, but %lld is available)\n",
                 r->name().c_str(), static_cast<long long>(required),
                 static_cast<long long>(available));
        step_sorters.push_back(new ZvResource_floating_Sorter(
            cm_step, step_positions, r->name().c_str(), required - available));
    }
}

JobSortHeuristic::~JobSortHeuristic() {
    for (StepSorter *s : step_sorters) delete s;
}

void JobSortHeuristic::sort() {
    if (resource_containers == nullptr || resource_containers->size() < 2) return;
    dprintfx(DBG_DETAIL, "BF PR: JSH - sorting %d steps for each of %d resource(s)\n",
             static_cast<int>(step_positions.size()), static_cast<int>(step_sorters.size()));
    const StepTieBreaks ties(step_positions);
    const bool trace = dprintf_flag_is_set(DBG_SCHEDULE) != 0;
    for (StepSorter *s : step_sorters) {
        if (trace)
            dprintfx(DBG_SCHEDULE, "BF PR: JSH - StepSorter = %s\n", s->sorterName().c_str());
        s->sort(ties, weights);
    }

    // Every order holds every candidate once, so no sorter runs out before
    // the last pick: the live sorters stay all of them, and the draws,
    // made first, do not wait on the picks.
    const size_t count = step_positions.size();
    const size_t live = step_sorters.size();
    // Every draw written before it is read: not zeroed first.
    const auto draw_buffer = std::make_unique_for_overwrite<uint32_t[]>(count);
    const std::span<uint32_t> drawn(draw_buffer.get(), count);
    if (live >= 2) {
        Draws &generator = draws();
        for (uint32_t &k : drawn) k = drawBelow(generator, static_cast<uint32_t>(live));
    } else {
        std::fill(drawn.begin(), drawn.end(), 0);
    }
    std::vector<ResourceUpdatingContainer *> &out = *resource_containers;
    std::vector<uint8_t> chosen(count, 0);
    // Each sorter's next candidate and its end, in places 0 to n-1.
    struct Cursor {
        const uint32_t *at;
        const uint32_t *end;
    };
    std::vector<Cursor> cursors;
    cursors.reserve(live);
    for (const StepSorter *s : step_sorters)
        cursors.push_back({s->order().data(), s->order().data() + s->order().size()});
    // Read through locals: a store of a mark may alias any object, so the
    // vectors' and the cursor's own fields would be read again after it.
    ResourceUpdatingContainer **const to = out.data();
    ResourceUpdatingContainer *const *const from = by_index.data();
    uint8_t *const marks = chosen.data();
    for (size_t placed = 0; placed < count; placed++) {
        Cursor &c = cursors[drawn[placed]];
        const uint32_t *at = c.at;
        const uint32_t *const end = c.end;
        // Past the taken candidates four at a time: one branch per four,
        // seldom mispredicted, where one per candidate would often be; a
        // pick passes about four (every sorter but one passes each pick),
        // so wider windows mostly read marks past the one found.
        for (;;) {
            if (end - at < 4) {
                while (marks[*at] != 0) ++at;
                break;
            }
            unsigned taken = 0;
            for (unsigned j = 0; j < 4; j++) taken |= unsigned{marks[at[j]]} << j;
            if (taken != 0xf) {
                at += std::countr_one(taken);
                break;
            }
            at += 4;
        }
        const uint32_t pick = *at;
        marks[pick] = 1;
        to[placed] = from[pick];
        c.at = at + 1;
    }

    if (dprintf_flag_is_set(DBG_DETAIL) != 0)
        for (size_t i = 0; i < count; i++)
            dprintfx(DBG_DETAIL, "BF PR: JSH [%d] = %s\n", static_cast<int>(i),
                     out[i]->name().c_str());
}
