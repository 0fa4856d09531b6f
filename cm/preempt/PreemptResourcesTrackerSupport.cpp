/*
 * Cuts a step's machines into slices, runs batches of work over them on the central manager's
 * pool, and looks up the records and step sets that the work refers to. A batch goes one of two
 * ways. With run and its two wrappers the caller supplies the items, usually one per slice from
 * sliceStep, and a callback on the calling thread merges the results one by one. With runAlongside
 * the threads, the caller among them, claim part numbers from a shared atomic counter. The pool
 * and the cluster are read afresh from cm::thecm and ZvConfig::this_cluster where they are needed.
 */
#include "cm/preempt/PreemptResourcesTrackerSupport.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "cm/core/cm.h"
#include "cm/core/cmIsland.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/queue/ClassRec.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "cm/timed/PreemptResourcesTrackerWorkItem.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/job/Node.h"

namespace tracker {

// With 10 machines on 4 threads, (10 + 3) / 4 gives 3; a minimum of 5 raises that to 5. The result
// is at least 1 even for no machines, so callers may divide by it.
int chunkSize(int machines, int threads, int min_per_thread) {
    if (threads < 1) threads = 1;
    return std::max((machines + threads - 1) / threads, std::max(min_per_thread, 1));
}

// Without a pool the thread count is 1, so one chunk covers all the machines.
int poolChunkSize(int machines) {
    cm *process = cm::thecm;
    ThreadPool *pool = process != nullptr ? process->cm_thread_pool : nullptr;
    return chunkSize(machines, pool != nullptr ? pool->getNumThreads() : 1,
                     process != nullptr ? process->min_machines_per_thread : 1);
}

Slices sliceStep(cmStep *step, bool migration, bool each_once) {
    int count = 0;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->cmGetFirstNode(nc, migration); n != nullptr;
         n = step->cmGetNextNode(nc, migration))
        count += n->machineCount();
    // The count includes machines the cut may leave out, so slices can be fewer than the pool's
    // threads.
    const int per = poolChunkSize(count);
    // Cut as if no machine were listed twice; only a step that does list
    // one and must visit it once is cut again, skipping its later places.
    auto cutNodes = [&](std::unordered_set<cmMachine *> *seen, std::vector<cmMachine *> *all) {
        Slices out;
        // Hands the slice's two vectors over to out and gives s fresh ones. An empty slice is not
        // recorded, so an item never gets an empty machine list. With per at 3, a node of 7
        // machines yields slices of 3, 3 and 1.
        auto cut = [&](Node *n, Slice &s) {
            if (s.machines->empty()) return;
            out.slices.push_back(s);
            s = Slice{n, new std::vector<cmMachine *>, new std::vector<NodeMachineUsage *>};
        };
        UiList<Node>::cursor_t at = nullptr;
        for (Node *n = step->cmGetFirstNode(at, migration); n != nullptr;
             n = step->cmGetNextNode(at, migration)) {
            const int per_instance = n->initiatorCount(0);
            Slice s{n, new std::vector<cmMachine *>, new std::vector<NodeMachineUsage *>};
            for (int i = 0; i < n->machineCount(); i++) {
                const Node::MachinePlace &place = n->machineAt(i);
                cmMachine *machine = dynamic_cast<cmMachine *>(place.machine);
                NodeMachineUsage *usage = place.usage;
                // Comes before the insert into seen, so a machine without a usage in one node can
                // still be taken from a later one.
                if (machine == nullptr || usage == nullptr) continue;
                out.initiators += per_instance * usage->count();
                if (seen != nullptr && !seen->insert(machine).second) {
                    out.shared_machine = true;
                    continue;
                }
                if (all != nullptr) all->push_back(machine);
                // The two vectors grow together: element i of usages belongs to element i of
                // machines.
                s.machines->push_back(machine);
                s.usages->push_back(usage);
                if (static_cast<int>(s.machines->size()) >= per) cut(n, s);
            }
            cut(n, s);
            // After the last cut s holds only empty vectors that no slice refers to, so they are
            // freed here.
            delete s.machines;
            delete s.usages;
        }
        return out;
    };
    std::vector<cmMachine *> all;
    all.reserve(static_cast<size_t>(count));
    Slices out = cutNodes(nullptr, &all);
    // Sorting the pointers puts repeats side by side, so one pass finds them. The slices keep
    // their own order, as all is a separate list.
    std::sort(all.begin(), all.end());
    out.shared_machine = std::adjacent_find(all.begin(), all.end()) != all.end();
    if (!out.shared_machine || !each_once) return out;
    freeSlices(out);
    std::unordered_set<cmMachine *> seen;
    // This cut starts from a new Slices: shared_machine is set again when seen meets the repeat,
    // and the initiators are summed anew.
    return cutNodes(&seen, nullptr);
}

