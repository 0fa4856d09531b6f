// Stand-in for the library's lock history: a bounded ring under one mutex.
#include "lib/thread/LockLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include "lib/fwork/Debug.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/Thread.h"

namespace {

// Once the ring is full, each new record overwrites the oldest. next is the slot to write, kept
// the number of valid records, and kept never exceeds the ring's size.
class History {
public:
    void add(const LockRecord &r) {
        std::lock_guard<std::mutex> g(m);
        if (ring.empty()) ring.resize(static_cast<size_t>(capacity));
        LockRecord &slot = ring[next];
        slot = r;
        // The number is set under the mutex, so sequence follows the order in the ring whatever
        // the caller put there.
        slot.sequence = ++total;
        next = (next + 1) % ring.size();
        if (kept < ring.size()) ++kept;
    }

    std::vector<LockRecord> snapshot() {
        std::lock_guard<std::mutex> g(m);
        std::vector<LockRecord> out;
        out.reserve(kept);
        // The oldest record lies kept slots behind next. With 4 slots and 6 records added, next is
        // 2 and kept 4, so reading starts at slot 2; after only 3 records it starts at slot 0.
        // Adding the size first keeps the unsigned sum from wrapping, and the divisor 1 avoids a
        // division by zero before the first record.
        size_t start = (next + ring.size() - kept) % (ring.empty() ? 1 : ring.size());
        for (size_t i = 0; i < kept; ++i) out.push_back(ring[(start + i) % ring.size()]);
        return out;
    }

    // Forgets the records but keeps the allocated ring. total goes on counting, so sequence
    // numbers are not reused after a clear.
    void clear() {
        std::lock_guard<std::mutex> g(m);
        next = 0;
        kept = 0;
    }

    // Drops the recorded history as well; the next add allocates the ring at the new size. Values
    // below 1 become 1, since add needs at least one slot.
    void setCapacity(int n) {
        std::lock_guard<std::mutex> g(m);
        capacity = n < 1 ? 1 : n;
        ring.clear();
        ring.shrink_to_fit();
        next = 0;
        kept = 0;
    }

    int getCapacity() {
        std::lock_guard<std::mutex> g(m);
        return capacity;
    }

private:
    std::mutex m;  // guards everything below
    int capacity = 4096;
    std::vector<LockRecord> ring;  // allocated on the first record
    size_t next = 0;
    size_t kept = 0;
    uint64_t total = 0;
};

History &history() {
    static History *h = new History;  // never destroyed: threads may log at exit
    return *h;
}

// Cuts text that is too long to size - 1 characters and always ends it with a zero byte; a null
// src gives an empty string.
void copyText(char *dst, size_t size, const char *src) {
    std::snprintf(dst, size, "%s", src != nullptr ? src : "");
}

}  // namespace

// The record is filled completely before history().add, so the mutex is held only for the copy. A
// null sem is logged with id 0, and a thread without a Thread object with number -1; system_tid
// still identifies the latter.
void loglock(Semaphore *sem, LockState state, int mode, const char *function, int line,
             const char *name) {
    LockRecord r{};
    r.lock_id = sem != nullptr ? sem->getid() : 0;
    r.lock = sem;
    Thread *t = Thread::getThread();
    r.thread = t != nullptr ? t->number() : -1;
    r.system_tid = static_cast<long>(syscall(SYS_gettid));
    r.state = state;
    r.mode = mode;
    gettimeofday(&r.time, nullptr);
    copyText(r.function, sizeof r.function, function);
    r.line = line;
    copyText(r.name, sizeof r.name, name);
    history().add(r);
}

const char *lock_state_name(LockState state) {
    switch (state) {
        case LOCK_REQUEST:
            return "LOCK_REQUEST";
        case LOCK_REQ_XMOTE:
            return "LOCK_REQ_XMOTE";
        case LOCK_HOLD:
            return "LOCK_HOLD";
        case LOCK_RELEASE:
            return "LOCK_RELEASE";
    }
    return "LOCK_UNKNOWN";
}

std::vector<LockRecord> lockHistory() {
    return history().snapshot();
}
void clearLockHistory() {
    history().clear();
}
void setLockHistoryCapacity(int n) {
    history().setCapacity(n);
}
int lockHistoryCapacity() {
    return history().getCapacity();
}

void dumpLockHistory() {
    // Printing works on a copy, so the history mutex is not held during the output and other
    // threads can go on logging. Their new records do not appear in this dump.
    std::vector<LockRecord> all = lockHistory();
    dprintfx(DBG_ALWAYS, "LOCK HISTORY: %zu lock operations, oldest first\n", all.size());
    for (const LockRecord &r : all) {
        struct tm tm;
        localtime_r(&r.time.tv_sec, &tm);
        char when[32];
        std::strftime(when, sizeof when, "%m/%d %H:%M:%S", &tm);
        dprintfx(DBG_ALWAYS,
                 "LOCK HISTORY: #%llu %s.%06ld thread %d (tid %ld) lock %u (%p) %s mode %d "
                 "%s line %d name %s\n",
                 static_cast<unsigned long long>(r.sequence), when,
                 static_cast<long>(r.time.tv_usec), r.thread, r.system_tid, r.lock_id, r.lock,
                 lock_state_name(r.state), r.mode, r.function, r.line, r.name);
    }
    dprintfx(DBG_ALWAYS, "LOCK HISTORY: end\n");
}
