// The lock-tracing convention (the system's own code). The
// line texts are fixed, byte for byte.
#include "lib/thread/LockTrace.h"

#include <cstdarg>
#include <cstdio>

#include "lib/thread/LockOrder.h"

// Takes, changes and releases semaphores while writing trace lines, history records and lock-order
// entries around each operation. A LockTrace function builds a ZvLockName, which is not formatted
// until its text is needed, and hands it with callbacks for its own line texts to traced or
// tracedRelease, where the semaphore is actually operated on. traced writes the attempt, checks
// the order, runs the operation and, when that returns 0, records the hold and writes the grant.
// tracedRelease logs, calls v and drops the hold. The debug flags are asked at run time, so with
// both off an ordinary lock costs no formatting. The functions at the end write a line and lock
// nothing.
std::atomic<uint64_t> ZvLockName::formatted_count{0};
// Both counters are relaxed atomics: they are plain tallies, and no other data is published
// through them.
std::atomic<uint64_t> LockTrace::lines_built{0};

// A composed name is formatted on the first call and served from buf after that, so a trace line
// and two history records cost one formatting. The result points into this object, or to the fixed
// text it was given, and must not be used after either is gone.
const char *ZvLockName::c_str() const {
    if (format == nullptr) return text != nullptr ? text : "";
    if (!done) {
        // The flag picks the argument whose type fits the format's conversion (%p or %s). A
        // mismatch in a variadic call would be undefined behaviour.
        if (pointer_form)
            std::snprintf(buf, sizeof buf, format, pointer_arg);
        else
            std::snprintf(buf, sizeof buf, format, text_arg);
        done = true;
        formatted_count.fetch_add(1, std::memory_order_relaxed);
    }
    return buf;
}

// Writes the name into the caller's array without changing this object: done stays as it was and
// formatted_count does not move. The lock-order check uses it to keep or report names, so those
// copies do not show up in the count. Taking the array by reference makes the compiler enforce its
// size; longer text is cut to fit.
void ZvLockName::copyTo(char (&out)[SIZE]) const {
    // Finished text is copied through "%s", so a percent sign in a name is not taken for a
    // conversion.
    if (format == nullptr)
        std::snprintf(out, SIZE, "%s", text != nullptr ? text : "");
    else if (done)
        std::snprintf(out, SIZE, "%s", buf);
    else if (pointer_form)
        std::snprintf(out, SIZE, format, pointer_arg);
    else
        std::snprintf(out, SIZE, format, text_arg);
}

// Formats at once, unlike the lazy c_str, and so counts each call. It returns the caller's own
// buffer, which lets the call stand directly as an argument; text that does not fit is cut.
const char *ZvLockName::compose(char (&buf)[SIZE], const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, SIZE, format, ap);
    va_end(ap);
    formatted_count.fetch_add(1, std::memory_order_relaxed);
    return buf;
}

// Counts and writes one trace line under DBG_LOCKING.
class LockTraceLine {
public:
    // The callers here ask locking() first, so lines_built counts lines wanted while the flag was
    // on, and their arguments are not evaluated when it is off. The format attribute lets the
    // compiler check each text against its arguments, which matters because the texts are
    // assembled by macros.
    static void write(const char *format, ...) __attribute__((format(printf, 1, 2))) {
        LockTrace::lines_built.fetch_add(1, std::memory_order_relaxed);
        va_list ap;
        va_start(ap, format);
        vdprintfx(DBG_LOCKING, format, ap);
        va_end(ap);
    }
};

