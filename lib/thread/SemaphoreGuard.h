// Scoped holds of a Semaphore without trace lines of their own: the hold
// is taken on construction and given back on destruction, and the compiler's
// lock analysis sees both. Traced locks go through lib/thread/LockTrace.h.
#pragma once

#include "lib/thread/Semaphore.h"
#include "lib/thread/ThreadAnnotations.h"

// The write lock, for the life of the guard.
class SCOPED_CAPABILITY SemaphoreWriteGuard {
public:
    explicit SemaphoreWriteGuard(Semaphore &s) ACQUIRE(s) : sem(s) { sem.p(); }
    ~SemaphoreWriteGuard() RELEASE() { sem.v(); }
    SemaphoreWriteGuard(const SemaphoreWriteGuard &) = delete;
    SemaphoreWriteGuard &operator=(const SemaphoreWriteGuard &) = delete;

private:
    Semaphore &sem;
};

// A read lock, for the life of the guard.
class SCOPED_CAPABILITY SemaphoreReadGuard {
public:
    explicit SemaphoreReadGuard(Semaphore &s) ACQUIRE_SHARED(s) : sem(s) { sem.pr(); }
    ~SemaphoreReadGuard() RELEASE() { sem.v(); }
    SemaphoreReadGuard(const SemaphoreReadGuard &) = delete;
    SemaphoreReadGuard &operator=(const SemaphoreReadGuard &) = delete;

private:
    Semaphore &sem;
};

// The promotable read lock, which promote turns into the write lock and
// demote back; destruction gives back whichever is held. Results are those
// of Semaphore::promote and demote (0 done, -1 refused, the hold unchanged);
// the analysis counts them as done.
class SCOPED_CAPABILITY SemaphorePromotableGuard {
public:
    explicit SemaphorePromotableGuard(Semaphore &s) ACQUIRE_SHARED(s) : sem(s) { sem.pr_promote(); }
    ~SemaphorePromotableGuard() RELEASE() { sem.v(); }
    SemaphorePromotableGuard(const SemaphorePromotableGuard &) = delete;
    SemaphorePromotableGuard &operator=(const SemaphorePromotableGuard &) = delete;

    int promote() RELEASE() ACQUIRE() { return sem.promote(); }
    int demote() RELEASE() ACQUIRE_SHARED() { return sem.demote(); }

private:
    Semaphore &sem;
};
