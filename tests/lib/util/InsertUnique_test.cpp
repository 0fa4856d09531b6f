/*
 * Checks that insert_unique appends a value only if no equal element is present.
 */
#include "lib/util/InsertUnique.h"

#include <gtest/gtest.h>

#include <vector>

TEST(InsertUnique, AppendsOnlyValuesNotPresent) {
    std::vector<int> v{4, 7};
    insert_unique(7, v);
    EXPECT_EQ(v, (std::vector<int>{4, 7}));
    insert_unique(1, v);
    EXPECT_EQ(v, (std::vector<int>{4, 7, 1}));
}

TEST(InsertUnique, ComparesPointersByIdentity) {
    // Equal ints at different addresses: &b is added, the second &a is not.
    int a = 1, b = 1;
    std::vector<int *> v{&a};
    insert_unique(&b, v);
    insert_unique(&a, v);
    EXPECT_EQ(v, (std::vector<int *>{&a, &b}));
}
