/*
 * Turns terminate types and preempt methods into fixed names. Both functions return string
 * literals, so a caller never frees the result, and a value without a case gets a text ending in
 * UNKNOWN instead of null.
 */
#include "lib/job/Preemption.h"

const char *enum_to_string(TerminateType_t type) {
    switch (type) {
        case TERMINATE_BY_REMOVE:
            return "TERMINATE_BY_REMOVE";
        case TERMINATE_BY_VACATE:
            return "TERMINATE_BY_VACATE";
        case TERMINATE_BY_USER_HOLD:
            return "TERMINATE_BY_USER_HOLD";
        case TERMINATE_BY_SYSTEM_HOLD:
            return "TERMINATE_BY_SYSTEM_HOLD";
        case TERMINATE_BY_SIGNAL:
            return "TERMINATE_BY_SIGNAL";
    }
    return "TERMINATE_BY_UNKNOWN";
}

const char *preemptMethodName(int method) {
    switch (method) {
        case ZV_PREEMPT_SUSPEND:
            return "SUSPEND";
        case ZV_PREEMPT_VACATE:
            return "VACATE";
        case ZV_PREEMPT_REMOVE:
            return "REMOVE";
        case ZV_PREEMPT_SYS_HOLD:
            return "SYSTEM_HOLD";
        case ZV_PREEMPT_USER_HOLD:
            return "USER_HOLD";
    }
    // The parameter is a plain int, so any number can arrive here.
    return "UNKNOWN";
}
