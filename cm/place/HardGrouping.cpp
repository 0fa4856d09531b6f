// Machine grouping: keeps one machine's group membership right after its
// execution daemon reported. Groupings of different machines run on
// several threads at once.
#include <algorithm>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/machine/cmMachineGroup.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

// Settles one machine in a group while holding that machine's write lock. If its present group
// still accepts it, the pending mark is cleared and the membership stays. Otherwise the machine
// leaves, then joins the first other group in the global table that can take it, or failing that a
// new or reused one. The table's lock is dropped and retaken between these steps, so the later
// ones check again what other threads may have changed. Where both are held, the table's lock is
// taken before a group's.
void Hard::groupMachine(cmMachine *machine) {
    cm *process = cm::thecm;
    dprintfx(DBG_TRANSACTION, "grouping machine %s entered \n", machine->name());
    ZV_MACHINE_LOCK_WRITE(machine->machineLock(), machine->name());

    cmMachineGroup *mgCurr = machine->getMachineGroup();
    int mgCurrIdx = 0;
    std::vector<int> mgChked;
    cmMachineGroup *mgReuse = nullptr;
    cmMachineGroup *found = nullptr;
    bool left = false;

    if (mgCurr != nullptr) {
        ZV_MACHINE_GROUP_LOCK_WRITE(mgCurr->lock, mgCurr);
        if (mgCurr->isIn(machine)) {
            mgCurr->unsetPending(machine);
            ZV_MACHINE_GROUP_LOCK_RELEASE(mgCurr->lock, mgCurr);
            machine->cleanAllSummary();
            ZV_MACHINE_LOCK_RELEASE(machine->machineLock(), machine->name());
            dprintfx(DBG_TRANSACTION, "grouping machine %s exiting.\n", machine->name());
            return;
        }
        // The machine's reference may be the group's last but the table's.
        mgCurr->get_ref("Hard::groupMachine, 1_isIn, begin of mg reuse protection..");
        mgCurr->delMachine(machine);
        mgCurrIdx = mgCurr->index;
        mgChked.push_back(mgCurrIdx);
        // Released before the table's lock is asked for. The code below takes a group's lock
        // inside the table's, and holding the two the other way round could deadlock two
        // groupings.
        ZV_MACHINE_GROUP_LOCK_RELEASE(mgCurr->lock, mgCurr);
        left = true;
    }

    ZV_LOCK_READ(process->globalMachineGroupPath_lock, "globalMachineGroup_lock, canGroup others?");
    for (auto it = process->globalMachineGroupPath.begin();
         it != process->globalMachineGroupPath.end(); ++it) {
        cmMachineGroup *g = *it;
        if (g == mgCurr) continue;
        // Noted before the test, so that a group that refuses here is not asked again under the
        // write lock.
        mgChked.push_back(it.key());
        if (!g->canGroup(machine)) continue;
        ZV_MACHINE_GROUP_LOCK_WRITE(g->lock, g);
        g->addMachine(machine);
        ZV_MACHINE_GROUP_LOCK_RELEASE(g->lock, g);
        found = g;
        break;
    }
    ZV_LOCK_RELEASE(process->globalMachineGroupPath_lock,
                    "globalMachineGroup_lock, canGroup others?");

    if (left) {
        ZV_LOCK_WRITE(process->globalMachineGroupPath_lock,
                      "globalMachineGroup_lock, current group reusable?");
        ZV_MACHINE_GROUP_LOCK_READ(mgCurr->lock, mgCurr);
        // Read afresh, since another grouping may have put a machine into this group after it was
        // left. While the table's write lock is held, no other grouping can add one.
        int count = mgCurr->countAll;
        int index = mgCurr->index;
        ZV_MACHINE_GROUP_LOCK_RELEASE(mgCurr->lock, mgCurr);
        if (count == 0 && index == mgCurrIdx) {
            // An emptied group leaves the table even when the machine has found another home. The
            // reference taken on leaving keeps the object alive for a possible reuse.
            if (process->globalMachineGroupPath.erase(mgCurrIdx))
                mgCurr->rel_ref(
                    "Hard::groupMachine, 2.2_regroup, remove from global machine group path.");
            if (found == nullptr) mgReuse = mgCurr;
        }
        ZV_LOCK_RELEASE(process->globalMachineGroupPath_lock,
                        "globalMachineGroup_lock, current group reusable?");
    }

    if (found == nullptr) {
        ZV_LOCK_WRITE(process->globalMachineGroupPath_lock,
                      "globalMachineGroup_lock, try reuse/new.");
        std::vector<int> mgAll;
        for (auto it = process->globalMachineGroupPath.begin();
             it != process->globalMachineGroupPath.end(); ++it)
            mgAll.push_back(it.key());
        // The difference yields the groups added while the lock was free, and needs both lists
        // sorted. With keys 3, 7 and 9 in the table and 3 and 7 checked, just 9 is tried.
        std::sort(mgChked.begin(), mgChked.end());
        std::sort(mgAll.begin(), mgAll.end());
        std::vector<int> mgDiff;
        std::set_difference(mgAll.begin(), mgAll.end(), mgChked.begin(), mgChked.end(),
                            std::back_inserter(mgDiff));
        for (int idx : mgDiff) {
            cmMachineGroup *g = *process->globalMachineGroupPath.find(idx);
            if (!g->canGroup(machine)) continue;
            ZV_MACHINE_GROUP_LOCK_WRITE(g->lock, g);
            g->addMachine(machine);
            ZV_MACHINE_GROUP_LOCK_RELEASE(g->lock, g);
            found = g;
            break;
        }
        if (found == nullptr) {
            cmMachineGroup *mgNew =
                mgReuse != nullptr && mgReuse->index == mgCurrIdx ? mgReuse : new cmMachineGroup;
            mgNew->init(*machine);
            // Not yet visible to other groupings: no group lock.
            mgNew->addMachine(machine);
            process->globalMachineGroupPath.insert(mgNew->index, mgNew, 1);
            mgNew->get_ref(
                "Hard::groupMachine, 2.2_regroup, new/reuse a mg, add it to/back global machine "
                "group path.");
        }
        ZV_LOCK_RELEASE(process->globalMachineGroupPath_lock,
                        "globalMachineGroup_lock, try reuse/new.");
    }

    // From here on mgCurr must not be touched: this may have been its last reference.
    if (left) mgCurr->rel_ref("Hard::groupMachine, 2_group, end of mg reuse protection.");

    machine->cleanAllSummary();
    ZV_MACHINE_LOCK_RELEASE(machine->machineLock(), machine->name());
    dprintfx(DBG_TRANSACTION, "grouping machine %s exiting.\n", machine->name());
}
