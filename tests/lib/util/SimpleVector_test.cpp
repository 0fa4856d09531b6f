/*
 * Pins down SimpleVector's growth, bounds, insertion, removal, search, sorting and the handover or
 * copying of its storage. Probe opens up the inherited fields, so a test can check capacity,
 * increment and storage address next to the contents. The second constructor argument decides what
 * happens at the capacity: with 0 the vector is fixed and refuses more, with the positive values
 * used here it grows. Copy construction and assign hand the storage over, while operator= makes a
 * deep copy.
 */
#include "lib/util/SimpleVector.h"

#include <gtest/gtest.h>

#include <vector>

#include "lib/util/String.h"

namespace {

// Shows the fields a test needs to see.
template <class T>
class Probe : public SimpleVector<T> {
public:
    using SimpleVector<T>::SimpleVector;
    // Inherited constructors leave out the copy constructor, so it is spelled out. The parameter
    // is non-const because the base takes the storage away from other.
    Probe(Probe &other) : SimpleVector<T>(other) {}
    Probe &operator=(const Probe &other) = default;
    int capacity() const { return this->max; }
    int growth() const { return this->increment; }
    const T *storage() const { return this->rep; }
};

template <class T>
std::vector<T> contents(const SimpleVector<T> &v) {
    std::vector<T> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i]);
    return out;
}

// The new capacity is the larger of twice the old one and index + 1. Index 5 at capacity 2 gives
// max(4, 6) = 6; index 6 at capacity 6 then gives max(12, 7) = 12. The increment of 5 is not
// added; being nonzero, it just permits growth.
TEST(SimpleVectorGrowth, DoublesOrGrowsToTheIndex) {
    Probe<int> v(0, 5);
    EXPECT_EQ(v.capacity(), 0);
    v[0] = 10;
    EXPECT_EQ(v.capacity(), 1);
    EXPECT_EQ(v.size(), 1);
    v[1] = 11;
    EXPECT_EQ(v.capacity(), 2);
    EXPECT_EQ(v.size(), 2);
    v[5] = 15;
    EXPECT_EQ(v.capacity(), 6);
    EXPECT_EQ(v.size(), 6);
    v[6] = 16;
    EXPECT_EQ(v.capacity(), 12);
    EXPECT_EQ(v.size(), 7);
    EXPECT_EQ(v[0], 10);
    EXPECT_EQ(v[1], 11);
    EXPECT_EQ(v[5], 15);
}

TEST(SimpleVectorGrowth, IndexingWithinTheCapacityOnlyRaisesTheCount) {
    Probe<int> v(4, 5);
    v[0] = 1;
    const int *before = v.storage();
    v[3] = 4;
    EXPECT_EQ(v.capacity(), 4);
    EXPECT_EQ(v.size(), 4);
    EXPECT_EQ(v.storage(), before);
}

TEST(SimpleVectorIndex, ConstantAccessIsBoundedByTheCapacity) {
    Probe<int> v(4, 5);
    v[0] = 7;
    v[1] = 8;
    const SimpleVector<int> &c = v;
    EXPECT_EQ(c[1], 8);
    EXPECT_EQ(&c[3], &v.storage()[3]);  // within the capacity, past the count
    EXPECT_EQ(v.size(), 2);
    EXPECT_EQ(v.capacity(), 4);
}

// An index without a slot of its own ends the process instead of reaching
// another slot.
TEST(SimpleVectorIndex, AnIndexWithoutASlotEndsTheProcess) {
    struct Case {
        const char *what;
        int capacity, increment, index;
        bool constant;
    };
    const Case cases[] = {
        {"negative", 4, 5, -1, false},
        {"negative, constant", 4, 5, -3, true},
        {"past the capacity, constant", 4, 5, 4, true},
        {"past a fixed capacity", 3, 0, 7, false},
        {"at a fixed capacity", 3, 0, 3, false},
        {"negative, no storage", 0, 5, -1, false},
        {"fixed, no storage", 0, 0, 0, false},
        {"constant, no storage", 0, 5, 0, true},
    };
    for (const Case &c : cases) {
        // The statement dies in a child process, so the loop survives to run the next case. The
        // first element is written only where there is capacity: otherwise v[0] would give a
        // growable vector its storage and spoil the no-storage cases.
        EXPECT_DEATH(
            {
                SimpleVector<int> v(c.capacity, c.increment);
                if (c.capacity > 0) v[0] = 1;
                const SimpleVector<int> &cv = v;
                if (c.constant)
                    (void)cv[c.index];
                else
                    v[c.index] = 2;
            },
            "SimpleVector: no slot for index -?[0-9]+ \\(capacity [0-9]+\\)")
            << c.what;
    }
}

