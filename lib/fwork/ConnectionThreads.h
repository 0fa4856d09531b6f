// Bodies: platform/zvapi/fwork/ConnectionThreads.cpp.
// The connection threads of one listener: each serves one connection at a
// time; they are started on demand up to the bound and kept idle for the
// next connection. The listener reserves a place before it accepts, so that
// no more connections than the bound are ever accepted at once: at the
// bound it waits (one line says accepting pauses, one that it resumes).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <string>

#include "lib/thread/StdMutex.h"
#include "lib/thread/ThreadAnnotations.h"

class ConnectionThreads {
public:
    using Work = std::function<void()>;

    // name: the listener's, for the log lines; bound: at least 1.
    ConnectionThreads(const std::string &name, int bound);
    // Stops and waits until every thread has ended.
    ~ConnectionThreads();
    ConnectionThreads(const ConnectionThreads &) = delete;
    ConnectionThreads &operator=(const ConnectionThreads &) = delete;

    // Waits for a place below the bound and takes it; false once stopped.
    // Takes and releases mtx.
    bool reserve() EXCLUDES(mtx);
    // Gives back a place that reserve took and no connection used.
    void unreserve() EXCLUDES(mtx);
    // Runs work on an idle thread, or on a new one, in the place reserve
    // took. False when no thread could be started: the place is given back
    // and the work dropped unrun: the caller still owns what it would have
    // served.
    bool run(Work work) EXCLUDES(mtx);
    // Wakes a waiting reserve, lets idle threads end; busy ones end after
    // their work.
    void stop() EXCLUDES(mtx);
    // Waits until every thread has ended (after stop).
    void join() EXCLUDES(mtx);

    int bound() const { return max_busy; }
    int threads() EXCLUDES(mtx);  // started and not yet ended
    int busy() EXCLUDES(mtx);     // places taken: reserved or serving

private:
    static void threadMain(void *arg);
    void serve() EXCLUDES(mtx);
    void giveBack() REQUIRES(mtx);

    const std::string listener;
    const int max_busy;

    // State below is guarded by mtx.
    StdMutex mtx;
    std::condition_variable work_cv;   // work queued or stopped
    std::condition_variable room_cv;   // a place given back or stopped
    std::condition_variable ended_cv;  // a thread ended
    std::deque<Work> queue GUARDED_BY(mtx);
    int taken GUARDED_BY(mtx) = 0;
    int working GUARDED_BY(mtx) = 0;
    int running GUARDED_BY(mtx) = 0;
    bool paused GUARDED_BY(mtx) = false;
    bool stopped GUARDED_BY(mtx) = false;
};
