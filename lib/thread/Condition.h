// A condition variable used with a Mutex. The inline layer
// forwards to the library's ConditionInternal.
#pragma once

#include <pthread.h>

#include "lib/thread/Mutex.h"

// The library's condition variable (stand-in: a pthread condition on the
// monotonic clock). Waits may wake without a signal; callers test their
// condition in a loop.
class ConditionInternal {
public:
    ConditionInternal();
    virtual ~ConditionInternal();
    ConditionInternal(const ConditionInternal &) = delete;
    ConditionInternal &operator=(const ConditionInternal &) = delete;

    // The mutex is held by the caller; 0, or the pthread error.
    virtual int wait(MutexInternal *m);
    // As wait, for at most the given milliseconds; ETIMEDOUT when they passed.
    virtual int timed_wait(MutexInternal *m, int milliseconds);
    virtual int signal();
    virtual int broadcast();

private:
    pthread_cond_t cnd;
};

class Condition {
public:
    Condition() : internal_cnd(new ConditionInternal) {}
    ~Condition() {
        delete internal_cnd;
        internal_cnd = nullptr;
    }
    Condition(const Condition &) = delete;
    Condition &operator=(const Condition &) = delete;

    int wait(Mutex &m) { return internal_cnd->wait(m.internal()); }
    int timed_wait(Mutex &m, int milliseconds) {
        return internal_cnd->timed_wait(m.internal(), milliseconds);
    }
    int signal() { return internal_cnd->signal(); }
    int broadcast() { return internal_cnd->broadcast(); }

private:
    ConditionInternal *internal_cnd;
};
