// The lock-tracing convention: every lock operation of the
// system goes through one of these helpers, which write the fixed trace
// lines under DBG_LOCKING and record the operation in the lock history
// (loglock) under DBG_LOCKLOG:
//   1. before a request: the "attempting" line, then loglock(LOCK_REQUEST)
//      (LOCK_REQ_XMOTE for a promotion or demotion) with the mode word;
//   2. the operation on the semaphore;
//   3. after the grant: the "got" line, then loglock(LOCK_HOLD), same mode;
//   4. a release: the "releasing" line and loglock(LOCK_RELEASE, mode 2)
//      before v; the machine and configuration forms write their release line
//      after v (loglock still comes before it).
// Each line is built only when its category is enabled: dprintf_flag_is_set
// is asked first, so that neither the state text nor a composed lock name is
// formatted on the normal path. State and shared count are snapshots read
// without the lock.
//
// Use the macros: they pass the calling function's signature text
// (__PRETTY_FUNCTION__) and source line. Where a log line needs a function text
// that __PRETTY_FUNCTION__ does not print, call the LockTrace function with
// the literal text.
//
//   ZV_LOCK_WRITE(queues, ZvLockName("Queues lock in %s", caller));
//   ZV_LOCK_RELEASE(queues, ZvLockName("Queues lock in %s", caller));
//   ZV_STEP_LOCK_WRITE(step_sem, step_id);
//   ZV_MACHINE_LOCK_WRITE(machine_sem, machine_name);
//   ZV_CONFIG_LOCK_READ(config_sem);
//
// Stand-in choices where no text is fixed: the generic promotion is
// traced with the write lines, the generic promotable read and demotion with
// the read lines; a step's demotable write uses mode 1. The null-object lines
// are written under DBG_LOCKING.
#pragma once

#include <atomic>
#include <cstdint>

#include "lib/fwork/Debug.h"
#include "lib/thread/LockLog.h"
#include "lib/thread/LockOrder.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/ThreadAnnotations.h"

// A lock's name: either a fixed text (not copied) or one composed from a
// format with one argument into a buffer of 128 bytes, so cut at 127
// characters. A composed name is formatted on first use only.
class ZvLockName {
public:
    static constexpr int SIZE = 128;

    ZvLockName(const char *fixed) : text(fixed) {}  // implicit: fixed names read as texts
    ZvLockName(const char *format, const char *arg) : format(format), text_arg(arg) {}
    ZvLockName(const char *format, const void *arg)
        : format(format), pointer_arg(arg), pointer_form(true) {}
    ZvLockName(const ZvLockName &) = delete;
    ZvLockName &operator=(const ZvLockName &) = delete;

    const char *c_str() const;
    // The fixed text, or the format of a composed name: what the lock order
    // table lists.
    const char *pattern() const {
        return format != nullptr ? format : (text != nullptr ? text : "");
    }
    // The name into buf without counting it as formatted (for the order check).
    void copyTo(char (&out)[SIZE]) const;
    // A composed name's parts, for a copy that is composed again later from
    // a pattern of the same text (the order check's held locks).
    bool composed() const { return format != nullptr; }
    bool pointerForm() const { return pointer_form; }
    const char *textArgument() const { return text_arg; }
    const void *pointerArgument() const { return pointer_arg; }

    // Composes eagerly: formats into buf (128 bytes, cut at 127) and returns it.
    static const char *compose(char (&buf)[SIZE], const char *format, ...)
        __attribute__((format(printf, 2, 3)));

    // Test seam: how many composed names were formatted so far.
    static uint64_t formatCount() { return formatted_count.load(std::memory_order_relaxed); }

private:
    const char *text = nullptr;
    const char *format = nullptr;
    const char *text_arg = nullptr;
    const void *pointer_arg = nullptr;
    bool pointer_form = false;
    mutable char buf[SIZE];
    mutable bool done = false;

    static std::atomic<uint64_t> formatted_count;
};

