// Whether a step's processor binding (resource set) can be met on a machine,
// for how many task instances, and if not, why.
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "cm/machine/cmMachine.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Step.h"
#include "lib/job/StepScheduleResult.h"

namespace {

// The largest int, reported as the instance count where the binding sets no limit, so that it
// passes a comparison with any needed count.
const int UNLIMITED = 2147483647;
const char *const TYPE_MISMATCH =
    "AFNT:#cmMachine# checking RSET resources failed since jobs rset request type does not match "
    "with this machine's rset support type";

string formatted(const char *format, ...) __attribute__((format(printf, 1, 2)));
string formatted(const char *format, ...) {
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up args, so the second pass needs its own copy, taken before that
    // call.
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // The measured length leaves out the terminator: "abc" gives 3 and a buffer of 4. A negative
    // result from vsnprintf leaves a one-byte buffer and so an empty string.
    std::vector<char> buffer(static_cast<size_t>(n > 0 ? n : 0) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, again);
    va_end(again);
    return string(buffer.data());
}

// The step's messages gain the text once, and only for a step with a host
// list, whose user named the machines.
void tellStep(Step *step, const string &text) {
    if (step != nullptr && step->hostListCount() > 0) step->messagesOnce(text);
}

}  // namespace

// Asks the cpu manager how many instances fit and returns 0 for any non-zero count, -1 for none or
// when there is no manager. The count is not compared with req_min_ins here; the caller gets it in
// rc_usage.
int cmMachine::rsetCpuPath(const RSetReq &rs_req, int max_siblings, int req_min_ins,
                           int req_max_ins, SimpleVector<RSetUsage *> &rset_usages,
                           ZvAdapter::_can_service_when timing, int &rc_usage) {
    CpuManager *cpus = getCpuManager();
    SimpleVector<CpuUsage *> usages(0, 8);
    rc_usage = cpus != nullptr ? cpus->check_usage(rs_req.cpuReq(max_siblings), req_min_ins,
                                                   req_max_ins, usages, nullptr, timing)
                               : 0;
    // The new objects are added behind what rset_usages already holds, and nothing here deletes
    // them.
    for (int i = 0; i < usages.size(); i++) rset_usages.insert(new RSetUsage(usages[i]));
    return rc_usage != 0 ? 0 : -1;
}

