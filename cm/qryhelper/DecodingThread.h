// The one thread that decodes every fetch's answer, kept for the helper's
// life. A fetch's transaction runs on a new thread of the queue to the
// central manager, and glibc gives a new thread whichever malloc arena it
// finds free, not the one the mirror before last was given back to: at
// each of its first refreshes the helper grew by a mirror's worth of free
// memory in another arena. Decoded on one thread, every mirror is made in
// that thread's arena, from the memory the mirror before last gave back.
//
// Locks: mtx, a leaf (nothing is taken under it, the work runs without
// it), guards work and ending.
#pragma once

#include <condition_variable>
#include <functional>
#include <thread>

#include "lib/thread/StdMutex.h"
#include "lib/thread/ThreadAnnotations.h"

class DecodingThread {
public:
    // Starts the thread.
    DecodingThread();
    // Ends the thread once the work it runs, if any, has returned.
    ~DecodingThread() EXCLUDES(mtx);
    DecodingThread(const DecodingThread &) = delete;
    DecodingThread &operator=(const DecodingThread &) = delete;

    // Runs work on the thread and returns once it has returned; one caller
    // at a time. What work did is seen by the caller.
    void run(const std::function<void()> &work) EXCLUDES(mtx);

private:
    void loop() EXCLUDES(mtx);

    StdMutex mtx;
    std::condition_variable changed;  // work was given or taken back, or ending set
    // Given by run, null again once it has returned.
    const std::function<void()> *work GUARDED_BY(mtx) = nullptr;
    bool ending GUARDED_BY(mtx) = false;
    // Last: started once the members above are made.
    std::thread thread;
};
