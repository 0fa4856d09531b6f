#include "lib/sdo/RefCount.h"

#include <cstdlib>

#include "lib/fwork/Debug.h"

int ref_count_change(std::atomic<int> &count, int delta) {
    int n = count.fetch_add(delta, std::memory_order_acq_rel) + delta;
    if (n < 0) abort();
    return n;
}

bool RefTrace::enabled() const {
    if (form == MACHINE)
        return dprintf_flag_is_set(DBG_REFCOUNT) && dprintf_flag_is_set(DBG_MACHINE);
    return dprintf_flag_is_set(DBG_REFCOUNT);
}

namespace {

const char *labelText(const char *label) {
    return label != nullptr ? label : "NULL";
}

}  // namespace

void RefTrace::write(bool incremented, const char *identity, int count, const char *label) const {
    uint64_t flags = form == MACHINE ? DBG_ALWAYS : DBG_REFCOUNT;
    if (incremented)
        dprintfx(flags, "+REF(%s): %s: count incremented to %d, label %s.\n", tag, identity, count,
                 labelText(label));
    else
        dprintfx(flags, "-REF(%s): %s: count decremented to %d, label %s.\n", tag, identity, count,
                 labelText(label));
}

void RefTrace::write(bool incremented, const void *address, int count, const char *label) const {
    uint64_t flags = form == MACHINE ? DBG_ALWAYS : DBG_REFCOUNT;
    if (incremented)
        dprintfx(flags, "+REF(%s): %p: count incremented to %d, label %s.\n", tag, address, count,
                 labelText(label));
    else
        dprintfx(flags, "-REF(%s): %p: count decremented to %d, label %s.\n", tag, address, count,
                 labelText(label));
}
