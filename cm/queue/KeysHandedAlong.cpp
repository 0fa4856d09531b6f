#include "cm/queue/KeysHandedAlong.h"

#include <algorithm>
#include <numeric>

namespace {

// Counts of present places, by place: how many are below one, and which is
// the r-th.
class Present {
public:
    explicit Present(int n) : tree(static_cast<size_t>(n) + 1, 0) {
        while (top * 2 <= n) top *= 2;
    }
    void add(int i) {
        for (++i; i < static_cast<int>(tree.size()); i += i & -i) tree[i]++;
    }
    int below(int i) const {
        int sum = 0;
        for (; i > 0; i -= i & -i) sum += tree[i];
        return sum;
    }
    int nth(int r) const {
        int at = 0;
        for (int step = top; step > 0; step /= 2) {
            int next = at + step;
            if (next < static_cast<int>(tree.size()) && tree[next] <= r) {
                at = next;
                r -= tree[next];
            }
        }
        return at;
    }

private:
    std::vector<int> tree;
    int top = 1;
};

// The places not yet given a value, walked from the last admission back, so
// that the last admission to change a step decides.
class Unset {
public:
    explicit Unset(int n) : next(static_cast<size_t>(n) + 1) {
        std::iota(next.begin(), next.end(), 0);
    }
    int from(int i) {
        while (next[i] != i) {
            next[i] = next[next[i]];
            i = next[i];
        }
        return i;
    }
    void set(int i) { next[i] = i + 1; }

private:
    std::vector<int> next;
};

// One admission, by places in the user's order after the run.
struct Handing {
    int step;      // the new step
    int priority;  // its own queue priority, carried along
    int far = -1;  // the far end of the change keeps its own old priority as previous
    int far_priority = 0;
    int changed_from = 0, changed_to = -1;
    int touched_from = 0, touched_to = -1;
};

}  // namespace

bool sortsBefore(const QueueKeys &a, const QueueKeys &b) {
    if (a.priority != b.priority) return a.priority > b.priority;
    if (a.date != b.date) return a.date < b.date;
    return a.count < b.count;
}

void keysHandedAlong(std::vector<HandedStep> &steps) {
    const int n = static_cast<int>(steps.size());
    std::vector<int> by_keys(n);
    std::iota(by_keys.begin(), by_keys.end(), 0);
    std::sort(by_keys.begin(), by_keys.end(),
              [&](int a, int b) { return sortsBefore(steps[a].keys, steps[b].keys); });
    std::vector<QueueKeys> sorted(n);
    std::vector<int> rank(n);
    for (int k = 0; k < n; k++) {
        sorted[k] = steps[by_keys[k]].keys;
        rank[by_keys[k]] = k;
    }
    // The keys of one priority are side by side: where each one's run of
    // them starts and ends.
    std::vector<int> same_from(n), same_to(n);
    for (int k = 0; k < n; k++)
        same_from[k] = k > 0 && sorted[k - 1].priority == sorted[k].priority ? same_from[k - 1] : k;
    for (int k = n - 1; k >= 0; k--)
        same_to[k] = k + 1 < n && sorted[k + 1].priority == sorted[k].priority ? same_to[k + 1] : k;

    Present places(n), keys(n);
    std::vector<int> births;
    for (int i = 0; i < n; i++) {
        if (steps[i].born < 0) {
            places.add(i);
            keys.add(rank[i]);
        } else {
            births.push_back(i);
        }
        steps[i].touched = false;
    }
    std::sort(births.begin(), births.end(),
              [&](int a, int b) { return steps[a].born < steps[b].born; });

    std::vector<Handing> handings;
    handings.reserve(births.size());
    for (int p : births) {
        const int x = rank[p];
        const int j = places.below(p);  // the new step's rank among the present
        const int t = keys.below(x);    // its keys' rank
        places.add(p);
        keys.add(x);
        // The priority of the keys at a rank among those before this admission.
        auto oldPriority = [&](int r) { return sorted[keys.nth(r < t ? r : r + 1)].priority; };
        Handing h{p, sorted[x].priority};
        if (t < j) {
            // Backwards: the keys at ranks t..j-1 move one on, the new ones to t.
            h.touched_from = places.nth(t);
            h.touched_to = places.nth(j - 1);
            // The keys of the carried priority right after t change no priority.
            const int same = keys.below(same_to[x] + 1) - keys.below(x + 1);
            const int from = t + same;
            if (from < j) {
                h.far = places.nth(from);
                h.far_priority = oldPriority(from);
                h.changed_from = h.far;
                h.changed_to = p;
            }
        } else if (t > j) {
            // Forwards: the keys at ranks j+1..t move one back, the new ones to t.
            h.touched_from = places.nth(j + 1);
            h.touched_to = places.nth(t);
            const int same = keys.below(x) - keys.below(same_from[x]);
            const int to = t - same;
            if (j < to) {
                h.far = places.nth(to);
                h.far_priority = oldPriority(to - 1);
                h.changed_from = p;
                h.changed_to = h.far;
            }
        }
        handings.push_back(h);
    }

    // The last admission to change a step's priority gives its previous; a
    // step is not yet there for the admissions before its own.
    Unset previous(n), touched(n);
    for (auto h = handings.rbegin(); h != handings.rend(); ++h) {
        if (h->far >= 0 && previous.from(h->far) == h->far) {
            steps[h->far].previous = h->far_priority;
            previous.set(h->far);
        }
        for (int q = previous.from(h->changed_from); q <= h->changed_to; q = previous.from(q)) {
            steps[q].previous = h->priority;
            previous.set(q);
        }
        for (int q = touched.from(h->touched_from); q <= h->touched_to; q = touched.from(q)) {
            steps[q].touched = true;
            touched.set(q);
        }
        previous.set(h->step);
        touched.set(h->step);
    }
    for (int i = 0; i < n; i++) steps[i].keys = sorted[i];
}
