/*
 * Finds a step's place in the tree by walking at most NEAR places from the last position, and
 * falls back to locate_value from the top when that fails. remove and insert leave level at the
 * place of their change, with valid telling whether the next call may start from it; nearby and
 * placeBefore do the walking.
 */
#include "cm/queue/StepTreeCursor.h"

#include "cm/step/cmStep.h"

namespace {
// Further than this a search from the top is the cheaper way.
constexpr int NEAR = 8;
}  // namespace

cmStep *StepTreeCursor::current() const {
    if (level.empty()) return nullptr;
    const BT_Path::PList &leaf = level.back();
    if (leaf.lvl_id < 0 || leaf.lvl_id >= leaf.lvl_count) return nullptr;
    return static_cast<cmStep *>(leaf.lvl_clist[leaf.lvl_id].data);
}

bool StepTreeCursor::beforeFirst() const {
    return !level.empty() && level.back().lvl_id < 0;
}

bool StepTreeCursor::nearby(cmStep *step) {
    cmStep *at = current();
    // The position is on no step, as when it lies before the first one; one move brings it onto a
    // neighbour.
    if (at == nullptr)
        at = static_cast<cmStep *>(beforeFirst() ? path.locate_next(level)
                                                 : path.locate_previous(level));
    if (at == nullptr) return false;
    if (at == step) return true;
    const bool forward = step_prio_compare(at, step) < 0;
    for (int moved = 0; moved < NEAR; moved++) {
        at = static_cast<cmStep *>(forward ? path.locate_next(level) : path.locate_previous(level));
        if (at == nullptr) return false;
        if (at == step) return true;
        int c = step_prio_compare(at, step);
        if (c == 0 || (forward ? c > 0 : c < 0)) return false;  // passed where it would be
    }
    return false;
}

bool StepTreeCursor::remove(cmStep *step) {
    if (!valid || !nearby(step)) {
        if (path.locate_value(level, step, nullptr) != step) {
            valid = false;
            return false;
        }
    }
    path.delete_element(level);
    valid = true;
    return true;
}

int StepTreeCursor::placeBefore(cmStep *step) {
    cmStep *at = current();
    if (at == nullptr && beforeFirst()) at = static_cast<cmStep *>(path.locate_next(level));
    // With no step at the position, it is treated as one sorting after, so the walk goes
    // backwards.
    int c = at != nullptr ? step_prio_compare(at, step) : 1;
    if (c == 0) return 0;
    // With steps sorting at 10, 20, 30 and the position on 10, a step sorting at 25 moves past 20
    // and stops on 30, the one to insert before.
    if (c < 0) {
        // Forward to the first one that sorts after the step.
        for (int moved = 0; moved < NEAR; moved++) {
            at = static_cast<cmStep *>(path.locate_next(level));
            if (at == nullptr) return 1;  // past the last
            c = step_prio_compare(at, step);
            if (c == 0) return 0;
            if (c > 0) return 1;
        }
        return -1;
    }
    // Back while the one before also sorts after the step.
    for (int moved = 0; moved < NEAR; moved++) {
        cmStep *prev = static_cast<cmStep *>(path.locate_previous(level));
        if (prev == nullptr) {
            path.locate_next(level);  // onto the first again
            return 1;
        }
        c = step_prio_compare(prev, step);
        if (c == 0) return 0;
        if (c < 0) {
            // prev sorts before the step, so the position goes one forward, back onto the first
            // that sorts after.
            path.locate_next(level);
            return 1;
        }
    }
    return -1;
}

bool StepTreeCursor::insert(cmStep *step) {
    int placed = valid && !level.empty() ? placeBefore(step) : -1;
    if (placed == 0) return false;
    // Too far or no usable position: the search from the top finds the place, or a step of equal
    // keys.
    if (placed < 0 && path.locate_value(level, step, nullptr) != nullptr) {
        valid = false;
        return false;
    }
    valid = path.insert_element(level, step) == 0;
    return true;
}