struct LockTrace {
    // Any named semaphore. name: the lock's name. release's mode word is 2,
    // or 18 for the "interval timer synch" lock.
    static int write(Semaphore &s, const char *function, int line, const ZvLockName &name)
        ACQUIRE(s);
    // Inline where no trace line or history is wanted (the usual case): a
    // category question, the order check's hooks (empty in a release build)
    // and the lock's own operation.
    static int read(Semaphore &s, const char *function, int line, const ZvLockName &name)
        ACQUIRE_SHARED(s) {
        if (dprintf_flag_is_set(DBG_LOCKING | DBG_LOCKLOG))
            return readLogged(s, function, line, name);
        const LockOrderEntry *row = lock_order_request(&s, name);
        int rc = s.pr();
        if (rc == 0) lock_order_granted(&s, row, name, false);
        return rc;
    }
    static int readPromotable(Semaphore &s, const char *function, int line, const ZvLockName &name)
        ACQUIRE_SHARED(s);
    static int promote(Semaphore &s, const char *function, int line, const ZvLockName &name)
        RELEASE_SHARED(s) ACQUIRE(s);
    static int demote(Semaphore &s, const char *function, int line, const ZvLockName &name)
        RELEASE(s) ACQUIRE_SHARED(s);
    static int release(Semaphore &s, const char *function, int line, const ZvLockName &name,
                       int mode = LOCK_MODE_RELEASE) RELEASE_GENERIC(s) {
        if (dprintf_flag_is_set(DBG_LOCKING | DBG_LOCKLOG))
            return releaseLogged(s, function, line, name, mode);
        int rc = s.v();
        lock_order_released(&s);
        return rc;
    }

    // A step's lock; id: the step's identifier. History name "Lock for Step %s".
    static int stepWrite(Semaphore &s, const char *function, int line, const char *id) ACQUIRE(s);
    static int stepRead(Semaphore &s, const char *function, int line, const char *id)
        ACQUIRE_SHARED(s);
    static int stepReadPromotable(Semaphore &s, const char *function, int line, const char *id)
        ACQUIRE_SHARED(s);
    static int stepPromote(Semaphore &s, const char *function, int line, const char *id)
        RELEASE_SHARED(s) ACQUIRE(s);
    static int stepDemote(Semaphore &s, const char *function, int line, const char *id) RELEASE(s)
        ACQUIRE_SHARED(s);
    static int stepWriteDemotable(Semaphore &s, const char *function, int line, const char *id)
        ACQUIRE(s);
    static int stepRelease(Semaphore &s, const char *function, int line, const char *id)
        RELEASE_GENERIC(s);

    // A job's lock (read only); history name "Lock for Job %s".
    static int jobRead(Semaphore &s, const char *function, int line, const char *id)
        ACQUIRE_SHARED(s);
    static int jobRelease(Semaphore &s, const char *function, int line, const char *id)
        RELEASE_GENERIC(s);

    // A job's step list lock; history name "Lock Step list lock for Job %s".
    static int jobStepListRead(Semaphore &s, const char *function, int line, const char *id)
        ACQUIRE_SHARED(s);
    static int jobStepListWrite(Semaphore &s, const char *function, int line, const char *id)
        ACQUIRE(s);
    static int jobStepListRelease(Semaphore &s, const char *function, int line, const char *id)
        RELEASE_GENERIC(s);

    // A reservation's lock; history name "Lock for Reservation %s".
    static int reservationWrite(Semaphore &s, const char *function, int line, const char *id)
        ACQUIRE(s);
    static int reservationRead(Semaphore &s, const char *function, int line, const char *id)
        ACQUIRE_SHARED(s);
    static int reservationRelease(Semaphore &s, const char *function, int line, const char *id)
        RELEASE_GENERIC(s);

    // A machine's lock; history name "lock for machine %s". The release line
    // is written after the release.
    static int machineWrite(Semaphore &s, const char *function, int line, const char *machine)
        ACQUIRE(s);
    static int machineRead(Semaphore &s, const char *function, int line, const char *machine)
        ACQUIRE_SHARED(s);
    static int machineRelease(Semaphore &s, const char *function, int line, const char *machine)
        RELEASE_GENERIC(s);

