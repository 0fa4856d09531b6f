#include "lib/sdo/ContextFactory.h"

#include <gtest/gtest.h>

#include <vector>

#include "lib/sdo/Context.h"

namespace {

Context made;

Context *makeOne() {
    return &made;
}

// Every type of the table takes a creator, is made through it and has none
// once it is taken away; a number beyond the table's never has one.
TEST(ContextFactory, EveryTypeOfTheTableHasItsCreatorAndNoNumberBeyondIt) {
    const std::vector<int> types = {
#define ZV_TYPE(name, number) number,
#include "lib/sdo/ZV_Type.def"
#undef ZV_TYPE
    };
    ContextFactory factory;
    for (int t : types) {
        const auto type = static_cast<ZV_Type>(t);
        EXPECT_EQ(factory.allocate(type), nullptr) << t;
        factory.add_context_allocator(type, makeOne);
        EXPECT_EQ(factory.allocate(type), &made) << t;
        factory.add_context_allocator(type, nullptr);
        EXPECT_EQ(factory.allocate(type), nullptr) << t;
    }
    for (int t : {-1, ZV_TYPE_LIMIT, 100000}) {
        const auto type = static_cast<ZV_Type>(t);
        factory.add_context_allocator(type, makeOne);
        EXPECT_EQ(factory.allocate(type), nullptr) << t;
    }
}

}  // namespace
