// The library's bookkeeping of a task's requirements.
#include "lib/job/Task.h"

Task::~Task() {
    while (ZvResourceReq *req = _resource_reqs.delete_first()) req->rel_ref(__PRETTY_FUNCTION__);
}

void Task::addResourceReq(ZvResourceReq *req) {
    req->get_ref(__PRETTY_FUNCTION__);
    _resource_reqs.insert_last(req);
}
