// A step's network usages from its adapter requirements, and the release
// of its windows on one machine with the settlement of preempted windows.
#include <algorithm>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/NetworkAdapters.h"
#include "cm/machine/cmMachine.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvAdapter.h"
#include "lib/fwork/Debug.h"
#include "lib/util/CString.h"

namespace {

// Describes a step's network needs as usages and settles them when the step leaves a machine.
// setNetworkByName turns a requirement's network name into an id and a type, and buildNetworkUsage
// makes one usage per requirement with it. releaseNetwork first records, per switch adapter, how
// windows are tied up in preemption, then releases each usage while counting its windows, and last
// corrects the free preempted window count. The order matters, since the recorded figures describe
// the state before the release.
void setNetworkByName(ZvNetworkUsage &u, const char *name, uint64_t sn_single_id) {
    if (strcasecmpx(name, "sn_all") == 0) {
        u.setNetworkId(ZvNetworkUsage::ALL_SWITCH_NETWORKS);
        u.setNetworkType(ZvNetworkUsage::BY_NETWORK_ID);
    } else if (strcasecmpx(name, "sn_single") == 0 ||
               (strlenx(name) > 3 && strncasecmpx(name, "ib", 2) == 0)) {
        u.setNetworkId(sn_single_id);
        u.setNetworkType(ZvNetworkUsage::BY_NETWORK_ID);
    } else if (strcasecmpx(name, "multilink") == 0 || strcasecmpx(name, "ml0") == 0) {
        u.setNetworkId(ZvNetworkUsage::BY_NETWORK_TYPE);
        u.setNetworkType(ZvNetworkUsage::MULTILINK);
    } else {
        // Every name not matched above ends up here, a mistyped one included, and is described by
        // type rather than by a network id.
        u.setNetworkId(ZvNetworkUsage::BY_NETWORK_TYPE);
        u.setNetworkType(ZvNetworkUsage::ETHERNET);
    }
}

// One switch adapter's figures while a step leaves a machine: a, the
// windows of the step that its preemptor uses; b, the windows the step
// releases; c, the windows the step uses of steps it preempted.
struct WindowFigures {
    ZvSwitchAdapter *adapter;
    int a = 0;
    int b = 0;
    int c = 0;
};

}  // namespace

bool cmStep::backfillScheduler() {
    cm *c = cm::thecm;
    return c != nullptr && c->the_scheduler != nullptr &&
           c->the_scheduler->internal_scheduler == HARD_ALGO;
}

// New usages are added to the caller's list, which is not cleared first. They are made with new
// and not freed here.
SimpleVector<ZvNetworkUsage *> &cmStep::buildNetworkUsage(Step *step,
                                                          SimpleVector<ZvNetworkUsage *> &usages,
                                                          uint64_t network_id) {
    bool mpich = step->mode() == Step::MPICH || step->stepVars().mpichJob();
    if (step->adapterReqCount() < 1 || mpich) {
        // Without adapter requirements only a PARALLEL step gets a usage, one over the default
        // host interface. An MPICH job gets none, even when it has requirements.
        if (step->mode() != Step::PARALLEL || mpich) return usages;
        ZvNetworkUsage *u = new ZvNetworkUsage;
        u->setNetworkType(ZvNetworkUsage::DEFAULT_HOST_INTERFACE);
        u->setSubsystem(ZvNetworkUsage::IP);
        u->setProtocols(string("mpi"));
        u->setInstances(1);
        u->setNumberOfWindows(0);
        u->setContextId(0);
        usages.insert(u);
        dprintfx(DBG_DETAIL, "Step %s no adapter requirement. Build network usage, %s\n",
                 step->id(), u->toString().c_str());
        return usages;
    }
    for (int i = 0; i < step->adapterReqCount(); i++) {
        AdapterReq *req = step->adapterReq(i);
        ZvNetworkUsage *u = new ZvNetworkUsage;
        setNetworkByName(*u, req->name.c_str(), network_id);
        bool us = req->subsystem != AdapterReq::IP;
        u->setSubsystem(us ? ZvNetworkUsage::US : ZvNetworkUsage::IP);
        // A usage of subsystem US takes one window and an IP usage none, which is why
        // releaseNetwork counts windows for US usages alone.
        u->setNumberOfWindows(us ? 1 : 0);
        u->setProtocols(req->comm);
        u->setInstances(static_cast<uint16_t>(req->instances));
        u->setImmediateSendBuffers(req->immediateSendBuffers);
        u->setImmSndBuffSpec(req->immedSendBuffSpec);
        u->setCollectiveGroups(req->collectiveGroups);
        u->setCollectGrpsSpec(req->collGrpsSpec);
        u->setEndPoints(req->endPoints);
        u->setAdapterMemory(0);
        u->setExclusive(req->sharing == AdapterReq::NOT_SHARED);
        u->setContextId(i);
        usages.insert(u);
        dprintfx(DBG_DETAIL, "Step %s has adapter requirement. Build network usage, %s\n",
                 step->id(), u->toString().c_str());
    }
    return usages;
}