namespace {

bool locking() {
    return dprintf_flag_is_set(DBG_LOCKING);
}
bool locklog() {
    return dprintf_flag_is_set(DBG_LOCKLOG);
}
// Either of the two: one question on the normal path, where both are off.
bool lockingOrLocklog() {
    return dprintf_flag_is_set(DBG_LOCKING | DBG_LOCKLOG);
}

// The operations that traced can run. Promote and Demote change a lock the caller already holds;
// the other three take one. Release is missing because it follows a different order, in
// tracedRelease.
enum class Op { Write, Read, ReadPromotable, Promote, Demote };

// Unchecked: the operation, and so the lock mode, is chosen at run time; each
// LockTrace function states the mode it takes.
int run(Semaphore &s, Op op) NO_THREAD_SAFETY_ANALYSIS {
    // There is no default case, so a compiler that warns about unhandled enumerators will point
    // here when Op grows.
    switch (op) {
        case Op::Write:
            return s.p();
        case Op::Read:
            return s.pr();
        case Op::ReadPromotable:
            return s.pr_promote();
        case Op::Promote:
            return s.promote();
        case Op::Demote:
            return s.demote();
    }
    // Reached only with a value outside the enumeration. Being non-zero, the result makes traced
    // treat the operation as not granted, so no hold is recorded.
    return -1;
}

// Attempt, history, grant and history again. The grant line is written
// only when the operation was granted (a promotion or demotion can be
// refused).
template <class Attempt, class Got>
int traced(Semaphore &s, const char *function, int line, const ZvLockName &history,
           LockState request, int mode, Op op, Attempt attempt, Got got) {
    // The attempt goes out before the operation, which may block: a thread stuck on a lock then
    // shows the request, with no grant after it, as its latest entry.
    if (lockingOrLocklog()) {
        if (locking()) attempt();
        if (locklog()) loglock(&s, request, mode, function, line, history.c_str());
    }
    // A promotion or demotion keeps the lock held: nothing to check or record.
    const bool takes = op == Op::Write || op == Op::Read || op == Op::ReadPromotable;
    // The check has to come before the operation, because a thread that takes locks against the
    // table might otherwise block for good before anything is reported. The row it returns is
    // passed on to lock_order_granted, which saves a second look-up; it is null for an unlisted
    // name and in builds without the check.
    const LockOrderEntry *row = takes ? lock_order_request(&s, history) : nullptr;
    int rc = run(s, op);
    if (rc == 0) {
        // Recorded only after the grant, so a failed request leaves nothing in the thread's held
        // list. The write flag is true for Op::Write alone; a later promotion or demotion does not
        // touch the entry.
        if (takes) lock_order_granted(&s, row, history, op == Op::Write);
        // The flags are asked again because the operation may have waited a long time and they can
        // change meanwhile. The history can therefore hold a LOCK_HOLD without its request, or a
        // request without its hold.
        if (lockingOrLocklog()) {
            if (locking()) got();
            if (locklog()) loglock(&s, LOCK_HOLD, mode, function, line, history.c_str());
        }
    }
    return rc;
}

// Step 4: the release line before v, or after it for the machine and
// configuration forms; loglock before v either way.
template <class Line>
int tracedRelease(Semaphore &s, const char *function, int line, const ZvLockName &history, int mode,
                  bool line_after, Line write_line) RELEASE_GENERIC(s) {
    // When the line comes first, the state and counts in it are read while the caller's own hold
    // is still in place.
    if (lockingOrLocklog()) {
        if (!line_after && locking()) write_line();
        // Recorded before v because, once v has run, a waiting thread can be granted the lock and
        // log its hold first, and the history would show two holders in the wrong order.
        if (locklog()) loglock(&s, LOCK_RELEASE, mode, function, line, history.c_str());
    }
    int rc = s.v();
    // Uses just the address and drops the calling thread's newest entry for it, so nested reads of
    // one lock come off one at a time. An unlisted lock has no entry and nothing happens.
    lock_order_released(&s);
    // A callback that reads the semaphore here, as configRelease's does, needs it to outlive the
    // release. Other threads may already have changed its state by then.
    if (line_after && locking()) write_line();
    return rc;
}

// The grant callback for an operation without a grant line; the LOCK_HOLD history record is still
// written.
auto none = [] {};

}  // namespace

// ---- Any named semaphore ----

// The taking functions run an operation chosen at run time (run above), so
// their bodies go unchecked; each declaration states the mode it takes, and
// callers are checked against it.

#define GENERIC_ATTEMPT(kind)                                                 \
    [&] {                                                                     \
        LockTraceLine::write("LOCK: (%s, %d) Attempting to lock %s for " kind \
                             ".  Current state is %s, %d shared locks\n",     \
                             f, l, n.c_str(), s.state(), s.sharedCount());    \
    }
// These macros expand to lambdas that capture s, f, l and n by reference, so a function using them
// must name its parameters exactly so. The state and the shared count are read when the lambda
// runs, which is what makes the attempt and grant lines show the values before and after the
// operation. The kind must be a string literal, since it is joined to its neighbours at compile
// time.
#define GENERIC_GOT(kind)                                                                        \
    [&] {                                                                                        \
        LockTraceLine::write("%s, %d : Got %s " kind " lock.  state = %s, %d shared locks\n", f, \
                             l, n.c_str(), s.state(), s.sharedCount());                          \
    }

