// The library's bookkeeping of a task's requirements.
#include "lib/job/Task.h"

#include "lib/util/CString.h"

Task::~Task() {
    while (ZvResourceReq *req = _resource_reqs.delete_first()) req->rel_ref(__PRETTY_FUNCTION__);
}

void Task::addResourceReq(ZvResourceReq *req) {
    req->get_ref(__PRETTY_FUNCTION__);
    _resource_reqs.insert_last(req);
}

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
