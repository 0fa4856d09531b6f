/*
 * Checks that a functor built on a member pointer runs that member on the object given, by
 * reference or by address, and keeps added arguments in two separate lists.
 */
#include "lib/util/GenericFunctor.h"

#include <gtest/gtest.h>

namespace {

struct Allocation {
    int calls = 0;
    void touch() { ++calls; }
};

// The two pointer depths are distinct types, so the argument's type alone decides which list
// addArg fills.
typedef GenericFunctor<Allocation, void, void (Allocation::*)(), int ****, int *****> TouchFunctor;

}  // namespace

TEST(GenericFunctor, CallsTheStoredMemberOnEachObject) {
    TouchFunctor touch(&Allocation::touch);
    Allocation a, b;
    touch(a);
    touch(&b);
    touch(&b);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 2);
    EXPECT_EQ(touch.getFptr(), &Allocation::touch);
}

TEST(GenericFunctor, StartsWithoutArgumentsAndStoresEitherKind) {
    TouchFunctor touch(&Allocation::touch);
    EXPECT_EQ(touch.getArgv1Cur(), 0);
    EXPECT_EQ(touch.getArgv2Cur(), 0);
    // Made-up addresses, only compared and never dereferenced.
    int ****first[3] = {reinterpret_cast<int ****>(0x10), reinterpret_cast<int ****>(0x20),
                        reinterpret_cast<int ****>(0x30)};
    int *****second = nullptr;
    for (int ****a : first) touch.addArg(a);  // one beyond the first two slots
    // A null argument still takes a slot, so the second count becomes 1.
    touch.addArg(second);
    ASSERT_EQ(touch.getArgv1Cur(), 3);
    EXPECT_EQ(touch.getArgv2Cur(), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(touch.getArgv1()[i], first[i]);
    EXPECT_EQ(touch.getArgv2()[0], nullptr);
}
