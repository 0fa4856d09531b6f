// The library's part of the checkpoint and migration records: their stream
// form and the dispatch by event.
#include "lib/job/CkptUpdateData.h"

#include "lib/fwork/Debug.h"
#include "lib/fwork/NetStream.h"
#include "lib/job/Step.h"

namespace {

// The record's type first: a record of another type fails.
bool routeType(NetStream &s, ZV_Type expected) {
    // On writing, t carries the expected type out and stays equal to it; on reading, the stream
    // overwrites it. One piece of code so serves both directions.
    int t = expected;
    if (!s.route(t)) return false;
    if (t == expected) return true;
    dprintfx(DBG_ALWAYS, "%s: Received a record of type %s (%d) where %s (%d) was expected.\n",
             dprintf_command(), type_to_string(t), t, type_to_string(expected), expected);
    return false;
}

}  // namespace

// Reader and writer share this order of fields, so a change here changes the stream form for both.
// The chain stops at the first failure and leaves the later fields as they were.
int CkptUpdateData::routeFastPath(NetStream &s) {
    return routeType(s, ZV_CkptUpdateType) && s.route(step_id) && s.route(event) &&
           s.route(ckptStartTime) && s.route(ckptEndTime);
}

// The step's checkpointing mark (which queries show) follows the events.
int CkptUpdateData::processData(Step *step) {
    switch (event) {
        case CKPT_START:
            // The mark is set before the handler runs, so a handler finds the step already in its
            // new state.
            step->checkpointing(1);
            return processCkptStart(step);
        case CKPT_END:
            step->checkpointing(0);
            return processCkptEnd(step);
        case CKPT_START_FAIL:
            step->checkpointing(0);
            return processCkptStartFail(step);
        case CKPT_REQUEST:
            // A request is not yet a start, so the mark stays as it is.
            return requestCkpt(step);
    }
    // An unknown event changes nothing in the step and returns -1; otherwise the handler's own
    // result is passed on.
    dprintfx(DBG_ALWAYS, "%s: Checkpoint update of step %s has event %d of no kind.\n",
             __PRETTY_FUNCTION__, step_id.c_str(), event);
    return -1;
}

int CkptUpdateData::processCkptStart(Step *step) {
    dprintfx(DBG_DETAIL, "Checkpoint of step %s started.\n", step->id());
    return 0;
}

int CkptUpdateData::processCkptEnd(Step *step) {
    dprintfx(DBG_DETAIL, "Checkpoint of step %s ended.\n", step->id());
    return 0;
}

// Fixed fields come first, then the number of host results, the results themselves and last the
// message. Any failure returns 0 at once, and fields already read keep their new values.
int MigrateUpdateData::routeFastPath(NetStream &s) {
    if (!routeType(s, ZV_MigrateUpdateType) || !s.route(step_id) || !s.route(event_code) ||
        !s.route(update_origin) || !s.route(migrate_ret_code) || !s.route(migrateStartTime) ||
        !s.route(migrateEndTime))
        return 0;
    int count = host_results.size();
    if (!s.route(count)) return 0;
    if (s.is_decode()) {
        // The count read from the stream is checked before it drives the loop and before the old
        // results are dropped, so a refused count leaves host_results unchanged.
        if (count < 0 || count > ZV_MAX_ROUTE_COUNT) {
            dprintfx(DBG_ALWAYS, "%s: Refusing a count of %d host results (limit %d).\n",
                     dprintf_command(), count, ZV_MAX_ROUTE_COUNT);
            return 0;
        }
        // Without this, results from an earlier use of the record would stay beside those
        // received.
        host_results.clear();
        for (int i = 0; i < count; i++) {
            int r = 0;
            if (!s.route(r)) return 0;
            host_results.insert(r);
        }
    } else {
        for (int i = 0; i < count; i++)
            if (!s.route(host_results[i])) return 0;
    }
    return s.route(message);
}

// Unlike the checkpoint record, this dispatch sets no mark on the step itself; whatever an event
// changes is left to its handler.
int MigrateUpdateData::processData(Step *step) {
    switch (event_code) {
        case MIGRATE_READY:
            return processMigrateReady(step);
        case MIGRATE_PAUSED:
            return processMigratePaused(step);
        case MIGRATE_END:
            return processMigrateEnd(step);
        case MIGRATE_MESSAGE:
            return processMigrateMessage(step);
        case MIGRATE_VERIFY:
            return processMigrateVerify(step);
    }
    dprintfx(DBG_ALWAYS, "%s: Migration update of step %s has event %d of no kind.\n",
             __PRETTY_FUNCTION__, step_id.c_str(), event_code);
    return -1;
}

int MigrateUpdateData::processMigrateEnd(Step *step) {
    dprintfx(DBG_DETAIL, "Migration of step %s ended with %d.\n", step->id(), migrate_ret_code);
    return 0;
}
