// The library's bookkeeping of a requirement list.
#include "lib/job/ResourceReqList.h"

#include "lib/util/CString.h"

ResourceReqList::~ResourceReqList() {
    clear();
}

// Each requirement is unlinked before its reference is dropped, so the list never points at one
// already released.
void ResourceReqList::clear() {
    while (ZvResourceReq *req = _reqs.delete_first()) req->rel_ref(__PRETTY_FUNCTION__);
}

// This reference is the list's own; clear gives it back.
void ResourceReqList::add(ZvResourceReq *req) {
    req->get_ref(__PRETTY_FUNCTION__);
    _reqs.insert_last(req);
}

// A match is switched to mpl_id before it is returned, without a new reference.
ZvResourceReq *ResourceReqList::find(const char *name, int mpl_id) {
    UiList<ZvResourceReq>::cursor_t c = nullptr;
    for (ZvResourceReq *req = _reqs.next(c); req != nullptr; req = _reqs.next(c)) {
        if (strcasecmpx(req->name().c_str(), name) != 0) continue;
        req->set_mpl_id(mpl_id);
        return req;
    }
    return nullptr;
}
