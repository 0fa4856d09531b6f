// What one work item of the tracker's real charge reports, applied to the
// counts machines share.
#pragma once

class PreemptResourcesTrackerResultItem;

// From the real value element 0 of each vector and from the value at Vv
// element v + 1, for v from 0 to last as far as the vector reaches: the
// scheduler's idle machines, each named class's free nodes and initiators,
// each named island's idle machines. A class or island the central manager
// does not know ends the process. Only the thread that made the items calls
// it (the caller holds the queues lock).
void takeRealChanges(const PreemptResourcesTrackerResultItem &result, int last);
