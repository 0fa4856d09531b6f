/*
 * Lends a lasting thread to one caller at a time: a non-null work is the request, and its return
 * to null tells the waiting caller that the call is over.
 */
#include "cm/qryhelper/DecodingThread.h"

DecodingThread::DecodingThread() : thread([this] { loop(); }) {}

DecodingThread::~DecodingThread() {
    {
        StdMutexLock hold(mtx);
        ending = true;
        changed.notify_all();
    }
    thread.join();
}

void DecodingThread::run(const std::function<void()> &given) {
    StdMutexLock hold(mtx);
    work = &given;
    changed.notify_all();
    changed.wait(hold.unique(), [this]() REQUIRES(mtx) { return work == nullptr; });
}

void DecodingThread::loop() {
    StdMutexLock hold(mtx);
    for (;;) {
        changed.wait(hold.unique(), [this]() REQUIRES(mtx) { return ending || work != nullptr; });
        // Testing work rather than ending lets work already given run before the thread ends.
        if (work == nullptr) return;
        const std::function<void()> *taken = work;
        hold.unlock();
        (*taken)();
        hold.lock();
        work = nullptr;
        changed.notify_all();
    }
}