int LockTrace::write(Semaphore &s, const char *f, int l,
                     const ZvLockName &n) NO_THREAD_SAFETY_ANALYSIS {
    return traced(s, f, l, n, LOCK_REQUEST, LOCK_MODE_WRITE, Op::Write, GENERIC_ATTEMPT("write"),
                  GENERIC_GOT("write"));
}

int LockTrace::readLogged(Semaphore &s, const char *f, int l,
                          const ZvLockName &n) NO_THREAD_SAFETY_ANALYSIS {
    return traced(s, f, l, n, LOCK_REQUEST, LOCK_MODE_READ, Op::Read, GENERIC_ATTEMPT("read"),
                  GENERIC_GOT("read"));
}

// The trace lines are the same as for a plain read; only the mode word in the history, 32 instead
// of 0, tells the two apart.
int LockTrace::readPromotable(Semaphore &s, const char *f, int l,
                              const ZvLockName &n) NO_THREAD_SAFETY_ANALYSIS {
    return traced(s, f, l, n, LOCK_REQUEST, LOCK_MODE_PROMOTABLE, Op::ReadPromotable,
                  GENERIC_ATTEMPT("read"), GENERIC_GOT("read"));
}

// The lock must already be held, and the result must be tested: a refused promotion returns
// non-zero and leaves an attempt line without a grant line.
int LockTrace::promote(Semaphore &s, const char *f, int l,
                       const ZvLockName &n) NO_THREAD_SAFETY_ANALYSIS {
    return traced(s, f, l, n, LOCK_REQ_XMOTE, LOCK_MODE_PROMOTE, Op::Promote,
                  GENERIC_ATTEMPT("write"), GENERIC_GOT("write"));
}

// Shares mode word 32 with readPromotable. In the history the request's state, LOCK_REQ_XMOTE
// rather than LOCK_REQUEST, distinguishes them, while their LOCK_HOLD records look alike.
int LockTrace::demote(Semaphore &s, const char *f, int l,
                      const ZvLockName &n) NO_THREAD_SAFETY_ANALYSIS {
    return traced(s, f, l, n, LOCK_REQ_XMOTE, LOCK_MODE_PROMOTABLE, Op::Demote,
                  GENERIC_ATTEMPT("read"), GENERIC_GOT("read"));
}

// The mode is the caller's, where the releases below fix LOCK_MODE_RELEASE, so that a special
// release such as LOCK_MODE_TIMER_RELEASE can be recorded. It reaches the history and not the
// trace line.
int LockTrace::releaseLogged(Semaphore &s, const char *f, int l, const ZvLockName &n, int mode) {
    return tracedRelease(s, f, l, n, mode, false, [&] {
        LockTraceLine::write("LOCK: (%s, %d) Releasing lock on %s.  state = %s, %d shared locks\n",
                             f, l, n.c_str(), s.state(), s.sharedCount());
    });
}

// ---- Steps ----

#define STEP_ATTEMPT(text) \
    [&] { LockTraceLine::write("%s-%d: " text ", value = %d\n", f, l, id, s.getValue()); }
// The grant line carries neither the id nor the source line, so it has to be matched to its
// attempt through the function name and the thread.
#define VALUE_GOT(text) [&] { LockTraceLine::write("%s: " text ", value = %d\n", f, s.getValue()); }

// With f "run", l 40, id "h.12.0" and a value going from 1 to 0, the lines are "run-40: Attempting
// to lock Step h.12.0 for write, value = 1" and "run: Got Step write lock, value = 0".
int LockTrace::stepWrite(Semaphore &s, const char *f, int l,
                         const char *id) NO_THREAD_SAFETY_ANALYSIS {
    // The unformatted pattern is the key under which the lock-order table is searched. The Step
    // functions that take the lock must keep the same pattern, and it must match the table's row,
    // or the lock silently counts as unlisted. The trace lines use id directly, so this name is
    // formatted only for the history.
    ZvLockName h("Lock for Step %s", id);
    return traced(s, f, l, h, LOCK_REQUEST, LOCK_MODE_WRITE, Op::Write,
                  STEP_ATTEMPT("Attempting to lock Step %s for write"),
                  VALUE_GOT("Got Step write lock"));
}