    // A machine group's lock, named by the group's address; history name
    // "lock for machine group %p" (the central manager's groups, taken
    // inside a member's lock), or REPORTED_GROUP_LOCK for the library's
    // groups of the reports, which take their members' locks inside theirs:
    // the two orders need rows of their own. The trace lines are the same.
    static constexpr const char *MACHINE_GROUP_LOCK = "lock for machine group %p";
    static constexpr const char *REPORTED_GROUP_LOCK = "lock for reported machine group %p";
    static int machineGroupWrite(Semaphore &s, const char *function, int line, const void *group,
                                 const char *name = MACHINE_GROUP_LOCK) ACQUIRE(s);
    static int machineGroupRead(Semaphore &s, const char *function, int line, const void *group,
                                const char *name = MACHINE_GROUP_LOCK) ACQUIRE_SHARED(s);
    static int machineGroupRelease(Semaphore &s, const char *function, int line, const void *group,
                                   const char *name = MACHINE_GROUP_LOCK) RELEASE_GENERIC(s);

    // The fair-share table's lock; history name "Lock for FairShareHashtable %s".
    static int fairShareTableWrite(Semaphore &s, const char *function, int line, const char *name)
        ACQUIRE(s);
    static int fairShareTableRead(Semaphore &s, const char *function, int line, const char *name)
        ACQUIRE_SHARED(s);
    static int fairShareTableRelease(Semaphore &s, const char *function, int line, const char *name)
        RELEASE_GENERIC(s);

    // A fair-share record's lock (write only); history name
    // "Lock for FairShareData %s".
    static int fairShareDataWrite(Semaphore &s, const char *function, int line, const char *name)
        ACQUIRE(s);
    static int fairShareDataRelease(Semaphore &s, const char *function, int line, const char *name)
        RELEASE_GENERIC(s);

    // The process's Configuration Lock; history name "Configuration Lock".
    // The release line is written after the release. The caller takes it
    // only while the process object exists.
    static int configWrite(SemaphoreConfig &s, const char *function, int line) ACQUIRE(s);
    static int configRead(SemaphoreConfig &s, const char *function, int line) ACQUIRE_SHARED(s);
    static int configRelease(SemaphoreConfig &s, const char *function, int line) RELEASE_GENERIC(s);

    // Around a look-up in the global step path that takes and releases its
    // read lock inside (find_r). Some sites write the lines
    // without the final newline.
    static void globalSteppathAttempt(const char *function, bool newline = true);
    static void globalSteppathDone(const char *function, bool newline = true);

    // A locking function handed a null object takes no lock and writes one of
    // these instead.
    static void nullStepExclusive(const char *function, int line);
    static void nullStepShared(const char *function, int line);
    static void nullStepRelease(const char *function, int line);
    static void nullJobShared(const char *function, int line);
    static void nullJobStepListShared(const char *function, int line);

    // The announcement of the listener count lock, created held for read.
    static void listeningCountInitialized(Semaphore &s, const char *function, int readers);

    // Test seam: how many trace lines were built so far.
    static uint64_t linesBuilt() { return lines_built.load(std::memory_order_relaxed); }

private:
    friend class LockTraceLine;
    // read and release with their trace lines and history.
    static int readLogged(Semaphore &s, const char *function, int line, const ZvLockName &name)
        ACQUIRE_SHARED(s);
    static int releaseLogged(Semaphore &s, const char *function, int line, const ZvLockName &name,
                             int mode) RELEASE_GENERIC(s);
    static std::atomic<uint64_t> lines_built;
};

// ---- Any named semaphore ----
#define ZV_LOCK_WRITE(sem, name) LockTrace::write((sem), __PRETTY_FUNCTION__, __LINE__, (name))
#define ZV_LOCK_READ(sem, name) LockTrace::read((sem), __PRETTY_FUNCTION__, __LINE__, (name))
#define ZV_LOCK_READ_PROMOTABLE(sem, name) \
    LockTrace::readPromotable((sem), __PRETTY_FUNCTION__, __LINE__, (name))
#define ZV_LOCK_PROMOTE(sem, name) LockTrace::promote((sem), __PRETTY_FUNCTION__, __LINE__, (name))
#define ZV_LOCK_DEMOTE(sem, name) LockTrace::demote((sem), __PRETTY_FUNCTION__, __LINE__, (name))
#define ZV_LOCK_RELEASE(sem, name) LockTrace::release((sem), __PRETTY_FUNCTION__, __LINE__, (name))
#define ZV_LOCK_RELEASE_MODE(sem, name, mode) \
    LockTrace::release((sem), __PRETTY_FUNCTION__, __LINE__, (name), (mode))

