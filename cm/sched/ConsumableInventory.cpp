// The consumable resource inventories of the debug log. They only read;
// each costs nothing when its categories are off.
#include <cstdint>

#include "cm/core/cm.h"
#include "cm/core/cmIsland.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/ClassRec.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvAdapter.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvResource.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/thread/LockTrace.h"

namespace {

constexpr uint64_t INVENTORY = DBG_CONSUMABLE | DBG_DETAIL;

// Without a cluster a resource is marked as not scheduled by, just like one the cluster does not
// list.
const char *scheduleByMark(const ZvCluster *cluster, const char *resource) {
    return cluster != nullptr && cluster->scheduleBy(resource) ? " " : "(NOT scheduling by)";
}

// What is left of a resource, never below 0: total 8 with 3 used gives 5, and total 8 with 10 used
// gives 0 where the unsigned subtraction would wrap to a huge number.
long long available(int64_t total, uint64_t used) {
    // The negative total is tested first, since the cast would turn it into a very large unsigned
    // value and let the second test pass.
    if (total < 0 || used > static_cast<uint64_t>(total)) return 0;
    return static_cast<long long>(static_cast<uint64_t>(total) - used);
}

// Operator details go with the backfill kind's dispatching-cycle events.
bool operatorDetails() {
    cm *process = cm::thecm;
    ZvCluster *cluster = ZvConfig::this_cluster;
    // The message is part of the condition, so callers can use initRASMsg after a true answer
    // without testing it again.
    return process->initRASMsg != nullptr && cluster != nullptr && cluster->isBackfill() &&
           RASModule::getDefRASModule()->isEnabledDP();
}

}  // namespace

void Scheduler::consumableResourceInventoryForMachine(cmMachine *machine) {
    if (!dprintf_flag_is_set(INVENTORY)) return;
    ZvCluster *cluster = ZvConfig::this_cluster;
    dprintfx(INVENTORY, "CONS| Consumable Resource inventory for machine %s: \n", machine->name());
    ZvResourceList &list = machine->getResourceList();
    for (int i = 0; i < list.resourceCount(); i++) {
        ZvResource *r = list.resourceAt(i);
        // The machine's figures rest on get_max_used(), while the cluster's rest on get_used();
        // the two avail values are thus worked out from different counts.
        uint64_t used = r->get_max_used();
        // The casts are there for %lld, as int64_t may be a plain long on some platforms.
        dprintfx(INVENTORY, "CONS| \t%s:  avail=%lld, total=%lld %s\n", r->name(),
                 available(r->initial, used), static_cast<long long>(r->initial),
                 scheduleByMark(cluster, r->name()));
        // The usage text is logged just for a resource in use, and its last newline is cut because
        // the format adds one.
        if (used != 0)
            dprintfx(INVENTORY, "CONS| %s\n",
                     withoutFinalNewline(r->usageString().c_str()).c_str());
    }
}

void Scheduler::consumableResourceInventoryForCluster(int for_reservation) {
    // This guard covers the operator details too: with these categories off, nothing is appended
    // to the event either.
    if (!dprintf_flag_is_set(INVENTORY)) return;
    ZvCluster *cluster = ZvConfig::this_cluster;
    // A for_reservation of 1 keeps the inventory out of the operator event; the debug log gets it
    // in either case.
    RASMsg *msg = for_reservation != 1 && operatorDetails() ? cm::thecm->initRASMsg : nullptr;
    dprintfx(INVENTORY, "CONS| Consumable Resource inventory for cluster:\n");
    if (msg != nullptr) msg->appendDetail(">:Cluster Consumable Resource inventory");
    if (cluster != nullptr) {
        ZvResourceList &list = cluster->getResourceList();
        for (int i = 0; i < list.resourceCount(); i++) {
            ZvResource *r = list.resourceAt(i);
            uint64_t used = r->get_used();
            // Worked out once, so that the log line and the event detail show the same numbers.
            long long avail = available(r->initial, used);
            long long total = static_cast<long long>(r->initial);
            dprintfx(INVENTORY, "CONS| \t%s:  avail=%lld, total=%lld %s\n", r->name(), avail, total,
                     scheduleByMark(cluster, r->name()));
            if (msg != nullptr)
                msg->appendDetail(">>:%s>>>:avail:%lld>>>:total:%lld", r->name(), avail, total);
            if (used != 0) {
                string usage = r->usageString();
                dprintfx(INVENTORY, "CONS| %s\n", withoutFinalNewline(usage.c_str()).c_str());
                if (msg != nullptr) msg->appendDetail(">>>usage:%s\n", usage.c_str());
            }
        }
    }

    Scheduler *s = cm::thecm->the_scheduler;
    // Without a scheduler the resource lines above are still written, and just the three lists
    // below are left out.
    if (s == nullptr) return;
    // These lines carry the reservation category as well, but they are reached only after the
    // INVENTORY test at the top has passed.
    const uint64_t FR = DBG_RESERVATION | DBG_CONSUMABLE;
    // The three lists are read one after the other, each under its own read lock, which is
    // released before the next is taken. No two of these locks are held together here, so the
    // lists may come from slightly different moments.
    ZV_LOCK_READ(s->reservation_FR_list_lock, "reservation_FR_list");
    // Size and names are logged under one hold of the lock, so they agree with each other.
    dprintfx(FR, "Current reservation_FR_list.size(%i) \n", s->reservation_FR_list.size());
    UiList<cmReservation>::cursor_t rc = nullptr;
    for (cmReservation *r = s->reservation_FR_list.next(rc); r != nullptr;
         r = s->reservation_FR_list.next(rc))
        dprintfx(FR, "reservationFRlist name(%s) \n", r->getReservationID());
    ZV_LOCK_RELEASE(s->reservation_FR_list_lock, "reservation_FR_list");
    ZV_LOCK_READ(s->step_FR_list_lock, "step_FR_list");
    dprintfx(FR, "Current step_FR_list.size(%i) \n", s->step_FR_list.size());
    UiList<cmStep>::cursor_t sc = nullptr;
    for (cmStep *st = s->step_FR_list.next(sc); st != nullptr; st = s->step_FR_list.next(sc))
        dprintfx(FR, "stepFRlist name(%s) \n", st->id());
    ZV_LOCK_RELEASE(s->step_FR_list_lock, "step_FR_list");
    ZV_LOCK_READ(s->preemptor_step_FR_list_lock, "preemptor_step_FR_list");
    dprintfx(FR, "Current preemptor_step_FR_list.size(%i) \n", s->preemptor_step_FR_list.size());
    UiList<cmStep>::cursor_t pc = nullptr;
    for (cmStep *st = s->preemptor_step_FR_list.next(pc); st != nullptr;
         st = s->preemptor_step_FR_list.next(pc))
        dprintfx(FR, "preemptor_stepFRlist name(%s) \n", st->id());
    ZV_LOCK_RELEASE(s->preemptor_step_FR_list_lock, "preemptor_step_FR_list");
}

