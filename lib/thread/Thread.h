// Threads: start, the calling thread's object, and the process-wide thread
// control that serialises controlled work.
#pragma once

class Thread {
public:
    // The calling thread's object; null until threading is set up.
    static Thread *getThread();
};
