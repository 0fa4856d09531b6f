// The classic cycle's search of one class's waiting steps for one machine.
#include <cstdint>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/SchedStructs.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/queue/UserRec.h"
#include "cm/reservation/cmReservation.h"
#include "cm/step/cmStep.h"
#include "cm/timed/RejectedStepMach.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvRunpolicy.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/job/Node.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/Expression.h"

namespace {

// For the second half of a log line whose first half was written without a newline.
constexpr uint64_t NEGOTIATE_MORE = DBG_NEGOTIATE | DBG_NOHEADER;
constexpr int LIMIT_MARKS =
    Step::FLAG_MAX_STEPS_SCHEDULED | Step::FLAG_USER_MAXJOBS | Step::FLAG_GROUP_MAXJOBS;

// NEXT passes over the step and leaves the result of the search alone. DEFER passes over it too,
// but makes the search return -1 if nothing is chosen. CHOSEN ends the search.
enum Verdict { NEXT, DEFER, CHOSEN };

// Clears all three limit marks before setting the given one, so a step shows one limit at a time;
// a mark of 0 just clears them. Other flags are kept.
void setLimitMark(cmStep *step, int mark) {
    step->flags((step->flags() & ~LIMIT_MARKS) | mark);
}

bool recentlyRejected(cmStep *step, cmMachine *machine) {
    UiList<RejectedStepMach>::cursor_t c = nullptr;
    for (RejectedStepMach *r = step->rejectList.next(c); r != nullptr; r = step->rejectList.next(c))
        if (r->cm_machine == machine) return true;
    return false;
}

// The second bound keeps the read inside the allocated slots should num_nodes run past them.
bool assignedTo(cmStep *step, cmMachine *machine) {
    for (int i = 0; i < step->num_nodes && i < step->run_mach_slots; i++)
        if (step->run_mach[i] == machine) return true;
    return false;
}

// Counts a negative reading as none. In memoryFits it also guards the casts to unsigned, where -1
// would become the largest 64-bit value.
long long atLeastZero(long long v) {
    return v < 0 ? 0 : v;
}

// Whether the machine's memory meets the step's image size; logs why not.
bool memoryFits(cmStep *step, cmMachine *machine) {
    const long long image = step->stepVars().imageSize();
    const int large_page = step->stepVars().largePage();
    const long long swap = machine->get_swap_space();
    // Scaled by 1024 into KB, the unit of the swap space and image size it is compared with: 512
    // becomes 524288 KB.
    const long long real = static_cast<long long>(machine->get_free_real_memory()) * 1024;
    // Page size times free pages, then shifted by 10 to turn bytes into KB: 10 free pages of
    // 16777216 bytes give 163840 KB. The product is unsigned because signed overflow would be
    // undefined.
    const long long large = static_cast<long long>(
        (static_cast<unsigned long long>(atLeastZero(machine->get_large_page_size())) *
         static_cast<unsigned long long>(atLeastZero(machine->get_large_page_free()))) >>
        10);
    ZvCluster *cluster = ZvConfig::this_cluster;
    const bool with_real =
        cluster != nullptr && strcmpx(cluster->get_vm_image_algorithm().c_str(),
                                      "free_paging_space_plus_free_real_memory") == 0;
    // Without this algorithm, or without a cluster, swap space alone has to hold the image. A step
    // that insists on large pages is refused outright, since large pages are not counted here.
    if (!with_real) {
        if (large_page == ZV_LARGE_PAGE_MANDATORY) {
            dprintfx(DBG_SCHEDULE,
                     "Step %s has specified large_page = M. Machine %s can not be used for this "
                     "step unless vm_image_algorithm = free_paging_space_plus_free_real_memory.\n",
                     step->id(), machine->name());
            return false;
        }
        if (swap < image) {
            dprintfx(DBG_SCHEDULE,
                     "Swap space (%lld KB) of %s does not meet image_size requirement (%lld KB) of "
                     "Step %s.\n",
                     swap, machine->name(), image, step->id());
            return false;
        }
        return true;
    }
    // Mandatory large pages: only free large-page memory counts, however much swap or real memory
    // there is.
    if (large_page == ZV_LARGE_PAGE_MANDATORY) {
        if (large >= image) return true;
        dprintfx(DBG_SCHEDULE,
                 "Step %s has specified large_page = M. The free Large Page memory (%lld KB) of "
                 "machine %s is less than the image_size requirement (%lld KB) of step.\n",
                 step->id(), large, machine->name(), image);
        return false;
    }
    // Advisory large pages add to the sum. With swap 100, real 200 and large 300, an image of 500
    // fits here (600), but would fail the sum below (300).
    if (large_page == ZV_LARGE_PAGE_ADVISORY) {
        if (atLeastZero(swap) + atLeastZero(real) + large >= image) return true;
        dprintfx(DBG_SCHEDULE,
                 "Sum of swap space (%lld KB), free real memory (%lld KB), and free Large Page "
                 "memory (%lld KB) of machine %s is less than  image_size requirement (%lld KB) "
                 "of Step %s.\n",
                 swap, real, large, machine->name(), image, step->id());
        return false;
    }
    // Each part is clamped on its own, so a negative reading of one does not eat into the other.
    if (atLeastZero(swap) + atLeastZero(real) >= image) return true;
    dprintfx(DBG_SCHEDULE,
             "Sum of swap space (%lld KB), and free real memory (%lld KB) of machine %s is less "
             "than image_size requirement (%lld KB) of Step %s.\n",
             swap, real, machine->name(), image, step->id());
    return false;
}

// Whether the cluster, the machine and a bound reservation hold the
// consumable resources the node asks for; what fits stays resolved.
bool consumablesFit(cmStep *step, Node *node, cmMachine *machine) {
    // Used without a null test: examine calls this only with a cluster and a node.
    ZvCluster *cluster = ZvConfig::this_cluster;
    cluster->initializeResourceReqState(node, 0);
    cluster->getResourceList().initResolveResources();
    machine->getResourceList().initResolveResources();
    const char *me = __PRETTY_FUNCTION__;
    // The reservation comes with a reference, and each way out of this branch has to drop it.
    if (cmReservation *res = step->getCurrentReservationWithFR()) {
        res->getResourceList().initResolveResources();
        dprintfx(DBG_RESERVATION | DBG_CONSUMABLE, "%s: Looking at reservation resources \n", me);
        // A bound reservation is tried first, then the cluster together with the machine; both
        // must hold enough.
        if (!res->resolveResources(node, 0, 0, 0)) {
            dprintfx(DBG_RESERVATION | DBG_CONSUMABLE,
                     "%s: Reservation does not have enough floating resources for step.\n", me);
            res->undoResolveResources();
            res->rel_ref(me);
            return false;
        }
        dprintfx(DBG_RESERVATION | DBG_CONSUMABLE,
                 "%s: Reservation has enough floating resources for step\n", me);
        if (!cluster->resolveResources(node, 0, machine, 0, 0, true)) {
            dprintfx(DBG_RESERVATION | DBG_CONSUMABLE,
                     "%s: Cluster does not have enough consumable resources.\n", me);
            // What the reservation resolved is undone as well, since the step fails as a whole,
            // and this happens while the reference still keeps the reservation alive.
            res->undoResolveResources();
            res->rel_ref(me);
            cluster->undoResolveResources(machine);
            cluster->undoResolveResources(nullptr);
            return false;
        }
        dprintfx(DBG_RESERVATION | DBG_CONSUMABLE, "%s: Cluster has enough consumable resources.\n",
                 me);
        res->rel_ref(me);
        return true;
    }
    dprintfx(DBG_CONSUMABLE, "%s: Looking at cluster resources \n", me);
    if (cluster->resolveResources(node, 0, nullptr, 0, 0, false) ||
        cluster->resolveResources(node, 0, machine, 0, 0, false))
        return true;
    cluster->undoResolveResources(machine);
    cluster->undoResolveResources(nullptr);
    return false;
}

// The tests of one step on the machine, in order, with the step's lock
// held; the first that decides ends them.
Verdict examine(cmStep *step, Machine_Allocation *mach_alloc, RunClassRec *rec, int pass) {
    cmMachine *machine = mach_alloc->cm_machine;
    if (step->isContainerStep()) {
        dprintfx(DBG_NEGOTIATE, "Step %s bypassed because it is one container step.\n", step->id());
        return NEXT;
    }
    // Only a strictly later run_stamp bypasses the step: with 50 against 40 it is skipped, with 40
    // against 40 it is examined. release_assigned renews step_stamp to get a step past this test.
    if (rec->run_stamp > step->step_stamp) {
        dprintfx(DBG_NEGOTIATE, "Step %s bypassed by machine %s, run_stamp=%f,step_stamp=%f.\n",
                 step->id(), machine->name(), rec->run_stamp, step->step_stamp);
        return NEXT;
    }
    dprintfx(DBG_NEGOTIATE, "Machine %s looking at step %s:\n", machine->name(), step->id());
    if (recentlyRejected(step, machine)) {
        dprintfx(DBG_NEGOTIATE, "\tStep %s was recently rejected by machine %s", step->id(),
                 machine->name());
        dprintfx(NEGOTIATE_MORE, " - step skipped\n");
        return NEXT;
    }
    // Treated as a broken precondition: the search throws here and does not go on to the next
    // step.
    if ((step->flags() & Step::FLAG_SCHEDD_DOWN) != 0)
        ZVEXCEPT("Schedd for step %s is not available.", step->id());

    cmMachine *schedd = step->cm_machine;
    // A negative maximum means no limit, and 0 admits no step. With a maximum of 5, a virtual
    // count of 4 passes and 5 is refused. The user and group limits below work the same way, and a
    // missing record counts as no limit.
    if (schedd != nullptr && schedd->max_steps_scheduled >= 0 &&
        schedd->steps_scheduled.getVirtual() >= schedd->max_steps_scheduled) {
        dprintfx(DBG_NEGOTIATE, "\tSchedd on machine %s running %d steps with maximum",
                 schedd->name(), schedd->steps_scheduled.getVirtual());
        dprintfx(NEGOTIATE_MORE, " of %d; step skipped\n", schedd->max_steps_scheduled);
        setLimitMark(step, Step::FLAG_MAX_STEPS_SCHEDULED);
        return NEXT;
    }
    UserRec *user = step->user_rec;
    if (user != nullptr && user->max_steps_running >= 0 &&
        user->steps_running.getVirtual() >= user->max_steps_running) {
        dprintfx(DBG_NEGOTIATE,
                 "\tUser %s running %d real steps, %d virtual steps with maximum of %d;",
                 user->name, user->steps_running.getReal(), user->steps_running.getVirtual(),
                 user->max_steps_running);
        dprintfx(NEGOTIATE_MORE, " step skipped\n");
        setLimitMark(step, Step::FLAG_USER_MAXJOBS);
        return NEXT;
    }
    GroupRec *group = step->group_rec;
    if (group != nullptr && group->max_steps_running >= 0 &&
        group->steps_running.getVirtual() >= group->max_steps_running) {
        dprintfx(DBG_NEGOTIATE,
                 "\tGroup %s running %d real steps, %d virtual steps with maximum of %d;",
                 group->name, group->steps_running.getReal(), group->steps_running.getVirtual(),
                 group->max_steps_running);
        dprintfx(NEGOTIATE_MORE, " step skipped\n");
        setLimitMark(step, Step::FLAG_GROUP_MAXJOBS);
        return NEXT;
    }
    // Reached once all three limits have passed, so a mark left by an earlier search goes away.
    // The returns further up leave the old mark standing.
    setLimitMark(step, 0);

    ZvRunpolicy *runpolicy = machine->getCurrentRunpolicy();
    int start = 0;
    // A negative return means the expression could not be evaluated; that defers the step just as
    // a false result does.
    if (evaluate_bool(runpolicy != nullptr ? runpolicy->get_start_expression() : nullptr, step,
                      machine, start) < 0 ||
        start == 0) {
        dprintfx(DBG_NEGOTIATE,
                 "\tStart expression could not be evaluated or evaluated to FALSE\n");
        return DEFER;
    }

    const bool master_only = (machine->machine_flags & CONFIG_MARK) != 0;
    // A master-only machine can be just the first machine of a step, and then only of a PARALLEL
    // or PVM one. The other way round, a class flagged CLASS_MASTER_NODE wants such a machine
    // first and defers on others.
    if (step->num_nodes >= 1) {
        if (master_only) {
            dprintfx(DBG_NEGOTIATE, "\tSkip master only machine for step with machines assigned\n");
            return NEXT;
        }
        if (assignedTo(step, machine)) {
            dprintfx(DBG_NEGOTIATE, "\tMachine %s already assigned to step %s;", machine->name(),
                     step->id());
            dprintfx(NEGOTIATE_MORE, " step skipped\n");
            return NEXT;
        }
    } else if (step->mode() != Step::PARALLEL && step->mode() != Step::PVM && master_only) {
        dprintfx(DBG_NEGOTIATE, "\tThis machine can only be used as a parallel job master\n");
        return NEXT;
    } else if (step->class_rec != nullptr &&
               (step->class_rec->flags & ClassRec::CLASS_MASTER_NODE) != 0 && !master_only) {
        dprintfx(DBG_NEGOTIATE,
                 "\tThis machine is not reserved for master use only, and job requires a master\n");
        return DEFER;
    }

    UiList<Node>::cursor_t cursor;
    // Only the first node is tested, the same one assign_step adds the machine to.
    Node *node = step->getFirstNode(cursor);
    // A step with adapter requirements but no node is deferred too, as there is nothing to check
    // them against; the count of 0 from check_adapter_usage means no instance can be served.
    if (step->adapterReqCount() > 0 &&
        (node == nullptr ||
         cm::check_adapter_usage(step, node, mach_alloc, ZvAdapter::NOW, 2) == 0)) {
        dprintfx(DBG_NEGOTIATE, "\tUser space step cannot be assigned, adapter not available.\n");
        return DEFER;
    }
    if (node != nullptr && ZvConfig::this_cluster != nullptr &&
        !consumablesFit(step, node, machine))
        return DEFER;

    if (!memoryFits(step, machine)) return NEXT;
    const long long disk = machine->get_disk();
    // Having exactly the disk space needed is enough.
    if (step->disk_needed > disk) {
        dprintfx(DBG_SCHEDULE, "\tdisk space %lld does not meet required value %lld\n", disk,
                 static_cast<long long>(step->disk_needed));
        return NEXT;
    }

    const int requirements = machine->checkStepRequirements(step);
    // The value of VM_REQUIREMENTS_UNDETERMINED: the answer is still open, so the step is
    // deferred. 0 means the requirements are met, and other values count as not met.
    if (requirements == -8) {
        dprintfx(DBG_SCHEDULE, "\tRequirements cannot yet be determined for step %s\n", step->id());
        return DEFER;
    }
    bool match = requirements == 0;
    // Preferences count in pass 1 only, where a machine that meets the requirements but not the
    // preferences is turned down. In another pass the requirements alone decide, as they do for a
    // step without preferences.
    if (pass == 1 && match && node != nullptr && node->preferences().length() != 0) {
        // Parsed alone, like the requirements: nothing in the user's text
        // can end the statement early.
        EXPR *expr = scan_statement("PREFERENCES", node->preferences().c_str());
        int value = 0;
        if (expr == nullptr || evaluate_bool(expr, step, machine, value) < 0) {
            dprintfx(DBG_SCHEDULE, "Step %s has preferences which cannot yet be determined \n",
                     step->id());
            // Preferences that cannot be parsed or evaluated count as false, whatever the
            // evaluation left in value, so the step gets NEXT and not DEFER.
            value = 0;
        }
        free_expr(expr);
        match = value != 0;
    }
    if (!match) {
        dprintfx(DBG_NEGOTIATE, "\tRequirements FALSE; step skipped\n");
        return NEXT;
    }
    return CHOSEN;
}

}  // namespace

