// Named reader/writer locks. The Semaphore layer forwards every operation to
// the library's SemInternal, which does the work.
#pragma once

#include <pthread.h>

#include <atomic>

class Thread;

// Anything a timer or a thread can post.
class SynchronizationEvent {
public:
    virtual ~SynchronizationEvent() {}
    virtual void post_ready() = 0;
};

// Writer-exclusive, reader-shared lock. A read lock taken with pr_promote can
// become the write lock without being released; demote does the reverse.
// Created forms: (1, 0) free; (0, 0) held for write by nobody in particular,
// a gate that any thread opens with v; (0, n) held for read n times, each v
// from any thread dropping one hold.
class SemInternal {
public:
    SemInternal(int value, int readers);
    virtual ~SemInternal();

    virtual int p();
    virtual int pr();
    virtual int v();
    virtual int p(Thread *t);
    virtual int pr(Thread *t);
    virtual int v(Thread *t);
    virtual int pr_promote();
    virtual int promote();
    virtual int demote();
    virtual Thread *getWriteLockHolder();
    virtual void do_v();

    // A text naming the state, for the trace lines.
    const char *state() const;

    // Written under the internal mutex, read without it by the trace lines.
    std::atomic<int> value;         // 1 free, 0 held (for write, or by readers)
    std::atomic<int> reader_count;  // number of shared holders

private:
    int takeWrite(Thread *t);
    int takeRead(Thread *t, bool promotable);

    pthread_mutex_t mtx;
    pthread_cond_t readers_cv;
    pthread_cond_t writers_cv;
    std::atomic<Thread *> writer{nullptr};
    bool write_held = false;
    bool promotable_held = false;  // one promotable reader at a time
    pthread_t promotable_owner{};
    bool promote_waiting = false;
    int writers_waiting = 0;
};

class Semaphore : public SynchronizationEvent {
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
    ~Semaphore() override { delete internal_sem; }
    Semaphore(const Semaphore &) = delete;
    Semaphore &operator=(const Semaphore &) = delete;

    void post_ready() override { v(); }
    virtual int p() { return internal_sem->p(); }
    virtual int pr() { return internal_sem->pr(); }
    virtual int v() { return internal_sem->v(); }
    virtual int p(Thread *t) { return internal_sem->p(t); }
    virtual int pr(Thread *t) { return internal_sem->pr(t); }
    virtual int v(Thread *t) { return internal_sem->v(t); }
    virtual int pr_promote() { return internal_sem->pr_promote(); }
    virtual int promote() { return internal_sem->promote(); }
    virtual int demote() { return internal_sem->demote(); }

    // Read without the lock: snapshots for traces and for callers that test
    // whether they already hold the lock.
    const char *state() const { return internal_sem->state(); }
    int sharedCount() const { return internal_sem->reader_count; }
    int getValue() const { return internal_sem->value; }
    Thread *getWriteLockHolder() const { return internal_sem->getWriteLockHolder(); }
    int unlocked() const { return getValue() > 0; }
    int lockedExclusive() const { return getValue() <= 0 && sharedCount() == 0; }
    int lockedShared() const { return getValue() <= 0 && sharedCount() > 0; }
    unsigned int getid() const { return id; }

private:
    SemInternal *internal_sem;
    unsigned int id;

    static int next_lock_id;
    static pthread_mutex_t lock_id_mtx;
};
