// The tracker's items of the apply phase: the accumulated requirements of
// each machine moved into its virtual amounts, or into its real amounts.
#include "cm/machine/cmProcessors.h"
#include "cm/step/cmStep.h"
#include "cm/timed/PreemptResourcesTrackerWorkItem.h"
#include "lib/config/ZvAdapter.h"
#include "lib/config/ZvResource.h"
#include "lib/fwork/Debug.h"

// The table names the machines and adapters that have been dealt with already; this class only
// reads it.
VirtualRequirementsWorkItem::VirtualRequirementsWorkItem(cmStep *step,
                                                         std::vector<cmMachine *> *machines,
                                                         _backfill_preempt_method method,
                                                         const TrackerKeyTable &tab)
    : PreemptResourcesTrackerWorkItem(step, machines, method), mach_adapter_tab(tab) {}

// Moves the requirements gathered on each machine into its virtual amounts, up or down as increase
// says. What was moved is noted in the result's own table, not in the one passed in, so items that
// share that table do not write to it. The list must name a machine once, since the machine test
// looks at the incoming table alone.
PreemptResourcesTrackerResultItem *VirtualRequirementsWorkItem::apply(bool increase, int v0) {
    auto *result = new PreemptResourcesTrackerResultItem;
    for (cmMachine *m : *machine_list) {
        string name(m->name());
        // Machines are keyed by name and adapters by "machine:adapter" in the same table. If "m1"
        // is in it but "m1:a0" is not, the machine's part is passed over and adapter a0 is still
        // moved below.
        if (mach_adapter_tab.find(name) == nullptr) {
            ZvResourceList &resources = m->getResourceList();
            auto *mcm = managerAs<cmMcmManager>(m->getMcmManager());
            auto *cpu = managerAs<cmCpuManager>(m->getCpuManager());
            auto *cores = managerAs<cmPCoreManager>(m->getPCoreManager());
            if (increase) {
                // Idle machines, islands and classes are counted beyond a single machine, so the
                // changes to those counts are collected in the result instead of being made here.
                m->increaseVirtualResourcesByRequirements(
                    cmMachine::EXEC_MACHINE, &result->adj_num_idle_machines,
                    &result->adj_island_num_idle_machines, &result->adj_class_num_node_avail,
                    &result->adj_class_num_init_avail);
                m->increaseVirtuallyPreemptedStepCount(v0);
                for (int i = 0; i < resources.resourceCount(); i++)
                    resources.resourceAt(i)->increaseVirtualResourcesByRequirements();
                // The reset and accumulate phases leave the processor managers out under the same
                // flag. Moving their requirements here would bring in amounts that belong to some
                // earlier use.
                if (!not_shared) {
                    if (mcm != nullptr) mcm->increaseVirtualResourcesByRequirements();
                    if (cpu != nullptr) cpu->increaseVirtualResourcesByRequirements();
                    if (cores != nullptr) cores->increaseVirtualResourcesByRequirements();
                }
            } else {
                m->decreaseVirtualResourcesByRequirements(
                    cmMachine::EXEC_MACHINE, &result->adj_num_idle_machines,
                    &result->adj_island_num_idle_machines, &result->adj_class_num_node_avail,
                    &result->adj_class_num_init_avail);
                m->decreaseVirtuallyPreemptedStepCount(v0);
                for (int i = 0; i < resources.resourceCount(); i++)
                    resources.resourceAt(i)->decreaseVirtualResourcesByRequirements();
                if (!not_shared) {
                    if (mcm != nullptr) mcm->decreaseVirtualResourcesByRequirements();
                    if (cpu != nullptr) cpu->decreaseVirtualResourcesByRequirements();
                    if (cores != nullptr) cores->decreaseVirtualResourcesByRequirements();
                }
            }
            result->mach_adapter_tab.insert(name, true, 1);
        }
        // The accumulate phase charges adapters under the same flag; without it there is nothing
        // of this step's to move.
        if (!adapter_accounting) continue;
        // Passes over adapters found in either table, so one that two network usages select is
        // moved once.
        forAdaptersOnce(m, &mach_adapter_tab, result->mach_adapter_tab, [increase](ZvAdapter *a) {
            if (increase)
                a->increaseVirtualResourcesByRequirements();
            else
                a->decreaseVirtualResourcesByRequirements();
        });
    }
    return result;
}

ResultItem *IncreaseVirtualWorkItem::do_work() {
    dprintfx(DBG_TRACE, "IncreaseVirtualWorkItem::do_work: Entered\n");
    ResultItem *result = apply(true, V0_step_increment);
    dprintfx(DBG_TRACE, "IncreaseVirtualWorkItem::do_work: Exiting\n");
    return result;
}