int LockTrace::stepRead(Semaphore &s, const char *f, int l,
                        const char *id) NO_THREAD_SAFETY_ANALYSIS {
    ZvLockName h("Lock for Step %s", id);
    return traced(s, f, l, h, LOCK_REQUEST, LOCK_MODE_READ, Op::Read,
                  STEP_ATTEMPT("Attempting to lock Step %s for read"),
                  VALUE_GOT("Got Step read lock"));
}

int LockTrace::stepReadPromotable(Semaphore &s, const char *f, int l,
                                  const char *id) NO_THREAD_SAFETY_ANALYSIS {
    ZvLockName h("Lock for Step %s", id);
    return traced(s, f, l, h, LOCK_REQUEST, LOCK_MODE_PROMOTABLE, Op::ReadPromotable,
                  STEP_ATTEMPT("Attempting to lock Step %s for read_to_promote"),
                  VALUE_GOT("Got promotable Step read lock"));
}

// The name serves the history alone here, since a promotion skips the order check.
int LockTrace::stepPromote(Semaphore &s, const char *f, int l,
                           const char *id) NO_THREAD_SAFETY_ANALYSIS {
    ZvLockName h("Lock for Step %s", id);
    return traced(s, f, l, h, LOCK_REQ_XMOTE, LOCK_MODE_PROMOTE, Op::Promote,
                  STEP_ATTEMPT("Attempting to promote lock on Step %s to write"),
                  VALUE_GOT("Promoted to Step write lock"));
}

// Success leaves no trace line, so the attempt line is the sole sign of a demotion under
// DBG_LOCKING; the caller learns of a refusal from the result.
int LockTrace::stepDemote(Semaphore &s, const char *f, int l,
                          const char *id) NO_THREAD_SAFETY_ANALYSIS {
    ZvLockName h("Lock for Step %s", id);
    return traced(s, f, l, h, LOCK_REQ_XMOTE, LOCK_MODE_PROMOTABLE, Op::Demote,
                  STEP_ATTEMPT("Demoting lock on Step %s to read"), none);
}

// The same operation and mode word as stepWrite. Just the wording of the lines announces that the
// caller means to demote later; the semaphore is not told.
int LockTrace::stepWriteDemotable(Semaphore &s, const char *f, int l,
                                  const char *id) NO_THREAD_SAFETY_ANALYSIS {
    ZvLockName h("Lock for Step %s", id);
    return traced(s, f, l, h, LOCK_REQUEST, LOCK_MODE_WRITE, Op::Write,
                  STEP_ATTEMPT("Attempting to lock Step %s for write_to_demote"),
                  VALUE_GOT("Got demotable step write lock"));
}

// The space before the comma in the resulting line ("... Step h.12.0 , value = 0") belongs to the
// fixed text.
int LockTrace::stepRelease(Semaphore &s, const char *f, int l, const char *id) {
    ZvLockName h("Lock for Step %s", id);
    return tracedRelease(s, f, l, h, LOCK_MODE_RELEASE, false,
                         STEP_ATTEMPT("Releasing lock on Step %s "));
}

// ---- Jobs, step lists, reservations, fair share: "value" forms ----

#define VALUE_ATTEMPT(text) \
    [&] { LockTraceLine::write(text ", value = %d\n", f, id, s.getValue()); }

// The text given to VALUE_ATTEMPT needs two %s, filled with f and then id, because the macro adds
// only the value. The source line goes to the history and not into these lines.
int LockTrace::jobRead(Semaphore &s, const char *f, int l,
                       const char *id) NO_THREAD_SAFETY_ANALYSIS {
    ZvLockName h("Lock for Job %s", id);
    return traced(s, f, l, h, LOCK_REQUEST, LOCK_MODE_READ, Op::Read,
                  VALUE_ATTEMPT("%s: Attempting to lock Job %s for read"),
                  VALUE_GOT("Got Job read lock"));
}

int LockTrace::jobRelease(Semaphore &s, const char *f, int l, const char *id) {
    ZvLockName h("Lock for Job %s", id);
    return tracedRelease(s, f, l, h, LOCK_MODE_RELEASE, false,
                         VALUE_ATTEMPT("%s: Releasing lock on Job %s "));
}

// The id is the Job's, yet the pattern differs from the Job lock's, so the order table treats the
// two as separate locks and can rank them against each other.
int LockTrace::jobStepListRead(Semaphore &s, const char *f, int l,
                               const char *id) NO_THREAD_SAFETY_ANALYSIS {
    ZvLockName h("Lock Step list lock for Job %s", id);
    return traced(s, f, l, h, LOCK_REQUEST, LOCK_MODE_READ, Op::Read,
                  VALUE_ATTEMPT("%s: Attempting to lock Step list lock on Job %s for read"),
                  VALUE_GOT("Got Job's Step list read lock"));
}

