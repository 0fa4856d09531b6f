/*
 * Records how many windows of a preempted step each preempting step uses, as counts keyed by the
 * pair of step names, preemptor first. The keys are ordered, so one preemptor's entries lie next
 * to each other and can be walked as a range. Each access to these counts holds window_list_lock,
 * for reading or for writing, and every path releases it before returning.
 */
#include "lib/config/ZvWindowIds.h"

#include <algorithm>
#include <string>

// The empty second name sorts before any other, so lower_bound lands on the step's first entry and
// the walk ends at the next preemptor. Entries of 2 and 3 windows for one step give 5.
int ZvWindowIds::getUsingPreemptedWindowCount(const string &step) {
    ZV_LOCK_READ(window_list_lock, WINDOW_LIST_LOCK);
    int n = 0;
    for (auto it = preempting_uses.lower_bound(Use(step.c_str(), std::string()));
         it != preempting_uses.end() && it->first.first == step.c_str(); ++it)
        n += it->second;
    ZV_LOCK_RELEASE(window_list_lock, WINDOW_LIST_LOCK);
    return n;
}

// Uses find and not the index operator, which would insert an entry under a mere read lock.
int ZvWindowIds::getPreemptingUsingPreemptedWindowCount(const string &preemptor,
                                                        const string &preempted) {
    ZV_LOCK_READ(window_list_lock, WINDOW_LIST_LOCK);
    auto it = preempting_uses.find(Use(preemptor.c_str(), preempted.c_str()));
    int n = it != preempting_uses.end() ? it->second : 0;
    ZV_LOCK_RELEASE(window_list_lock, WINDOW_LIST_LOCK);
    return n;
}

// Replaces the count and does not add to it; an n of 0 or less removes the pair, so this method
// stores no empty entries.
void ZvWindowIds::setPreemptingStepUsedPreemptedWindow(const string &preemptor,
                                                       const string &preempted, int n) {
    ZV_LOCK_WRITE(window_list_lock, WINDOW_LIST_LOCK);
    Use key(preemptor.c_str(), preempted.c_str());
    if (n > 0)
        preempting_uses[key] = n;
    else
        preempting_uses.erase(key);
    ZV_LOCK_RELEASE(window_list_lock, WINDOW_LIST_LOCK);
}

void ZvWindowIds::removePreemptingStep(const string &step) {
    ZV_LOCK_WRITE(window_list_lock, WINDOW_LIST_LOCK);
    auto it = preempting_uses.lower_bound(Use(step.c_str(), std::string()));
    // erase returns the entry after the removed one, which keeps the walk valid.
    while (it != preempting_uses.end() && it->first.first == step.c_str())
        it = preempting_uses.erase(it);
    ZV_LOCK_RELEASE(window_list_lock, WINDOW_LIST_LOCK);
}

void ZvWindowIds::removePreemptingWindowElement(const string &preemptor, const string &preempted) {
    ZV_LOCK_WRITE(window_list_lock, WINDOW_LIST_LOCK);
    preempting_uses.erase(Use(preemptor.c_str(), preempted.c_str()));
    ZV_LOCK_RELEASE(window_list_lock, WINDOW_LIST_LOCK);
}

// Hands up to n of the windows used by step over to preemptor and removes all of step's entries,
// including what exceeds n. With n = 3 and entries of 2 and 2, the taker gets 2 from the first and
// 1 from the second, and the last window is dropped.
void ZvWindowIds::transferPreemptingWindowList(const string &preemptor, const string &step, int n) {
    ZV_LOCK_WRITE(window_list_lock, WINDOW_LIST_LOCK);
    std::string taker(preemptor.c_str());
    std::string leaving(step.c_str());
    // The taker's own use of the leaving step's windows ends here and is not part of n.
    preempting_uses.erase(Use(taker, leaving));
    auto it = preempting_uses.lower_bound(Use(leaving, std::string()));
    while (it != preempting_uses.end() && it->first.first == leaving) {
        int moved = std::min(n, it->second);
        if (moved > 0) {
            // Adds, because the taker may already use windows of the same preempted step.
            preempting_uses[Use(taker, it->first.second)] += moved;
            n -= moved;
        }
        it = preempting_uses.erase(it);
    }
    ZV_LOCK_RELEASE(window_list_lock, WINDOW_LIST_LOCK);
}

string ZvWindowIds::printInfo() {
    std::string text = "free preempted windows " + std::to_string(free_preempted_window_count) +
                       ", window balance " + std::to_string(window_balance);
    ZV_LOCK_READ(window_list_lock, WINDOW_LIST_LOCK);
    for (const auto &use : preempting_uses)
        text += "; step " + use.first.first + " uses " + std::to_string(use.second) +
                " windows of step " + use.first.second;
    ZV_LOCK_RELEASE(window_list_lock, WINDOW_LIST_LOCK);
    return string(text.c_str());
}
