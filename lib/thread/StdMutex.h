// A standard mutex that the compiler's lock analysis knows as a lock, and
// its scoped hold, which standard condition variables wait on. The standard
// library's own mutex carries no lock attributes here.
#pragma once

#include <mutex>

#include "lib/thread/ThreadAnnotations.h"

class CAPABILITY("mutex") StdMutex {
public:
    StdMutex() = default;
    StdMutex(const StdMutex &) = delete;
    StdMutex &operator=(const StdMutex &) = delete;

    void lock() ACQUIRE() { mtx.lock(); }
    void unlock() RELEASE() { mtx.unlock(); }

private:
    friend class StdMutexLock;
    std::mutex mtx;
};

// Holds the mutex from construction to destruction, or between unlock and
// lock again. A condition variable waits on unique(): the wait gives the
// mutex up and has it again when it returns, so the hold stands throughout.
class SCOPED_CAPABILITY StdMutexLock {
public:
    explicit StdMutexLock(StdMutex &m) ACQUIRE(m) : hold(m.mtx) {}
    ~StdMutexLock() RELEASE() {}
    StdMutexLock(const StdMutexLock &) = delete;
    StdMutexLock &operator=(const StdMutexLock &) = delete;

    void lock() ACQUIRE() { hold.lock(); }
    void unlock() RELEASE() { hold.unlock(); }
    std::unique_lock<std::mutex> &unique() { return hold; }

private:
    std::unique_lock<std::mutex> hold;
};
