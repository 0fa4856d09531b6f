// Named reader/writer locks. The Semaphore layer forwards every
// operation to the library's SemInternal, which does the work; the trace lines
// that callers write around each operation are in lib/thread/LockTrace.h.
#pragma once

#include <pthread.h>

#include <atomic>

#include "lib/thread/ThreadAnnotations.h"

class Thread;

// Anything a timer or a thread can post (Semaphore, Event, NetStream,
// IntervalTimer). Slot order: the two destructors, then post_ready.
class SynchronizationEvent {
public:
    virtual ~SynchronizationEvent() {}
    virtual void post_ready() = 0;
};

// The library's lock (stand-in). Writer-exclusive, reader-shared.
//
// Choices of the stand-in:
// - Writer preference: while a writer waits, or a promotion waits, new
//   readers wait too, so a stream of readers cannot starve a writer. A thread
//   that already holds a read lock is granted another one at once, so that a
//   nested read never deadlocks against a waiting writer.
// - One promotable reader at a time (pr_promote). promote succeeds for that
//   reader, or for a plain reader while no promotable reader exists; it waits
//   until every other reader has left and is served before waiting writers.
//   promote by a thread that holds no read lock, or while another thread has
//   the promotable slot, is refused with -1 and changes nothing.
// - demote turns the write lock into a promotable read lock held by the
//   caller; refused with -1 when the caller does not hold the write lock.
// - Created forms: (1, 0) free; (0, 0) held for write by nobody in
//   particular, a gate that any thread opens with v; (0, n) held for read by n
//   anonymous holders, each v from a thread without a read lock of its own
//   dropping one of them.
// - v releases the write lock when it is held (whoever calls), else the
//   caller's read lock, else an anonymous read hold, else any one read hold;
//   v of a free lock does nothing and returns -1.
// - value is 1 while the lock is free and 0 while it is held in any way.
// - state texts: "Unlocked", "Shared Lock", "Exclusive Lock".
// - Results: 0 done, -1 refused.
// - A plain read or its release while no writer holds, waits or promotes
//   takes no mutex and writes only the reading thread's own record, which it
//   finds in a small cache of the locks it read last; a lock read once (a
//   step's) takes the place of another read long ago, not of one read often.
//   The first read of a lock that no thread has read yet takes no mutex
//   either: it takes the record the lock holds in itself.
// - A record whose holds are all released is free: the lock hands it to the
//   next thread that reads without a record of its own (under the mutex),
//   so a lock keeps about as many records as threads read it at once, not
//   one for every thread that ever read it. A record its owner reads again
//   and again is passed over once before it is handed on.
// - Releasing the write lock while writers wait wakes one of them (readers
//   wait behind waiting writers anyway); any other release wakes every
//   waiter.
// A thread that asks for the write lock it already holds blocks for ever
// (the lock is not recursive); callers compare getWriteLockHolder with
// Thread::getThread first.
// For the compiler's lock analysis a promotion or demotion counts as granted;
// a caller that sees -1 keeps the hold it had.
class CAPABILITY("semaphore") SemInternal {
public:
    SemInternal(int value, int readers);
    virtual ~SemInternal();
    SemInternal(const SemInternal &) = delete;
    SemInternal &operator=(const SemInternal &) = delete;

    virtual int p() ACQUIRE();
    virtual int pr() ACQUIRE_SHARED();
    virtual int v() RELEASE_GENERIC();
    virtual int p(Thread *t) ACQUIRE();
    virtual int pr(Thread *t) ACQUIRE_SHARED();
    virtual int v(Thread *t) RELEASE_GENERIC();
    virtual int pr_promote() ACQUIRE_SHARED();
    virtual int promote() RELEASE_SHARED() ACQUIRE();
    virtual int demote() RELEASE() ACQUIRE_SHARED();
    virtual Thread *getWriteLockHolder();
    // The release itself, for the calling thread; the internal mutex is held.
    virtual void do_v();

    // A text naming the state, for the trace lines (a snapshot).
    const char *state() const;

    // Snapshots for the trace lines, counted from the holds when read (the
    // read path keeps no shared count, so that readers do not contend).
    struct Value {
        const SemInternal &sem;
        operator int() const { return sem.countValue(); }
    };
    struct ReaderCount {
        const SemInternal &sem;
        operator int() const { return sem.countReaders(); }
    };
    const Value value{*this};               // 1 free, 0 held (for write, or by readers)
    const ReaderCount reader_count{*this};  // number of shared holders

private:
    friend struct SemInternalTestSeam;

