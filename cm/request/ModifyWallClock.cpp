// The wall-clock operations of a modification request: they only lengthen
// a step's hard and soft limits (and the initial ones by as much). An idle
// step is re-queued; a running one has its end times moved and is re-filed
// in the wall-clock queues, unless the external scheduler, which keeps
// none, runs.
#include <algorithm>
#include <climits>

#include "cm/core/cm.h"
#include "cm/request/ModifyJobCommand.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

namespace {

constexpr int64_t UNLIMITED = INT_MAX;

int toSeconds(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

bool isLimited(const ZvLimit &l, bool hard) {
    return (hard ? l.hard() : l.soft()) < UNLIMITED;
}

void addFlag(Vector<int> &ops, int index, int flag) {
    while (ops.size() <= index) ops.insert(0);
    ops[index] += flag;
}

}  // namespace

int64_t extend_wall_clock_limit(int64_t limit, int64_t seconds) {
    // A limit never given stays not given: the job-queue daemon may hand a
    // step in without its original limit.
    if (limit == -1) return -1;
    if (limit > UNLIMITED) return -1;
    // Callers add no negative amount; the sum of two values of this range
    // cannot wrap in 64 bits.
    const int64_t sum = limit + seconds;
    if (sum < limit) return UNLIMITED;
    return std::min(sum, UNLIMITED);
}

ModifyJobInboundTransaction::Outcome ModifyJobInboundTransaction::modifyWallClock(cmStep *step) {
    StepVars &vars = step->stepVars();
    int64_t hard_add = 0, soft_add = 0;
    bool hard = false, soft = false;
    if (CmdT == WCLIMIT_ADD_MIN) {
        dprintfx(DBG_DETAIL, "Command type is WCLIMIT_ADD_MIN.\n");
        // In 64 bits: many minutes do not wrap into a shorter limit.
        const int64_t minutes = intValue(0);
        if (minutes < 0) {
            dprintfx(DBG_ALWAYS,
                     "A wall clock limit of step %s cannot be shortened by %lld "
                     "minutes.\n",
                     step->id(), static_cast<long long>(minutes));
            return refusal(-35);
        }
        hard_add = soft_add = minutes * 60;
        hard = soft = true;
    } else {
        const int64_t new_hard = int64Value(0), new_soft = int64Value(1);
        dprintfx(DBG_DETAIL, "Command type is WALL_CLOCK_LIMIT.\n");
        dprintfx(DBG_DETAIL, "The new wall_clock_limit is (hard:%lld, soft:%lld)\n",
                 static_cast<long long>(new_hard), static_cast<long long>(new_soft));
        const int64_t cur_hard = vars.wallClockLimit().hard();
        const int64_t cur_soft = vars.wallClockLimit().soft();
        if (cur_hard != -1 && new_hard != -1) {
            dprintfx(DBG_DETAIL, "The original hard wall_clock_limit is %lld\n",
                     static_cast<long long>(cur_hard));
            if (new_hard <= cur_hard) return refusal(-35);
            hard_add = new_hard - cur_hard;
            hard = true;
        }
        if (cur_soft != -1 && new_soft != -1) {
            dprintfx(DBG_DETAIL, "The original soft wall_clock_limit is %lld\n",
                     static_cast<long long>(cur_soft));
            if (new_soft <= cur_soft) return refusal(-35);
            soft_add = new_soft - cur_soft;
            soft = true;
        }
    }
    dprintfx(DBG_DETAIL,
             "Increase Wall Clock Limits by %lld seconds (hard) and %lld seconds (soft).\n",
             static_cast<long long>(hard_add), static_cast<long long>(soft_add));
    if (step->isIdleLike()) return wallClockIdle(step, hard_add, soft_add, hard, soft);
    return wallClockRunning(step, hard_add, soft_add);
}

ModifyJobInboundTransaction::Outcome ModifyJobInboundTransaction::wallClockIdle(
    cmStep *step, int64_t hard_add, int64_t soft_add, bool hard, bool soft) {
    dprintfx(DBG_DETAIL, "The step %s is Idle-like.\n", step->id());
    StepVars &vars = step->stepVars();
    const ZvLimit &now = vars.wallClockLimit();
    const ZvLimit &orig = vars.origWallClockLimit();
    if (now.hard() == -1) hard = false;
    if (now.soft() == -1) soft = false;
    int64_t hard_now = 0, hard_orig = 0, soft_now = 0, soft_orig = 0;
    if (hard) {
        if (isLimited(now, true) && isLimited(orig, true)) {
            dprintfx(DBG_DETAIL, "Current Hard Wall Clock Limit: old: %lld sec, orig: %lld sec.\n",
                     static_cast<long long>(now.hard()), static_cast<long long>(orig.hard()));
            hard_now = extend_wall_clock_limit(now.hard(), hard_add);
            hard_orig = extend_wall_clock_limit(orig.hard(), hard_add);
            dprintfx(DBG_DETAIL, "New Hard Wall Clock Limit: current: %lld sec, orig: %lld sec.\n",
                     static_cast<long long>(hard_now), static_cast<long long>(hard_orig));
        } else {
            dprintfx(DBG_DETAIL, "Hard Wall Clock Limit is unlimited for step %s.\n", step->id());
            hard = false;
        }
    }
    if (soft) {
        if (isLimited(now, false) && isLimited(orig, false)) {
            dprintfx(DBG_DETAIL, "Current Soft Wall Clock Limit: old: %lld sec, orig: %lld sec.\n",
                     static_cast<long long>(now.soft()), static_cast<long long>(orig.soft()));
            soft_now = extend_wall_clock_limit(now.soft(), soft_add);
            soft_orig = extend_wall_clock_limit(orig.soft(), soft_add);
            dprintfx(DBG_DETAIL, "New Soft Wall Clock Limit: current: %lld sec, orig: %lld sec.\n",
                     static_cast<long long>(soft_now), static_cast<long long>(soft_orig));
        } else {
            dprintfx(DBG_DETAIL, "Soft Wall Clock Limit is unlimited for step %s.\n", step->id());
            soft = false;
        }
    }
    if (!hard && !soft) {
        dprintfx(DBG_DETAIL, "Hard and Soft Wall Clock Limit are not specified for the step %s.\n",
                 step->id());
        return unchanged();
    }
    Vector<int> &ops = record->operation_list;
    requeue(step, [&](cmStep *s) {
        StepVars &v = s->stepVars();
        if (hard) {
            v.wallClockLimit().hard(hard_now);
            v.origWallClockLimit().hard(hard_orig);
            addFlag(ops, 0, MODIFY_HARD_LIMIT_CHANGED);
        } else {
            dprintfx(DBG_DETAIL, "Hard Wall Clock Limit is not specified for step %s.\n", s->id());
        }
        if (soft) {
            v.wallClockLimit().soft(soft_now);
            v.origWallClockLimit().soft(soft_orig);
            addFlag(ops, CmdT == WCLIMIT_ADD_MIN ? 0 : 1, MODIFY_SOFT_LIMIT_CHANGED);
        } else {
            dprintfx(DBG_DETAIL, "Soft Wall Clock Limit is not specified for step %s.\n", s->id());
        }
    });
    return Outcome();
}

ModifyJobInboundTransaction::Outcome ModifyJobInboundTransaction::wallClockRunning(
    cmStep *step, int64_t hard_add, int64_t soft_add) {
    dprintfx(DBG_DETAIL, "The step %s is Running-like.\n", step->id());
    if (step->overlapWithReservation(toSeconds(std::max(hard_add, soft_add)))) {
        dprintfx(DBG_ALWAYS,
                 "RES: ModifyJobInboundTransaction::do_command: Request denied: step %s would "
                 "overlap with a reservation if its wall clock limit is extended.\n",
                 step->id());
        return refusal(-19);
    }
    Vector<int> &ops = record->operation_list;
    int no_queues = 0;
    Scheduler *scheduler = cm::thecm->the_scheduler;
    if (scheduler != nullptr && scheduler->internal_scheduler == API_ALGO) {
        addFlag(ops, 0, MODIFY_EXTERNAL_SCHEDULER);
        no_queues = 1;
    }
    bool changed = false;
    if (extend_hard_wall_clock_limit(step, hard_add, no_queues)) {
        addFlag(ops, 0, MODIFY_HARD_LIMIT_CHANGED);
        changed = true;
    }
    if (extend_soft_wall_clock_limit(step, soft_add, no_queues)) {
        addFlag(ops, 0, MODIFY_SOFT_LIMIT_CHANGED);
        changed = true;
    }
    return changed ? Outcome() : unchanged();
}

int ModifyJobInboundTransaction::extend_hard_wall_clock_limit(cmStep *step, int64_t seconds,
                                                              int no_queues) {
    ZvLimit &now = step->stepVars().wallClockLimit();
    ZvLimit &orig = step->stepVars().origWallClockLimit();
    if (now.hard() == -1) {
        dprintfx(DBG_DETAIL, "Hard Wall Clock Limit is not specified for step %s.\n", step->id());
        return 0;
    }
    if (!isLimited(now, true) || !isLimited(orig, true)) {
        dprintfx(DBG_DETAIL, "Hard Wall Clock Limit is unlimited for step %s.\n", step->id());
        return 0;
    }
    bool refile = false;
    if (!no_queues) {
        refile = cm::thecm->wallclockhardqueue.dequeue(step) != 0;
        if (refile)
            dprintfx(DBG_DETAIL,
                     "ModifyJobInboundTransaction::extend_hard_wall_clock_limit: removed Step %s "
                     "from wallclockhardqueue\n",
                     step->id());
        else
            dprintfx(DBG_DETAIL, "Step %s is not in Hard Wall Clock Limit queue.\n", step->id());
    }
    const int64_t old_now = now.hard(), old_orig = orig.hard();
    now.hard(extend_wall_clock_limit(old_now, seconds));
    orig.hard(extend_wall_clock_limit(old_orig, seconds));
    dprintfx(DBG_DETAIL, "Current Hard Wall Clock Limit: old:  %lld sec. new: %lld sec.\n",
             static_cast<long long>(old_now), static_cast<long long>(now.hard()));
    dprintfx(DBG_DETAIL, "Original Hard Wall Clock Limit: old:  %lld sec. new: %lld sec.\n",
             static_cast<long long>(old_orig), static_cast<long long>(orig.hard()));
    step->adj_expected_end_time(toSeconds(seconds));
    if (refile) {
        cm::thecm->wallclockhardqueue.enqueue(step);
        dprintfx(DBG_DETAIL,
                 "ModifyJobInboundTransaction::extend_hard_wall_clock_limit: added Step %s with "
                 "end_time of %d to wallclockhardqueue\n",
                 step->id(), step->get_expected_end_time());
    }
    return 1;
}

int ModifyJobInboundTransaction::extend_soft_wall_clock_limit(cmStep *step, int64_t seconds,
                                                              int no_queues) {
    ZvLimit &now = step->stepVars().wallClockLimit();
    ZvLimit &orig = step->stepVars().origWallClockLimit();
    if (step->softWallClockLimitExpired()) {
        dprintfx(DBG_DETAIL, "Soft Wall Clock Limit is already expired for step %s.\n", step->id());
        return 0;
    }
    if (now.soft() == -1) {
        dprintfx(DBG_DETAIL, "Soft Wall Clock Limit is not specified for step %s.\n", step->id());
        return 0;
    }
    if (!isLimited(now, false) || !isLimited(orig, false)) {
        dprintfx(DBG_DETAIL, "Soft Wall Clock Limit is unlimited for step %s.\n", step->id());
        return 0;
    }
    bool refile = false;
    if (!no_queues) {
        refile = cm::thecm->wallclocksoftqueue.dequeue(step) != 0;
        if (refile)
            dprintfx(DBG_DETAIL,
                     "ModifyJobInboundTransaction::extend_soft_wall_clock_limit: removed Step %s "
                     "from wallclocksoftqueue\n",
                     step->id());
        else
            dprintfx(DBG_DETAIL, "Step %s is not in Soft Wall Clock Limit queue.\n", step->id());
    }
    const int64_t old_now = now.soft(), old_orig = orig.soft();
    now.soft(extend_wall_clock_limit(old_now, seconds));
    orig.soft(extend_wall_clock_limit(old_orig, seconds));
    dprintfx(DBG_DETAIL, "Current Soft Wall Clock Limit: old:  %lld sec. new: %lld sec.\n",
             static_cast<long long>(old_now), static_cast<long long>(now.soft()));
    dprintfx(DBG_DETAIL, "Original Soft Wall Clock Limit: old:  %lld sec. new: %lld sec.\n",
             static_cast<long long>(old_orig), static_cast<long long>(orig.soft()));
    step->adj_soft_limit_end_time(toSeconds(seconds));
    if (refile) {
        cm::thecm->wallclocksoftqueue.enqueue(step);
        dprintfx(DBG_DETAIL,
                 "ModifyJobInboundTransaction::extend_soft_wall_clock_limit: added Step %s with "
                 "end_time of %d to wallclocksoftqueue\n",
                 step->id(), step->get_soft_limit_end_time());
    }
    return 1;
}