TEST(SimpleVectorFixed, StaysWithinItsCapacity) {
    Probe<int> v(3, 0);
    EXPECT_EQ(v.insert(1), 0);
    EXPECT_EQ(v.insert(2), 1);
    EXPECT_EQ(v.insert(3), 2);
    // Full: refused, the last element stays.
    EXPECT_EQ(v.insert(4), -1);
    EXPECT_EQ(contents<int>(v), (std::vector<int>{1, 2, 3}));
    Probe<int> w(3, 0);
    w[0] = 5;
    EXPECT_EQ(w.size(), 1);
    // resize wants the new count below the capacity: 3 of 3 is refused and leaves the count alone,
    // 2 of 3 is accepted.
    EXPECT_EQ(w.resize(3), -1);
    EXPECT_EQ(w.size(), 1);
    EXPECT_EQ(w.resize(2), 2);
    EXPECT_EQ(w.capacity(), 3);
}

TEST(SimpleVectorFixed, InsertOfAVectorTakesOnlyWhatFits) {
    Probe<int> v(3, 0);
    v.insert(1);
    v.insert(2);
    SimpleVector<int> more(0, 5);
    more.insert(8);
    more.insert(9);
    // One slot is free, so 8 goes in and 9 is dropped; the second insert finds no room and changes
    // nothing.
    v.insert(more);
    EXPECT_EQ(contents<int>(v), (std::vector<int>{1, 2, 8}));
    v.insert(more);
    EXPECT_EQ(contents<int>(v), (std::vector<int>{1, 2, 8}));
}

TEST(SimpleVectorResize, ToTheCapacityGrowsAGrowableVector) {
    Probe<int> v(4, 5);
    // Reaching the capacity already counts as full here, so asking for 4 of 4 doubles the storage
    // to 8.
    EXPECT_EQ(v.resize(4), 4);
    EXPECT_EQ(v.capacity(), 8);
    EXPECT_EQ(v.size(), 4);
    EXPECT_EQ(v.resize(-1), -1);
    EXPECT_EQ(v.size(), 4);
}

TEST(SimpleVectorResize, ToLessOnlyLowersTheCount) {
    Probe<int> v(4, 5);
    for (int i = 0; i < 4; i++) v.insert(i + 10);
    EXPECT_EQ(v.resize(1), 1);
    EXPECT_EQ(v.size(), 1);
    const SimpleVector<int> &c = v;
    // The old elements stay in their slots, and the const index is checked against the capacity,
    // not the count.
    EXPECT_EQ(c[3], 13);
}

TEST(SimpleVectorInsert, AVectorAppendedToItselfDoublesIt) {
    SimpleVector<string> v(0, 5);
    v.insert(string("a"));
    v.insert(string("b"));
    v.insert(string("a text longer than twenty-three characters"));
    // The source grows while it is being read. Its count must be fixed at 3 beforehand, or the
    // loop would chase its own end, and a reference into the old storage must not be used after a
    // reallocation.
    v.insert(v);
    ASSERT_EQ(v.size(), 6);
    EXPECT_STREQ(v[3].c_str(), "a");
    EXPECT_STREQ(v[4].c_str(), "b");
    EXPECT_STREQ(v[5].c_str(), "a text longer than twenty-three characters");
}

TEST(SimpleVectorRemove, KeepsOrFillsTheOrder) {
    SimpleVector<char> v(0, 5);
    for (char c : {'a', 'b', 'c'}) v.insert(c);
    EXPECT_EQ(v.remove(0), 0);
    EXPECT_EQ(contents<char>(v), (std::vector<char>{'b', 'c'}));

    SimpleVector<char> w(0, 5);
    for (char c : {'a', 'b', 'c'}) w.insert(c);
    // The last element fills the gap, which saves shifting but gives up the order: a, b, c becomes
    // c, b.
    EXPECT_EQ(w.fast_remove(0), 0);
    EXPECT_EQ(contents<char>(w), (std::vector<char>{'c', 'b'}));
    EXPECT_EQ(w.remove(2), -1);
    EXPECT_EQ(w.remove(-1), -1);

    SimpleVector<char> empty(0, 5);
    EXPECT_EQ(empty.remove(0), -1);
    EXPECT_EQ(empty.fast_remove(0), -1);
    EXPECT_EQ(empty.size(), 0);
}

TEST(SimpleVectorSearch, LocateStartsAtTheGivenIndex) {
    SimpleVector<int> v(0, 5);
    for (int x : {4, 5, 6}) v.insert(x);
    EXPECT_EQ(v.locate(6, 0), 2);
    EXPECT_EQ(v.locate(6, 3), -1);
    EXPECT_EQ(v.locate(4, 1), -1);
    // find answers yes or no, not a position: the 1 means present, and happens to equal the index
    // of 5.
    EXPECT_EQ(v.find(5), 1);
    EXPECT_EQ(v.find(7), 0);
}

std::vector<std::pair<int, int>> compare_calls;
// Matches when the first argument is 100 above the second, so swapped arguments show up: 102
// against 2 matches, 2 against 102 does not. Zero means equal.
int recordingCompare(const int &sought, const int &element) {
    compare_calls.emplace_back(sought, element);
    return sought == element + 100 ? 0 : 1;
}

