// A task of a node: its kind, the number of its instances per node instance
// and its consumable resource requirements. The task holds one reference on
// each requirement.
#pragma once

#include "lib/job/ResourceReqList.h"
#include "lib/job/TaskVars.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/sdo/Context.h"
#include "lib/util/LazyPart.h"

class Task : public Context {
public:
    enum task_type : int {
        UNSPECIFIED = 0,
        MASTER = 1,
        PARALLEL = 2,
    };

    // Where the master task of a data-staging step runs: wherever the
    // placement puts it, on the master machine of its application step, or
    // on every machine of that step.
    enum dstg_node_t : int {
        DSTG_ANY = 0,
        DSTG_MASTER = 1,
        DSTG_ALL = 2,
    };

    Task(task_type type, int instances) : _task_type(type), _instances(instances) {}
    const char *type_name() const override { return "Task"; }

    // ---- the form a job-queue daemon hands a task in with ----
    // Its kind and instances, then each requirement (ZV_VarTaskResourceReq,
    // once a requirement).
    ZV_Type sub_type() override { return ZV_TaskType; }
    int encode(NetStream &s) override;
    Element *fetch(ZV_Specification spec) override;
    using Context::fetch;
    // An unknown kind, fewer than one instance or a requirement without a
    // name is refused.
    int do_insert(ZV_Specification spec, Element *el) override;

    task_type taskType() const { return _task_type; }
    int instances() const { return _instances; }
    dstg_node_t dstgNode() const { return _dstg_node; }
    void dstgNode(dstg_node_t rule) { _dstg_node = rule; }
    // The program the task runs, as its job command file gave it. Tasks
    // the central manager only places carry none, so it is made at the
    // first change; until then it reads empty.
    TaskVars &taskVars() { return _task_vars.make(); }
    const TaskVars &taskVars() const { return _task_vars.orNone(); }

    // Appends the requirement and takes a reference on it.
    void addResourceReq(ZvResourceReq *req) { _resource_reqs.add(req); }
    int resourceReqCount() const { return _resource_reqs.size(); }
    void clearResourceReqList() { _resource_reqs.clear(); }
    ZvResourceReq *getFirstResourceReq(UiList<ZvResourceReq>::cursor_t &c) {
        return _resource_reqs.first(c);
    }
    ZvResourceReq *getNextResourceReq(UiList<ZvResourceReq>::cursor_t &c) {
        return _resource_reqs.next(c);
    }

    // The first requirement named name, ignoring case, with its placement
    // level set to mpl_id; null when none matches.
    ZvResourceReq *getResourceReq(const char *name, int mpl_id) {
        return _resource_reqs.find(name, mpl_id);
    }
    // Every requirement back to notSchedulingBy at every level.
    void initializeResourceReqState() {
        UiList<ZvResourceReq>::cursor_t c = nullptr;
        for (ZvResourceReq *r = getFirstResourceReq(c); r != nullptr; r = getNextResourceReq(c))
            r->initializeState();
    }

private:
    task_type _task_type;
    int _instances;
    dstg_node_t _dstg_node = DSTG_ANY;
    ResourceReqList _resource_reqs;
    LazyPart<TaskVars> _task_vars;
};
