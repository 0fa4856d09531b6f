// Whether one machine may take one step at all, before anything is counted.
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/sched/KeptRefusals.h"
#include "cm/sched/Scheduler.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "cm/timed/RejectedStepMach.h"
#include "lib/config/ZvAdapter.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/job/AdapterReq.h"
#include "lib/util/Expression.h"

namespace {

// Decides whether one machine may take one step, recording a reason for a refusal. check_machine
// runs the machine's own tests in a fixed order, stopping at the first that fails, and goes on to
// the adapter requirements only when those tests give 0. Adapter requirements are all visited, so
// several can leave a reason. Reasons go to SchedulingReasons, which the helpers share, and
// refusals whose text names the step also call KeptRefusals::notKeepable. The result is 0 for a
// pass, -1 for a refusal, or 1 when the last failing adapter requirement is "sn_single".
enum LargePage : int {
    ZV_LARGE_PAGE_NONE = 0,
    ZV_LARGE_PAGE_ADVISORY = 1,
    ZV_LARGE_PAGE_MANDATORY = 2,
};

void record(const string &reason) {
    dprintfx(DBG_SCHEDULE, "%s", reason.c_str());
    SchedulingReasons::addReason(reason);
}

// The "Step %s: %s" form: the log names the step, the reason does not.
void recordForStep(cmStep *step, const string &reason) {
    dprintfx(DBG_SCHEDULE, "Step %s: %s", step->id(), reason.c_str());
    SchedulingReasons::addReason(reason);
}

// Walks the step's reject list and compares machines by pointer, so a match means the same
// cmMachine object, not merely the same name. An empty list gives false.
bool recentlyRejected(cmStep *step, cmMachine *machine) {
    UiList<RejectedStepMach>::cursor_t c = nullptr;
    for (RejectedStepMach *r = step->rejectList.next(c); r != nullptr; r = step->rejectList.next(c))
        if (r->cm_machine == machine) return true;
    return false;
}

// Counts a negative amount as nothing, so -5 becomes 0. checkMemory needs this before its casts to
// unsigned, where a negative value would turn into a huge one.
long long atLeastZero(long long v) {
    return v < 0 ? 0 : v;
}

// 0 when the machine's memory holds the step's image, else -1 with the
// reason recorded. Amounts in kilobytes.
int checkMemory(cmStep *step, cmMachine *machine) {
    const long long image = step->stepVars().imageSize();
    const long long swap = machine->get_swap_space();
    // The value is widened before the multiplication, so the product is formed in 64 bits: 4194304
    // * 1024 is 4294967296, which a 32-bit int can't hold.
    const long long real = static_cast<long long>(machine->get_free_real_memory()) * 1024;
    const unsigned long long page =
        static_cast<unsigned long long>(atLeastZero(machine->get_large_page_size()));
    const unsigned long long pages =
        static_cast<unsigned long long>(atLeastZero(machine->get_large_page_free()));
    // Page size times free pages gives bytes, and the shift by 10 turns them into kilobytes: 10
    // pages of 16777216 bytes are 167772160 bytes, or 163840 KB. Both factors are already at least
    // 0 here.
    const long long large = static_cast<long long>((page * pages) >> 10);
    const int large_page = step->stepVars().largePage();
    ZvCluster *cluster = ZvConfig::this_cluster;
    // With no cluster object, or any other algorithm name, sum is false and the rule based on swap
    // space alone applies below.
    const bool sum = cluster != nullptr && strcmpx(cluster->get_vm_image_algorithm().c_str(),
                                                   "free_paging_space_plus_free_real_memory") == 0;
    string reason;
    if (sum) {
        if (large_page == ZV_LARGE_PAGE_MANDATORY) {
            // A mandatory step must fit in large pages alone; plenty of swap space or ordinary
            // real memory doesn't help it.
            if (large >= image) return 0;
            record(dprintfToBuf(reason,
                                "Step %s has specified large_page = M. The free Large Page memory "
                                "(%lld KB) of machine %s is less than the image_size requirement "
                                "(%lld KB) of step.\n",
                                step->id(), large, machine->name(), image));
            return -1;
        }
        if (large_page == ZV_LARGE_PAGE_ADVISORY) {
            // Swap and real are raised to 0 one by one, so a negative amount can't eat into the
            // other: swap -100 and real 5000 count as 5000, not 4900. The recorded text shows the
            // raw figures.
            if (atLeastZero(swap) + atLeastZero(real) + large >= image) return 0;
            record(dprintfToBuf(reason,
                                "Sum of swap space (%lld KB), free real memory (%lld KB), and free "
                                "Large Page memory (%lld KB) of machine %s is less than  "
                                "image_size requirement (%lld KB) of Step %s.\n",
                                swap, real, large, machine->name(), image, step->id()));
            return -1;
        }
        if (atLeastZero(swap) + atLeastZero(real) >= image) return 0;
        record(dprintfToBuf(reason,
                            "Sum of swap space (%lld KB), and free real memory (%lld KB) of "
                            "machine %s is less than image_size requirement (%lld KB) of Step "
                            "%s.\n",
                            swap, real, machine->name(), image, step->id()));
        return -1;
    }
    // Under the swap rule a mandatory step is refused whatever its image size, before any amount
    // is compared.
    if (large_page == ZV_LARGE_PAGE_MANDATORY) {
        record(dprintfToBuf(reason,
                            "Step %s has specified large_page = M. Machine %s can not be used for "
                            "this step unless vm_image_algorithm = "
                            "free_paging_space_plus_free_real_memory.\n",
                            step->id(), machine->name()));
        return -1;
    }
    // An advisory step is treated here like one without large pages: only swap counts, and neither
    // free real memory nor large pages are added.
    if (swap >= image) return 0;
    record(dprintfToBuf(reason,
                        "Swap space (%lld KB) of %s does not meet image_size requirement (%lld "
                        "KB) of Step %s.\n",
                        swap, machine->name(), image, step->id()));
    return -1;
}

// 0, or the result of the last failing requirement: 1 for "sn_single",
// else -1.
int checkAdapters(cmStep *step, cmMachine *machine, const char *me) {
    int rc = 0;
    string reason;
    // The loop doesn't stop at a failure, so a later failing requirement overwrites rc.
    // "sn_single" failing first and another one after it gives -1; the reverse order gives 1. A
    // requirement that passes leaves rc as it was.
    for (int i = 0; i < step->adapterReqCount(); i++) {
        AdapterReq *req = step->adapterReq(i);
        ZvAdapter *adapter = machine->get_adapter(*req);
        bool passed = false;
        // The null test has to come first, because the next branch calls sub_type on the adapter.
        // That branch in turn checks the type before the cast to ZvSwitchAdapter.
        if (adapter == nullptr) {
            dprintfx(DBG_ALWAYS,
                     "%s: Internal Error -- machine %s does not satisfy adapter requirement for "
                     "%s, machine will not be used\n",
                     me, machine->name(), req->comm.c_str());
            record(dprintfToBuf(reason,
                                "Machine %s cannot be used: cannot meet the adapter requirement.\n",
                                machine->name()));
        } else if (adapter->sub_type() == ZV_SwitchAdapterType &&
                   !static_cast<ZvSwitchAdapter *>(adapter)->isReadyFor(*req)) {
            record(dprintfToBuf(reason, "Machine %s cannot be used: adapter %s is not ready\n",
                                machine->name(), adapter->adapterName()));
        } else
            passed = true;
        if (!passed) rc = strcmpx(req->name.c_str(), "sn_single") == 0 ? 1 : -1;
    }
    return rc;
}

// Tests 1 to 10; 0 when they pass, else -1 with the reason recorded.
int checkMachineItself(Scheduler &scheduler, cmStep *step, cmMachine *machine) {
    string reason;
    const bool exclusive = machine->isExclusive();
    if (machine->machine_flags & SERVERPATH_CHANGE) {
        record(dprintfToBuf(reason, "Machine %s is no longer available.\n", machine->name()));
        return -1;
    }
    if (!machine->exclusive_use.testVirtual(1, 1)) {
        recordForStep(
            step, dprintfToBuf(reason, "Machine %s is being used exclusively by another step.\n",
                               machine->name()));
        return -1;
    }
    ResourceAmount<int> &running = machine->runningStepCount();
    // Either side can ask for a machine without running steps: the machine through its exclusive
    // mode, or the step by not sharing nodes. When both do, the text gives the machine's mode as
    // the cause.
    if ((exclusive || step->isNotShared()) && !running.testVirtual(1, 1)) {
        recordForStep(
            step, dprintfToBuf(reason, "Machine %s is running steps. %s\n", machine->name(),
                               exclusive ? "It could not run more because of its exclusive mode."
                                         : "This step asks for not shared nodes."));
        return -1;
    }
    const int limit = cm::thecm->max_steps_running_per_machine;
    // The limit holds only on machines that enforce resources. The test is >= because the new step
    // would come on top: with a limit of 10 and a virtual count of 10 it would be the eleventh.
    // The text prints the real count, which can differ from the virtual one tested.
    if (machine->enforceResources() && running.getVirtual() >= limit) {
        recordForStep(step, dprintfToBuf(reason,
                                         "Machine %s has %d steps running. Scheduling a new step "
                                         "would exceed the number of allowed steps %d.\n",
                                         machine->name(), running.getReal(), limit));
        return -1;
    }
    ZvRunpolicy *runpolicy = machine->getCurrentRunpolicy();
    // Preset to -1 so that only a 0 stored by the evaluation reads as FALSE. A negative return
    // from evaluate_bool refuses the machine regardless of this value.
    int start = -1;
    if (evaluate_bool(runpolicy->get_start_expression(), step, machine, nullptr, start) < 0 ||
        start == 0) {
        record(dprintfToBuf(
            reason,
            "The START expression of machine %s could not be evaluated or evaluated to FALSE.\n",
            machine->name()));
        return -1;
    }
    // The kind's own start-class rule; its reasons are its own. These
    // reasons, and the memory's and the rejection's, name the step.
    if (scheduler.checkStartClass(step, machine, false) != 0) {
        KeptRefusals::notKeepable();
        return -1;
    }
    if (checkMemory(step, machine) != 0) {
        KeptRefusals::notKeepable();
        return -1;
    }
    if (step->disk_needed > machine->get_disk()) {
        record(dprintfToBuf(reason, "\tdisk space %lld does not meet required value %lld\n",
                            static_cast<long long>(machine->get_disk()),
                            static_cast<long long>(step->disk_needed)));
        return -1;
    }
    if (recentlyRejected(step, machine)) {
        KeptRefusals::notKeepable();
        record(dprintfToBuf(reason, "\tStep %s was recently rejected by machine %s\n", step->id(),
                            machine->name()));
        dprintfx(DBG_SCHEDULE, "Machine %s has been rejected before and will not be used.\n",
                 machine->name());
        return -1;
    }
    return 0;
}

}  // namespace

int Scheduler::check_machine(cmStep *step, cmMachine *machine, bool adapters_only) {
    static const char *const me = __PRETTY_FUNCTION__;
    dprintfx(DBG_TRACE, "check_machine: Entered\n");
    // With adapters_only the machine's own tests count as passed, and the result rests on the
    // adapters alone.
    int rc = adapters_only ? 0 : checkMachineItself(*this, step, machine);
    // Skipped after a refusal, so a machine that failed its own tests gets no adapter reasons
    // added.
    if (rc == 0) rc = checkAdapters(step, machine, me);
    dprintfx(DBG_DETAIL, "check_machine result is %d.\n", rc);
    dprintfx(DBG_TRACE, "check_machine: Exiting(%d)\n", rc);
    return rc;
}
