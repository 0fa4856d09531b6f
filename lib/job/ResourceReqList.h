// Bodies: platform/zvapi/job/ResourceReqList.cpp.
// The consumable resource requirements of a node or a task, in the order
// they were added. The list holds one reference on each requirement.
#pragma once

#include "lib/job/ZvResourceReq.h"
#include "lib/util/UiList.h"

class ResourceReqList {
public:
    ResourceReqList() = default;
    ~ResourceReqList();
    ResourceReqList(const ResourceReqList &) = delete;
    ResourceReqList &operator=(const ResourceReqList &) = delete;

    // Appends the requirement and takes a reference on it.
    void add(ZvResourceReq *req);
    // Gives back every requirement.
    void clear();
    int size() const { return _reqs.size(); }
    // In the order added; the cursor is the caller's.
    ZvResourceReq *first(UiList<ZvResourceReq>::cursor_t &c) {
        _reqs.reset(c);
        return _reqs.next(c);
    }
    ZvResourceReq *next(UiList<ZvResourceReq>::cursor_t &c) { return _reqs.next(c); }

    // The first requirement named name, ignoring case, with its placement
    // level set to mpl_id; null when none matches.
    ZvResourceReq *find(const char *name, int mpl_id);

private:
    UiList<ZvResourceReq> _reqs;
};
