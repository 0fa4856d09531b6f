// The steps of global_steppath by their job's owner, so that a query of a
// few owners reads only their steps and not the whole path.
//
// It watches the path: a step is filed when it enters and dropped when it
// leaves, while the path's lock is held for write. A step is filed under
// the owner its job had when it entered and leaves from there; one that
// entered with no job is kept apart, a candidate for every owner.
//
// Locks: every member is guarded by the watched path's lock; candidates
// expects it held (read or write), exchanged both paths' as
// BTreeManager::do_swap does.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/util/BTreeManager.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class cmStep;

class StepOwnerIndex : public BTreeManager<cmStep, string>::Watcher {
public:
    // Starts watching path, which must be empty.
    explicit StepOwnerIndex(BTreeManager<cmStep, string> &path);
    StepOwnerIndex(const StepOwnerIndex &) = delete;
    StepOwnerIndex &operator=(const StepOwnerIndex &) = delete;

    void entered(cmStep *step) override;
    void left(cmStep *step) override;
    void cleared() override;
    // other is a StepOwnerIndex.
    void exchanged(BTreeManager<cmStep, string>::Watcher &other) override;

    // The steps filed under any of owners and those filed with no owner,
    // in the path's order, each once; no reference is taken.
    void candidates(const Vector<string> &owners, std::vector<cmStep *> &out) const;

private:
    // The path's order: by step identifier.
    struct ById {
        bool operator()(const cmStep *a, const cmStep *b) const;
    };
    using Steps = std::set<cmStep *, ById>;
    // Searched by the owner's characters: a step filed under an owner
    // present makes no text.
    using Owners = std::map<std::string, Steps, std::less<>>;

    Owners by_owner;
    // The owner's entry each filed step is under (an owner leaves by_owner
    // only with its last step, so the entry outlives every reference, and
    // the maps' swap keeps it valid); absent for the unowned.
    std::unordered_map<const cmStep *, Owners::iterator> owner_of;
    Steps unowned;
};