int LockTrace::jobStepListWrite(Semaphore &s, const char *f, int l,
                                const char *id) NO_THREAD_SAFETY_ANALYSIS {
    ZvLockName h("Lock Step list lock for Job %s", id);
    return traced(s, f, l, h, LOCK_REQUEST, LOCK_MODE_WRITE, Op::Write,
                  VALUE_ATTEMPT("%s: Attempting to lock Step list lock on Job %s for write"),
                  VALUE_GOT("Got Job's Step list write lock"));
}

int LockTrace::jobStepListRelease(Semaphore &s, const char *f, int l, const char *id) {
    ZvLockName h("Lock Step list lock for Job %s", id);
    return tracedRelease(s, f, l, h, LOCK_MODE_RELEASE, false,
                         VALUE_ATTEMPT("%s: Releasing Step list lock on Job %s "));
}

// The grant callback is written out because VALUE_GOT starts its line with the function name and
// leaves no room for the "RES: " prefix.
int LockTrace::reservationWrite(Semaphore &s, const char *f, int l,
                                const char *id) NO_THREAD_SAFETY_ANALYSIS {
    ZvLockName h("Lock for Reservation %s", id);
    return traced(s, f, l, h, LOCK_REQUEST, LOCK_MODE_WRITE, Op::Write,
                  VALUE_ATTEMPT("RES: %s: Attempting to lock Reservation %s for write"), [&] {
                      LockTraceLine::write("RES: %s: Got Reservation write lock, value = %d\n", f,
                                           s.getValue());
                  });
}

int LockTrace::reservationRead(Semaphore &s, const char *f, int l,
                               const char *id) NO_THREAD_SAFETY_ANALYSIS {
    ZvLockName h("Lock for Reservation %s", id);
    return traced(s, f, l, h, LOCK_REQUEST, LOCK_MODE_READ, Op::Read,
                  VALUE_ATTEMPT("RES: %s: Attempting to lock Reservation %s for read"), [&] {
                      LockTraceLine::write("RES: %s: Got Reservation read lock, value = %d\n", f,
                                           s.getValue());
                  });
}

int LockTrace::reservationRelease(Semaphore &s, const char *f, int l, const char *id) {
    ZvLockName h("Lock for Reservation %s", id);
    return tracedRelease(s, f, l, h, LOCK_MODE_RELEASE, false,
                         VALUE_ATTEMPT("RES: %s: Releasing lock on Reservation %s "));
}

// The table's lock and the data's lock (fairShareDataWrite) have different patterns, so each is
// looked up in the order table on its own, even when the ids are equal.
int LockTrace::fairShareTableWrite(Semaphore &s, const char *f, int l,
                                   const char *id) NO_THREAD_SAFETY_ANALYSIS {
    ZvLockName h("Lock for FairShareHashtable %s", id);
    return traced(
        s, f, l, h, LOCK_REQUEST, LOCK_MODE_WRITE, Op::Write,
        VALUE_ATTEMPT("FAIRSHARE: %s: Attempting to lock FairShareHashtable %s for write"), [&] {
            LockTraceLine::write("FAIRSHARE: %s: Got FairShareHashtable write lock, value = %d\n",
                                 f, s.getValue());
        });
}

int LockTrace::fairShareTableRead(Semaphore &s, const char *f, int l,
                                  const char *id) NO_THREAD_SAFETY_ANALYSIS {
    ZvLockName h("Lock for FairShareHashtable %s", id);
    return traced(
        s, f, l, h, LOCK_REQUEST, LOCK_MODE_READ, Op::Read,
        VALUE_ATTEMPT("FAIRSHARE: %s: Attempting to lock FairShareHashtable %s for read"), [&] {
            LockTraceLine::write("FAIRSHARE: %s: Got FairShareHashtable read lock, value = %d\n", f,
                                 s.getValue());
        });
}

int LockTrace::fairShareTableRelease(Semaphore &s, const char *f, int l, const char *id) {
    ZvLockName h("Lock for FairShareHashtable %s", id);
    return tracedRelease(s, f, l, h, LOCK_MODE_RELEASE, false,
                         VALUE_ATTEMPT("FAIRSHARE: %s: Releasing lock on FairShareHashtable %s "));
}

