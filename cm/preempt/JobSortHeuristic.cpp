#include "cm/preempt/JobSortHeuristic.h"

#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

void JobSortHeuristic::sort() {
    dprintfx(DBG_SCHEDULE, "BF PR: JSH for %s:\n", cm_step->id());
    dprintfx(DBG_ALWAYS,
             "JobSortHeuristic::sort: step %s: ordering the victims is not built yet; the "
             "candidates keep their retrieval order.\n",
             cm_step->id());
    if (resource_containers == nullptr) return;
    for (ResourceUpdatingContainer *c : *resource_containers) c->dprintfMe();
}