// Refuses a request whose type the machine does not support, then lets the request type choose the
// cpu, core or module check. It returns 0 when the check passes and a negative reason otherwise,
// and ins_met is set on every path. pref_level is only handed on to the core and module checks.
int cmMachine::checkRSetUsage(const RSetReq &rs_req, int req_min_ins, int req_max_ins,
                              SimpleVector<RSetUsage *> &rset_usages,
                              ZvAdapter::_can_service_when timing, int &ins_met, int &pref_level) {
    int rc_usage = 0;
    int rc = 0;
    // A copy, because rsetModulePath adjusts the affinity fields for this machine and the step's
    // own request must stay as it was for the next one.
    McmReq mcm_req = rs_req.mcmReq;
    PCoreReq pcore_req = rs_req.pcoreReq;
    bool core_type = pcore_req.coreType != 0;
    RSetSupportType machine_type = get_rset_support_type();
    dprintfx(DBG_SCHEDULE, "AFNT:#Machine# checking RSET resources on %s\n", name());

    // A request of type RSET_NONE is let through on every machine type. A core request is also let
    // through here, since the next test judges it by the machine type alone.
    if (rs_req.type != machine_type && rs_req.type != RSET_NONE && !core_type) {
        dprintfx(DBG_SCHEDULE, "%s\n", TYPE_MISMATCH);
        string text = formatted(
            "This step cannot run on this machine since the step's rset request type %s does not "
            "match with this machine's rset support type %s\n",
            enum_to_string(rs_req.type), enum_to_string(machine_type));
        StepScheduleResult::storeMachineResult(name(), 723, text);
        ins_met = 0;
        return -2;
    }
    if (core_type && machine_type != RSET_MCM_AFFINITY) {
        dprintfx(DBG_SCHEDULE, "%s\n", TYPE_MISMATCH);
        string text = formatted(
            "This machine cannot not meet the %s request of this step. The number of tasks "
            "meeting the requirement = %d, needed = %d .\n",
            "Task Affinity", 0, req_min_ins);
        StepScheduleResult::storeMachineResult(name(), 818, text);
        ins_met = 0;
        return -2;
    }

    int max_siblings = 0;
    if (PCoreManager *cores = getPCoreManager()) {
        // The first core with a non-zero count decides: counts of 0, 4 and 2 give 4. Without a
        // core manager the value stays 0.
        for (int i = 0; i < cores->coreCount() && max_siblings == 0; i++)
            max_siblings = cores->coreAt(i)->siblingCpuCount();
    }

    switch (rs_req.type) {
        case RSET_CONS_CPUS:
            rc = rsetCpuPath(rs_req, max_siblings, req_min_ins, req_max_ins, rset_usages, timing,
                             rc_usage);
            break;
        case RSET_USER_DEFINED:
            rc_usage = UNLIMITED;
            break;
        // With no type requested, the machine's support type decides what is counted.
        case RSET_NONE:
            if (machine_type == RSET_USER_DEFINED) {
                rc_usage = UNLIMITED;
            } else if (machine_type != RSET_MCM_AFFINITY) {
                rc = rsetCpuPath(rs_req, max_siblings, req_min_ins, req_max_ins, rset_usages,
                                 timing, rc_usage);
            } else if (core_type) {
                PCoreManager *cores = getPCoreManager();
                SimpleVector<CpuUsage *> usages(0, 8);
                rc_usage = cores != nullptr
                               ? cores->check_usage(pcore_req, req_min_ins, req_max_ins, usages,
                                                    nullptr, timing, pref_level)
                               : 0;
                for (int i = 0; i < usages.size(); i++)
                    rset_usages.insert(new RSetUsage(usages[i]));
                rc = rc_usage != 0 ? 0 : -1;
            } else if (isConsumableCpusEnabled() && rs_req.cpuReq(max_siblings) > 0) {
                rc = rsetCpuPath(rs_req, max_siblings, req_min_ins, req_max_ins, rset_usages,
                                 timing, rc_usage);
            } else {
                // An affinity machine asked for neither cores nor consumable cpus has nothing to
                // count, so the binding does not limit the tasks.
                rc_usage = UNLIMITED;
            }
            break;
        case RSET_MCM_AFFINITY:
            rc = rsetModulePath(rs_req, mcm_req, pcore_req, max_siblings, req_min_ins, req_max_ins,
                                rset_usages, timing, rc_usage, pref_level);
            break;
        default:
            rc_usage = 0;
            rc = -2;
            break;
    }

    dprintfx(DBG_SCHEDULE,
             "AFNT:#Machine# finished checking RSET resources on %s, rc_usage=%d, reason "
             "code=%d.\n",
             name(), rc_usage, rc);
    // UNLIMITED is passed on as it is, not cut down to req_max_ins.
    ins_met = rc_usage;
    return rc;
}

