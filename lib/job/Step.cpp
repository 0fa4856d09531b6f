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

// The texts this thread made or used last, each as its blocks, so that a
// text made again is made from the blocks of the one it is most like.
struct MadeText {
    std::vector<std::shared_ptr<const string>> blocks;
    uint64_t used = 0;
};
constexpr size_t MADE_TEXTS = 8;
// A run shared with a text made before that is shorter than this is copied
// with the lines beside it: a block of its own would save less than it
// costs.
constexpr size_t LEAST_SHARED = 256;
thread_local std::array<MadeText, MADE_TEXTS> made_texts;
thread_local uint64_t text_use = 0;

// How many characters a and b share at their start, of at most n: compared
// a chunk at a time, as a shared run may be hundreds of kilobytes long.
size_t sameChars(const char *a, const char *b, size_t n) {
    constexpr size_t CHUNK = 64;
    size_t same = 0;
    while (n - same >= CHUNK && std::memcmp(a + same, b + same, CHUNK) == 0) same += CHUNK;
    const size_t end = std::min(n, same + CHUNK);
    return static_cast<size_t>(std::mismatch(a + same, a + end, b + same).first - a);
}

// How like a made text is to text: the length of its first block (and
// more) when text starts with that block; else how many characters of
// text's first LIKENESS it shares at its start, enough to tell the texts a
// writer makes apart, or none when they part in the first line (which may
// name the step). Made texts often start with the same block: whether text
// starts with it is found once (whole, the last such block).
constexpr size_t LIKENESS = 256;
size_t likeness(const char *text, size_t length, const MadeText &m, const string *&whole_tested,
                bool &whole) {
    const string &first = *m.blocks.front();
    const auto block = static_cast<size_t>(first.length());
    const size_t start = sameChars(text, first.c_str(), std::min({length, block, LIKENESS}));
    if (start < std::min(block, LIKENESS) || block > length)
        return std::memchr(text, '\n', start) != nullptr ? start : 0;
    if (&first != whole_tested) {
        whole_tested = &first;
        whole = std::memcmp(text, first.c_str(), block) == 0;
    }
    return whole ? LIKENESS + block : start;
}

// The made text that text is most like (the latest used of equals), or
// null when none is like it at least least; whole tells whether text starts
// with its first block.
MadeText *likest(const char *text, size_t length, size_t least, bool &starts_whole) {
    MadeText *best = nullptr;
    size_t best_likeness = 0;
    const string *whole_tested = nullptr;
    bool whole = false;
    for (MadeText &m : made_texts) {
        if (m.blocks.empty()) continue;
        const size_t like = likeness(text, length, m, whole_tested, whole);
        if (like < least) continue;
        if (best == nullptr || like > best_likeness ||
            (like == best_likeness && m.used > best->used)) {
            best = &m;
            best_likeness = like;
        }
    }
    starts_whole = best != nullptr && best_likeness > LIKENESS;
    return best;
}

// Where a walk stands in a made text: a block and a place in it.
struct MadeAt {
    const std::vector<std::shared_ptr<const string>> *blocks = nullptr;
    size_t block = 0;
    size_t at = 0;

    bool end() const { return blocks == nullptr || block >= blocks->size(); }
    const std::shared_ptr<const string> &current() const { return (*blocks)[block]; }
    const char *here() const { return current()->c_str() + at; }
    size_t left() const { return static_cast<size_t>(current()->length()) - at; }
    // Moves on by n characters, at most to the end of the block.
    void skip(size_t n) {
        at += n;
        if (at >= static_cast<size_t>(current()->length())) {
            block++;
            at = 0;
        }
    }
    // Moves past the rest of the line (or of the block, where the line ends
    // in the next).
    void skipLine() {
        const void *nl = std::memchr(here(), '\n', left());
        skip(nl != nullptr ? static_cast<size_t>(static_cast<const char *>(nl) - here()) + 1
                           : left());
    }
};

