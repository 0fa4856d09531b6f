// The form a job-queue daemon hands a task and its requirements in with.
#include "lib/job/Task.h"

#include "lib/fwork/Debug.h"
#include "lib/fwork/NetStream.h"

// Writes the type, the instances and then the requirements, each under the same identifier. The
// first failure ends it with 0, and what was already written stays in the stream.
int Task::encode(NetStream &s) {
    if (!route_variable(s, ZV_VarTaskType) || !route_variable(s, ZV_VarTaskInstances)) return 0;
    UiList<ZvResourceReq>::cursor_t c = nullptr;
    for (ZvResourceReq *r = getFirstResourceReq(c); r != nullptr; r = getNextResourceReq(c)) {
        int id = ZV_VarTaskResourceReq;
        if (!s.route(id) || !Element::route(s, r)) return 0;
    }
    return 1;
}

// The requirements are not offered here: there may be several under one identifier, so encode
// walks their list itself.
Element *Task::fetch(ZV_Specification spec) {
    if (spec == ZV_VarTaskType) return Element::allocate_int(_task_type);
    if (spec == ZV_VarTaskInstances) return Element::allocate_int(_instances);
    return Context::fetch(spec);
}

// Each value is checked before it is stored, so a refused one leaves the task as it was.
int Task::do_insert(ZV_Specification spec, Element *el) {
    if (spec == ZV_VarTaskType) {
        int t = el->to_int();
        // The range runs from UNSPECIFIED to PARALLEL, both included. It is checked on the int,
        // before the cast makes an enumerator of it.
        if (t < UNSPECIFIED || t > PARALLEL) {
            dprintfx(DBG_ALWAYS, "%s: Refusing the unknown task kind %d.\n", dprintf_command(), t);
            return 0;
        }
        _task_type = static_cast<task_type>(t);
        return 1;
    }
    if (spec == ZV_VarTaskInstances) {
        int n = el->to_int();
        if (n < 1) {
            dprintfx(DBG_ALWAYS, "%s: Refusing a task of %d instances.\n", dprintf_command(), n);
            return 0;
        }
        _instances = n;
        return 1;
    }
    if (spec == ZV_VarTaskResourceReq) {
        // The cast gives null for an element of another class, which is then refused by its type.
        auto *req = dynamic_cast<ZvResourceReq *>(el);
        if (req == nullptr) {
            dprintfx(DBG_ALWAYS, "%s: Refusing a task requirement of type %s (%d).\n",
                     dprintf_command(), type_to_string(el->type()), el->type());
            return 0;
        }
        if (req->name().length() == 0) {
            dprintfx(DBG_ALWAYS, "%s: Refusing a task requirement without a name.\n",
                     dprintf_command());
            return 0;
        }
        // Each insert adds a further requirement, while the type and the instances replace the
        // value before.
        addResourceReq(req);
        return 1;
    }
    return Context::do_insert(spec, el);
}
