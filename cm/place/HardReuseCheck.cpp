// The per-placement machine check cache.
#include "cm/backfill/Hard.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/place/ReuseMarks.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

namespace {
char mark(const BitVector *v, int bit) {
    return v != nullptr && v->isSet(bit) ? 'X' : '-';
}
}  // namespace

int Hard::reuse_check(cmStep *step, Accumulator *acc, int node, cmMachine *m) {
    const int bit = m->index_number;
    BitVector *history = acc->stepVector_checkHistory[node];
    BitVector *reusable = acc->stepVector_reusable[node];
    // A walk asks this of every machine it comes to: the marks are read for
    // the log only when it takes them.
    if (dprintf_flag_is_set(DBG_DETAIL))
        dprintfx(DBG_DETAIL,
                 "Machine %d %s bit map state: < unusable, checkHistory[%d], reusable[%d] > = "
                 "[%c,%c,%c]  for step %s\n",
                 bit, m->name(), node, node, mark(acc->stepVector_unusable, bit),
                 mark(history, bit), mark(reusable, bit), step->id());
    const int rc = reuseMarks(acc, node, bit);
    if (rc == 0)
        dprintfx(DBG_SCHEDULE, "Machine %s is marked checked for step %s\n", m->name(), step->id());
    return rc;
}

int Hard::reuseMarks(Accumulator *acc, int node, int bit) {
    BitVector *history = acc->stepVector_checkHistory[node];
    const BitVector *reusable =
        history != nullptr && history->isSet(bit) ? acc->stepVector_reusable[node] : nullptr;
    return reuseMarksOf(history, reusable, acc->stepVector_unusable, bit);
}
