/*
 * Takes a step off the scheduler's preemptor_step_FR_list by walking it under the list's write
 * lock, with a debug line for each stage. Entries are matched by pointer, not by step id, and a
 * step that is not listed leaves the list as it was.
 */
#include "cm/sched/PreemptorFRList.h"

#include "cm/core/cm.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

void leavePreemptorFRList(cmStep *step, const char *signature) {
    Scheduler *s = cm::thecm->the_scheduler;
    if (s == nullptr) return;
    dprintfx(DBG_RESERVATION | DBG_CONSUMABLE, "%s: Checking preemptor_step_FR_list \n", signature);
    ZV_LOCK_WRITE(s->preemptor_step_FR_list_lock, "preemptor_step_FR_list_lock");
    UiList<cmStep>::cursor_t link = nullptr;
    for (cmStep *p = s->preemptor_step_FR_list.next(link); p != nullptr;
         p = s->preemptor_step_FR_list.next(link)) {
        if (p != step) continue;
        dprintfx(DBG_RESERVATION | DBG_CONSUMABLE,
                 "%s: Removing preemptor step %s from preemptor_step_FR_list \n", signature,
                 step->id());
        // Deletes the entry the cursor has just returned. The walk ends here, so the cursor is not
        // used after the deletion and at most one entry goes.
        s->preemptor_step_FR_list.delete_next(link);
        break;
    }
    dprintfx(DBG_RESERVATION | DBG_CONSUMABLE, "%s: Number of preemptor_step_FR_list left (%i) \n",
             signature, s->preemptor_step_FR_list.size());
    ZV_LOCK_RELEASE(s->preemptor_step_FR_list_lock, "preemptor_step_FR_list_lock");
    dprintfx(DBG_RESERVATION | DBG_CONSUMABLE, "%s: Completed preemptor_step_FR_list \n",
             signature);
}
