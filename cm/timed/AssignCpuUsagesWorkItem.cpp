#include "cm/timed/AssignCpuUsagesWorkItem.h"

#include "cm/machine/cmMachine.h"
#include "cm/machine/cmProcessors.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/job/Node.h"

namespace {

void fatal(const char *text) {
    zvexcept_set("cm/cmStep", __LINE__, 1);
    zvexcept("%s\n", text);
}

}  // namespace

AssignCpuUsagesWorkItem::AssignCpuUsagesWorkItem(cmStep *s, const SimpleVector<MachineUse> *u,
                                                 Node *n)
    : step(s), node(n) {
    if (step == nullptr) fatal("AssignCpuUsagesWorkItem received a NULL cmStep pointer.");
    if (u == nullptr) fatal("AssignCpuUsagesWorkItem received a NULL mlist pointer.");
    step->get_ref(__PRETTY_FUNCTION__);
    node->get_ref(__PRETTY_FUNCTION__);
    for (int i = 0; i < u->size(); i++) {
        (*u)[i].machine->get_ref(__PRETTY_FUNCTION__);
        (*u)[i].usage->get_ref(__PRETTY_FUNCTION__);
        uses.insert((*u)[i]);
    }
}

AssignCpuUsagesWorkItem::~AssignCpuUsagesWorkItem() {
    for (int i = 0; i < uses.size(); i++) {
        uses[i].usage->rel_ref(__PRETTY_FUNCTION__);
        uses[i].machine->rel_ref(__PRETTY_FUNCTION__);
    }
    node->rel_ref(__PRETTY_FUNCTION__);
    step->rel_ref(__PRETTY_FUNCTION__);
}

ResultItem *AssignCpuUsagesWorkItem::do_work() {
    int per_instance = node->initiatorCount(0);
    for (int i = 0; i < uses.size(); i++) {
        cmMachine *m = uses[i].machine;
        NodeMachineUsage *usage = uses[i].usage;
        if ((m->machine_flags & STARTD_RECOVERED) == 0) continue;
        dprintfx(DBG_SCHEDULE, "AssignCpuUsages is looking at mach %s\n", m->name());
        if (usage->cpuUsages().size() == 0) {
            SimpleVector<CpuUsage *> assigned;
            if (m->assignCpuUsages(step->rsetReq(), per_instance * usage->count(), assigned))
                usage->assignAffinityUsages(assigned);
        }
        cmMcmManager *mcm = dynamic_cast<cmMcmManager *>(m->getMcmManager());
        cmCpuManager *cpu = dynamic_cast<cmCpuManager *>(m->getCpuManager());
        SimpleVector<CpuUsage *> &cpu_usages = usage->cpuUsages();
        for (int k = 0; mcm != nullptr && k < cpu_usages.size(); k++)
            mcm->decreaseRealResources(cpu_usages[k]);
        if (cpu != nullptr) cpu->decreaseRealResources(&usage->getCombinedCpuUsage());
    }
    return new ResultItem;
}