// Walks the waiting steps in path order and stops at the first that passes all tests, returning 1.
// Without one it returns -1 if some step was deferred, otherwise 0.
int cm::negotiate_steps(Machine_Allocation *mach_alloc, RunClassRec *rec,
                        BTreePath<cmStep, cmStep> *waitpath, cmStep *&chosen, int pass) {
    if (mach_alloc == nullptr)
        ZVEXCEPT("Assertion failed: mach_alloc!=__null (%s)", __PRETTY_FUNCTION__);
    cmMachine *machine = mach_alloc->cm_machine;
    int result = 0;
    BT_Path::Level level;
    for (cmStep *step = waitpath->locate_first(level); step != nullptr;
         step = waitpath->locate_next(level)) {
        // A step's lock comes before a machine's: the machine is taken
        // anew under each step.
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        ZV_MACHINE_LOCK_WRITE(machine->machineLock(), machine->name());
        const Verdict verdict = examine(step, mach_alloc, rec, pass);
        ZV_MACHINE_LOCK_RELEASE(machine->machineLock(), machine->name());
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        // Stays -1 through later steps that are merely passed over; a step chosen further on still
        // returns 1.
        if (verdict == DEFER) result = -1;
        if (verdict != CHOSEN) continue;
        // chosen may already hold a step from the caller. The one found here replaces it only if
        // step_prio_compare gives 1 or more, yet 1 is returned either way.
        if (chosen == nullptr || step_prio_compare(chosen, step) >= 1) chosen = step;
        return 1;
    }
    return result;
}
