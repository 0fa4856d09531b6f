/*
 * Forwards taking and releasing a block reference to two function pointers kept in one
 * process-wide table. While a pointer is null, the call goes to ZVEXCEPT with the caller's label
 * and the block's address.
 */
#include "lib/reservation/HxBlockRefs.h"

#include "lib/fwork/ZvExcept.h"

HxBlockRefs &hx_block_refs() {
    static HxBlockRefs refs;
    return refs;
}

int hx_block_get_ref(HxBlock *block, const char *label) {
    HxBlockRefs &refs = hx_block_refs();
    if (refs.get_ref == nullptr)
        ZVEXCEPT("%s: no reference counting is installed for Halvex blocks (block %p).", label,
                 static_cast<void *>(block));
    return refs.get_ref(block, label);
}

int hx_block_rel_ref(HxBlock *block, const char *label) {
    HxBlockRefs &refs = hx_block_refs();
    if (refs.rel_ref == nullptr)
        ZVEXCEPT("%s: no reference counting is installed for Halvex blocks (block %p).", label,
                 static_cast<void *>(block));
    return refs.rel_ref(block, label);
}
