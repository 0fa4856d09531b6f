/*
 * Checks how containers of pointers travel through a ZvStream. Usage supplies the route method for
 * the elements, and one buffer serves as the wire: a stream in encode mode fills it, and a second
 * one in decode mode reads it from the start. The other tests cover copying, refused input and who
 * owns the pointed-to objects.
 */
#include "lib/util/RoutableContainer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Usage {
    int cpus = 0;
    // The stream's mode decides the direction: encoding reads cpus, decoding overwrites it.
    int route(NetStream &s) { return s.route(cpus); }
};

typedef RoutableContainerBase<std::vector<Usage *>, Usage> PlainList;
typedef RoutablePtrContainer<std::vector<Usage *>, Usage> UsageList;

TEST(RoutableContainer, TheBaseRoutesAsNothingAndFails) {
    Usage a;
    PlainList list(std::vector<Usage *>{&a});
    char buf[16];
    datum d{buf, sizeof buf};
    ZvStream out(d, XDR_ENCODE);
    EXPECT_EQ(list.route(out), 0);
    // Failing is not enough: the position must still be 0, so nothing reached the buffer.
    EXPECT_EQ(xdr_getpos(out.xdrs()), 0u);
}

TEST(RoutableContainer, CopiesFromEitherKind) {
    Usage a, b;
    std::vector<Usage *> plain{&a, &b};
    PlainList fromPlain(plain);
    PlainList copy(fromPlain);
    PlainList assigned;
    assigned = plain;
    EXPECT_EQ(copy, plain);
    EXPECT_EQ(assigned, plain);
    assigned = PlainList();
    EXPECT_TRUE(assigned.empty());
}

TEST(RoutablePtrContainer, SendsThePointedToObjects) {
    Usage a, b;
    a.cpus = 4;
    b.cpus = 9;
    UsageList sent(std::vector<Usage *>{&a, &b});
    char buf[64];
    datum d{buf, sizeof buf};
    ZvStream out(d, XDR_ENCODE);
    ASSERT_EQ(sent.route(out), 1);

    ZvStream in(d, XDR_DECODE);
    UsageList received;
    ASSERT_EQ(received.route(in), 1);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0]->cpus, 4);
    EXPECT_EQ(received[1]->cpus, 9);
    for (Usage *u : received) delete u;  // the receiver owns what it received
}

TEST(RoutablePtrContainer, RefusesABadCountOrANullElement) {
    // The count is read first, so a lone int is enough to test it; a refusal must leave the list
    // empty.
    for (int announced : {-1, ZV_MAX_ROUTE_COUNT + 1}) {
        char buf[16];
        datum d{buf, sizeof buf};
        ZvStream out(d, XDR_ENCODE);
        ASSERT_TRUE(out.route(announced));
        ZvStream in(d, XDR_DECODE);
        UsageList received;
        EXPECT_EQ(received.route(in), 0) << announced;
        EXPECT_TRUE(received.empty());
    }
    // A null element has no object to send, so encoding has to fail rather than skip it.
    UsageList withNull(std::vector<Usage *>{nullptr});
    char buf[16];
    datum d{buf, sizeof buf};
    ZvStream out(d, XDR_ENCODE);
    EXPECT_EQ(withNull.route(out), 0);
}

TEST(RoutablePtrContainer, DestroyingItLeavesTheObjectsAlive) {
    Usage *a = new Usage;
    a->cpus = 3;
    { UsageList list(std::vector<Usage *>{a}); }
    EXPECT_EQ(a->cpus, 3);  // still there for its owner (a sanitizer build sees any misuse)
    delete a;
}

}  // namespace
