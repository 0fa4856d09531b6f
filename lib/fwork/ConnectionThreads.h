// Bodies: platform/zvapi/fwork/ConnectionThreads.cpp.
// The connection threads of one listener: each accepts a connection and
// serves it itself, one at a time, so that no connection is handed from
// thread to thread. Every thread that is not serving waits in accept; when
// the last of them takes a connection, another is started, up to the bound.
// At the bound no thread is left accepting, so no more connections than the
// bound are ever accepted at once. One line says accepting pauses, one that
// it resumes, each at most once a second on the process's clock
// (Clock::current), the resume line with the pauses since the last one; so
// is the count of connections closed at the header time-out.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "lib/thread/Semaphore.h"
#include "lib/thread/StdMutex.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/thread/Timer.h"

class ConnectionThreads {
public:
    // Waits for the next connection: its descriptor and the peer's address
    // (length: the address's size), or -1 when none was accepted (a
    // failure, or the listening socket was woken for a stop).
    using Accept = std::function<int(struct sockaddr_storage &from, socklen_t &length)>;
    // Serves an accepted connection and closes it, calling release just
    // before it does.
    using Serve = std::function<void(int fd, const struct sockaddr *from, socklen_t length)>;

    // name: the listener's, for the log lines; bound: at least 1.
    ConnectionThreads(const std::string &name, int bound, Accept accept, Serve serve);
    // Stops and waits until every thread has ended.
    ~ConnectionThreads();
    ConnectionThreads(const ConnectionThreads &) = delete;
    ConnectionThreads &operator=(const ConnectionThreads &) = delete;

    // Serves on the calling thread, the set's first, until stop; the others
    // may still be ending when it returns (join waits for them). After a
    // failed accept a thread waits a moment before it accepts again, so
    // that a lasting failure (no descriptors left) does not spin.
    void run() EXCLUDES(mtx);
    // Lets every thread end once its accept returns or its connection is
    // served, and cuts the connections being served short (shutdown), so
    // that they end soon. The caller wakes the threads waiting in accept.
    void stop() EXCLUDES(mtx);
    // Waits until every thread has ended (after stop).
    void join() EXCLUDES(mtx);

    // Called on a connection thread just before its connection is closed:
    // from then on a stop no longer cuts it short, so that it never cuts a
    // descriptor that has been closed and given to another file meanwhile.
    // Does nothing on any other thread.
    static void release();

    // Counts a connection closed because its transaction header did not
    // come within the time-out, for the listener's line.
    void closedIdle() EXCLUDES(mtx);

    int bound() const { return max_busy; }
    int threads() const { return running.load(); }             // started and not yet ended
    int busy() const { return running.load() - idle.load(); }  // connections being served
    int pauses() const { return pause_total.load(); }          // times none was left accepting

private:
    // The connection a thread serves, so that stop can cut it short; the
    // thread clears it before it accepts again.
    struct Slot {
        StdMutex mtx;
        int fd GUARDED_BY(mtx) = -1;
    };

    static void threadMain(void *pool, void *slot);
    void loop(Slot &slot) EXCLUDES(mtx);
    // Accepts and serves one connection; false once stopped.
    bool serveOne(Slot &slot) EXCLUDES(mtx);
    // The last accepting thread took a connection.
    void noneAccepting() EXCLUDES(mtx);
    void accepting() EXCLUDES(mtx);

    // Posted by line_timer once the second of a held-back line has passed.
    class LineFlush : public SynchronizationEvent {
    public:
        explicit LineFlush(ConnectionThreads &p) : pool(p) {}
        void post_ready() override { pool.flushLines(); }

    private:
        ConnectionThreads &pool;
    };
    void flushLines() EXCLUDES(mtx);
    // Writes the lines that are due and whose kind has not been written in
    // this second; arms line_timer for the others. Nothing once stopped.
    void writeLines() REQUIRES(mtx);

    const std::string listener;
    const int max_busy;
    const Accept accept_fn;
    const Serve serve_fn;
    const std::unique_ptr<Slot[]> slots;  // one per thread, by start order

    // Counted without a lock, so that serving takes none; a change that
    // may start a thread, pause or resume takes mtx.
    std::atomic<int> idle{0};         // started and not serving
    std::atomic<int> running{0};      // started and not yet ended
    std::atomic<bool> paused{false};  // written under mtx
    std::atomic<bool> stopped{false};
    std::atomic<int> pause_total{0};  // written under mtx

    // State below is guarded by mtx.
    StdMutex mtx;
    std::condition_variable ended_cv;  // a thread ended
    int started GUARDED_BY(mtx) = 0;   // slots handed out, the first to run
    // The lines: what they have not told yet, and the second each kind was
    // last written in (-1: never).
    bool pause_told GUARDED_BY(mtx) = false;  // the last pause or resume line says paused
    int untold_pauses GUARDED_BY(mtx) = 0;    // since the last resume line
    int untold_idle GUARDED_BY(mtx) = 0;      // closed at the time-out since the last line
    time_t pause_line_at GUARDED_BY(mtx) = -1;
    time_t resume_line_at GUARDED_BY(mtx) = -1;
    time_t idle_line_at GUARDED_BY(mtx) = -1;
    bool flush_armed GUARDED_BY(mtx) = false;
    LineFlush line_flush{*this};
    // Armed under mtx (the timer list's lock comes after it); its post
    // takes mtx, so it is cancelled without. The destructor cancels it once
    // the threads have ended, and a stopped set never arms it again.
    Timer line_timer;
};
