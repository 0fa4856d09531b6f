// The library's part of a limit: its labels and its stream form.
#include "lib/job/ZvLimit.h"

#include "lib/fwork/Debug.h"

// The end marker closes the list for the loops that walk it. The resource stands first, so a limit
// sent in this order for the wrong resource is refused before its bounds change anything.
const ZV_Specification ZvLimit::ATTRIBUTES[] = {ZV_VarLimitResource, ZV_VarLimitHard,
                                                ZV_VarLimitSoft, ZV_SpecEnd};

namespace {

// The pointers are to string literals, which live as long as the program. The label methods may
// therefore return them from a temporary Labels.
struct Labels {
    const char *name;
    const char *units;
};

// Without a default case a compiler can warn of an enumerator left out. A value outside the
// enumeration gets the empty pair after the switch, so the labels are never null. Limits that
// count things have an empty unit.
Labels labelsOf(ZvLimit::resource_t r) {
    switch (r) {
        case ZvLimit::LIMIT_CPU:
            return {"cpu_limit", "seconds"};
        case ZvLimit::LIMIT_FILE:
            return {"file_limit", "bytes"};
        case ZvLimit::LIMIT_DATA:
            return {"data_limit", "bytes"};
        case ZvLimit::LIMIT_STACK:
            return {"stack_limit", "bytes"};
        case ZvLimit::LIMIT_CORE:
            return {"core_limit", "bytes"};
        case ZvLimit::LIMIT_RSS:
            return {"rss_limit", "bytes"};
        case ZvLimit::LIMIT_AS:
            return {"as_limit", "bytes"};
        case ZvLimit::LIMIT_NPROC:
            return {"nproc_limit", ""};
        case ZvLimit::LIMIT_MEMLOCK:
            return {"memlock_limit", "bytes"};
        case ZvLimit::LIMIT_LOCKS:
            return {"locks_limit", ""};
        case ZvLimit::LIMIT_NOFILE:
            return {"nofile_limit", ""};
        case ZvLimit::LIMIT_TASK_CPU:
            // The label differs from the enumerator here: this limit is shown as a job's.
            return {"job_cpu_limit", "seconds"};
        case ZvLimit::LIMIT_WALL_CLOCK:
            return {"wall_clock_limit", "seconds"};
        case ZvLimit::LIMIT_CKPT_TIME:
            return {"ckpt_time_limit", "seconds"};
    }
    return {"", ""};
}

}  // namespace

const char *ZvLimit::nameLabel() const {
    return labelsOf(_resource).name;
}

const char *ZvLimit::unitsLabel() const {
    return labelsOf(_resource).units;
}

// Gives each value in the type that do_insert asks for: an int for the resource, int64 for the
// bounds.
Element *ZvLimit::fetch(ZV_Specification spec) {
    if (spec == ZV_VarLimitResource) return Element::allocate_int(_resource);
    if (spec == ZV_VarLimitHard) return Element::allocate_int64(_hard);
    if (spec == ZV_VarLimitSoft) return Element::allocate_int64(_soft);
    return Context::fetch(spec);
}

// The resource is fixed by the field that holds the limit: a sender that
// names another one is refused.
int ZvLimit::do_insert(ZV_Specification spec, Element *el) {
    if (spec == ZV_VarLimitResource) {
        int r = el->to_int();
        // The expected resource changes nothing; it only confirms that the bounds belong to this
        // limit.
        if (r == _resource) return 1;
        dprintfx(DBG_ALWAYS,
                 "%s: Received the limit of resource %d where resource %d was expected.\n",
                 dprintf_command(), r, static_cast<int>(_resource));
        return 0;
    }
    if (spec == ZV_VarLimitHard) {
        // The bounds are stored one at a time as they come, so either may arrive first.
        _hard = el->to_int64();
        return 1;
    }
    if (spec == ZV_VarLimitSoft) {
        _soft = el->to_int64();
        return 1;
    }
    return Context::do_insert(spec, el);
}
