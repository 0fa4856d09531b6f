/*
 * Writes one trace line per reference count change, marked + or - and showing the count the caller
 * passes in. The two write overloads differ only in naming the object by text or by address. A
 * trace in MACHINE form goes out under DBG_ALWAYS, any other under DBG_REFCOUNT.
 */
#include "lib/sdo/RefCount.h"

#include <cstdlib>

#include "lib/fwork/Debug.h"

namespace {

// A null pointer must not reach %s, so a missing label becomes a printable word.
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