TEST(SimpleVectorSearch, TheComparisonGetsTheSoughtValueFirst) {
    SimpleVector<int> v(0, 5);
    v.insert(1);
    v.insert(2);
    compare_calls.clear();
    EXPECT_EQ(v.find(102, recordingCompare), 1);
    EXPECT_EQ(compare_calls, (std::vector<std::pair<int, int>>{{102, 1}, {102, 2}}));
    // Each own element is sought in the other vector.
    SimpleVector<int> other(0, 5);
    other.insert(102);
    compare_calls.clear();
    EXPECT_EQ(other.find(v, recordingCompare), 1);
    EXPECT_EQ(compare_calls, (std::vector<std::pair<int, int>>{{102, 1}, {102, 2}}));
    SimpleVector<int> two(0, 5), five(0, 5);
    two.insert(2);
    five.insert(5);
    EXPECT_EQ(v.find(two), 1);
    EXPECT_EQ(v.find(five), 0);
}

TEST(SimpleVectorSort, UniqueLeavesTheDistinctMachinesInAddressOrder) {
    int machines[3];
    int *p1 = &machines[0], *p2 = &machines[1], *p3 = &machines[2];
    SimpleVector<int *> v(0, 5);
    for (int *p : {p3, p1, p3, p2}) v.insert(p);
    // The 1 asks for duplicates to be dropped: four pointers go in, p3 twice, and three remain.
    v.qsort(1, elementCompare<int *>);
    EXPECT_EQ(contents<int *>(v), (std::vector<int *>{p1, p2, p3}));
}

// Raw byte moves would leave such an object pointing at its old place, so the sort has to move
// elements through their own copy operations.
TEST(SimpleVectorSort, SortsObjectsThatPointIntoThemselves) {
    SimpleVector<string> v(0, 5);
    for (const char *t :
         {"pear", "apple", "fig", "apple", "a text longer than twenty-three characters"})
        v.insert(string(t));
    v.qsort(0, elementCompare<string>);
    ASSERT_EQ(v.size(), 5);
    EXPECT_STREQ(v[0].c_str(), "a text longer than twenty-three characters");
    EXPECT_STREQ(v[1].c_str(), "apple");
    EXPECT_STREQ(v[2].c_str(), "apple");
    EXPECT_STREQ(v[3].c_str(), "fig");
    EXPECT_STREQ(v[4].c_str(), "pear");
    v.qsort(1, elementCompare<string>);
    EXPECT_EQ(v.size(), 4);
    EXPECT_STREQ(v[2].c_str(), "fig");
}

TEST(SimpleVectorMove, AssignHandsTheContentsOver) {
    Probe<int> a(0, 7), b(8, 5);
    a.insert(1);
    a.insert(2);
    const int *storage = a.storage();
    b.insert(9);
    // The direction is from a to the argument: b loses its 9 and takes a's storage, count and
    // increment, while a ends empty but keeps its increment and can grow again.
    a.assign(&b);
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.capacity(), 0);
    EXPECT_EQ(a.storage(), nullptr);
    EXPECT_EQ(a.growth(), 7);
    EXPECT_EQ(b.storage(), storage);
    EXPECT_EQ(b.growth(), 7);
    EXPECT_EQ(contents<int>(b), (std::vector<int>{1, 2}));
    a.insert(3);  // still growable
    EXPECT_EQ(a.size(), 1);
    a.assign(&a);
    EXPECT_EQ(a.size(), 1);
}

TEST(SimpleVectorMove, ConstructingFromAnotherEmptiesIt) {
    Probe<int> source(0, 5);
    source.insert(4);
    Probe<int> taken(source);
    EXPECT_EQ(source.size(), 0);
    EXPECT_EQ(source.storage(), nullptr);
    EXPECT_EQ(contents<int>(taken), (std::vector<int>{4}));
}

TEST(SimpleVectorCopy, AssignmentCopiesDeeply) {
    Probe<string> a(0, 3), b(0, 5);
    a.insert(string("x"));
    a.insert(string("y"));
    b.insert(string("old"));
    b = a;
    EXPECT_EQ(b.size(), 2);
    // Capacity and increment come from the source as well, so b's increment of 5 becomes 3.
    EXPECT_EQ(b.capacity(), a.capacity());
    EXPECT_EQ(b.growth(), 3);
    EXPECT_NE(b.storage(), a.storage());
    a[0] = string("changed");
    EXPECT_STREQ(b[0].c_str(), "x");
    const Probe<string> &same = b;
    // Self-assignment must not free the storage it is about to read.
    b = same;
    EXPECT_EQ(b.size(), 2);
    EXPECT_STREQ(b[1].c_str(), "y");
}

TEST(SimpleVectorClear, FreesTheStorageAndKeepsTheGrowthFlag) {
    Probe<int> fixed(2, 0);
    fixed.insert(1);
    fixed.clear();
    EXPECT_EQ(fixed.size(), 0);
    EXPECT_EQ(fixed.capacity(), 0);
    // With the storage gone and growth forbidden, a cleared fixed vector can take nothing more; a
    // growable one allocates anew.
    EXPECT_EQ(fixed.insert(1), -1);
    Probe<int> growable(2, 5);
    growable.clear();
    EXPECT_EQ(growable.insert(1), 0);
}

}  // namespace
