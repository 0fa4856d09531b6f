/*
 * Collects what remote clusters answer about a step and holds it under counted references. A
 * queued answer carries one reference, which passes with the pointer to whoever pops it and must
 * be released there. Both state tables are built on the same lock, event and timer and draw on one
 * queue, so a wait on either returns the oldest answer of all. The waiting loop alternates between
 * popping and blocking until an answer comes, no cluster is pending or the timer has stopped.
 */
#include "cm/step/ScaleAcrossStepData.h"

#include "cm/place/Accumulator.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

namespace {
constexpr const char *QUEUE_LOCK = "_scale_across_lock";
constexpr const char *STEP_DATA_LABEL = "ScaleAcrossStepData";
constexpr const char *ALLOCATIONS_LABEL = "ClusterMetaResourceAllocations";

template <class T>
void releaseAll(SimpleVector<T *> &v, const char *label) {
    for (int i = 0; i < v.size(); i++)
        if (v[i] != nullptr) v[i]->rel_ref(label);
    v.clear();
}
}  // namespace

ClusterMetaResourceAllocations::ClusterMetaResourceAllocations(ZvMCluster *cluster)
    : _meta_resources(0, 5),
      _meta_resource_projections(0, 5),
      _cluster(cluster),
      _scheduling_aid(nullptr) {
    if (_cluster != nullptr) _cluster->get_ref(ALLOCATIONS_LABEL);
}

ClusterMetaResourceAllocations::~ClusterMetaResourceAllocations() {
    if (_cluster != nullptr) _cluster->rel_ref(ALLOCATIONS_LABEL);
    releaseAll(_meta_resources, ALLOCATIONS_LABEL);
    releaseAll(_meta_resource_projections, ALLOCATIONS_LABEL);
    setSchedulingAid(nullptr);
}

// The allocation must not be null. Adding the same one twice takes two references, and the
// destructor releases it once per entry, so the count still balances.
void ClusterMetaResourceAllocations::addResource(MetaResourceAllocation *a) {
    a->get_ref(ALLOCATIONS_LABEL);
    _meta_resources.insert(a);
}

void ClusterMetaResourceAllocations::addProjection(MetaResourceAllocation *a) {
    a->get_ref(ALLOCATIONS_LABEL);
    _meta_resource_projections.insert(a);
}

void ClusterMetaResourceAllocations::setSchedulingAid(MetaResponseSchedulingAid *aid) {
    // The new reference is taken before the old one is dropped, so setting the aid already held
    // goes from one reference to two and back, not through zero.
    if (aid != nullptr) aid->get_ref(ALLOCATIONS_LABEL);
    if (_scheduling_aid != nullptr) _scheduling_aid->rel_ref(ALLOCATIONS_LABEL);
    _scheduling_aid = aid;
}

ScaleAcrossClusterResources::~ScaleAcrossClusterResources() {
    for (int i = 0; i < _allocations.size(); i++) delete _allocations[i];
    _allocations.clear();
}

void ScaleAcrossLocalAccumulator::setAccumulator(Accumulator *a) {
    if (a == _accumulator) return;
    if (a != nullptr) a->get_ref("void ScaleAcrossLocalAccumulator::setAccumulator(Accumulator*)");
    if (_accumulator != nullptr)
        _accumulator->rel_ref("void ScaleAcrossLocalAccumulator::setAccumulator(Accumulator*)");
    _accumulator = a;
}

// The tables keep pointers to the event and timer, so those two must stay declared before them:
// they are then built earlier and destroyed later.
ScaleAcrossStepData::ScaleAcrossStepData(cmStep *step)
    : _cm_step(step),
      _ready_for_start(false),
      _distribute(&step->_scale_across_lock, &_event, &_timer, step->id()),
      _for_scheduling(&step->_scale_across_lock, &_event, &_timer, step->id()),
      _run_clusters(0, 5),
      _previous_top_dog_start_time(0),
      _previous_T_NOW(0),
      _requested_dispatch_time(0),
      _local_accumulators(0, 5),
      _numOfAssignedNodes(0),
      _numOfAssignedTasks(0) {}

ScaleAcrossStepData::~ScaleAcrossStepData() {
    while (!_queue.empty()) popQueue()->rel_ref(STEP_DATA_LABEL);
    clearLocalAccumulators();
    // The timer is stopped while the event and the tables it serves still exist.
    _timer.cancel();
    _run_clusters.clear();
    // The tables, the resources and (last) the event go with the members.
}

MetaData *ScaleAcrossStepData::popMetaData(ScaleAcrossClusterStates &table) {
    ZV_LOCK_WRITE(*table._lock, QUEUE_LOCK);
    MetaData *answer = popQueue();
    ZV_LOCK_RELEASE(*table._lock, QUEUE_LOCK);
    return answer;
}

void ScaleAcrossStepData::pushQueue(MetaData *answer) {
    answer->get_ref(STEP_DATA_LABEL);
    _queue.push_back(answer);
}

MetaData *ScaleAcrossStepData::popQueue() {
    if (_queue.empty()) return nullptr;
    MetaData *answer = _queue.front();
    _queue.pop_front();
    return answer;
}

MetaData *ScaleAcrossStepData::waitMetaData(ScaleAcrossClusterStates &table) {
    _cm_step->get_ref("MetaData* ScaleAcrossStepData::waitMetaData(ScaleAcrossClusterStates&)");
    MetaData *answer = nullptr;
    for (;;) {
        answer = popMetaData(table);
        if (answer != nullptr) break;
        if (!table.isPending()) {
            // The last answer may be queued between the empty pop above and the pending test. No
            // cluster is pending then, yet an answer is waiting; without this second pop the
            // caller would be told there is none.
            answer = popMetaData(table);
            break;
        }
        // A timer that is no longer running has posted, or will never post.
        bool timed_out = !table.timerArmed();
        if (!timed_out) {
            table.wait();
            // A wake-up does not say what caused it. If the timer still runs, the loop goes round
            // and looks at the queue again.
            timed_out = !table.timerArmed();
        }
        if (timed_out) {
            dprintfx(DBG_DETAIL, "SA: timeout waiting on %s\n", table._name.c_str());
            table.timeout();
            break;
        }
    }
    // This may be the step's last reference, and the step deletes this object with itself, so no
    // member may be touched after it.
    _cm_step->rel_ref("MetaData* ScaleAcrossStepData::waitMetaData(ScaleAcrossClusterStates&)");
    return answer;
}

void ScaleAcrossStepData::clearLocalAccumulators() {
    for (int i = 0; i < _local_accumulators.size(); i++) delete _local_accumulators[i];
    _local_accumulators.clear();
}
