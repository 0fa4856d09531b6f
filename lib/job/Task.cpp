/*
 * Finds a task's requirement by name, in list order, and hands it back with no reference taken for
 * the caller.
 */
#include "lib/job/Task.h"

#include "lib/util/CString.h"

ZvResourceReq *Task::getResourceReq(const char *name, int mpl_id) {
    UiList<ZvResourceReq>::cursor_t c = nullptr;
    for (ZvResourceReq *req = _resource_reqs.next(c); req != nullptr;
         req = _resource_reqs.next(c)) {
        if (strcasecmpx(req->name().c_str(), name) != 0) continue;
        req->set_mpl_id(mpl_id);
        return req;
    }
    return nullptr;
}