int LockTrace::fairShareDataWrite(Semaphore &s, const char *f, int l,
                                  const char *id) NO_THREAD_SAFETY_ANALYSIS {
    ZvLockName h("Lock for FairShareData %s", id);
    return traced(
        s, f, l, h, LOCK_REQUEST, LOCK_MODE_WRITE, Op::Write,
        VALUE_ATTEMPT("FAIRSHARE: %s: Attempting to lock FairShareData %s for write"), [&] {
            LockTraceLine::write("FAIRSHARE: %s: Got FairShareData write lock, value = %d\n", f,
                                 s.getValue());
        });
}

int LockTrace::fairShareDataRelease(Semaphore &s, const char *f, int l, const char *id) {
    ZvLockName h("Lock for FairShareData %s", id);
    return tracedRelease(s, f, l, h, LOCK_MODE_RELEASE, false,
                         VALUE_ATTEMPT("FAIRSHARE: %s: Releasing lock on FairShareData %s "));
}

// ---- Machines and machine groups ----

#define NAMED_LINE(text) [&] { LockTraceLine::write(text, f, name); }

// The machine lines show the name and no state or value, so the semaphore is not read for them.
// NAMED_LINE expects the parameters to be called f and name.
int LockTrace::machineWrite(Semaphore &s, const char *f, int l,
                            const char *name) NO_THREAD_SAFETY_ANALYSIS {
    ZvLockName h("lock for machine %s", name);
    return traced(s, f, l, h, LOCK_REQUEST, LOCK_MODE_WRITE, Op::Write,
                  NAMED_LINE("%s: Requesting lock for machine %s.\n"),
                  NAMED_LINE("%s: Acquired lock for machine %s.\n"));
}

int LockTrace::machineRead(Semaphore &s, const char *f, int l,
                           const char *name) NO_THREAD_SAFETY_ANALYSIS {
    ZvLockName h("lock for machine %s", name);
    return traced(s, f, l, h, LOCK_REQUEST, LOCK_MODE_READ, Op::Read,
                  NAMED_LINE("%s: Requesting shared lock for machine %s.\n"),
                  NAMED_LINE("%s: Acquired shared lock for machine %s.\n"));
}

// The line is written after v and reads only f and name. The name's text must therefore stay valid
// past the release, even if another thread gets the machine's lock in between.
int LockTrace::machineRelease(Semaphore &s, const char *f, int l, const char *name) {
    ZvLockName h("lock for machine %s", name);
    return tracedRelease(s, f, l, h, LOCK_MODE_RELEASE, true,
                         NAMED_LINE("%s: Released lock for machine %s.\n"));
}

// Groups are identified in the lines by address, so a line can be matched to its group only within
// the same process.
#define GROUP_LINE(text) [&] { LockTraceLine::write(text, f, group); }

int LockTrace::machineGroupWrite(Semaphore &s, const char *f, int l, const void *group,
                                 const char *name) NO_THREAD_SAFETY_ANALYSIS {
    // Here name is a format for the group's address, not a finished name; passing a pointer as the
    // second argument selects the pointer form. The same format is also the key for the lock-order
    // table.
    ZvLockName h(name, group);
    return traced(s, f, l, h, LOCK_REQUEST, LOCK_MODE_WRITE, Op::Write,
                  GROUP_LINE("%s: Requesting lock for machine group %p.\n"),
                  GROUP_LINE("%s: Acquired lock for machine group %p.\n"));
}

int LockTrace::machineGroupRead(Semaphore &s, const char *f, int l, const void *group,
                                const char *name) NO_THREAD_SAFETY_ANALYSIS {
    ZvLockName h(name, group);
    return traced(s, f, l, h, LOCK_REQUEST, LOCK_MODE_READ, Op::Read,
                  GROUP_LINE("%s: Requesting shared lock for machine group %p.\n"),
                  GROUP_LINE("%s: Acquired shared lock for machine group %p.\n"));
}

// Unlike machineRelease, this writes its line before v, while the group's lock is still held.
int LockTrace::machineGroupRelease(Semaphore &s, const char *f, int l, const void *group,
                                   const char *name) {
    ZvLockName h(name, group);
    return tracedRelease(s, f, l, h, LOCK_MODE_RELEASE, false,
                         GROUP_LINE("%s: Released lock for machine group %p.\n"));
}

