/*
 * Orders jobs for tree searches, by identifier or by queued time.
 */
#include "cm/cmJob.h"

#include "lib/util/CString.h"

int job_id_compare(void *in_tree, void *id) {
    int c = strcmpx(static_cast<cmJob *>(in_tree)->id(), static_cast<string *>(id)->c_str());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int job_date_compare(void *in_tree, void *other) {
    cmJob *a = static_cast<cmJob *>(in_tree);
    cmJob *b = static_cast<cmJob *>(other);
    // Jobs queued at the same time fall through to the identifier, so 0 needs both to match.
    if (a->queued() != b->queued()) return a->queued() < b->queued() ? -1 : 1;
    return strcmpx(a->id(), b->id());
}