// Appends to blocks the blocks text is made of, from the made text it is
// most like, walked beside it line by line: a block of that text that the
// rest starts with is taken; a run the two share in whole lines, of at least
// LEAST_SHARED characters, becomes a block; any other line (where the texts
// part: a line naming the step, say) is the text's own, as is the rest once
// they part for good, and the own lines in a row become one block. Where
// the made text ends first, the rest is made from the one it is then most
// like. A text made of other lines in the same places as the one before
// it (refused steps of one kind, whose reasons name the step) shares all
// the other lines from the third such text on.
void blocksOf(const string &text, std::vector<std::shared_ptr<const string>> &blocks) {
    const size_t first = blocks.size();
    const char *rest = text.c_str();
    size_t left = static_cast<size_t>(text.length());
    bool starts_whole = false;
    MadeText *base = likest(rest, left, 0, starts_whole);
    MadeAt made;
    if (base != nullptr) made.blocks = &base->blocks;
    const char *own = nullptr;  // where the own lines not yet a block start
    auto endOwn = [&]() {
        if (own == nullptr) return;
        blocks.push_back(std::make_shared<const string>(own, static_cast<int>(rest - own)));
        own = nullptr;
    };
    auto advance = [&](size_t n) {
        rest += n;
        left -= n;
    };
    while (left > 0) {
        if (made.end()) {
            // The made text ended: the rest from the one it is most like
            // now, or wholly its own.
            MadeText *next = likest(rest, left, 1, starts_whole);
            if (next == nullptr) {
                if (own == nullptr) own = rest;
                advance(left);
                break;
            }
            made = MadeAt{&next->blocks};
        }
        if (made.at == 0) {
            // A first block that likest found the rest starts with is not
            // compared again.
            const std::shared_ptr<const string> &b = made.current();
            const auto length = static_cast<size_t>(b->length());
            const bool known = starts_whole && made.block == 0;
            starts_whole = false;
            if (known || (length <= left && std::memcmp(b->c_str(), rest, length) == 0)) {
                endOwn();
                blocks.push_back(b);
                advance(length);
                made.skip(length);
                continue;
            }
        }
        const size_t most = std::min(left, made.left());
        size_t run = sameChars(rest, made.here(), most);
        while (run > 0 && rest[run - 1] != '\n') run--;
        if (run >= LEAST_SHARED) {
            endOwn();
            blocks.push_back(std::make_shared<const string>(rest, static_cast<int>(run)));
            advance(run);
            made.skip(run);
            continue;
        }
        if (own == nullptr) own = rest;
        if (run > 0) {
            advance(run);
            made.skip(run);
            continue;
        }
        // The texts part at this line: it is the text's own, and the made
        // text's line beside it is passed over.
        const void *nl = std::memchr(rest, '\n', left);
        advance(nl != nullptr ? static_cast<size_t>(static_cast<const char *>(nl) - rest) + 1
                              : left);
        made.skipLine();
    }
    endOwn();
    // The text is kept among those made last, in place of the one used
    // longest ago; a text made wholly of its base's blocks renews that.
    const auto begin = blocks.begin() + static_cast<std::ptrdiff_t>(first);
    if (base != nullptr &&
        std::equal(begin, blocks.end(), base->blocks.begin(), base->blocks.end())) {
        base->used = ++text_use;
        return;
    }
    MadeText *oldest = &made_texts[0];
    for (MadeText &m : made_texts)
        if (m.used < oldest->used) oldest = &m;
    oldest->blocks.assign(begin, blocks.end());
    oldest->used = ++text_use;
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
    lastSystemHoldTime(now());
}

void Step::clearSystemHold() {
    clear(FLAG_SYSTEM_HOLD | FLAG_MOVE_JOB_HOLD);
    lastSystemHoldTime(0);
}

