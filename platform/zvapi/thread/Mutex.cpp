// Stand-in bodies of the library's mutex and condition variable.
#include "lib/thread/Mutex.h"

#include <time.h>

#include "lib/thread/Condition.h"

MutexInternal::MutexInternal() {
    pthread_mutex_init(&mtx, nullptr);
}
MutexInternal::~MutexInternal() {
    pthread_mutex_destroy(&mtx);
}
int MutexInternal::lock() {
    return pthread_mutex_lock(&mtx);
}
int MutexInternal::unlock() {
    return pthread_mutex_unlock(&mtx);
}
pthread_mutex_t *MutexInternal::mutex() {
    return &mtx;
}

// The condition measures time on the monotonic clock, so setting the system time neither shortens
// nor prolongs a timed_wait.
ConditionInternal::ConditionInternal() {
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(&cnd, &a);
    pthread_condattr_destroy(&a);
}

ConditionInternal::~ConditionInternal() {
    pthread_cond_destroy(&cnd);
}

// The caller must hold m, which is released during the wait and held again on return. Wakeups can
// be spurious, so the awaited state has to be tested in a loop.
int ConditionInternal::wait(MutexInternal *m) {
    return pthread_cond_wait(&cnd, m->mutex());
}

int ConditionInternal::timed_wait(MutexInternal *m, int milliseconds) {
    struct timespec deadline;
    // Must be the clock chosen in the constructor, as the deadline is absolute. With milliseconds
    // at 0 or below it stays at the current time.
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    if (milliseconds > 0) {
        deadline.tv_sec += milliseconds / 1000;
        deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
        // tv_nsec must stay below one second: 1500 ms added to 700000000 ns gives 1200000000,
        // which becomes one more second and 200000000 ns.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    return pthread_cond_timedwait(&cnd, m->mutex(), &deadline);
}

int ConditionInternal::signal() {
    return pthread_cond_signal(&cnd);
}
int ConditionInternal::broadcast() {
    return pthread_cond_broadcast(&cnd);
}
