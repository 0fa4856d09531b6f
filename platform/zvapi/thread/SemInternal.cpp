/*
 * Implements a lock that is held either by one writer or by a number of readers, on one pthread
 * mutex and two condition variables. The p and pr variants funnel into takeWrite and takeRead, and
 * the v variants into do_v, which wakes the waiters to test their conditions again. One reader at
 * a time may hold the promotable read lock, which promote turns into the write lock and demote
 * restores. The state fields change under mtx, and value is 1 only while nobody holds the lock.
 */
#include <pthread.h>

#include "lib/thread/Semaphore.h"
#include "lib/thread/Thread.h"

int Semaphore::next_lock_id = 0;
// Initialized statically, so semaphores constructed during static initialization can already use
// it.
pthread_mutex_t Semaphore::lock_id_mtx = PTHREAD_MUTEX_INITIALIZER;

Semaphore::Semaphore(int value, int readers, sem_type) : internal_sem(new SemInternal(value, readers)) {
    pthread_mutex_lock(&lock_id_mtx);
    id = static_cast<unsigned int>(next_lock_id++);
    pthread_mutex_unlock(&lock_id_mtx);
}

namespace {
struct Guard {
    explicit Guard(pthread_mutex_t &m) : m(m) { pthread_mutex_lock(&m); }
    ~Guard() { pthread_mutex_unlock(&m); }
    pthread_mutex_t &m;
};
}  // namespace

// A positive v starts the lock free, and values above 1 count as 1. With v at 0, readers 3 starts
// it with three read holds that take three v calls to release.
SemInternal::SemInternal(int v, int readers) : value(v > 0 ? 1 : 0), reader_count(0) {
    pthread_mutex_init(&mtx, nullptr);
    pthread_cond_init(&readers_cv, nullptr);
    pthread_cond_init(&writers_cv, nullptr);
    if (v <= 0) {
        if (readers > 0)
            reader_count = readers;
        else
            write_held = true;  // a gate: any thread's v opens it
    }
}

SemInternal::~SemInternal() {
    pthread_cond_destroy(&writers_cv);
    pthread_cond_destroy(&readers_cv);
    pthread_mutex_destroy(&mtx);
}

int SemInternal::takeWrite(Thread *t) {
    Guard g(mtx);
    // Counted before the test, so new readers stay out from the moment a writer starts to wait.
    ++writers_waiting;
    while (write_held || reader_count > 0) pthread_cond_wait(&writers_cv, &mtx);
    --writers_waiting;
    write_held = true;
    writer = t;
    value = 0;
    return 0;
}

// Waiting writers keep new readers out, so that a stream of readers cannot
// starve a writer.
int SemInternal::takeRead(Thread *, bool promotable) {
    Guard g(mtx);
    while (write_held || writers_waiting > 0 || (promotable && promotable_held))
        pthread_cond_wait(&readers_cv, &mtx);
    ++reader_count;
    value = 0;
    // Recording the owner lets do_v tell this thread's release from that of an ordinary reader.
    if (promotable) {
        promotable_held = true;
        promotable_owner = pthread_self();
    }
    return 0;
}

int SemInternal::p() { return takeWrite(Thread::getThread()); }
int SemInternal::pr() { return takeRead(Thread::getThread(), false); }
int SemInternal::p(Thread *t) { return takeWrite(t); }
int SemInternal::pr(Thread *t) { return takeRead(t, false); }
int SemInternal::pr_promote() { return takeRead(Thread::getThread(), true); }

// The caller must already have a read hold, normally from pr_promote. Returns -1 without waiting
// when there is no read hold at all or a writer is in.
int SemInternal::promote() {
    Guard g(mtx);
    if (write_held || reader_count == 0) return -1;  // no read hold to promote
    promote_waiting = true;
    // Our own hold stays counted until the others are gone.
    while (reader_count > 1) pthread_cond_wait(&writers_cv, &mtx);
    promote_waiting = false;
    reader_count = 0;
    promotable_held = false;
    write_held = true;
    writer = Thread::getThread();
    value = 0;
    return 0;
}

// Goes from write to promotable read without a moment in which the lock is free, so no other
// writer can get in between.
int SemInternal::demote() {
    Guard g(mtx);
    if (!write_held) return -1;
    write_held = false;
    writer = nullptr;
    reader_count = 1;
    promotable_held = true;
    promotable_owner = pthread_self();
    value = 0;
    // Only readers are woken: the remaining read hold still blocks writers.
    pthread_cond_broadcast(&readers_cv);
    return 0;
}

Thread *SemInternal::getWriteLockHolder() { return writer; }

// The caller must hold mtx. The write hold is released whichever thread calls, which is what lets
// a poster open a gate.
void SemInternal::do_v() {
    if (write_held) {
        write_held = false;
        writer = nullptr;
    } else if (reader_count > 0) {
        reader_count = reader_count - 1;
        if (promotable_held && pthread_equal(promotable_owner, pthread_self()))
            promotable_held = false;
        // With the last reader gone, no promotable hold can remain, even if another thread made
        // the release.
        if (reader_count == 0) promotable_held = false;
    } else {
        return;  // not held: nothing to release
    }
    if (!write_held && reader_count == 0) value = 1;
    // Wake everybody: a promoter waits for reader_count 1, writers for 0.
    pthread_cond_broadcast(&writers_cv);
    pthread_cond_broadcast(&readers_cv);
}

int SemInternal::v() {
    Guard g(mtx);
    do_v();
    return 0;
}

int SemInternal::v(Thread *) { return v(); }

const char *SemInternal::state() const {
    if (value > 0) return "Unlocked";
    if (reader_count > 0) return "Shared Lock";
    return "Exclusive Lock";
}