void freeSlices(Slices &cut) {
    for (Slice &s : cut.slices) {
        delete s.machines;
        delete s.usages;
    }
    // Clearing drops the freed pointers, so a second call does nothing. The nodes are not owned by
    // the slices and stay.
    cut.slices.clear();
}

void run(UiList<WorkItem> &items, bool one_at_a_time,
         const std::function<void(ResultItem *)> &take) {
    static const char *const LABEL = __PRETTY_FUNCTION__;
    cm *process = cm::thecm;
    ThreadPool *pool = process != nullptr ? process->cm_thread_pool : nullptr;
    // A lone item runs here: handing it over and waking to its result cost
    // more than the item (a step of one machine is one item).
    if (pool == nullptr || one_at_a_time || items.size() < 2) {
        UiList<WorkItem>::cursor_t c = nullptr;
        for (WorkItem *w = items.next(c); w != nullptr; w = items.next(c)) {
            ResultItem *r = w->do_work();
            // An item may return no result; the plain one put in its place lets take count on a
            // non-null pointer, and runForResults skips it by its cast.
            if (r == nullptr) r = new ResultItem;
            r->get_ref(LABEL);
            take(r);
            r->rel_ref(LABEL);
        }
    } else {
        auto *rq = new ResultQueue;
        rq->get_ref(LABEL);
        const int n = pool->processWork(items, rq);
        // Results come in the order the items finish, not in list order, so take must not depend
        // on the order.
        for (int taken = 0; taken < n; taken++) {
            rq->waitForResult();
            ResultItem *r = rq->pop();
            take(r);
            r->rel_ref(LABEL);
        }
        rq->rel_ref(LABEL);
    }
    for (WorkItem *w = items.delete_first(); w != nullptr; w = items.delete_first())
        w->rel_ref(LABEL);
}

void runForResults(UiList<WorkItem> &items, bool one_at_a_time,
                   const std::function<void(PreemptResourcesTrackerResultItem &)> &apply) {
    run(items, one_at_a_time, [&apply](ResultItem *r) {
        if (auto *res = dynamic_cast<PreemptResourcesTrackerResultItem *>(r)) apply(*res);
    });
}

void runAndWait(UiList<WorkItem> &items, bool one_at_a_time) {
    run(items, one_at_a_time, [](ResultItem *) {});
}

namespace {

// What the calling thread and its takers share: each holds it, so a taker
// woken after the call returned still finds it.
class Claims {
public:
    Claims(size_t parts, const std::function<void(size_t)> &part) : _parts(parts), _part(&part) {}
    // Claims the next part none has claimed and runs it, until none is left.
    void take() {
        // fetch_add gives each number to one thread only. Each thread's last, failing claim still
        // raises the counter, so it can pass _parts.
        for (size_t k = _next.fetch_add(1); k < _parts; k = _next.fetch_add(1)) {
            // Done even when the part throws: the caller waits for it.
            struct Done {
                Claims &claims;
                ~Done() {
                    // The release pairs with the acquire loads in waitForClaimed: what the part
                    // wrote is visible to the caller once it sees the count.
                    claims._done.fetch_add(1, std::memory_order_release);
                    claims._done.notify_all();
                }
            } done{*this};
            (*_part)(k);
        }
    }
    // Lets no part be claimed any more and returns once every part claimed
    // has run.
    void waitForClaimed() {
        // The exchange returns how many were claimed and makes later claims fail. With 4 parts and
        // three threads that ran out, the counter may stand at 7, and min brings it back to 4. If
        // a part threw on the caller after 3 claims, only those 3 are awaited.
        const size_t claimed = std::min(_next.exchange(_parts), _parts);
        for (size_t d = _done.load(std::memory_order_acquire); d < claimed;
             d = _done.load(std::memory_order_acquire))
            _done.wait(d, std::memory_order_acquire);
    }

private:
    const size_t _parts;
    // The caller's; called only for a part claimed, which the caller waits for.
    const std::function<void(size_t)> *const _part;
    std::atomic<size_t> _next{0};
    std::atomic<size_t> _done{0};
};

// One of the pool's threads claiming beside the caller.
class Taker : public WorkItem {
public:
    explicit Taker(std::shared_ptr<Claims> claims) : _claims(std::move(claims)) {}
    ResultItem *do_work() override {
        _claims->take();
        // The empty result is what runAlongside counts to know that this taker has ended.
        return new ResultItem;
    }

private:
    const std::shared_ptr<Claims> _claims;
};

}  // namespace

