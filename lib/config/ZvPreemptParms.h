// Bodies: platform/zvapi/config/ZvPreemptParms.cpp.
// The parameters of a preempt or resume request (87): one step by name, or
// the steps of user, host, job and step lists, and how to preempt them.
#pragma once

#include "lib/config/CmdParms.h"
#include "lib/sdo/ZV_Type.h"

// What a preempt request asks (ZV_VarPreemptParmsPreemptType).
enum PreemptOp_t : int {
    PREEMPT_STEP = 0,
    RESUME_STEP = 1,
    // A preemption on behalf of the system.
    SYSTEM_PREEMPT_STEP = 2,
};

class ZvPreemptParms : public CmdParms {
public:
    explicit ZvPreemptParms(CmdType type = CMD_FROM_USER);

    ZV_Type sub_type() override { return ZV_PreemptParmsType; }
    const char *type_name() const override { return "ZvPreemptParms"; }
    Element *fetch(ZV_Specification spec) override;
    using Context::fetch;
    int do_insert(ZV_Specification spec, Element *el) override;

    // Non-empty: the one step the request names, in place of the lists.
    string step_name;
    string messages;
    int preempt_type;    // a PreemptOp_t
    int preempt_method;  // a preempt_method
    Vector<string> user_list;
    Vector<string> host_list;
    Vector<string> job_list;
    Vector<string> step_list;

private:
    static const ZV_Specification ATTRIBUTES[];
};