// tasks scales both the release and the window count. With skip_release the adapters keep their
// usage, yet the windows are still counted and settled when update_window_resources is set.
void cmStep::releaseNetwork(cmMachine *machine, int tasks, bool skip_release) {
    bool backfill = backfillScheduler();
    // This flag and the next both need the backfill scheduler. Under another one they are false,
    // and the case without preemption ties below leaves the free count alone.
    bool given_back = backfill && (lastState() == STATE_PREEMPTED || resources_preempted);
    bool preempt_pending = backfill && lastState() == STATE_PREEMPT_PENDING && isAdptPmpt();
    dprintfx(DBG_DETAIL,
             "cmStep::releaseNetwork step(%s) on machine(%s) release task num(%d), "
             "exclusive_release(%d) \n",
             id(), machine->name(), tasks, skip_release ? 1 : 0);

    std::vector<WindowFigures> table;
    if (update_window_resources) {
        int cursor = 0;
        for (ZvAdapter *a = machine->getFirstAdapter(cursor); a != nullptr;
             a = machine->getNextAdapter(cursor)) {
            // Only aggregate switch adapters with preemptable windows get a row; windows released
            // on other adapters are not settled.
            ZvSwitchAdapter *sw = a->isAggregate() ? dynamic_cast<ZvSwitchAdapter *>(a) : nullptr;
            if (sw == nullptr || !sw->windowPreemptable()) continue;
            WindowFigures f;
            f.adapter = sw;
            // c and a keep their 0 when the step has preempted nobody or has no preemptor, and the
            // four cases at the end are told apart by that.
            if (preemptedStepIds().size() > 0)
                f.c = sw->windowIds().getUsingPreemptedWindowCount(string(id()));
            if (preemptingStepId().length() > 0)
                f.a = sw->windowIds().getPreemptingUsingPreemptedWindowCount(preemptingStepId(),
                                                                             string(id()));
            table.push_back(f);
        }
    }

    std::vector<ZvAdapter *> adapters;
    int cursor = 0;
    for (ZvNetworkUsage *u = getFirstNetworkUsage(cursor); u != nullptr;
         u = getNextNetworkUsage(cursor)) {
        dprintfx(DBG_DETAIL, "cmStep::releaseNetwork protocols(%s) network ID(%llu)\n",
                 u->getProtocols().c_str(), static_cast<unsigned long long>(u->getNetworkId()));
        adaptersForRelease(machine, *u, adapters);
        bool by_id = u->getNetworkType() != ZvNetworkUsage::DEFAULT_HOST_INTERFACE &&
                     u->getNetworkId() != ZvNetworkUsage::BY_NETWORK_TYPE;
        for (ZvAdapter *a : adapters) {
            ZvSwitchAdapter *sw = dynamic_cast<ZvSwitchAdapter *>(a);
            if (!skip_release && holds_adapter_resources) {
                a->releaseUsage(*u, tasks);
                if (sw != nullptr)
                    dprintfx(DBG_DETAIL,
                             "cmStep::releaseNetwork on adapter(%s) networkID(%llu) release task "
                             "num(%d)\n",
                             a->adapterName(),
                             static_cast<unsigned long long>(sw->getSwitchNetworkId()), tasks);
                else
                    dprintfx(DBG_DETAIL,
                             "cmStep::releaseNetwork on adapter(%s) release task num(%d)\n",
                             a->adapterName(), tasks);
            }
            // Only US usages tied to a network id add to b. A usage by network type or on the
            // default host interface may be released above but does not enter the settlement.
            if (!by_id || !update_window_resources || u->getSubsystem() != ZvNetworkUsage::US)
                continue;
            for (WindowFigures &f : table)
                if (f.adapter == a) f.b += u->getNumberOfWindowsPerTask() * tasks;
        }
    }

    if (!update_window_resources) return;
    for (WindowFigures &f : table) {
        ZvWindowIds &ids = f.adapter->windowIds();
        int &free_count = ids.freePreemptedWindowCount();
        const char *net = f.adapter->adapterName();
        // Where the step releases no windows nothing is settled, and the preemption lists stay as
        // they are.
        if (f.b == 0) continue;
        if (f.a == 0 && f.c == 0) {
            // With no ties to other steps the count falls by b, but only if the step was preempted
            // and no longer holds its adapter resources, or if its preemption is still pending.
            if ((given_back && !holds_adapter_resources) || preempt_pending) {
                free_count -= f.b;
                dprintfx(DBG_DETAIL,
                         "cmStep::releaseNetwork on network %s, decrease %d in free preempted "
                         "window count.\n",
                         net, f.b);
            }
        } else if (f.a == 0) {
            // The step used c windows of steps it had preempted, and no preemptor uses its own:
            // those c windows count as free again.
            free_count += f.c;
            ids.removePreemptingStep(string(id()));
            dprintfx(DBG_DETAIL,
                     "cmStep::releaseNetwork on network %s, increase %d in free preempted window "
                     "count, remove step %s from preempting using window list.\n",
                     net, f.c, id());
        } else if (f.c == 0) {
            // The preemptor uses a of the windows, so only what it leaves of b comes off the free
            // count: a = 2 and b = 5 give -3, while a = 5 and b = 5 give 0.
            int change = f.a < f.b ? f.a - f.b : 0;
            free_count += change;
            ids.removePreemptingWindowElement(preemptingStepId(), string(id()));
            dprintfx(DBG_DETAIL,
                     "cmStep::releaseNetwork on network %s, decrease %d in free preempted window "
                     "count, erase step %s from preemptor %s list.\n",
                     net, change, id(), preemptingStepId().c_str());
        } else {
            // Both ties exist at once. What c exceeds a by is added, and what b exceeds a by is
            // taken off: a = 2, b = 3 and c = 5 give 3 - 1 = 2. The smaller of a and c, here 2, is
            // the number of windows handed on to the preemptor's list.
            int change = (f.a < f.c ? f.c - f.a : 0) + (f.a < f.b ? f.a - f.b : 0);
            int moved = std::min(f.a, f.c);
            free_count += change;
            ids.transferPreemptingWindowList(preemptingStepId(), string(id()), moved);
            dprintfx(DBG_DETAIL,
                     "cmStep::releaseNetwork on network %s, increase %d in free preempted window "
                     "count, transfer %d window count to %s\n",
                     net, change, moved, preemptingStepId().c_str());
        }
    }
}
