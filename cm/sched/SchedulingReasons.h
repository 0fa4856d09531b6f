// Texts of the reasons why steps were not scheduled, shared by the
// scheduler kinds; set up before main with two empty texts. The checks that
// refuse a step add their reasons; whoever reports for the step does so
// before the next step's checks run.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "lib/thread/Mutex.h"
#include "lib/util/String.h"

class SchedulingReasons {
public:
    // Adds the text unless an equal one is present.
    static void addReason(const string &reason);
    // Appends every text, in order and without separators, then forgets
    // them all.
    static void getReport(string &out);
    // Appends every text, in order, each after ">:", keeping them; out ends
    // without any line break, also none it held before.
    static void getAllReason(string &out);

    static std::vector<string> reasons GUARDED_BY(reasons_lock);
    static Mutex reasons_lock;

private:
    // The positions of reasons[0 .. indexed) by their texts' hashes, so that
    // a placement that refuses thousands of machines adds each reason in
    // constant time without a second copy of its text. Code that empties or
    // refills reasons directly is caught up with at the next add.
    static std::unordered_multimap<size_t, size_t> index GUARDED_BY(reasons_lock);
    static size_t indexed GUARDED_BY(reasons_lock);
};
