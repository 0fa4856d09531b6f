// Refusals of the machine check kept within one dispatch pass: a machine
// refused for a step is refused alike for any step that reads the same of
// it (class, tasks, not shared, image size, large page, disk, no adapter,
// no recent rejection) while neither the machine's check generation nor the
// timeline moved, with the same reasons. Only refusals made before the
// check writes to the step are kept, and none whose text names the step.
// With a log category the check writes to on, every check runs.
//
// The state is the dispatching thread's own: a pass opened on one thread is
// seen by no other.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/util/String.h"

class cmMachine;
class cmStep;
class Node;

class KeptRefusals {
public:
    // Kept refusals live from the outermost pass's start to its end.
    class Pass {
    public:
        Pass();
        ~Pass();
        Pass(const Pass &) = delete;
        Pass &operator=(const Pass &) = delete;
    };

    // One full check of machine for node's step: held() when a kept
    // refusal answers (its reasons added again); else the caller runs the
    // check and gives its result to done().
    class Check {
    public:
        Check(cmStep *step, Node *node, cmMachine *machine);
        ~Check();
        Check(const Check &) = delete;
        Check &operator=(const Check &) = delete;

        bool held() const { return held_; }
        int rc() const { return rc_; }
        void done(int rc);

    private:
        cmStep *step;
        Node *node;
        cmMachine *machine;
        bool capturing = false;
        bool held_ = false;
        int rc_ = 0;
        uint64_t generation = 0;
        uint64_t timeline = 0;
        std::vector<string> reasons;
    };

    // The check says its result cannot be kept: it wrote to the step, or
    // its reason names the step.
    static void notKeepable();

    // For tests: whether passes keep refusals at all (on by default).
    static void keepForTesting(bool on);
};