void runAlongside(ThreadPool &pool, size_t takers, size_t parts,
                  const std::function<void(size_t)> &part) {
    static const char *const LABEL = __PRETTY_FUNCTION__;
    auto claims = std::make_shared<Claims>(parts, part);
    UiList<WorkItem> items;
    for (size_t k = 0; k < takers; k++) {
        WorkItem *w = new Taker(claims);
        w->get_ref(LABEL);
        items.insert_last(w);
    }
    auto *rq = new ResultQueue;
    rq->get_ref(LABEL);
    // Queued before the caller starts claiming, so that the pool's threads can join while it
    // works.
    const int queued = pool.processWork(items, rq);
    for (WorkItem *w = items.delete_first(); w != nullptr; w = items.delete_first())
        w->rel_ref(LABEL);
    // Whatever a part here throws, the parts claimed end, and so does every
    // taker, before the return: a taker's last releases log, on a printer
    // the caller may end. A taker woken late finds no part left to claim.
    struct Wait {
        Claims &claims;
        ResultQueue *rq;
        int queued;
        ~Wait() {
            // Claiming is closed first, so a taker still waiting to start ends at once and the
            // count below is reached without further parts being run. The queue is released only
            // after every queued taker has posted its result.
            claims.waitForClaimed();
            rq->waitForCount(queued);
            rq->clear();
            rq->rel_ref(LABEL);
        }
    } wait{*claims, rq, queued};
    // wait is declared after claims, so its destructor runs first, on a normal return and on a
    // throw alike.
    claims->take();
}

bool scaleAcrossMain() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr && cluster->isScaleAcrossMain();
}

ClassRec *classOf(const char *name, const char *fn) {
    ClassRec *rec = cm::thecm->classpath.find_r(name);
    if (rec == nullptr) {
        zvexcept_set("cm/PreemptResourcesTracker", __LINE__, 1);
        zvexcept("%s: ClassRec for %s not found in classpath.\n", fn, name);
    }
    // The pointer returned carries no reference, so it is good only while the index keeps the
    // record.
    rec->rel_ref(nullptr);
    return rec;
}

cmIsland *islandOf(const char *name, const char *fn) {
    cm *process = cm::thecm;
    for (int i = 0; i < process->island_list.size(); i++)
        if (std::strcmp(process->island_list[i]->_island_name.c_str(), name) == 0)
            return process->island_list[i];
    zvexcept_set("cm/PreemptResourcesTracker", __LINE__, 1);
    zvexcept("%s: cmIsland for %s not found in island_list.\n", fn, name);
}

// Can be null even with Halvex enabled, when the manager holds no model, so callers test the
// result.
cmHxMachine *halvexMachine() {
    cm *process = cm::thecm;
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (process == nullptr || cluster == nullptr || !cluster->get_hx_enabled()) return nullptr;
    return process->hx_machine;
}

cmHxMachine *halvexOf(cmStep *step) {
    return step->hxBlock() != nullptr ? halvexMachine() : nullptr;
}

namespace {

// The job test lets wholeSet and liveSet follow cm_job without checking it again.
bool coscheduled(cmStep *step) {
    return step->stepVars().coschedule() && step->cm_job != nullptr;
}

}  // namespace

std::vector<cmStep *> wholeSet(cmStep *step) {
    if (!coscheduled(step)) return {step};
    std::vector<cmStep *> steps;
    // The Job pointer selects the walk over the whole set; liveSet calls through cm_job's own type
    // and gets the live one. Changing the pointer's type would change which steps are returned.
    Job *job = step->cm_job;
    Job::step_cursor_t link = nullptr;
    for (JobStep *s = job->getFirstCoscheduleStep(link); s != nullptr;
         s = job->getNextCoscheduleStep(link))
        if (auto *cs = dynamic_cast<cmStep *>(s)) steps.push_back(cs);
    return steps;
}

std::vector<cmStep *> liveSet(cmStep *step) {
    if (!coscheduled(step)) return {step};
    std::vector<cmStep *> steps;
    Job::step_cursor_t link = nullptr;
    for (cmStep *s = step->cm_job->getFirstCoscheduleStep(link); s != nullptr;
         s = step->cm_job->getNextCoscheduleStep(link))
        steps.push_back(s);
    return steps;
}

// An increase reuses the recorded steps because the live set may have shrunk since the decrease.
// If three steps were charged and one was canceled since, all three are still given back.
std::vector<cmStep *> extraSteps(StartingCMStepContainer *starting, bool increase) {
    if (!increase) return liveSet(starting->cm_step);
    if (!starting->extraChargedSteps.empty()) return starting->extraChargedSteps;
    return wholeSet(starting->cm_step);
}

}  // namespace tracker
