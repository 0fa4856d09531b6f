// A job list as a job-queue daemon sends it: each job routed, then the
// integer element that ends the list. Benchmarks include it too, so it
// needs no test framework.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "lib/job/Job.h"
#include "lib/sdo/Element.h"
#include "tests/support/MemoryStream.h"

// The bytes of a list of count jobs; make(i) builds the i-th with a "test"
// reference, which is given back once the job is routed.
inline std::vector<char> routedJobList(int count, const std::function<Job *(int)> &make,
                                       size_t capacity) {
    MemoryStream out(capacity);
    for (int i = 0; i < count; i++) {
        Job *job = make(i);
        Element::route(out, job);
        job->rel_ref("test");
    }
    Element *end = Element::allocate_int(0);
    Element::route(out, end);
    end->deallocate();
    return out.bytes();
}
