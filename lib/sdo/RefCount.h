// Reference counting shared by every long-lived object: the count is an
// atomic that each change adds to in one step, and a class that logs its
// references writes one "+REF"/"-REF" line per change through a RefTrace.
#pragma once

#include <atomic>
#include <cstdlib>

#include "lib/fwork/Debug.h"
#include "lib/thread/Semaphore.h"
#include "lib/util/String.h"

// Adds delta to the count and returns the new count. A count below 0 means
// a reference was released twice: the process aborts at once. The change
// orders the holder's earlier writes before the delete that the last
// release makes, so no lock is needed (and none is made per object).
// Inline, as is RefTrace::enabled: each reference change makes both.
inline int ref_count_change(std::atomic<int> &count, int delta) {
    int n = count.fetch_add(delta, std::memory_order_acq_rel) + delta;
    if (n < 0) abort();
    return n;
}

// The reference log of one class: its tag ("STEP") and the category test.
// The identity is the object's name, or its address for classes without one.
class RefTrace {
public:
    enum Form {
        REFCOUNT,  // written under DBG_REFCOUNT
        MACHINE,   // written under DBG_ALWAYS when DBG_REFCOUNT and DBG_MACHINE are both on
    };

    constexpr explicit RefTrace(const char *tag_, Form form_ = REFCOUNT) : tag(tag_), form(form_) {}

    bool enabled() const {
        if (form == MACHINE)
            return dprintf_flag_is_set(DBG_REFCOUNT) && dprintf_flag_is_set(DBG_MACHINE);
        return dprintf_flag_is_set(DBG_REFCOUNT);
    }

    // get_ref of a logging class: count (a callable returning the new count),
    // then log.
    template <class Count>
    int up(const char *identity, const char *label, Count count) const {
        int n = count();
        if (enabled()) write(true, identity, n, label);
        return n;
    }

    // rel_ref of a logging class. The identity is copied before the count
    // changes, because the object may be deleted by the change.
    template <class Count>
    int down(const char *identity, const char *label, Count count) const {
        if (!enabled()) return count();
        string copy(identity);
        int n = count();
        write(false, copy.c_str(), n, label);
        return n;
    }

    // The same for classes identified by address ("%p").
    template <class Count>
    int up(const void *address, const char *label, Count count) const {
        int n = count();
        if (enabled()) write(true, address, n, label);
        return n;
    }
    template <class Count>
    int down(const void *address, const char *label, Count count) const {
        int n = count();
        if (enabled()) write(false, address, n, label);
        return n;
    }

private:
    void write(bool incremented, const char *identity, int count, const char *label) const;
    void write(bool incremented, const void *address, int count, const char *label) const;

    const char *tag;
    Form form;
};