void Scheduler::printResourceInventoryForMachine(cmMachine *machine) {
    // The mask takes in the adapter category besides those of INVENTORY; the consumable part
    // called at the end tests its own mask again.
    if (!dprintf_flag_is_set(DBG_CONSUMABLE | DBG_ADAPTER | DBG_DETAIL)) return;
    if (machine->adapterCount() > 0) {
        const uint64_t ADAPTERS = DBG_ADAPTER | DBG_DETAIL;
        dprintfx(ADAPTERS, "adapter list size is %d\n", machine->adapterCount());
        // Left unset on purpose of the walk: getFirstAdapter receives it by name and
        // getNextAdapter carries on from it.
        int cursor;
        for (ZvAdapter *a = machine->getFirstAdapter(cursor); a != nullptr;
             a = machine->getNextAdapter(cursor)) {
            // Free windows are what a switch adapter can still take.
            auto *sw = dynamic_cast<ZvSwitchAdapter *>(a);
            // A switch adapter with 16 windows and 5 in use is logged with x=11. An adapter of
            // another kind gets x=0, the same as a switch adapter with no window left.
            int free_windows = sw != nullptr ? sw->getWindowCount() - sw->windowsInUse() : 0;
            dprintfx(ADAPTERS, "adapter_name %s, type %s, use count=%d, x=%d, isCurrent=%d\n",
                     a->adapterName(), a->networkType().c_str(), a->tasksInUse(), free_windows,
                     a->isCurrent());
        }
    }
    // exclusive_use is a count, shown as T as soon as it is above zero.
    dprintfx(INVENTORY, "Running steps = %d, Running tasks/dstg = %d/%d, exclusiveUse = %c\n",
             machine->runningStepCount().getReal(), machine->tasks_running.getReal(),
             machine->dstg_tasks_running.getReal(),
             machine->exclusive_use.getReal() > 0 ? 'T' : 'F');
    consumableResourceInventoryForMachine(machine);
}

void Scheduler::printResourceInventoryForCluster() {
    if (!dprintf_flag_is_set(DBG_CONSUMABLE | DBG_SCHEDULE | DBG_DETAIL)) return;
    // The 0 lets the resource figures go to the operator event too. The call takes and releases
    // the list locks before the classpath lock is taken below, so they are not nested here.
    consumableResourceInventoryForCluster(0);
    // Logged under DBG_ALWAYS, so once the guard has passed this title appears whichever of the
    // categories let it through.
    dprintfx(DBG_ALWAYS, "ZV: Resource inventory: \n");
    RASMsg *msg = operatorDetails() ? cm::thecm->initRASMsg : nullptr;
    if (msg != nullptr) msg->appendDetail(">:%s", "Class inventory");
    cm *process = cm::thecm;
    // Held from first() until the walk has ended, because the level and the class pointer refer
    // into the tree between the steps.
    ZV_LOCK_WRITE(process->classpath.lock, "classpath");
    BT_Path::Level level;
    for (ClassRec *c = process->classpath.first(level); c != nullptr;
         c = process->classpath.next(level)) {
        // Both counts are read once, so the log and the event report the same values.
        int nodes = c->num_node_avail.getReal();
        int inits = c->num_init_avail.getReal();
        dprintfx(DBG_SCHEDULE, "\t\tClass (%s):  # of node(s) %d, # of init(s) %d\n", c->name,
                 nodes, inits);
        if (msg != nullptr)
            msg->appendDetail(">>:Class:%s>>>:Avail Node:%d>>>:Avail initiator:%d", c->name, nodes,
                              inits);
    }
    ZV_LOCK_RELEASE(process->classpath.lock, "classpath");
}

void Scheduler::printResourceInventoryForAllIslands() {
    const uint64_t ISLANDS = DBG_MACHINE | DBG_DETAIL | DBG_SCHEDULE;
    if (!dprintf_flag_is_set(ISLANDS)) return;
    cm *process = cm::thecm;
    // With no islands the method leaves before the title, so no empty inventory is logged.
    if (process->island_list.size() == 0) return;
    dprintfx(ISLANDS, "Island inventory:\n");
    for (int i = 0; i < process->island_list.size(); i++) {
        cmIsland *island = process->island_list[i];
        // The idle figure comes as text, hence the %s, while the total is a number from count().
        string idle = island->_num_idle_machines_avail;
        dprintfx(ISLANDS, "\t\t%s: Total: %d    Idle: %s\n", island->_island_name.c_str(),
                 island->_island_serverpath.count(), idle.c_str());
    }
}
