// The threads that answer handed-over queries. Every answer starts at once
// on a thread of its own, never behind another answer (a client that reads
// slowly holds only its own thread). A thread that has answered waits for
// the next answer instead of ending: a thread that is woken runs sooner on
// a loaded machine than a new one, whose first run queues behind the work
// already there. At most `keep` threads wait; one that finds as many
// waiting ends. The threads run at a lower priority than the rest of the
// helper and the central manager (docs/wire-protocol.md, "The query helper's hand-over").
//
// Locks: mtx, a leaf (nothing is taken under it, the answers run without
// it), guards pending and the counts.
#pragma once

#include <condition_variable>
#include <deque>
#include <string>
#include <utility>

#include "lib/thread/StdMutex.h"
#include "lib/thread/ThreadAnnotations.h"

class AnswerThreads {
public:
    using Work = void (*)(void *);

    // keep: at least 1.
    explicit AnswerThreads(int keep);
    AnswerThreads(const AnswerThreads &) = delete;
    AnswerThreads &operator=(const AnswerThreads &) = delete;

    // Runs work(arg) on a waiting thread, renamed name, or on a new thread
    // named name when none waits. 0 once it runs or is queued by the thread maximum;
    // otherwise Thread::start's failure, and work(arg) does not run.
    int run(Work work, void *arg, const char *name) EXCLUDES(mtx);

    // Threads waiting for an answer and not yet given one.
    int waiting() EXCLUDES(mtx);
    // Answers given to run and not yet returned.
    int busy() EXCLUDES(mtx);

private:
    struct Item {
        Work work;
        void *arg;
        std::string name;
    };
    static void threadMain(void *start);
    // Runs first, then every answer given to this thread, until it finds
    // keep threads waiting.
    void loop(Item first) EXCLUDES(mtx);

    const int keep;
    StdMutex mtx;
    std::condition_variable given;  // an answer was queued for a waiting thread
    // One for each waiting thread that run has claimed.
    std::deque<Item> pending GUARDED_BY(mtx);
    int waiting_count GUARDED_BY(mtx) = 0;  // waiting and not claimed
    int answering GUARDED_BY(mtx) = 0;
};
