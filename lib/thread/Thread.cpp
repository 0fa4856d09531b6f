// The system's own part of Thread: the three start forms with
// their start reporting, and getThread. The factory is the library's
// (platform/zvapi/thread/Thread.cpp).
#include "lib/thread/Thread.h"

#include <cerrno>
#include <cstring>

#include "lib/fwork/Debug.h"
#include "lib/fwork/Printer.h"

namespace {
// Bit 4 of the default printer's enabled categories turns the thread
// allocation line on.
constexpr uint64_t THREAD_ALLOCATION_TRACE_BIT = 0x10;
}  // namespace

Thread *Thread::getThread() {
    Thread *origin = origin_thread;
    // The factory object only answers the question: the result is the caller's own Thread, not
    // origin itself.
    return origin != nullptr ? origin->current_thread() : nullptr;
}

int Thread::report_start(int rc, const char *function) {
    // Must come before the sign test: a queued start would otherwise be traced as a failure, with
    // errno 99's text as its reason.
    if (rc == -99) return rc;
    if (rc < 0) {
        char buf[128];
        // This strerror_r returns the text's address, which need not be buf, so the trace prints
        // reason.
        const char *reason = strerror_r(-rc, buf, sizeof buf);
        dprintfx(DBG_ALWAYS,
                 "%s: Unable to allocate thread, running thread count = %d.  Reason is %s\n",
                 function, active_thread_list.count(), reason);
        return rc;
    }
    Printer *p = Printer::defPrinter();
    if (p != nullptr && (p->enabled() & THREAD_ALLOCATION_TRACE_BIT) != 0)
        dprintfx(DBG_ALWAYS, "%s: Allocated new thread, running thread count = %d\n", function,
                 active_thread_list.count());
    return rc;
}

int Thread::start(ThreadAttrs &attrs, void (*fn)(), int option, const char *name) {
    Thread *origin = origin_thread;
    // Without a factory fn never runs; -ENOSYS takes the failure path below, so the caller gets a
    // trace line as well as the negative result.
    int rc = origin != nullptr ? origin->start_thread(attrs, fn, option, name) : -ENOSYS;
    return report_start(rc, __PRETTY_FUNCTION__);
}

// After -99 the queued thread will still use arg, so the caller must not free it.
int Thread::start(ThreadAttrs &attrs, void (*fn)(void *), void *arg, int option, const char *name) {
    Thread *origin = origin_thread;
    int rc = origin != nullptr ? origin->start_thread(attrs, fn, arg, option, name) : -ENOSYS;
    return report_start(rc, __PRETTY_FUNCTION__);
}

int Thread::start(ThreadAttrs &attrs, void (*fn)(void *, void *), void *arg1, void *arg2,
                  int option, const char *name) {
    Thread *origin = origin_thread;
    int rc =
        origin != nullptr ? origin->start_thread(attrs, fn, arg1, arg2, option, name) : -ENOSYS;
    // Passed from here, __PRETTY_FUNCTION__ names this overload in the trace rather than
    // report_start.
    return report_start(rc, __PRETTY_FUNCTION__);
}
