#include "lib/util/BTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

struct Obj {
    int value;
};

int obj_compare(void *inTree, void *searched) {
    int a = static_cast<Obj *>(inTree)->value, b = static_cast<Obj *>(searched)->value;
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Searches by a bare int key instead of an object.
int key_compare(void *inTree, void *key) {
    return static_cast<Obj *>(inTree)->value - *static_cast<int *>(key);
}

// A coarse order key: eight values share each one, so that searches meet
// equal keys and fall back on the compare; spread over the key's three
// words, so that searches meet keys differing in each.
BT_Key coarse_key(void *o) {
    const auto coarse = static_cast<uint32_t>(static_cast<Obj *>(o)->value) / 8;
    BT_Key key;
    key.high = coarse >> 6;
    key.middle = coarse >> 3 & 7;
    key.low = coarse & 7;
    return key;
}

int value_of(void *o) {
    return o != nullptr ? static_cast<Obj *>(o)->value : -1;
}

// Checks the shape of the tree: every leaf at the same depth, node fill
// within the width, inner entries carrying their subtree's smallest object
// and its key, counts that add up. Returns the objects in order.
class Checker {
public:
    explicit Checker(const BTree &t) : tree(t) {}

    std::vector<int> walk() {
        std::vector<int> out;
        if (tree.depth < 0) {
            EXPECT_EQ(tree.top.sublist, nullptr);
            EXPECT_EQ(tree.count, 0);
            return out;
        }
        EXPECT_GE(tree.top.count, 1);
        EXPECT_EQ(subtree(tree.top.sublist, tree.top.count, tree.depth, true, out), tree.top.data);
        EXPECT_EQ(tree.top.key, tree.top.sublist[0].key);
        EXPECT_EQ(static_cast<long>(out.size()), tree.count);
        return out;
    }

private:
    // Answers the subtree's smallest object.
    void *subtree(const CList *node, int n, int below, bool isTop, std::vector<int> &out) {
        EXPECT_LE(n, tree.width);
        EXPECT_GE(n, isTop ? (below > 0 ? 2 : 1) : 2);
        for (int i = 0; i < n; ++i) {
            if (below == 0) {
                EXPECT_EQ(node[i].sublist, nullptr);
                EXPECT_EQ(node[i].key,
                          tree.order_key != nullptr ? tree.order_key(node[i].data) : BT_Key{});
                out.push_back(value_of(node[i].data));
            } else {
                EXPECT_EQ(subtree(node[i].sublist, node[i].count, below - 1, false, out),
                          node[i].data);
                EXPECT_EQ(node[i].key, node[i].sublist[0].key);
            }
        }
        return node[0].data;
    }

    const BTree &tree;
};

class BTreeStore : public ::testing::Test {
protected:
    // Objects live as long as the test; the tree only points at them.
    Obj *make(int v) {
        pool.push_back(std::make_unique<Obj>(Obj{v}));
        return pool.back().get();
    }

    std::vector<std::unique_ptr<Obj> > pool;
};

TEST_F(BTreeStore, ConstructorSplitsTheWidth) {
    BTree even(64, obj_compare), odd(5, obj_compare);
    EXPECT_EQ(even.width, 64);
    EXPECT_EQ(even.depth, -1);
    EXPECT_EQ(even.count, 0);
    EXPECT_EQ(even.top.data, nullptr);
    EXPECT_EQ(even.top.sublist, nullptr);
    EXPECT_EQ(even.top.count, 0);
    EXPECT_EQ(even.new_count, 32);
    EXPECT_EQ(even.old_count, 32);
    EXPECT_EQ(odd.new_count, 2);
    EXPECT_EQ(odd.old_count, 3);
    EXPECT_EQ(even.compare_values, &obj_compare);
}

TEST_F(BTreeStore, EmptyTreeAnswersNull) {
    BTree t(64, obj_compare);
    BT_Path p(t);
    Obj probe{3};
    EXPECT_EQ(p.locate_first(), nullptr);
    EXPECT_EQ(p.locate_last(), nullptr);
    EXPECT_EQ(p.locate_next(), nullptr);
    EXPECT_EQ(p.locate_previous(), nullptr);
    EXPECT_EQ(p.locate_value(&probe, nullptr), nullptr);
    EXPECT_EQ(p.depth, -1);
    EXPECT_EQ(p.delete_element(), -1);
    EXPECT_EQ(p.size(), 0);
}

TEST_F(BTreeStore, SearchUsesTheGivenCompareWithTheObjectInTheTreeFirst) {
    BTree t(4, obj_compare);
    BT_Path p(t);
    for (int v : {50, 10, 40, 20, 30, 60, 70, 80, 90}) {
        Obj probe{v};
        ASSERT_EQ(p.locate_value(&probe, nullptr), nullptr);
        ASSERT_EQ(p.insert_element(make(v)), 0);
    }
    int key = 40;
    EXPECT_EQ(value_of(p.locate_value(&key, key_compare)), 40);
    key = 45;
    EXPECT_EQ(p.locate_value(&key, key_compare), nullptr);
    EXPECT_EQ(value_of(p.locate_previous()), 40);  // left where 45 belongs
    EXPECT_EQ(value_of(p.locate_next()), 50);
    key = 5;
    EXPECT_EQ(p.locate_value(&key, key_compare), nullptr);
    EXPECT_EQ(p.locate_previous(), nullptr);
    key = 95;
    EXPECT_EQ(p.locate_value(&key, key_compare), nullptr);
    EXPECT_EQ(value_of(p.locate_previous()), 90);
}

TEST_F(BTreeStore, WalksBothWaysAndStaysAtTheEnds) {
    BTree t(4, obj_compare);
    BT_Path p(t);
    std::vector<int> want;
    for (int v = 0; v < 50; ++v) {
        Obj probe{v * 3 % 50};
        p.locate_value(&probe, nullptr);
        p.insert_element(make(probe.value));
    }
    for (int v = 0; v < 50; ++v) want.push_back(v);
    EXPECT_EQ(Checker(t).walk(), want);

    std::vector<int> forward, backward;
    for (void *o = p.locate_first(); o != nullptr; o = p.locate_next())
        forward.push_back(value_of(o));
    EXPECT_EQ(p.locate_next(), nullptr);
    EXPECT_EQ(value_of(p.locate_previous()), 49);
    for (void *o = p.locate_last(); o != nullptr; o = p.locate_previous())
        backward.insert(backward.begin(), value_of(o));
    EXPECT_EQ(p.locate_previous(), nullptr);
    EXPECT_EQ(value_of(p.locate_next()), 0);
    EXPECT_EQ(forward, want);
    EXPECT_EQ(backward, want);
    EXPECT_GE(t.depth, 2);
    EXPECT_EQ(p.depth, t.depth);
}

TEST_F(BTreeStore, LevelThatStandsNowhereIsRefused) {
    BTree t(4, obj_compare);
    BT_Path p(t);
    p.insert_element(make(1));
    BT_Path::Level nowhere;
    EXPECT_EQ(p.insert_element(nowhere, make(2)), -1);
    EXPECT_EQ(p.delete_element(nowhere), -1);
    EXPECT_EQ(p.locate_next(nowhere), nullptr);
    BT_Path::Level past;
    p.locate_first(past);
    p.locate_next(past);  // past the end: stands on no object
    EXPECT_EQ(p.delete_element(past), -1);
    EXPECT_EQ(t.count, 1);
}

// Equal objects may sit side by side, also across leaves; the search finds
// the first of them.
TEST_F(BTreeStore, EqualObjectsAreFoundFromTheFirst) {
    BTree t(4, obj_compare);
    BT_Path p(t);
    for (int v : {1, 9}) {
        p.locate_value(make(v), nullptr);
        p.insert_element(make(v));
    }
    for (int i = 0; i < 20; ++i) {
        p.locate_value(make(5), nullptr);
        p.insert_element(make(5));
    }
    EXPECT_EQ(Checker(t).walk().size(), 22u);
    for (int left = 20; left > 0; --left) {
        void *found = p.locate_value(make(5), nullptr);
        ASSERT_EQ(value_of(found), 5);
        BT_Path::Level before = p.getCurrentLevel();
        EXPECT_EQ(value_of(p.locate_previous(before)), 1);
        ASSERT_EQ(p.delete_element(), 0);
        Checker(t).walk();
    }
    EXPECT_EQ(p.locate_value(make(5), nullptr), nullptr);
    EXPECT_EQ(Checker(t).walk(), (std::vector<int>{1, 9}));
}

TEST_F(BTreeStore, DestroyFreesTheNodesOnly) {
    BTree t(4, obj_compare);
    BT_Path p(t);
    std::vector<Obj *> objs;
    for (int v = 0; v < 100; ++v) {
        objs.push_back(make(v));
        p.locate_value(objs.back(), nullptr);
        p.insert_element(objs.back());
    }
    p.destroy();
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(t.depth, -1);
    EXPECT_EQ(p.depth, -1);
    EXPECT_EQ(p.locate_first(), nullptr);
    for (int v = 0; v < 100; ++v) EXPECT_EQ(objs[v]->value, v);
    p.insert_element(objs[7]);
    EXPECT_EQ(Checker(t).walk(), std::vector<int>{7});
}

// Random inserts, deletes and searches against a std::set, for several
// widths and seeds, with and without an order key; the shape is checked
// after every change and the position after every operation.
class BTreeModel : public BTreeStore,
                   public ::testing::WithParamInterface<std::tuple<int, unsigned, bool> > {};

TEST_P(BTreeModel, AgreesWithAnOrderedSet) {
    auto [width, seed, keyed] = GetParam();
    std::mt19937 rng(seed);
    BTree t(width, obj_compare, keyed ? coarse_key : nullptr);
    BT_Path p(t);
    std::set<int> model;
    const int range = 600;
    std::uniform_int_distribution<int> pick(0, range - 1), op(0, 9);
    auto successor = [&model](int v) {
        auto it = model.upper_bound(v);
        return it == model.end() ? -1 : *it;
    };
    auto predecessor = [&model](int v) {
        auto it = model.lower_bound(v);
        return it == model.begin() ? -1 : *std::prev(it);
    };
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        int v = pick(rng);
        Obj probe{v};
        int what = op(rng);
        void *found = p.locate_value(&probe, nullptr);
        ASSERT_EQ(found != nullptr, model.count(v) == 1);
        if (found != nullptr) {
            ASSERT_EQ(value_of(found), v);
        }
        // Another compare searches by a bare int, which has no key.
        BT_Path::Level by_int;
        ASSERT_EQ(p.locate_value(by_int, &v, key_compare), found);
        if (what < 5 && found == nullptr) {
            // Left where v belongs: the neighbours are v's neighbours.
            BT_Path::Level copy = p.getCurrentLevel();
            ASSERT_EQ(value_of(p.locate_previous(copy)), predecessor(v));
            ASSERT_EQ(p.insert_element(make(v)), 0);
            model.insert(v);
            BT_Path::Level after = p.getCurrentLevel();
            ASSERT_EQ(value_of(p.locate_previous(after)), predecessor(v));
            ASSERT_EQ(value_of(p.locate_next()), successor(v));
        } else if (what < 9 && found != nullptr) {
            ASSERT_EQ(p.delete_element(), 0);
            model.erase(v);
            BT_Path::Level copy = p.getCurrentLevel();
            ASSERT_EQ(value_of(p.locate_next(copy)), successor(v));
            ASSERT_EQ(value_of(p.locate_previous(copy)), predecessor(v));
            ASSERT_EQ(value_of(p.locate_next()), successor(v));
        } else if (found != nullptr) {
            ASSERT_EQ(value_of(p.locate_next()), successor(v));
        }
        ASSERT_EQ(t.count, static_cast<long>(model.size()));
        if (width < 16 || step % 97 == 0) {
            std::vector<int> got = Checker(t).walk();
            ASSERT_EQ(got, std::vector<int>(model.begin(), model.end()));
            if (::testing::Test::HasFailure()) return;
        }
    }
    // Empty it again through walks that delete as they go.
    for (void *o = p.locate_first(); o != nullptr;) {
        p.delete_element();
        o = p.locate_next();
    }
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(t.depth, -1);
}

