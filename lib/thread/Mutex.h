// A plain mutual-exclusion lock. The inline layer forwards to
// the library's MutexInternal.
#pragma once

#include <pthread.h>

#include "lib/thread/ThreadAnnotations.h"

// The library's mutex (stand-in: a default pthread mutex, not recursive).
class CAPABILITY("mutex") MutexInternal {
public:
    MutexInternal();
    virtual ~MutexInternal();
    MutexInternal(const MutexInternal &) = delete;
    MutexInternal &operator=(const MutexInternal &) = delete;

    // 0, or the pthread error.
    virtual int lock() ACQUIRE();
    virtual int unlock() RELEASE();
    // The system mutex, for Condition.
    virtual pthread_mutex_t *mutex();

private:
    pthread_mutex_t mtx;
};

class CAPABILITY("mutex") Mutex {
public:
    Mutex() : internal_mtx(new MutexInternal) {}
    ~Mutex() {
        delete internal_mtx;
        internal_mtx = nullptr;
    }
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

    int lock() ACQUIRE() { return internal_mtx->lock(); }
    int unlock() RELEASE() { return internal_mtx->unlock(); }
    // The same lock for the analysis.
    MutexInternal *internal() const RETURN_CAPABILITY(this) { return internal_mtx; }

private:
    MutexInternal *internal_mtx;
};