    // One thread's read holds. Records live as long as the lock (the list
    // only grows, so walks need no lock); one that is free passes to another
    // thread. state packs, so that one exchange checks and changes them
    // together:
    //   bits 0-31  the holds (count)
    //   bit 32     free: no holds, may pass to another thread
    //   bit 33     read again: its owner took it back from free through its
    //              cache since a claim last passed it over
    //   bits 34-63 generation, raised each time the record changes owner; a
    //              thread's cache keeps it, so that the cache never hands a
    //              thread a record that another thread now owns.
    struct Holder {
        static constexpr unsigned long long COUNT = 0xffffffffULL;
        static constexpr unsigned long long FREE = 1ULL << 32;
        static constexpr unsigned long long AGAIN = 1ULL << 33;
        static constexpr int GEN_SHIFT = 34;
        static int count(unsigned long long s) { return static_cast<int>(s & COUNT); }
        static unsigned long long gen(unsigned long long s) { return s >> GEN_SHIFT; }

        std::atomic<unsigned long long> state{FREE};
        // The generation's thread; written under mtx, or before the record
        // is listed (firstRead), and read under mtx.
        pthread_t owner{};
        Holder *next = nullptr;  // set before the record is listed
    };
    // A record beyond the lock's own, on a cache line of its own: the
    // readers of a lock read by several threads at once do not share lines.
    struct alignas(64) Spare : Holder {};

    int takeWrite(Thread *t);
    int takeRead(pthread_t who, bool promotable);
    bool fastRead();
    bool firstRead();
    bool fastRelease();
    int release(pthread_t who);
    bool releaseLocked(pthread_t who);
    // The record of who, else a free one handed over, else a new one; under mtx.
    Holder *claim(pthread_t who);
    void list(Holder *h);                   // puts h at the head of holders
    Holder *holderOf(pthread_t who) const;  // under mtx
    bool holdsRead(pthread_t who) const;    // under mtx
    static int holds(const Holder *h) { return Holder::count(h->state.load()); }
    static void addHold(Holder *h);
    static bool dropHold(Holder *h);  // false when h has no hold
    void undoRead(Holder *h);
    void wakeWriters();
    void recount();
    int countReaders() const;
    int countValue() const;

    // The shared path reads these without mtx: a reader that finds blockers
    // at 0 counts itself in its record and looks again, and a writer that has
    // raised blockers waits until every record is at 0.
    std::atomic<Holder *> holders{nullptr};
    std::atomic<int> blockers{0};  // write_held + writers_waiting + promote_waiting
    std::atomic<bool> write_held{false};
    // Whether the lock's own record (first, below) was taken: once, without
    // mtx by firstRead or under it by claim.
    std::atomic<bool> first_taken{false};
    bool promotable_held = false;             // guarded by mtx
    bool promote_waiting = false;             // guarded by mtx
    std::atomic<pthread_t> promotable_tid{};  // holder of the promotable slot
    std::atomic<int> anonymous_readers{0};    // holds created with the lock
    int readers_waiting = 0;                  // on readers_cv; guarded by mtx
    const unsigned long long uid;             // never reused: the per-thread record cache key

    // State below is guarded by mtx (write_held and promotable_tid change
    // only under it too; the three fields of mtx above lie in the gaps of
    // the shared ones, so that the lock with its own record keeps its
    // size).
    pthread_mutex_t mtx;
    pthread_cond_t readers_cv;              // readers and promotable readers wait here
    pthread_cond_t writers_cv;              // writers and a promoter wait here
    std::atomic<Thread *> writer{nullptr};  // Thread object of the write holder
    pthread_t writer_tid{};                 // the write holder's thread; none for a gate
    int writers_waiting = 0;
    // Each time a waiter goes (back) to sleep: one that sleeps again after a
    // release has looked at the lock and must still wait.
    unsigned sleeps = 0;

    // The lock's own record, for its first reader: most locks (a step's
    // messages, a job's step list) are read by one thread at a time, so
    // they need no record of their own made. Listed in holders as any other
    // once taken. Kept last, away from the lines the shared path reads.
    Holder first;
};