INSTANTIATE_TEST_SUITE_P(WidthsAndSeeds, BTreeModel,
                         ::testing::Combine(::testing::Values(4, 5, 8, 64),
                                            ::testing::Values(1u, 2u, 3u), ::testing::Bool()));

// Width 64 with enough objects for several levels: fill in random order, then
// empty in another, checking the shape along the way.
TEST_F(BTreeStore, WideTreeStaysBalancedThroughBulkChanges) {
    std::mt19937 rng(7);
    const int n = 150000;
    std::vector<int> values(n);
    for (int i = 0; i < n; ++i) values[i] = i;
    std::shuffle(values.begin(), values.end(), rng);
    BTree t(64, obj_compare);
    BT_Path p(t);
    for (int v : values) {
        Obj *o = make(v);
        ASSERT_EQ(p.locate_value(o, nullptr), nullptr);
        ASSERT_EQ(p.insert_element(o), 0);
    }
    // Nodes fill to about two thirds in random order: four levels.
    EXPECT_EQ(t.depth, 3);
    std::vector<int> all = Checker(t).walk();
    ASSERT_EQ(all.size(), static_cast<size_t>(n));
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    std::shuffle(values.begin(), values.end(), rng);
    for (int i = 0; i < n; ++i) {
        Obj probe{values[i]};
        ASSERT_NE(p.locate_value(&probe, nullptr), nullptr);
        ASSERT_EQ(p.delete_element(), 0);
        if (i % 25000 == 0) {
            ASSERT_EQ(Checker(t).walk().size(), static_cast<size_t>(n - i - 1));
        }
    }
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(t.depth, -1);
}

// A level per reader: walks of one tree interleave without disturbing each
// other.
TEST_F(BTreeStore, SeparateLevelsWalkIndependently) {
    BTree t(4, obj_compare);
    BT_Path p(t);
    for (int v = 0; v < 40; ++v) {
        Obj *o = make(v);
        p.locate_value(o, nullptr);
        p.insert_element(o);
    }
    BT_Path::Level one, two;
    EXPECT_EQ(value_of(p.locate_first(one)), 0);
    for (int i = 0; i < 10; ++i) p.locate_next(two);  // nowhere yet: stays null
    EXPECT_EQ(value_of(p.locate_last(two)), 39);
    for (int i = 1; i < 40; ++i) {
        ASSERT_EQ(value_of(p.locate_next(one)), i);
        ASSERT_EQ(value_of(p.locate_previous(two)), 39 - i);
    }
    EXPECT_EQ(p.locate_next(one), nullptr);
    EXPECT_EQ(p.locate_previous(two), nullptr);
}

}  // namespace