// ---- Steps ----
#define ZV_STEP_LOCK_WRITE(sem, id) LockTrace::stepWrite((sem), __PRETTY_FUNCTION__, __LINE__, (id))
#define ZV_STEP_LOCK_READ(sem, id) LockTrace::stepRead((sem), __PRETTY_FUNCTION__, __LINE__, (id))
#define ZV_STEP_LOCK_READ_PROMOTABLE(sem, id) \
    LockTrace::stepReadPromotable((sem), __PRETTY_FUNCTION__, __LINE__, (id))
#define ZV_STEP_LOCK_PROMOTE(sem, id) \
    LockTrace::stepPromote((sem), __PRETTY_FUNCTION__, __LINE__, (id))
#define ZV_STEP_LOCK_DEMOTE(sem, id) \
    LockTrace::stepDemote((sem), __PRETTY_FUNCTION__, __LINE__, (id))
#define ZV_STEP_LOCK_WRITE_DEMOTABLE(sem, id) \
    LockTrace::stepWriteDemotable((sem), __PRETTY_FUNCTION__, __LINE__, (id))
#define ZV_STEP_LOCK_RELEASE(sem, id) \
    LockTrace::stepRelease((sem), __PRETTY_FUNCTION__, __LINE__, (id))

// ---- Jobs and their step lists ----
#define ZV_JOB_LOCK_READ(sem, id) LockTrace::jobRead((sem), __PRETTY_FUNCTION__, __LINE__, (id))
#define ZV_JOB_LOCK_RELEASE(sem, id) \
    LockTrace::jobRelease((sem), __PRETTY_FUNCTION__, __LINE__, (id))
#define ZV_JOB_STEPLIST_LOCK_READ(sem, id) \
    LockTrace::jobStepListRead((sem), __PRETTY_FUNCTION__, __LINE__, (id))
#define ZV_JOB_STEPLIST_LOCK_WRITE(sem, id) \
    LockTrace::jobStepListWrite((sem), __PRETTY_FUNCTION__, __LINE__, (id))
#define ZV_JOB_STEPLIST_LOCK_RELEASE(sem, id) \
    LockTrace::jobStepListRelease((sem), __PRETTY_FUNCTION__, __LINE__, (id))

// ---- Reservations ----
#define ZV_RES_LOCK_WRITE(sem, id) \
    LockTrace::reservationWrite((sem), __PRETTY_FUNCTION__, __LINE__, (id))
#define ZV_RES_LOCK_READ(sem, id) \
    LockTrace::reservationRead((sem), __PRETTY_FUNCTION__, __LINE__, (id))
#define ZV_RES_LOCK_RELEASE(sem, id) \
    LockTrace::reservationRelease((sem), __PRETTY_FUNCTION__, __LINE__, (id))

// ---- Machines and machine groups ----
#define ZV_MACHINE_LOCK_WRITE(sem, name) \
    LockTrace::machineWrite((sem), __PRETTY_FUNCTION__, __LINE__, (name))
#define ZV_MACHINE_LOCK_READ(sem, name) \
    LockTrace::machineRead((sem), __PRETTY_FUNCTION__, __LINE__, (name))
#define ZV_MACHINE_LOCK_RELEASE(sem, name) \
    LockTrace::machineRelease((sem), __PRETTY_FUNCTION__, __LINE__, (name))
#define ZV_MACHINE_GROUP_LOCK_WRITE(sem, group) \
    LockTrace::machineGroupWrite((sem), __PRETTY_FUNCTION__, __LINE__, (group))
#define ZV_MACHINE_GROUP_LOCK_READ(sem, group) \
    LockTrace::machineGroupRead((sem), __PRETTY_FUNCTION__, __LINE__, (group))
#define ZV_MACHINE_GROUP_LOCK_RELEASE(sem, group) \
    LockTrace::machineGroupRelease((sem), __PRETTY_FUNCTION__, __LINE__, (group))