// A lock for the compiler's analysis, with the same rules as SemInternal.
// A lock created free makes its SemInternal at its first operation, so that
// the many objects whose locks are never taken (a step's step variables and
// limits, most nested contexts) hold no mutex, condition or record; until
// then its snapshots read as a free lock. A lock created held makes it at
// once.
class CAPABILITY("semaphore") Semaphore : public SynchronizationEvent {
public:
    enum sem_type {
        SEM_DEFAULT = 0,
        SEM_TALLY = 1,
        SEM_NOCONFIG = 2,
        SEM_SINGLE = 3,
        SEM_MULTI = 4,
        SEM_ABORT = 5,
    };

    Semaphore(int value = 1, int readers = 0, sem_type type = SEM_DEFAULT);
    ~Semaphore() override { delete internal_sem.load(std::memory_order_acquire); }
    Semaphore(const Semaphore &) = delete;
    Semaphore &operator=(const Semaphore &) = delete;

    // A timer or thread that posts a semaphore releases it (through v's slot).
    // Unchecked: a post opens a gate that the poster never took.
    void post_ready() override NO_THREAD_SAFETY_ANALYSIS { v(); }
    virtual int p() ACQUIRE() { return internal()->p(); }
    virtual int pr() ACQUIRE_SHARED() { return internal()->pr(); }
    virtual int v() RELEASE_GENERIC() { return internal()->v(); }
    virtual int p(Thread *t) ACQUIRE() { return internal()->p(t); }
    virtual int pr(Thread *t) ACQUIRE_SHARED() { return internal()->pr(t); }
    virtual int v(Thread *t) RELEASE_GENERIC() { return internal()->v(t); }
    virtual int pr_promote() ACQUIRE_SHARED() { return internal()->pr_promote(); }
    virtual int promote() RELEASE_SHARED() ACQUIRE() { return internal()->promote(); }
    virtual int demote() RELEASE() ACQUIRE_SHARED() { return internal()->demote(); }

    // Read without the lock: snapshots for traces and for callers that test
    // whether they already hold the lock.
    const char *state() const {
        const SemInternal *s = made();
        return s != nullptr ? s->state() : "Unlocked";
    }
    // Asks for the lock's own state ahead of a take, for walks that take
    // the locks of many objects in turn; a lock never taken has none yet.
    void prefetch() const {
        const char *at = reinterpret_cast<const char *>(made());
        if (at == nullptr) return;
        for (size_t offset = 0; offset < sizeof(SemInternal); offset += 64)
            __builtin_prefetch(at + offset, 1);
    }
    int sharedCount() const {
        const SemInternal *s = made();
        return s != nullptr ? static_cast<int>(s->reader_count) : 0;
    }
    int getValue() const {
        const SemInternal *s = made();
        return s != nullptr ? static_cast<int>(s->value) : 1;
    }
    Thread *getWriteLockHolder() const {
        SemInternal *s = made();
        return s != nullptr ? s->getWriteLockHolder() : nullptr;
    }
    int unlocked() const { return getValue() > 0; }
    int lockedExclusive() const { return getValue() <= 0 && sharedCount() == 0; }
    int lockedShared() const { return getValue() <= 0 && sharedCount() > 0; }
    unsigned int getid() const { return id; }
    // Whether the lock has made its SemInternal (for the memory tests).
    bool madeInternal() const { return made() != nullptr; }

private:
    friend struct SemInternalTestSeam;

    SemInternal *made() const { return internal_sem.load(std::memory_order_acquire); }
    SemInternal *internal() {
        SemInternal *s = made();
        return s != nullptr ? s : make();
    }
    // The first operation's SemInternal; of two threads that race, one
    // installs its own and the other takes that one.
    SemInternal *make();

    std::atomic<SemInternal *> internal_sem;
    unsigned int id;

    // A step alone makes several locks: the counter is taken without a mutex.
    static std::atomic<unsigned int> next_lock_id;
};

// The process's "Configuration Lock" (one per process, created free). Its
// trace forms are the configuration forms of lib/thread/LockTrace.h, and its
// history name is "Configuration Lock".
class SemaphoreConfig : public Semaphore {
public:
    static constexpr const char *LOCK_NAME = "Configuration Lock";
    SemaphoreConfig() : Semaphore(1, 0, SEM_DEFAULT) {}
};
