// The process's lock history: with DBG_LOCKLOG on, every traced
// request, grant and release is handed to loglock, and the control request
// DUMPLOCKS writes the history out (dumpLockHistory).
//
// Stand-in choices: the history is a ring of the most recent operations
// (4096 unless setLockHistoryCapacity says otherwise); each record holds the
// lock's number and address, the thread's number (-1 without a Thread object)
// and system id, the state, the mode word, the time, the function text (cut
// at 255 characters), the source line and the lock's name (cut at 127).
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <vector>

class Semaphore;

enum LockState {
    LOCK_REQUEST = 0,
    LOCK_REQ_XMOTE = 1,  // a promotion or demotion requested
    LOCK_HOLD = 2,
    LOCK_RELEASE = 3,
};

// The mode words handed to loglock.
constexpr int LOCK_MODE_READ = 0;
constexpr int LOCK_MODE_WRITE = 1;
constexpr int LOCK_MODE_RELEASE = 2;
constexpr int LOCK_MODE_PROMOTABLE = 32;     // promotable read, and a demotion
constexpr int LOCK_MODE_PROMOTE = 33;        // promotion to exclusive
constexpr int LOCK_MODE_TIMER_RELEASE = 18;  // release of "interval timer synch"

void loglock(Semaphore *sem, LockState state, int mode, const char *function, int line,
             const char *name);

struct LockRecord {
    static constexpr int FUNCTION_SIZE = 256;
    static constexpr int NAME_SIZE = 128;
    uint64_t sequence;  // 1 for the first operation the process recorded
    unsigned int lock_id;
    const void *lock;
    int thread;  // Thread number, -1 when the thread has none
    long system_tid;
    LockState state;
    int mode;
    struct timeval time;
    char function[FUNCTION_SIZE];
    int line;
    char name[NAME_SIZE];
};

// The text of a state ("LOCK_REQUEST", ...).
const char *lock_state_name(LockState state);

// The records kept, oldest first.
std::vector<LockRecord> lockHistory();
void clearLockHistory();
// Keeps at most n records (at least 1); drops what is kept.
void setLockHistoryCapacity(int n);
int lockHistoryCapacity();
// Writes the kept records through dprintfx under DBG_ALWAYS, oldest first,
// between a head line and an end line.
void dumpLockHistory();