#define ZV_REPORTED_GROUP_LOCK_WRITE(sem, group)                                \
    LockTrace::machineGroupWrite((sem), __PRETTY_FUNCTION__, __LINE__, (group), \
                                 LockTrace::REPORTED_GROUP_LOCK)
#define ZV_REPORTED_GROUP_LOCK_READ(sem, group)                                \
    LockTrace::machineGroupRead((sem), __PRETTY_FUNCTION__, __LINE__, (group), \
                                LockTrace::REPORTED_GROUP_LOCK)
#define ZV_REPORTED_GROUP_LOCK_RELEASE(sem, group)                                \
    LockTrace::machineGroupRelease((sem), __PRETTY_FUNCTION__, __LINE__, (group), \
                                   LockTrace::REPORTED_GROUP_LOCK)

// ---- Fair share ----
#define ZV_FAIRSHARE_TABLE_LOCK_WRITE(sem, name) \
    LockTrace::fairShareTableWrite((sem), __PRETTY_FUNCTION__, __LINE__, (name))
#define ZV_FAIRSHARE_TABLE_LOCK_READ(sem, name) \
    LockTrace::fairShareTableRead((sem), __PRETTY_FUNCTION__, __LINE__, (name))
#define ZV_FAIRSHARE_TABLE_LOCK_RELEASE(sem, name) \
    LockTrace::fairShareTableRelease((sem), __PRETTY_FUNCTION__, __LINE__, (name))
#define ZV_FAIRSHARE_DATA_LOCK_WRITE(sem, name) \
    LockTrace::fairShareDataWrite((sem), __PRETTY_FUNCTION__, __LINE__, (name))
#define ZV_FAIRSHARE_DATA_LOCK_RELEASE(sem, name) \
    LockTrace::fairShareDataRelease((sem), __PRETTY_FUNCTION__, __LINE__, (name))

// ---- The Configuration Lock ----
#define ZV_CONFIG_LOCK_WRITE(sem) LockTrace::configWrite((sem), __PRETTY_FUNCTION__, __LINE__)
#define ZV_CONFIG_LOCK_READ(sem) LockTrace::configRead((sem), __PRETTY_FUNCTION__, __LINE__)
#define ZV_CONFIG_LOCK_RELEASE(sem) LockTrace::configRelease((sem), __PRETTY_FUNCTION__, __LINE__)

// ---- The global step path look-up: runs the statement between the lines ----
#define ZV_GLOBAL_STEPPATH_FIND(...)                           \
    do {                                                       \
        LockTrace::globalSteppathAttempt(__PRETTY_FUNCTION__); \
        __VA_ARGS__;                                           \
        LockTrace::globalSteppathDone(__PRETTY_FUNCTION__);    \
    } while (0)
#define ZV_GLOBAL_STEPPATH_FIND_NO_NEWLINE(...)                       \
    do {                                                              \
        LockTrace::globalSteppathAttempt(__PRETTY_FUNCTION__, false); \
        __VA_ARGS__;                                                  \
        LockTrace::globalSteppathDone(__PRETTY_FUNCTION__, false);    \
    } while (0)

// ---- Null objects ----
#define ZV_NULL_STEP_EXCLUSIVE() LockTrace::nullStepExclusive(__PRETTY_FUNCTION__, __LINE__)
#define ZV_NULL_STEP_SHARED() LockTrace::nullStepShared(__PRETTY_FUNCTION__, __LINE__)
#define ZV_NULL_STEP_RELEASE() LockTrace::nullStepRelease(__PRETTY_FUNCTION__, __LINE__)
#define ZV_NULL_JOB_SHARED() LockTrace::nullJobShared(__PRETTY_FUNCTION__, __LINE__)
#define ZV_NULL_JOB_STEPLIST_SHARED() \
    LockTrace::nullJobStepListShared(__PRETTY_FUNCTION__, __LINE__)

// ---- The listener count lock's announcement ----
#define ZV_LISTENING_COUNT_INITIALIZED(sem, readers) \
    LockTrace::listeningCountInitialized((sem), __PRETTY_FUNCTION__, (readers))
