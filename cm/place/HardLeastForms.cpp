// Least forms of the placement's parts that come later: each refuses, with
// a reason the step's owner sees and a line in the log.
#include "cm/backfill/Hard.h"
#include "cm/place/Accumulator.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

namespace {

// -1: no fabric helps.
int refuse(const char *strategy, cmStep *step) {
    dprintfx(DBG_ALWAYS, "Hard::%s: step %s: this placement is not built yet.\n", strategy,
             step->id());
    string reason;
    dprintfToBuf(reason, "The placement %s that step %s asks for is not available yet.\n", strategy,
                 step->id());
    SchedulingReasons::addReason(reason);
    return -1;
}

}  // namespace

int Hard::schedule_by_blocking(cmStep *step, Accumulator *, uint64_t, int) {
    return refuse("schedule_by_blocking", step);
}

int Hard::schedule_by_packing(cmStep *step, Accumulator *, uint64_t, int) {
    return refuse("schedule_by_packing", step);
}

int Hard::schedule_halvex(cmStep *step, Accumulator *, UiList<cmReservation> &, int) {
    return refuse("schedule_halvex", step);
}

bool Hard::do_test_schedule_with_requirements(cmStep *step, _backfill_preempt_method, bool) {
    dprintfx(DBG_ALWAYS,
             "Hard::do_test_schedule_with_requirements: step %s: the resume test is not built "
             "yet; the step stays suspended.\n",
             step->id());
    return false;
}

bool Hard::test_schedule_with_requirements(cmStep *step, _backfill_preempt_method) {
    dprintfx(DBG_ALWAYS,
             "Hard::test_schedule_with_requirements: step %s: the resume test is not built "
             "yet; the step does not fit.\n",
             step->id());
    return false;
}

bool Hard::schedule_step_using_preemption(cmStep *step) {
    dprintfx(DBG_ALWAYS,
             "Hard::schedule_step_using_preemption: step %s: the preemption search is not "
             "built yet; nothing is preempted.\n",
             step->id());
    return false;
}
