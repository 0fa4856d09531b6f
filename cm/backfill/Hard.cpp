// The backfill scheduler's pass and its closing post-processing.
#include "cm/backfill/Hard.h"

#include "cm/core/cm.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"

Hard::~Hard() {
    RASModule::getDefRASModule()->finalize();
    // The collection outlives the scheduler.
    JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
    if (collection->hard == this) collection->hard = nullptr;
}

void Hard::do_dispatching() {
    if (!told_not_built.exchange(true))
        dprintfx(DBG_ALWAYS,
                 "Hard::do_dispatching: the backfill dispatch cycle is not built yet; no step is "
                 "dispatched.\n");
    do_dispatching_post_process();
}

void Hard::do_dispatching_post_process() {
    cm::thecm->assign_cpu_usages();
}
