// Expected end times of a step and its dispatch bookkeeping: job keys and
// the accounting key. Times are 32-bit seconds in the step; sums are made in
// 64 bits and saturate at INT32_MAX.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

#include "cm/core/cm.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/NetStream.h"
#include "lib/thread/Clock.h"
#include "lib/util/VirtualSpaces.h"

namespace {

constexpr int64_t SATURATED = INT32_MAX;

// Clamps at both ends, so 2147483640 + 100 gives 2147483647 and does not wrap to a negative time.
int saturate(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, SATURATED));
}

int64_t currentSpaceTime() {
    return virtual_spaces().getTimeAtCurrentVirtualSpace();
}

// The key messages of dispatched carry this name in the log, not that of dispatched itself.
constexpr const char *KEY_FUNCTION = "int cmStep::createJobKey()";

}  // namespace

void cmStep::adj_expected_end_time(int seconds) {
    // Widened before the addition, since the sum of two ints could overflow before saturate sees
    // it. Negative seconds move the time back.
    expected_end_time = saturate(int64_t{expected_end_time} + seconds);
}

void cmStep::adj_soft_limit_end_time(int seconds) {
    soft_limit_end_time = saturate(int64_t{soft_limit_end_time} + seconds);
}

// Seconds the step still needs if looked at from t. A preempted or resuming step has its remainder
// frozen at the preemption; a step with an end time, asked for a t not in the future, counts from
// now; any other gets its whole hard limit. With an end of 10000, now 9400 and no fudge the result
// is 605. It is not held at zero, so a step far past its end gives a negative number.
int64_t cmStep::expectedWallClockRemaining(int64_t t) {
    int64_t V = currentSpaceTime();
    int64_t remaining;
    if (state() == STATE_PREEMPTED || state() == STATE_RESUME_PENDING)
        remaining = int64_t{expected_end_time} - preemptStartTime();
    else if (t <= V && expected_end_time != 0)
        remaining = int64_t{expected_end_time} - V;
    else
        remaining = i64toi32(std::as_const(stepVars()).wallClockLimit().hard());
    return saturate(remaining + _persistent_top_dog_fudge + 5);
}

int64_t cmStep::expectedEndTime(int64_t t) {
    // For a t in the future the whole hard limit is normally added, even if the step already has
    // an end time.
    return std::min<int64_t>(t + expectedWallClockRemaining(t), SATURATED);
}

bool cmStep::overlapsTimeRegion(int64_t begin, int64_t end) {
    int64_t V = currentSpaceTime();
    // Passing 0 asks about the step as it stands now, so an end time that is set is used.
    int64_t r = expectedWallClockRemaining(0);
    // Both comparisons are strict, so intervals that only touch do not overlap. With now 1000 and
    // 605 seconds left, a region beginning at 1605 is free of the step, one beginning at 1604 is
    // not.
    return end > V && V + r > begin;
}

bool cmStep::willEndBy(int64_t T) {
    int64_t E = currentSpaceTime() + expectedWallClockRemaining(0);
    dprintfx(DBG_SCHEDULE, "%s: Step end time (%i); Reservation end time(%i) \n",
             __PRETTY_FUNCTION__, saturate(E), saturate(T));
    // An end past the 32-bit range counts as no end in time, even when T is larger still.
    if (E > SATURATED) return false;
    return E <= T;
}

// Works backwards from the end time: limit 3600, end 10000 and now 9400 leave 600, so 3000 are
// used. Moving the end 60 seconds later therefore lowers the used time by 60.
void cmStep::updateWallClockUsed() {
    if (!isRunningLike()) {
        wallClockUsed(0);
        return;
    }
    int64_t limit = i64toi32(std::as_const(stepVars()).wallClockLimit().hard());
    int64_t left;
    if (state() == STATE_PREEMPTED || state() == STATE_RESUME_PENDING)
        left = int64_t{expected_end_time} - preemptStartTime();
    else
        left = int64_t{expected_end_time} - Clock::current()->now();
    wallClockUsed(saturate(limit - left));
}

void cmStep::dispatched(int64_t t) {
    // A key still held from an earlier dispatch goes back first, as the new one would overwrite
    // it.
    if (jobKey() != -1) returnJobKey();
    Step::dispatched(static_cast<time_t>(t));
    // Zero withdraws the dispatch: the step is left without a key and last_known_dispatch_time
    // keeps its old value.
    if (t == 0) return;
    last_known_dispatch_time = t;
    if (stepVars().isDistribute()) return;
    int key = cm::thecm->createJobKey();
    dprintfx(DBG_JOBQUEUE | DBG_DETAIL, "%s: Job Key %x is obtained for step %s.\n", KEY_FUNCTION,
             key, id());
    bool adjusted = scaleAcross();
    // A scale-across step stores its key in the upper half, 0x1234 as 0x12340000. allocatorKey
    // undoes this by asking scaleAcross again, so the answer must not change while a key is held.
    jobKey(adjusted ? static_cast<int>(static_cast<unsigned>(key) << 16) : key);
    dprintfx(DBG_JOBQUEUE | DBG_DETAIL, "%s: %sJob Key %x assigned to step %s.\n", KEY_FUNCTION,
             adjusted ? "Adjusted " : "", jobKey(), id());
    // Zero means none yet; a step dispatched again keeps the accounting key it has.
    if (acctKey() == 0) {
        createAcctKey();
        dprintfx(DBG_JOBQUEUE | DBG_DETAIL, "Accounting Key %llu assigned to step %s.\n",
                 static_cast<unsigned long long>(acctKey()), id());
    }
}

namespace {

// The allocator's key of the step's stored key.
int allocatorKey(cmStep &step) {
    // Unsigned, so that the shift brings in zeros: a stored 0x90000000 comes back as 0x9000,
    // without sign extension.
    unsigned stored = static_cast<unsigned>(step.jobKey());
    return static_cast<int>(step.scaleAcross() ? stored >> 16 : stored);
}

}  // namespace

void cmStep::returnJobKey() {
    // -1 marks a step without a key, which makes a second call harmless.
    if (jobKey() == -1) return;
    int key = allocatorKey(*this);
    dprintfx(DBG_JOBQUEUE | DBG_DETAIL, "%s: %sJob Key %x is removed from step %s.\n",
             __PRETTY_FUNCTION__, key != jobKey() ? "Adjusted " : "", jobKey(), id());
    dprintfx(DBG_JOBQUEUE | DBG_DETAIL, "%s: Job Key %x is returned for re-use.\n",
             __PRETTY_FUNCTION__, key);
    // The allocator must get its own form of the key, not the stored one, and the stored key is
    // cleared only afterwards.
    cm::thecm->returnJobKey(this, key);
    jobKey(-1);
}

// Marks a key the step already holds as in use, in the same form that returnJobKey later gives
// back.
void cmStep::recordJobKey() {
    if (jobKey() == -1 || stepVars().isDistribute()) return;
    int key = allocatorKey(*this);
    dprintfx(DBG_JOBQUEUE | DBG_DETAIL, "%s: %sJob Key %x was previously assigned to step %s.\n",
             __PRETTY_FUNCTION__, key != jobKey() ? "Adjusted " : "", jobKey(), id());
    dprintfx(DBG_JOBQUEUE | DBG_DETAIL, "%s: Job Key %x is recorded as in-use for step %s.\n",
             __PRETTY_FUNCTION__, key, id());
    cm::thecm->job_keys.recordJobKey(this, key);
}
