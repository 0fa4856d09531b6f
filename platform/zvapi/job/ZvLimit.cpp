// The library's part of a limit: its labels and its stream form.
#include "lib/job/ZvLimit.h"

#include "lib/fwork/Debug.h"

const ZV_Specification ZvLimit::ATTRIBUTES[] = {ZV_VarLimitResource, ZV_VarLimitHard,
                                                ZV_VarLimitSoft, ZV_SpecEnd};

// Labels: the resource's name as the job command file spells it, and the unit
// its values count in (empty for counts of things).
void ZvLimit::setLabels() {
    struct Labels {
        const char *name;
        const char *units;
    };
    Labels l{"", ""};
    switch (_resource) {
        case LIMIT_CPU:
            l = {"cpu_limit", "seconds"};
            break;
        case LIMIT_FILE:
            l = {"file_limit", "bytes"};
            break;
        case LIMIT_DATA:
            l = {"data_limit", "bytes"};
            break;
        case LIMIT_STACK:
            l = {"stack_limit", "bytes"};
            break;
        case LIMIT_CORE:
            l = {"core_limit", "bytes"};
            break;
        case LIMIT_RSS:
            l = {"rss_limit", "bytes"};
            break;
        case LIMIT_AS:
            l = {"as_limit", "bytes"};
            break;
        case LIMIT_NPROC:
            l = {"nproc_limit", ""};
            break;
        case LIMIT_MEMLOCK:
            l = {"memlock_limit", "bytes"};
            break;
        case LIMIT_LOCKS:
            l = {"locks_limit", ""};
            break;
        case LIMIT_NOFILE:
            l = {"nofile_limit", ""};
            break;
        case LIMIT_TASK_CPU:
            l = {"job_cpu_limit", "seconds"};
            break;
        case LIMIT_WALL_CLOCK:
            l = {"wall_clock_limit", "seconds"};
            break;
        case LIMIT_CKPT_TIME:
            l = {"ckpt_time_limit", "seconds"};
            break;
    }
    name_label = l.name;
    units_label = l.units;
}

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
        if (r == _resource) return 1;
        dprintfx(DBG_ALWAYS,
                 "%s: Received the limit of resource %d where resource %d was expected.\n",
                 dprintf_command(), r, static_cast<int>(_resource));
        return 0;
    }
    if (spec == ZV_VarLimitHard) {
        _hard = el->to_int64();
        return 1;
    }
    if (spec == ZV_VarLimitSoft) {
        _soft = el->to_int64();
        return 1;
    }
    return Context::do_insert(spec, el);
}