// Makes cheap tests on the machine's total cpus before the module manager does the full check. A
// return of -2 from these tests means that not even one task can be placed, while -1 means that
// some could be, but fewer than req_min_ins.
int cmMachine::rsetModulePath(const RSetReq &rs_req, McmReq &mcm_req, const PCoreReq &pcore_req,
                              int max_siblings, int req_min_ins, int req_max_ins,
                              SimpleVector<RSetUsage *> &rset_usages,
                              ZvAdapter::_can_service_when timing, int &rc_usage, int &pref_level) {
    // Set first, so that each early return reports no instances.
    rc_usage = 0;
    if (pcore_req.coreType != 0 && !isConsumableCpusEnabled()) {
        string reason = string("ConsumableCpus is not configured on machine ") + name();
        string text = formatted(
            "The \" %s \"  requirement of this job step cannot be satisfied on this machine "
            "because of  the following reason : \" %s \".  The resource requirement can be "
            "satisfied for only %d of the %d tasks requested.\n",
            "processor core affinity", reason.c_str(), 0, req_min_ins);
        StepScheduleResult::storeMachineResult(name(), 799, text);
        tellStep(rs_req.step, text);
        dprintfx(DBG_SCHEDULE, "%s\n.\n", withoutFinalNewline(text.c_str()).c_str());
        return -2;
    }

    int cpus_per_task = 0;
    if (CpuManager *cpus = getCpuManager()) {
        BitArray used = cpus->usedCpus().getVirtual();
        BitArray avail = cpus->availCpus();
        int machine_total_cpus = avail.count();
        if (timing != ZvAdapter::IDEAL) {
            // Only used cpus that are also available are subtracted: with 16 available and 6 of
            // them used, 10 remain. For IDEAL the used ones are ignored and all 16 count.
            avail &= used;
            machine_total_cpus -= avail.count();
        }
        int smt = get_smt_state();
        if (smt == 1 || smt == 3) {
            cpus_per_task = rs_req.cpuReq(max_siblings);
        } else {
            // Here pcoreCnt is taken as the cpus per task without the sibling count, so it must
            // cover the parallel threads itself: 2 for 4 threads is refused.
            cpus_per_task = pcore_req.pcoreCnt;
            if (cpus_per_task < pcore_req.parallelThreads) {
                string text = formatted(
                    "Machine %s has %d cpu required, Not enough cpus to bind %d Parallel "
                    "Threads.\n",
                    name(), pcore_req.pcoreCnt, pcore_req.parallelThreads);
                tellStep(rs_req.step, text);
                dprintfx(DBG_SCHEDULE, "%s\n\n", withoutFinalNewline(text.c_str()).c_str());
                return -2;
            }
        }
        int req_cpus = cpus_per_task * req_min_ins;
        dprintfx(DBG_SCHEDULE, "Machine %s req_cpus %d machine_total_cpus %d.\n", name(), req_cpus,
                 machine_total_cpus);
        if (machine_total_cpus < req_cpus) {
            // With 4 cpus per task and 3 tasks needed, req_cpus is 12: 10 cpus give -1, as one
            // task still fits, and 3 cpus give -2.
            int rc = machine_total_cpus >= cpus_per_task ? -1 : -2;
            dprintfx(DBG_SCHEDULE, "Machine %s has only %d cpus, needed %d, reason %d.\n", name(),
                     machine_total_cpus, req_cpus, rc);
            return rc;
        }
    }

    AdapterReq *adapter = mcm_req.adpReq();
    // This must come before the next test, which looks at the changed value. With a task
    // distribution set, no memory affinity and two adapter instances, sniAffinity becomes
    // MCM_SNI_NONE and memAffinity then becomes MCM_MEM_PREF.
    if (adapter != nullptr && adapter->instances > 1) mcm_req.sniAffinity = MCM_SNI_NONE;
    if (mcm_req.memAffinity == MCM_MEM_NONE && mcm_req.sniAffinity == MCM_SNI_NONE &&
        mcm_req.taskDistribution != MCM_NOT_SET)
        mcm_req.memAffinity = MCM_MEM_PREF;
    // Without a cpu manager cpus_per_task is still 0, and the request keeps its own value.
    if (cpus_per_task > 0) mcm_req.cpusPerTask = cpus_per_task;

    McmManager *modules = getMcmManager();
    if (modules == nullptr) return -2;
    return modules->check_usage(mcm_req, req_min_ins, req_max_ins, rset_usages, nullptr, timing,
                                rc_usage, pref_level);
}
