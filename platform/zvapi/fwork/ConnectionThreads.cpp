#include "lib/fwork/ConnectionThreads.h"

#include <utility>

#include "lib/fwork/Debug.h"
#include "lib/thread/Thread.h"

namespace {
// Thread::start's result when the start is queued, not failed.
constexpr int THREAD_START_QUEUED = -99;
}  // namespace

ConnectionThreads::ConnectionThreads(const std::string &name, int bound)
    : listener(name), max_busy(bound < 1 ? 1 : bound) {}

ConnectionThreads::~ConnectionThreads() {
    stop();
    join();
}

bool ConnectionThreads::reserve() {
    StdMutexLock hold(mtx);
    if (!stopped && taken >= max_busy && !paused) {
        paused = true;
        dprintfx(DBG_ALWAYS,
                 "The %s listener serves %d connections, its limit; it accepts no more until "
                 "one ends.\n",
                 listener.c_str(), max_busy);
    }
    room_cv.wait(hold.unique(), [this]() REQUIRES(mtx) { return stopped || taken < max_busy; });
    if (stopped) return false;
    if (paused) {
        paused = false;
        dprintfx(DBG_ALWAYS, "The %s listener accepts connections again.\n", listener.c_str());
    }
    ++taken;
    return true;
}

void ConnectionThreads::giveBack() {
    --taken;
    room_cv.notify_one();
}

void ConnectionThreads::unreserve() {
    StdMutexLock hold(mtx);
    giveBack();
}

bool ConnectionThreads::run(Work work) {
    {
        StdMutexLock hold(mtx);
        queue.push_back(std::move(work));
        // A thread that is not serving (waiting, or started and not there
        // yet) takes it: no new one while they are enough.
        if (running - working >= static_cast<int>(queue.size())) {
            // Woken after the unlock, so that it does not wake only to wait
            // for the lock.
            hold.unlock();
            work_cv.notify_one();
            return true;
        }
        ++running;
    }
    int rc = Thread::start(Thread::default_attrs, &ConnectionThreads::threadMain, this, 0,
                           "stream connection");
    if (rc >= 0 || rc == THREAD_START_QUEUED) return true;
    StdMutexLock hold(mtx);
    --running;
    ended_cv.notify_all();
    // Taken back unless a thread took it meanwhile; then that one serves it.
    if (running - working < static_cast<int>(queue.size())) {
        queue.pop_back();
        giveBack();
        dprintfx(DBG_ALWAYS, "The %s listener cannot start a connection thread (rc = %d).\n",
                 listener.c_str(), rc);
        return false;
    }
    return true;
}

void ConnectionThreads::threadMain(void *arg) {
    static_cast<ConnectionThreads *>(arg)->serve();
}

void ConnectionThreads::serve() {
    StdMutexLock hold(mtx);
    for (;;) {
        work_cv.wait(hold.unique(), [this]() REQUIRES(mtx) { return stopped || !queue.empty(); });
        if (queue.empty()) break;
        Work work = std::move(queue.front());
        queue.pop_front();
        ++working;
        hold.unlock();
        work();
        work = nullptr;
        hold.lock();
        --working;
        giveBack();
    }
    --running;
    ended_cv.notify_all();
}

void ConnectionThreads::stop() {
    StdMutexLock hold(mtx);
    stopped = true;
    work_cv.notify_all();
    room_cv.notify_all();
}

void ConnectionThreads::join() {
    StdMutexLock hold(mtx);
    ended_cv.wait(hold.unique(), [this]() REQUIRES(mtx) { return running == 0; });
}

int ConnectionThreads::threads() {
    StdMutexLock hold(mtx);
    return running;
}

int ConnectionThreads::busy() {
    StdMutexLock hold(mtx);
    return taken;
}
