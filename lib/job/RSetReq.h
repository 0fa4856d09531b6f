// A step's processor-set (resource set) requirement: which kind of binding
// its tasks ask for, how many CPUs each task is bound to, and its module
// and core requirements.
#pragma once

#include "lib/config/RSetSupportType.h"
#include "lib/job/AdapterReq.h"
#include "lib/job/PCoreReq.h"
#include "lib/util/CString.h"

class Step;

// The configuration and log form of a binding kind; "?" outside the four.
inline const char *enum_to_string(RSetSupportType t) {
    switch (t) {
        case RSET_MCM_AFFINITY:
            return "RSET_MCM_AFFINITY";
        case RSET_CONS_CPUS:
            return "RSET_CONSUMABLE_CPUS";
        case RSET_USER_DEFINED:
            return "RSET_USER_DEFINED";
        case RSET_NONE:
            return "RSET_NONE";
    }
    return "?";
}

// False, leaving out alone, for a text that names none of the four.
inline bool rset_support_from_string(const char *text, RSetSupportType &out) {
    for (int t = RSET_MCM_AFFINITY; t <= RSET_NONE; t++) {
        if (strcasecmpx(text, enum_to_string(static_cast<RSetSupportType>(t))) == 0) {
            out = static_cast<RSetSupportType>(t);
            return true;
        }
    }
    return false;
}

enum AffinityOption_t : int {
    MCM_MEM_REQ = 0,
    MCM_MEM_PREF = 1,
    MCM_MEM_NONE = 2,
    MCM_SNI_REQ = 3,
    MCM_SNI_PREF = 4,
    MCM_SNI_NONE = 5,
    MCM_ACCUMULATE = 6,
    MCM_DISTRIBUTE = 7,
    MCM_NOT_SET = 8,
};

// The multi-chip-module part: memory and adapter affinity and how tasks
// spread over modules.
class McmReq {
public:
    AffinityOption_t memAffinity = MCM_MEM_NONE;
    AffinityOption_t sniAffinity = MCM_SNI_NONE;
    AffinityOption_t taskDistribution = MCM_NOT_SET;
    // The adapter requirement the affinity refers to; null for none. Not
    // owned: it belongs to the step.
    AdapterReq *adapter = nullptr;
    AdapterReq *adpReq() const { return adapter; }
    // The CPUs one task binds to within one module; the machine sets it on
    // its own copy before it asks the module manager.
    int cpusPerTask = 1;
};

class RSetReq {
public:
    RSetSupportType type = RSET_NONE;
    int cpusPerTask = 1;
    McmReq mcmReq;
    PCoreReq pcoreReq;
    Step *step = nullptr;  // not owned

    // The CPUs one task needs on a machine of threads_per_core CPUs a core:
    // whole cores for a core request (or cpusPerCore of each), else
    // cpusPerTask.
    int cpuReq(int threads_per_core) const {
        if (pcoreReq.coreType != 0 && pcoreReq.pcoreCnt > 0) {
            int per_core = pcoreReq.cpusPerCore > 0 ? pcoreReq.cpusPerCore : threads_per_core;
            if (per_core > 0) return pcoreReq.pcoreCnt * per_core;
        }
        return cpusPerTask;
    }
};
