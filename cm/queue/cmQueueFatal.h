// The fatal report of a step found in the wrong queues, under the source
// name the queue operations report.
#pragma once

#include "lib/fwork/ZvExcept.h"

#define QUEUES_FATAL(...)                       \
    do {                                        \
        zvexcept_set("cm/Queues", __LINE__, 1); \
        zvexcept(__VA_ARGS__);                  \
    } while (0)
