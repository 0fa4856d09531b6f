// The one table of lock orders (lib/thread/LockOrder.def) and, in builds with
// ZV_LOCK_ORDER_CHECK, its check: the lock layer records per thread the
// listed locks it holds, and a request against the table ends the process
// through zvexcept with both names and the held set. Without the check the
// hooks are empty inline functions.
#pragma once

class ZvLockName;

// The kinds of a row (lib/thread/LockOrder.def).
constexpr int LOCK_ORDER_SINGLE = 1;  // a thread holds at most one lock of this name

struct LockOrderEntry {
    int rank;
    const char *name;  // as the trace lines name the lock; a format for a composed name
    int kind;
    const char *note;
};

// The table's rows, outermost first.
extern const LockOrderEntry lock_order_table[];
extern const int lock_order_size;

// The row of a lock's name (fixed text or format), or null when not listed.
const LockOrderEntry *lock_order_find(const char *name);
// The same row, kept per thread by the name's address when the name lies in
// the program's read-only data (a string literal), whose text cannot
// change; any other name is looked up by its text each time.
const LockOrderEntry *lock_order_row(const char *name);

#ifdef ZV_LOCK_ORDER_CHECK
// Before a request for read or write: ends the process when the calling
// thread holds a listed lock that the table puts after this one. Another
// hold of a lock the thread already holds (a nested read) is not checked.
// Returns the name's row (null when not listed) for lock_order_granted.
const LockOrderEntry *lock_order_request(const void *lock, const ZvLockName &name);
// After the grant (write: a write lock), with the row the request returned,
// and after a release.
void lock_order_granted(const void *lock, const LockOrderEntry *row, const ZvLockName &name,
                        bool write);
void lock_order_released(const void *lock);
#else
inline const LockOrderEntry *lock_order_request(const void *, const ZvLockName &) {
    return nullptr;
}
inline void lock_order_granted(const void *, const LockOrderEntry *, const ZvLockName &, bool) {}
inline void lock_order_released(const void *) {}
#endif
