// A position kept in one tree of steps across a run of take-outs and
// put-backs that land near each other, as when the keys of the system order
// are handed along a user's steps: each change then starts from where the
// last one left the tree instead of searching from the top.
#pragma once

#include "lib/util/BTree.h"

class cmStep;

class StepTreeCursor {
public:
    // The tree's order must be step_prio_compare.
    explicit StepTreeCursor(BT_Path &path) : path(path) {}
    StepTreeCursor(const StepTreeCursor &) = delete;
    StepTreeCursor &operator=(const StepTreeCursor &) = delete;

    // Removes the step; false when it is not in the tree.
    bool remove(cmStep *step);
    // Files the step by its keys; false when a step of equal keys is there.
    bool insert(cmStep *step);
    // The tree was changed through another position.
    void forget() { valid = false; }

private:
    // Moves the position onto the step within a few places, or says no.
    bool nearby(cmStep *step);
    // Moves the position onto the first step that sorts after this one
    // within a few places: 1, or -1 when it is further, 0 when a step of
    // equal keys is there.
    int placeBefore(cmStep *step);
    cmStep *current() const;
    bool beforeFirst() const;

    BT_Path &path;
    BT_Path::Level level;
    bool valid = false;
};
