// The preemption tracker's four operations on a record's pair of amounts,
// steps_running and cur_total_tasks, for every record that counts both.
// A record derives from it with its own type; the caller holds whatever
// lock guards the record's amounts.
#pragma once

#include "lib/util/ResourceAmount.h"

template <class Rec>
class RunAmountTracker {
public:
    void initializeRequirementsOnResources() {
        both([](ResourceAmount<int> &a) { a.resetRequirement(); });
    }
    void increaseVirtualResourcesByRequirements() {
        both([](ResourceAmount<int> &a) { a.increaseVirtualResourcesByRequirements(); });
    }
    void decreaseVirtualResourcesByRequirements() {
        both([](ResourceAmount<int> &a) { a.decreaseVirtualResourcesByRequirements(); });
    }
    void decreaseRealResourcesByRequirements() {
        both([](ResourceAmount<int> &a) { a.decreaseRealResourcesByRequirements(); });
    }

private:
    template <class Op>
    void both(Op op) {
        Rec &rec = static_cast<Rec &>(*this);
        op(rec.steps_running);
        op(rec.cur_total_tasks);
    }
};
