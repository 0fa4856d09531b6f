/*
 * Settles which processors a node's tasks use on each listed machine and books them with that
 * machine's managers. The constructor pins the objects with references, do_work goes through the
 * machines one at a time, and the destructor lets the references go. Just one machine lock is held
 * at any moment, so the item itself sets no order between machine locks.
 */
#include "cm/timed/AssignCpuUsagesWorkItem.h"

#include "cm/machine/cmMachine.h"
#include "cm/machine/cmProcessors.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/job/Node.h"
#include "lib/thread/LockTrace.h"

namespace {

void fatal(const char *text) {
    zvexcept_set("cm/cmStep", __LINE__, 1);
    zvexcept("%s\n", text);
}

}  // namespace

AssignCpuUsagesWorkItem::AssignCpuUsagesWorkItem(cmStep *s, const SimpleVector<MachineUse> *u,
                                                 Node *n)
    : cm_step(s), node(n) {
    // Only the step and the list are tested; the node must not be null, as it is dereferenced
    // below.
    if (cm_step == nullptr) fatal("AssignCpuUsagesWorkItem received a NULL cmStep pointer.");
    if (u == nullptr) fatal("AssignCpuUsagesWorkItem received a NULL mlist pointer.");
    cm_step->get_ref(__PRETTY_FUNCTION__);
    node->get_ref(__PRETTY_FUNCTION__);
    for (int i = 0; i < u->size(); i++) {
        (*u)[i].machine->get_ref(__PRETTY_FUNCTION__);
        (*u)[i].usage->get_ref(__PRETTY_FUNCTION__);
        // The pair is copied, so the caller's list may go once the constructor returns.
        nmu_list.insert((*u)[i]);
    }
}

AssignCpuUsagesWorkItem::~AssignCpuUsagesWorkItem() {
    for (int i = 0; i < nmu_list.size(); i++) {
        nmu_list[i].usage->rel_ref(__PRETTY_FUNCTION__);
        nmu_list[i].machine->rel_ref(__PRETTY_FUNCTION__);
    }
    node->rel_ref(__PRETTY_FUNCTION__);
    cm_step->rel_ref(__PRETTY_FUNCTION__);
}

ResultItem *AssignCpuUsagesWorkItem::do_work() {
    const RSetReq &rset_req = cm_step->rsetReq();
    const int init_count = node->initiatorCount(0);
    for (int i = 0; i < nmu_list.size(); i++) {
        cmMachine *m = nmu_list[i].machine;
        NodeMachineUsage *usage = nmu_list[i].usage;
        // Such a machine is neither assigned nor charged here.
        if ((m->machine_flags & STARTD_RECOVERED) == 0) continue;
        dprintfx(DBG_SCHEDULE, "AssignCpuUsages is looking at mach %s\n", m->name());
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        if (usage->cpuUsages().size() == 0) {
            // The usage owns what the machine makes; none is made when the
            // free CPUs do not suffice.
            SimpleVector<CpuUsage *> assigned;
            // Initiators per machine use times the count: 4 initiators and a count of 2 ask for 8.
            // On failure the usage stays without processor usages.
            if (m->assignCpuUsages(rset_req, init_count * usage->count(), assigned))
                usage->assignAffinityUsages(assigned);
        }
        cmMcmManager *mcm = dynamic_cast<cmMcmManager *>(m->getMcmManager());
        cmCpuManager *cpu = dynamic_cast<cmCpuManager *>(m->getCpuManager());
        SimpleVector<CpuUsage *> &cpu_usages = usage->cpuUsages();
        // A missing module manager ends the loop before its first pass, and so does an empty list.
        for (int k = cpu_usages.size() - 1; mcm != nullptr && k >= 0; k--)
            mcm->decreaseRealResources(cpu_usages[k]);
        // Charged once with the combined usage, so a CPU shared by two usages is not taken off
        // twice.
        if (cpu != nullptr) cpu->decreaseRealResources(&usage->getCombinedCpuUsage());
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    // Carries no outcome; what a machine was given shows only in its usage.
    return new ResultItem;
}
