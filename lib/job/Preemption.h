// Bodies: platform/zvapi/job/Preemption.cpp.
// The kinds of a preemption: how many steps of a class a rule lets go (all
// or just enough), by which method, and how a step is ended on request.
#pragma once

enum Preempt_Class_Type : int {
    PREEMPT_ALL = 0,
    PREEMPT_ENOUGH = 1,
};

enum preempt_method : int {
    ZV_PREEMPT_SUSPEND = 0,
    ZV_PREEMPT_VACATE = 1,
    ZV_PREEMPT_REMOVE = 2,
    ZV_PREEMPT_SYS_HOLD = 3,
    ZV_PREEMPT_USER_HOLD = 4,
};

enum TerminateType_t : int {
    TERMINATE_BY_REMOVE = 0,
    TERMINATE_BY_VACATE = 1,
    TERMINATE_BY_USER_HOLD = 2,
    TERMINATE_BY_SYSTEM_HOLD = 3,
    TERMINATE_BY_SIGNAL = 4,
};
// The type's name; "TERMINATE_BY_UNKNOWN" for a value without one.
const char *enum_to_string(TerminateType_t type);
// The method's name as the logs show it: "SUSPEND", "VACATE", "REMOVE",
// "SYSTEM_HOLD", "USER_HOLD"; "UNKNOWN" for a value without one.
const char *preemptMethodName(int method);
