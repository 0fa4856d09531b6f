// The step's own operations: state changes, holds, its locks and its
// reference log.
#include "lib/job/Step.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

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

// The message blocks this thread made or used last, so that a text made
// again takes the blocks made before where it is the same.
struct MadeBlock {
    std::shared_ptr<const string> text;
    uint64_t used = 0;
};
constexpr size_t MADE_BLOCKS = 8;
// A shared start of two texts shorter than this is not made a block of its
// own: the block would save less than it costs to find.
constexpr size_t LEAST_SHARED_START = 1024;
thread_local std::array<MadeBlock, MADE_BLOCKS> made_blocks;
thread_local uint64_t block_use = 0;

// A new block of the text, kept among those made last in place of the one
// used longest ago.
std::shared_ptr<const string> newBlock(const char *text, size_t length) {
    auto block = std::make_shared<const string>(text, static_cast<int>(length));
    MadeBlock *oldest = &made_blocks[0];
    for (MadeBlock &m : made_blocks)
        if (m.used < oldest->used) oldest = &m;
    *oldest = MadeBlock{block, ++block_use};
    return block;
}

// Appends to blocks the blocks text is made of: a block made before that
// the rest of the text starts with; else the longest start, in whole lines,
// shared with one (a new block); else the rest, a new block.
void blocksOf(const string &text, std::vector<std::shared_ptr<const string>> &blocks) {
    const char *rest = text.c_str();
    size_t left = static_cast<size_t>(text.length());
    while (left > 0) {
        MadeBlock *whole = nullptr;
        size_t start = 0;
        for (MadeBlock &m : made_blocks) {
            if (m.text == nullptr) continue;
            const auto length = static_cast<size_t>(m.text->length());
            if (length <= left && std::memcmp(m.text->c_str(), rest, length) == 0) {
                if (whole == nullptr || length > static_cast<size_t>(whole->text->length()))
                    whole = &m;
                continue;
            }
            const size_t most = std::min(length, left);
            size_t same = std::mismatch(rest, rest + most, m.text->c_str()).first - rest;
            while (same > 0 && rest[same - 1] != '\n') same--;
            start = std::max(start, same);
        }
        if (whole != nullptr) {
            whole->used = ++block_use;
            blocks.push_back(whole->text);
            const auto length = static_cast<size_t>(whole->text->length());
            rest += length;
            left -= length;
            continue;
        }
        const size_t length = start >= LEAST_SHARED_START ? start : left;
        blocks.push_back(newBlock(rest, length));
        rest += length;
        left -= length;
    }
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

string Step::messagesText() const {
    if (_message_blocks.empty()) return _messages;
    if (_message_blocks.size() == 1) return *_message_blocks.front();
    size_t length = 0;
    for (const std::shared_ptr<const string> &b : _message_blocks)
        length += static_cast<size_t>(b->length());
    std::string joined;
    joined.reserve(length);
    for (const std::shared_ptr<const string> &b : _message_blocks)
        joined.append(b->c_str(), static_cast<size_t>(b->length()));
    return string(joined.c_str(), static_cast<int>(joined.size()));
}

void Step::appendMessages(const string &added) {
    if (added.empty()) return;
    if (!_messages.empty()) {
        _message_blocks.push_back(std::make_shared<const string>(_messages));
        _messages = "";
    }
    blocksOf(added, _message_blocks);
}

string &Step::getMessages(string &out) {
    MessagesReadHold hold(*this, __PRETTY_FUNCTION__);
    out = messagesText();
    return out;
}

void Step::setMessages(const string &text) {
    MessagesWriteHold hold(*this, __PRETTY_FUNCTION__);
    _message_blocks.clear();
    _messages = "";
    appendMessages(text);
}

void Step::clearMessages() {
    MessagesWriteHold hold(*this, __PRETTY_FUNCTION__);
    _message_blocks.clear();
    _messages = "";
}

void Step::messages(const string &text) {
    MessagesWriteHold hold(*this, __PRETTY_FUNCTION__);
    appendMessages(text);
}

void Step::messagesOnce(const string &text) {
    MessagesWriteHold hold(*this, __PRETTY_FUNCTION__);
    const bool held = _message_blocks.size() == 1
                          ? std::strstr(_message_blocks.front()->c_str(), text.c_str()) != nullptr
                          : std::strstr(messagesText().c_str(), text.c_str()) != nullptr;
    if (!held) appendMessages(text);
}

int Step::sharedMessagesLength(Step &other) {
    std::vector<std::shared_ptr<const string>> mine, theirs;
    {
        MessagesReadHold hold(*this, __PRETTY_FUNCTION__);
        mine = _message_blocks;
    }
    {
        MessagesReadHold hold(other, __PRETTY_FUNCTION__);
        theirs = other._message_blocks;
    }
    int shared = 0;
    for (size_t i = 0; i < mine.size() && i < theirs.size(); i++)
        if (mine[i] == theirs[i]) shared += mine[i]->length();
    return shared;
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
