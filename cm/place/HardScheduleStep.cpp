// Placeholder of the placement driver.
#include "cm/backfill/Hard.h"
#include "cm/place/Accumulator.h"
#include "lib/fwork/Debug.h"

Accumulator *Hard::schedule_step(cmStep *, int) {
    dprintfx(DBG_ALWAYS, "Hard::schedule_step: the placement driver is not built yet.\n");
    return nullptr;
}

Accumulator *Hard::do_schedule_step(cmStep *, int) {
    dprintfx(DBG_ALWAYS, "Hard::do_schedule_step: the placement driver is not built yet.\n");
    return nullptr;
}

int Hard::minimum_nodes(cmStep *, Accumulator *) {
    dprintfx(DBG_ALWAYS, "Hard::minimum_nodes: not built yet.\n");
    return -1;
}

int Hard::schedule_by_blocking(cmStep *, Accumulator *, uint64_t, int) {
    dprintfx(DBG_ALWAYS, "Hard::schedule_by_blocking: not built yet.\n");
    return -1;
}

int Hard::schedule_by_packing(cmStep *, Accumulator *, uint64_t, int) {
    dprintfx(DBG_ALWAYS, "Hard::schedule_by_packing: not built yet.\n");
    return -1;
}

int Hard::schedule_by_hostlist(cmStep *, Accumulator *, uint64_t, int) {
    dprintfx(DBG_ALWAYS, "Hard::schedule_by_hostlist: not built yet.\n");
    return -1;
}

int Hard::schedule_by_task_geometry(cmStep *, Accumulator *, uint64_t, int) {
    dprintfx(DBG_ALWAYS, "Hard::schedule_by_task_geometry: not built yet.\n");
    return -1;
}

int Hard::schedule_halvex(cmStep *, Accumulator *, UiList<cmReservation> &, int) {
    dprintfx(DBG_ALWAYS, "Hard::schedule_halvex: not built yet.\n");
    return -1;
}

bool Hard::do_test_schedule_with_requirements(cmStep *, _backfill_preempt_method, bool) {
    dprintfx(DBG_ALWAYS, "Hard::do_test_schedule_with_requirements: not built yet.\n");
    return false;
}

void Hard::searchOverlapJobStep(std::multimap<string, string> &, time_t, time_t) {
    dprintfx(DBG_ALWAYS, "Hard::searchOverlapJobStep: not built yet.\n");
}

void Hard::searchOverlapReservation(std::multimap<string, string> &, time_t, time_t) {
    dprintfx(DBG_ALWAYS, "Hard::searchOverlapReservation: not built yet.\n");
}
