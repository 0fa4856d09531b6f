// The record of the tracker's calls made by the start accounting.
#include <mutex>

#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

namespace {

std::mutex calls_mtx;
std::vector<std::string> calls;  // guarded by calls_mtx

void record(const char *what, cmStep *step, bool migration) {
    std::lock_guard<std::mutex> hold(calls_mtx);
    calls.push_back(std::string(what) + (migration ? "[migration]" : "") + "(" + step->id() + ")");
}

}  // namespace

void PreemptResourcesTracker::lockMachinesOfStep(cmStep *step, bool migration) {
    record("lockMachines", step, migration);
}

void PreemptResourcesTracker::unlockMachinesOfStep(cmStep *step, bool migration) {
    record("unlockMachines", step, migration);
}

void PreemptResourcesTracker::initializeRequirementsOnResources(cmStep *step) {
    record("initializeRequirementsOnResources", step, false);
}

void PreemptResourcesTracker::increaseRequirementsOnResourcesByStep(cmStep *step) {
    record("increaseRequirementsOnResources", step, false);
}

void PreemptResourcesTracker::decreaseRealResourcesByStep(cmStep *step, bool migration) {
    record("decreaseRealResources", step, migration);
    dprintfx(DBG_ALWAYS,
             "BF PR: the tracker's charge of real resources is not built yet; nothing is "
             "charged for step %s.\n",
             step->id());
    step->cmStepFlags(cmStep::REAL_RESOURCES_STEP, true);
}

void PreemptResourcesTracker::decreaseRealResourcesBy(cmStep *step, _backfill_preempt_method method,
                                                      bool migration) {
    record("decreaseRealResources", step, migration);
    dprintfx(DBG_ALWAYS,
             "BF PR: the tracker's charge of real resources is not built yet; nothing is "
             "charged for step %s (%s).\n",
             step->id(), toString(method));
    step->cmStepFlags(cmStep::REAL_RESOURCES_STEP, true);
}

std::vector<std::string> PreemptResourcesTracker::recordedCalls() {
    std::lock_guard<std::mutex> hold(calls_mtx);
    return calls;
}

void PreemptResourcesTracker::clearRecordedCalls() {
    std::lock_guard<std::mutex> hold(calls_mtx);
    calls.clear();
}
