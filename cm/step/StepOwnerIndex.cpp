/*
 * Files each step under its job's owner as the watched path reports it, and remembers where it was
 * filed. Removal follows that record and not the job, so a later change of owner does no harm.
 * Queries gather the matching sets and sort them back into the path's order.
 */
#include "cm/step/StepOwnerIndex.h"

#include <algorithm>

#include "cm/step/cmStep.h"
#include "lib/job/Job.h"
#include "lib/util/CString.h"

StepOwnerIndex::StepOwnerIndex(BTreeManager<cmStep, string> &path) {
    path.watch(this);
}

bool StepOwnerIndex::ById::operator()(const cmStep *a, const cmStep *b) const {
    return strcmpx(a->id(), b->id()) < 0;
}

void StepOwnerIndex::entered(cmStep *step) {
    // A mirror's rebuild enters its steps mostly in the path's order: the
    // end is tried first, with one comparison.
    Job *job = step->job();
    if (job == nullptr) {
        unowned.insert(unowned.end(), step);
        return;
    }
    std::string_view owner(job->credentialUser().c_str());
    auto filed = by_owner.find(owner);
    if (filed == by_owner.end()) filed = by_owner.emplace(owner, Steps()).first;
    Steps &steps = filed->second;
    const size_t before = steps.size();
    steps.insert(steps.end(), step);
    // A hinted insert does not tell whether it added anything, so the size does. A step whose
    // identifier is already filed gets no entry here.
    if (steps.size() != before) owner_of[step] = filed;
}

void StepOwnerIndex::left(cmStep *step) {
    auto at = owner_of.find(step);
    if (at == owner_of.end()) {
        unowned.erase(step);
        return;
    }
    Owners::iterator filed = at->second;
    owner_of.erase(at);
    // The set finds the step by its identifier, which must therefore not change while it is filed.
    filed->second.erase(step);
    if (filed->second.empty()) by_owner.erase(filed);
}

void StepOwnerIndex::cleared() {
    by_owner.clear();
    owner_of.clear();
    unowned.clear();
}

void StepOwnerIndex::exchanged(BTreeManager<cmStep, string>::Watcher &other) {
    auto &index = dynamic_cast<StepOwnerIndex &>(other);
    by_owner.swap(index.by_owner);
    owner_of.swap(index.owner_of);
    unowned.swap(index.unowned);
}

void StepOwnerIndex::candidates(const Vector<string> &owners, std::vector<cmStep *> &out) const {
    size_t from = out.size();
    std::set<std::string> asked;
    for (int i = 0; i < owners.size(); i++) {
        std::string owner(owners[i].c_str());
        if (!asked.insert(owner).second) continue;
        auto filed = by_owner.find(owner);
        if (filed != by_owner.end())
            out.insert(out.end(), filed->second.begin(), filed->second.end());
    }
    out.insert(out.end(), unowned.begin(), unowned.end());
    // Only the part added by this call is sorted; what out held before stays in front, untouched.
    std::sort(out.begin() + static_cast<long>(from), out.end(), ById());
}