// Takes the opposite branch of apply, with the same tables and the same tests as the increase.
ResultItem *DecreaseVirtualWorkItem::do_work() {
    dprintfx(DBG_TRACE, "DecreaseVirtualWorkItem::do_work: Entered\n");
    ResultItem *result = apply(false, V0_step_decrement);
    dprintfx(DBG_TRACE, "DecreaseVirtualWorkItem::do_work: Exiting\n");
    return result;
}

DecreaseRealWorkItem::DecreaseRealWorkItem(cmStep *step, std::vector<cmMachine *> *machines,
                                           _backfill_preempt_method method, bool scale_across_main)
    : PreemptResourcesTrackerWorkItem(step, machines, method),
      scale_across_main(scale_across_main) {}

// Takes settings that are already worked out, so a creator of many items for one step can derive
// them once.
DecreaseRealWorkItem::DecreaseRealWorkItem(cmStep *step, std::vector<cmMachine *> *machines,
                                           _backfill_preempt_method method, bool scale_across_main,
                                           const Settings &settings)
    : PreemptResourcesTrackerWorkItem(step, machines, method, settings),
      scale_across_main(scale_across_main) {}

// Turns the gathered requirements into real use. For each machine the order is counts,
// consumables, then processors and adapters, and a machine may drop out before the last two.
ResultItem *DecreaseRealWorkItem::do_work() {
    static const char *const FN = __PRETTY_FUNCTION__;
    dprintfx(DBG_TRACE, "DecreaseRealWorkItem::do_work: Entered\n");
    auto *result = new PreemptResourcesTrackerResultItem;
    const string step_id(cm_step->id());
    // Adapters the step already holds stay as they are when it is
    // suspended.
    const bool adapters = preemptMethod == ASSIGN_STEP || preemptMethod == TERMINATE ||
                          !cm_step->holdsAdapterResources();
    // Kept outside the loop so that its storage is reused; forMachineAdaptersOnce empties it for
    // each machine.
    std::vector<ZvAdapter *> seen;
    for (cmMachine *m : *machine_list) {
        if (preemptMethod == ASSIGN_STEP) m->machine_flags |= STEP_ASSIGNED;
        // With scale_across_main the machine is at most marked as assigned; none of its amounts
        // change.
        if (scale_across_main) continue;
        m->decreaseRealResourcesByRequirements(
            cmMachine::EXEC_MACHINE, &result->adj_num_idle_machines,
            &result->adj_island_num_idle_machines, &result->adj_class_num_node_avail,
            &result->adj_class_num_init_avail);
        ZvResourceList &resources = m->getResourceList();
        for (int i = 0; i < resources.resourceCount(); i++) {
            ZvResource *r = resources.resourceAt(i);
            // A resource the step does not need is left alone; the others are consumed under the
            // step's id.
            if (uint64_t need = r->requirement()) r->consume(need, step_id);
        }
        // Without STARTD_RECOVERED the processors and adapters are not charged, though counts and
        // consumables already are. The list entry records this, and
        // DecrementCountWorkItem::do_work reads it when the step leaves.
        if ((m->machine_flags & STARTD_RECOVERED) == 0) {
            dprintfx(DBG_DETAIL, "Adding step %s to unaccounted_recovery_steps_list.\n",
                     step_id.c_str());
            // The entry holds its own reference, since the item's ends with the item while the
            // entry stays on the machine.
            cm_step->get_ref(FN);
            m->unaccounted_recovery_steps_list.insert_last(cm_step);
            continue;
        }
        if (!not_shared) {
            if (auto *mcm = managerAs<cmMcmManager>(m->getMcmManager()))
                mcm->decreaseRealResourcesByRequirements();
            if (auto *cpu = managerAs<cmCpuManager>(m->getCpuManager()))
                cpu->decreaseRealResourcesByRequirements();
            if (auto *cores = managerAs<cmPCoreManager>(m->getPCoreManager()))
                cores->decreaseRealResourcesByRequirements();
        }
        // Each adapter gives up its gathered total in one call, so a second call for another usage
        // of the same adapter would take it twice.
        if (adapters)
            forMachineAdaptersOnce(m, seen,
                                   [](ZvAdapter *a) { a->decreaseRealResourcesByRequirements(); });
    }
    dprintfx(DBG_TRACE, "DecreaseRealWorkItem::do_work: Exiting\n");
    return result;
}
