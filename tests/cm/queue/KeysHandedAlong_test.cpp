#include "cm/queue/KeysHandedAlong.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// The admissions one by one, as the exchanges do them: each new step goes
// into the user's order, its keys are exchanged backwards while the step
// before sorts after the carried keys and then forwards while the step after
// sorts before them; every step exchanged with the carrier is taken out.
struct Literal {
    std::vector<HandedStep> steps;  // by place in the user's order after the run
    std::vector<int> present;       // places, in the user's order

    void exchange(int a, int b) {
        HandedStep &x = steps[a];
        HandedStep &y = steps[b];
        if (x.keys.priority != y.keys.priority) {
            x.previous = x.keys.priority;
            y.previous = y.keys.priority;
        }
        std::swap(x.keys, y.keys);
    }
    bool after(int a, int b) const { return sortsBefore(steps[b].keys, steps[a].keys); }

    void admit(int place) {
        auto at = std::lower_bound(present.begin(), present.end(), place);
        int i = static_cast<int>(at - present.begin());
        present.insert(at, place);
        const int n = place;
        int c = n;
        for (int p = i - 1; p >= 0 && after(present[p], c); p--) {
            exchange(c, present[p]);
            steps[present[p]].touched = true;
            c = present[p];
        }
        c = n;
        for (int s = i + 1; s < static_cast<int>(present.size()) && after(c, present[s]); s++) {
            exchange(c, present[s]);
            steps[present[s]].touched = true;
            c = present[s];
        }
    }
};

struct Shape {
    const char *what;
    int queued, born;  // steps queued before the run, new steps
    int priorities;    // how many queue priorities the keys take
    bool rising;       // each new step first in the user's order, with the newest keys
};

// Random runs over steps already queued (keys rising along the user's
// order) and new ones of random places, keys and admission order: keys,
// previous priorities and the steps taken out must be the exchanges' own.
TEST(KeysHandedAlong, EndsAsTheExchangesOneByOneLeaveIt) {
    const Shape shapes[] = {
        {"new steps only, one priority", 0, 12, 1, false},
        {"new steps only, few priorities", 0, 20, 3, false},
        {"queued and new, few priorities", 15, 15, 3, false},
        {"queued and new, many priorities", 10, 30, 40, false},
        {"a few new among many queued", 60, 3, 4, false},
        {"rising user priority", 5, 40, 2, true},
        {"one step", 0, 1, 1, false},
        {"nothing new", 8, 0, 2, false},
    };
    std::mt19937 random(11);
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.what);
        for (int round = 0; round < 400; round++) {
            const int n = shape.queued + shape.born;
            std::vector<QueueKeys> keys;
            for (int i = 0; i < n; i++)
                keys.push_back({static_cast<int>(random() % shape.priorities) * 10,
                                1000 + static_cast<int>(random() % 50),
                                static_cast<unsigned>(i + 1)});
            std::shuffle(keys.begin(), keys.end(), random);
            // Which places are queued before the run; their keys rise along them.
            std::vector<bool> queued(n, false);
            for (int i = 0; i < shape.queued; i++) queued[i] = true;
            std::shuffle(queued.begin(), queued.end(), random);
            std::vector<QueueKeys> old_keys;
            for (int i = 0; i < n; i++)
                if (queued[i]) old_keys.push_back(keys[i]);
            std::sort(old_keys.begin(), old_keys.end(), sortsBefore);
            std::vector<int> order;
            Literal literal;
            for (int i = 0, k = 0; i < n; i++) {
                HandedStep h{keys[i], static_cast<int>(random() % 7) - 3, -1, false};
                if (queued[i])
                    h.keys = old_keys[k++];
                else
                    order.push_back(i);
                literal.steps.push_back(h);
            }
            std::shuffle(order.begin(), order.end(), random);
            if (shape.rising) {
                // Places from the back forwards, keys ever later.
                std::sort(order.rbegin(), order.rend());
                std::vector<QueueKeys> own;
                for (int p : order) own.push_back(literal.steps[p].keys);
                std::sort(own.begin(), own.end(), sortsBefore);
                for (size_t b = 0; b < order.size(); b++) literal.steps[order[b]].keys = own[b];
            }
            for (size_t b = 0; b < order.size(); b++) literal.steps[order[b]].born = (int)b;
            for (int i = 0; i < n; i++)
                if (queued[i]) literal.present.push_back(i);

            std::vector<HandedStep> at_once = literal.steps;
            keysHandedAlong(at_once);
            for (int p : order) literal.admit(p);

            for (int i = 0; i < n; i++) {
                SCOPED_TRACE(::testing::Message() << "round " << round << " place " << i);
                EXPECT_EQ(at_once[i].keys, literal.steps[i].keys);
                EXPECT_EQ(at_once[i].previous, literal.steps[i].previous);
                EXPECT_EQ(at_once[i].touched, literal.steps[i].touched);
                if (i > 0) {
                    EXPECT_TRUE(sortsBefore(at_once[i - 1].keys, at_once[i].keys));
                }
            }
            if (HasFailure()) return;
        }
    }
}

}  // namespace
