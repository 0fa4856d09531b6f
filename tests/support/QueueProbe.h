// Whether a time-delay queue holds an object, found by a scan of the queue.
#pragma once

#include "lib/sdo/Context.h"
#include "lib/thread/TimeDelayQueue.h"

inline bool queuedOn(TimeDelayQueue &queue, Context *object) {
    struct Probe {
        Context *object;
        bool found;
    } probe{object, false};
    queue.scan(
        [](Context *o, void *p, void *) {
            auto *probe = static_cast<Probe *>(p);
            if (o == probe->object) probe->found = true;
        },
        &probe, nullptr);
    return probe.found;
}
