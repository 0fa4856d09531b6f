// The step's own operations: state changes, holds, its locks and its
// reference log.
#include "lib/job/Step.h"

#include <cstring>

#include "lib/config/ZvMCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/NetRecordStream.h"
#include "lib/fwork/RouteWord.h"
#include "lib/job/DstgDependency.h"
#include "lib/job/Job.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "lib/util/ContextList.h"

namespace {

time_t now() {
    return Clock::current()->now();
}

}  // namespace

void Step::addScaleAcrossCluster(ZvMCluster *cluster) {
    addTo(rare().scaleAcrossClusters, cluster);
}

void Step::replaceScaleAcrossClusters(ContextList<ZvMCluster> &clusters) {
    if (clusters.size() == 0) return;
    UiList<ZvMCluster> &own = rare().scaleAcrossClusters;
    releaseAll(own);
    ContextList<ZvMCluster>::cursor_t at = nullptr;
    for (ZvMCluster *c = clusters.next(at); c != nullptr; c = clusters.next(at)) addTo(own, c);
    clusters.clearList();
}

void Step::state(state_code new_state) {
    if (new_state == _state) return;
    dprintfx(DBG_DETAIL, "ZV: Step %s: state change %s(old)->%s(cur)->%s(new)\n", id(),
             stateName(_lastState), stateName(_state), stateName(new_state));
    _lastState = _state;
    _state = new_state;
    _stateEnteredTime = now();
    _stateForQuery.store(new_state, std::memory_order_relaxed);
}

void Step::stateForQuery(state_code s) {
    _stateForQuery.store(s, std::memory_order_relaxed);
    dprintfx(DBG_DETAIL, "ZV: Step %s: %s from Schedd\n", id(), stateName(s));
}

void Step::setExitCodeForDstgSteps() {
    StepVars &vars = stepVars();
    if (!vars.dstgStep() && !vars.isDstgDependentFlagSet()) return;
    Job *owner = job();
    if (owner == nullptr) return;
    Job::step_cursor_t link = nullptr;
    for (JobStep *s = owner->getFirstJobStep(link); s != nullptr; s = owner->getNextJobStep(link)) {
        auto *other = static_cast<Step *>(s);
        if (other == this || !dstg::namesStep(other->stepVars().dstgDependency(), id())) continue;
        other->dstgRc(rc());
        dprintfx(DBG_DETAIL, "DSTG: return code %d of step %s passed to step %s\n", rc(), id(),
                 other->id());
    }
}

void Step::setSystemHold() {
    set(FLAG_SYSTEM_HOLD);
    _lastSystemHoldTime = now();
}

void Step::clearSystemHold() {
    clear(FLAG_SYSTEM_HOLD | FLAG_MOVE_JOB_HOLD);
    _lastSystemHoldTime = 0;
}

void Step::setUserHold(int value) {
    if (value == 1) {
        set(FLAG_USER_HOLD);
        _lastHoldTime = now();
        return;
    }
    if (value != 0) {
        clear(FLAG_USER_HOLD);
        _lastHoldTime = now();
        return;
    }
    // Only a hold that was on and stamped has time to count; a step never
    // held, or released twice, adds nothing.
    if (userHold() && _lastHoldTime > 0) _userHoldTime += now() - _lastHoldTime;
    _lastHoldTime = 0;
    clear(FLAG_USER_HOLD);
}

// ---- the message lock ----

void Step::messagesLock(const char *caller) {
    ZV_LOCK_WRITE(messages_lock, ZvLockName("messages lock in %s", caller));
}

void Step::messagesReadLock(const char *caller) {
    ZV_LOCK_READ(messages_lock, ZvLockName("messages lock in %s", caller));
}

void Step::messagesUnlock(const char *caller) {
    ZV_LOCK_RELEASE(messages_lock, ZvLockName("messages lock in %s", caller));
}

string &Step::getMessages(string &out) {
    MessagesReadHold hold(*this, __PRETTY_FUNCTION__);
    out = _messages;
    return out;
}

void Step::setMessages(const string &text) {
    MessagesWriteHold hold(*this, __PRETTY_FUNCTION__);
    _messages = text;
}

void Step::clearMessages() {
    MessagesWriteHold hold(*this, __PRETTY_FUNCTION__);
    _messages = "";
}

void Step::messages(const string &text) {
    MessagesWriteHold hold(*this, __PRETTY_FUNCTION__);
    _messages += text;
}

void Step::messagesOnce(const string &text) {
    MessagesWriteHold hold(*this, __PRETTY_FUNCTION__);
    if (std::strstr(_messages.c_str(), text.c_str()) == nullptr) _messages += text;
}

void Step::consideredAt(time_t t) {
    MessagesWriteHold hold(*this, __PRETTY_FUNCTION__);
    _consideredAt = t;
}

time_t Step::consideredAt() {
    MessagesReadHold hold(*this, __PRETTY_FUNCTION__);
    return _consideredAt;
}

void Step::estimatedStartTime(time_t t) {
    MessagesWriteHold hold(*this, __PRETTY_FUNCTION__);
    _estimatedStartTime = t;
}

time_t Step::estimatedStartTime() {
    MessagesReadHold hold(*this, __PRETTY_FUNCTION__);
    return _estimatedStartTime;
}

// ---- the waiting-queue lock ----

void Step::waitingqueueLock(const char *caller) {
    ZV_LOCK_WRITE(waitingqueue_lock, ZvLockName("waitingqueue lock in %s", caller));
}

void Step::waitingqueueUnLock(const char *caller) {
    ZV_LOCK_RELEASE(waitingqueue_lock, ZvLockName("waitingqueue lock in %s", caller));
}

// ---- the step lock ----

// A job-queue daemon writing a step to its history file holds the step
// already, and so does the thread writeLockHolder names.
bool Step::lockSkipped(NetStream *s) {
    NetRecordStream *rs = dynamic_cast<NetRecordStream *>(s);
    if (rs != nullptr && rs->routeFlag() == zv_route_word(ZV_XactSchedd, ZV_XactHistory, 0))
        return true;
    int holder = writeLockHolder();
    return holder != -1 && holder == Thread::getThread()->number();
}

// Unchecked: whether the lock is taken depends on the stream and on the
// thread that already holds the step, and the callers reach these through
// Context, whose versions take nothing.
void Step::contextLock(NetStream *s) NO_THREAD_SAFETY_ANALYSIS {
    if (!lockSkipped(s)) ZV_STEP_LOCK_WRITE(sem, id());
}

void Step::contextReadLock(NetStream *s) NO_THREAD_SAFETY_ANALYSIS {
    if (!lockSkipped(s)) ZV_STEP_LOCK_READ(sem, id());
}

void Step::contextUnLock(NetStream *s) NO_THREAD_SAFETY_ANALYSIS {
    if (!lockSkipped(s)) ZV_STEP_LOCK_RELEASE(sem, id());
}

// ---- references ----

int Step::get_ref(const char *label) {
    return REF_TRACE.up(id(), label, [this] { return ref_count_change(ref_count, 1); });
}

int Step::rel_ref(const char *label) {
    return REF_TRACE.down(id(), label, [this] {
        int n = ref_count_change(ref_count, -1);
        if (n == 0) delete this;
        return n;
    });
}