void Step::setUserHold(int value) {
    if (value == 1) {
        set(FLAG_USER_HOLD);
        lastHoldTime(now());
        return;
    }
    if (value != 0) {
        clear(FLAG_USER_HOLD);
        lastHoldTime(now());
        return;
    }
    // Only a hold that was on and stamped has time to count; a step never
    // held, or released twice, adds nothing.
    if (userHold() && lastHoldTime() > 0) userHoldTime(userHoldTime() + now() - lastHoldTime());
    lastHoldTime(0);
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
    const MessageText &text = _message_text.orNone();
    const std::vector<std::shared_ptr<const string>> &blocks = text.blocks;
    if (blocks.empty()) return text.read;
    if (blocks.size() == 1) return *blocks.front();
    size_t length = 0;
    for (const std::shared_ptr<const string> &b : blocks)
        length += static_cast<size_t>(b->length());
    std::string joined;
    joined.reserve(length);
    for (const std::shared_ptr<const string> &b : blocks)
        joined.append(b->c_str(), static_cast<size_t>(b->length()));
    return string(joined.c_str(), static_cast<int>(joined.size()));
}

void Step::blockReadMessages() {
    MessageText *text = _message_text.get();
    if (text == nullptr || text->read.empty()) return;
    text->blocks.push_back(std::make_shared<const string>(text->read));
    text->read = "";
}

void Step::appendMessages(const string &added) {
    if (added.empty()) return;
    blockReadMessages();
    blocksOf(added, _message_text.make().blocks);
}

void Step::emptyMessages() {
    MessageText *text = _message_text.get();
    if (text == nullptr) return;
    text->blocks.clear();
    text->read = "";
}

string &Step::getMessages(string &out) {
    MessagesReadHold hold(*this, __PRETTY_FUNCTION__);
    out = messagesText();
    return out;
}

void Step::setMessages(const string &text) {
    MessagesWriteHold hold(*this, __PRETTY_FUNCTION__);
    emptyMessages();
    appendMessages(text);
}

void Step::clearMessages() {
    MessagesWriteHold hold(*this, __PRETTY_FUNCTION__);
    emptyMessages();
}

void Step::messages(const string &text) {
    MessagesWriteHold hold(*this, __PRETTY_FUNCTION__);
    appendMessages(text);
}

void Step::messages(const std::vector<std::shared_ptr<const string>> &parts) {
    MessagesWriteHold hold(*this, __PRETTY_FUNCTION__);
    for (const std::shared_ptr<const string> &part : parts) {
        if (part->empty()) continue;
        blockReadMessages();
        _message_text.make().blocks.push_back(part);
    }
}

void Step::messagesOnce(const string &text) {
    MessagesWriteHold hold(*this, __PRETTY_FUNCTION__);
    const std::vector<std::shared_ptr<const string>> &blocks = _message_text.orNone().blocks;
    const bool held = blocks.size() == 1
                          ? std::strstr(blocks.front()->c_str(), text.c_str()) != nullptr
                          : std::strstr(messagesText().c_str(), text.c_str()) != nullptr;
    if (!held) appendMessages(text);
}

int Step::sharedMessagesLength(Step &other) {
    std::vector<std::shared_ptr<const string>> mine, theirs;
    {
        MessagesReadHold hold(*this, __PRETTY_FUNCTION__);
        mine = _message_text.orNone().blocks;
    }
    {
        MessagesReadHold hold(other, __PRETTY_FUNCTION__);
        theirs = other._message_text.orNone().blocks;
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
    // The identifier lies far into the step: read for the trace alone, so
    // that a walk referencing every step reads no other line of it.
    if (!REF_TRACE.enabled()) return ref_count_change(ref_count, 1);
    return REF_TRACE.up(id(), label, [this] { return ref_count_change(ref_count, 1); });
}

int Step::rel_ref(const char *label) {
    return REF_TRACE.down(id(), label, [this] {
        int n = ref_count_change(ref_count, -1);
        if (n == 0) delete this;
        return n;
    });
}
