// Lock misuses that the compiler's lock analysis must refuse. Compiled only
// by the check in CMakeLists.txt beside it, once per case (ZV_WRONG_CASE=N),
// and once with no case, which must compile cleanly.
#include "lib/thread/Mutex.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/SemaphoreGuard.h"
#include "lib/thread/StdMutex.h"

struct Guarded {
    Semaphore sem;
    int value GUARDED_BY(sem) = 0;
    StdMutex mtx;
    int counter GUARDED_BY(mtx) = 0;
    Mutex plain;
    int *cell PT_GUARDED_BY(plain) = nullptr;

    void bump() REQUIRES(sem) { value++; }

    // What each case gets wrong is said beside it.
    int use() {
#if ZV_WRONG_CASE == 1
        return value;  // read with no lock
#elif ZV_WRONG_CASE == 2
        SemaphoreReadGuard g(sem);
        value = 1;  // written under a read lock
        return 0;
#elif ZV_WRONG_CASE == 3
        { SemaphoreWriteGuard g(sem); }
        return value;  // read after the guard's scope
#elif ZV_WRONG_CASE == 4
        bump();  // a function that expects the lock, called without it
        return 0;
#elif ZV_WRONG_CASE == 5
        StdMutexLock h(mtx);
        h.unlock();
        return counter;  // read after the hold was given up
#elif ZV_WRONG_CASE == 6
        sem.pr();
        return 0;  // returns still holding the lock
#elif ZV_WRONG_CASE == 7
        return *cell;  // what the pointer points at, read with no lock
#else
        int sum = 0;
        {
            SemaphorePromotableGuard g(sem);
            sum += value;
            g.promote();
            bump();
            g.demote();
            sum += value;
        }
        {
            StdMutexLock h(mtx);
            sum += counter;
        }
        plain.lock();
        sum += *cell;
        plain.unlock();
        return sum;
#endif
    }
};

int wrong_access_use(Guarded &g) {
    return g.use();
}
