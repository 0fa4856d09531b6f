/*
 * Exercises Set, which keeps links to the caller's values in ascending order. Insertions take the
 * address of a value and a cursor; walks and searches hand back pointers to the values. Because
 * the values are not copied, the arrays and locals here are declared before the set and outlive
 * it.
 */
#include "lib/util/Set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// An incomplete type is enough: the made-up addresses are compared as numbers and must not be
// dereferenced.
struct Machine;

Machine *addr(uintptr_t n) {
    return reinterpret_cast<Machine *>(n);
}

std::vector<uintptr_t> contents(Set<Machine *> &set) {
    std::vector<uintptr_t> out;
    Set<Machine *>::cursor_t c = nullptr;
    while (Machine **m = set.next(c)) out.push_back(reinterpret_cast<uintptr_t>(*m));
    return out;
}

}  // namespace

TEST(Set, KeepsAddressesAscendingAndRefusesDuplicates) {
    Machine *values[] = {addr(3), addr(1), addr(2), addr(2)};
    Set<Machine *> set;
    Set<Machine *>::cursor_t c = nullptr;
    std::vector<int> results;
    // The loop variable is a reference so that &v is the address of the array slot, not of a copy
    // that dies with the iteration.
    for (Machine *&v : values) results.push_back(set.insert(&v, c));
    EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 0}));
    EXPECT_EQ(contents(set), (std::vector<uintptr_t>{1, 2, 3}));
    EXPECT_EQ(set.size(), 3);
}

TEST(Set, ComparesPointersAsUnsignedNumbers) {
    // An address with the top bit set sorts after small ones.
    Machine *values[] = {addr(UINTPTR_MAX - 1), addr(5)};
    Set<Machine *> set;
    Set<Machine *>::cursor_t c = nullptr;
    for (Machine *&v : values) EXPECT_EQ(set.insert(&v, c), 1);
    EXPECT_EQ(contents(set), (std::vector<uintptr_t>{5, UINTPTR_MAX - 1}));
}

// find answers the first element not below the sought value: in {10, 20, 30}, 15 gives 20 and 31
// gives null. On a hit the cursor rests on the returned element.
TEST(Set, FindStopsAtTheValuesPlace) {
    int values[] = {10, 30, 20};
    Set<int> set;
    Set<int>::cursor_t c = nullptr;
    for (int &v : values) set.insert(&v, c);

    struct Case {
        int sought;
        int found;  // 0: past the end
    } cases[] = {{5, 10}, {10, 10}, {15, 20}, {30, 30}, {31, 0}};
    for (const Case &k : cases) {
        int sought = k.sought;
        int *at = set.find(&sought, c);
        if (k.found == 0) {
            EXPECT_EQ(at, nullptr) << k.sought;
        } else {
            ASSERT_NE(at, nullptr) << k.sought;
            EXPECT_EQ(*at, k.found) << k.sought;
            EXPECT_EQ(set.curr(c), at) << k.sought;
        }
    }
}

TEST(Set, LinksPointAtTheCallersValues) {
    int a = 4, b = 2;
    Set<int> set;
    Set<int>::cursor_t c = nullptr;
    set.insert(&a, c);
    set.insert(&b, c);
    EXPECT_EQ(set.first(), &b);
    EXPECT_EQ(set.last(), &a);
}