// ---- The Configuration Lock ----

int LockTrace::configWrite(SemaphoreConfig &s, const char *f, int l) NO_THREAD_SAFETY_ANALYSIS {
    // A fixed name: c_str returns the text as it is, so nothing is formatted and formatted_count
    // stays unchanged.
    ZvLockName h(SemaphoreConfig::LOCK_NAME);
    return traced(
        s, f, l, h, LOCK_REQUEST, LOCK_MODE_WRITE, Op::Write,
        [&] {
            LockTraceLine::write(
                "LOCK: %s: Attempting to lock Configuration for write, (Current state is %s)\n", f,
                s.state());
        },
        [&] {
            LockTraceLine::write("%s: Got Configuration write lock, (Current state is %s)\n", f,
                                 s.state());
        });
}

// The shared count appears in the grant line alone, where it is read after this reader has been
// let in.
int LockTrace::configRead(SemaphoreConfig &s, const char *f, int l) NO_THREAD_SAFETY_ANALYSIS {
    ZvLockName h(SemaphoreConfig::LOCK_NAME);
    return traced(
        s, f, l, h, LOCK_REQUEST, LOCK_MODE_READ, Op::Read,
        [&] {
            LockTraceLine::write(
                "LOCK: %s: Attempting to lock Configuration for read, (Current state is %s)\n", f,
                s.state());
        },
        [&] {
            LockTraceLine::write(
                "%s: Got Configuration read lock, (Current state is %s, shared locks = %d)\n", f,
                s.state(), s.sharedCount());
        });
}

// The line is written after v, so the remaining count no longer includes the caller's hold.
// Another thread may have taken or released the lock in between, which makes it a snapshot and not
// the exact result of this release.
int LockTrace::configRelease(SemaphoreConfig &s, const char *f, int l) {
    ZvLockName h(SemaphoreConfig::LOCK_NAME);
    return tracedRelease(s, f, l, h, LOCK_MODE_RELEASE, true, [&] {
        LockTraceLine::write(
            "LOCK: %s: Unlocked Configuration, (Current state is %s, remaining shared locks = "
            "%d)\n",
            f, s.state(), s.sharedCount());
    });
}

// ---- Lines without a lock operation of their own ----

void LockTrace::globalSteppathAttempt(const char *f, bool newline) {
    // Without the newline the line is left open, and whatever is written next continues it. No
    // semaphore is passed in, so neither the history nor the order check learns of this lock.
    if (!locking()) return;
    if (newline)
        LockTraceLine::write("%s: Attempting to acquire read lock for global_steppath\n", f);
    else
        LockTraceLine::write("%s: Attempting to acquire read lock for global_steppath", f);
}

// Reports what the caller says it has done: the read lock was taken and already given back.
// Nothing here verifies it.
void LockTrace::globalSteppathDone(const char *f, bool newline) {
    if (!locking()) return;
    if (newline)
        LockTraceLine::write("%s: Acquired, and released read lock for global_steppath\n", f);
    else
        LockTraceLine::write("%s: Acquired, and released read lock for global_steppath", f);
}

// For callers that have a null object and so no semaphore to pass. The functions return nothing
// and lock nothing; the caller must skip the real operation itself. Each text needs a %s for the
// function and then a %d for the line.
#define NULL_LINE(fn, text)                              \
    void LockTrace::fn(const char *f, int l) {           \
        if (locking()) LockTraceLine::write(text, f, l); \
    }
NULL_LINE(nullStepExclusive, "%s: Attempt to lock null Step exclusive at line %d\n")
NULL_LINE(nullStepShared, "%s: Attempt to lock null Step shared at line %d\n")
NULL_LINE(nullStepRelease, "%s: Attempt to release lock on null Step at line %d\n")
NULL_LINE(nullJobShared, "%s: Attempt to lock null Job shared at line %d\n")
NULL_LINE(nullJobStepListShared, "%s: Attempt to lock null Job's Step list shared at line %d\n")

void LockTrace::listeningCountInitialized(Semaphore &s, const char *f, int readers) {
    // Changes nothing in the semaphore. The readers figure is the caller's, printed beside the
    // semaphore's own shared count so that the two can be compared.
    if (!locking()) return;
    LockTraceLine::write(
        "LOCK: (%s) Initialized lock listening_count as held for read by %d readers.  Current "
        "state is %s, %d shared locks\n",
        f, readers, s.state(), s.sharedCount());
}
