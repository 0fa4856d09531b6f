// The backfill scheduler's own life: what it gives up when it goes.
#include "cm/backfill/Hard.h"

#include "cm/backfill/ResourceAllocation.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "lib/fwork/RASModule.h"

Hard::~Hard() {
    RASModule::getDefRASModule()->finalize();
    // The collection outlives the scheduler.
    JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
    if (collection->hard == this) collection->hard = nullptr;
    for (int i = 0; i < unplanned_top_dogs.size(); i++) delete unplanned_top_dogs[i];
}
