// A reservation's stream form: every routed value comes back through a
// memory stream, and values that do not fit their attribute fail the read.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/fwork/Debug.h"
#include "lib/reservation/Reservation.h"
#include "lib/sdo/ContextFactory.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/sdo/ZV_Specification.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"

namespace {

Vector<string> names(std::initializer_list<const char *> list) {
    Vector<string> v;
    for (const char *n : list) v.insert(string(n));
    return v;
}

// Copies the texts into standard strings, in order, so that whole lists can be compared and
// printed by EXPECT_EQ.
std::vector<std::string> texts(const SimpleVector<string> &v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i].c_str());
    return out;
}

// Gives the tests a decoder that can create reservations by itself, and readBack to run it over a
// stream they have written.
class ReservationRoute : public ::testing::Test {
protected:
    void SetUp() override {
        // readBack decodes into a null pointer, so the object has to be made from the type number
        // in the stream. Without this allocator for ZV_ReservationType there would be nothing
        // registered here to make it.
        context_factory().add_context_allocator(ZV_ReservationType,
                                                []() -> Context * { return new Reservation; });
    }

    // Reads one element from what s holds; null when the read fails.
    Reservation *readBack(MemoryStream &s) {
        // Writing left the stream at its end; reading has to start at the type number.
        s.rewind();
        Element *e = nullptr;
        if (!Element::route_decode(s, e)) return nullptr;
        // An element of another class gives null here, which a caller sees just like a failed
        // read.
        Reservation *r = dynamic_cast<Reservation *>(e);
        // The reference is taken for the caller, who has to give it back with rel_ref under the
        // same name, "test".
        if (r != nullptr) r->get_ref("test");
        return r;
    }
};

TEST_F(ReservationRoute, EveryRoutedValueRoundTrips) {
    Reservation r(string("c1.example.17.r"));
    r.setReservationStatus(RESERVATION_ACTIVE_SHARED);
    r.setResStateFlag(RESERVATION_SETUP);
    // The mode is set through insert, the attribute interface, with two bits combined, so the trip
    // must keep both and not just one code.
    r.insert(ZV_VarReservationMode,
             Element::allocate_int(RESERVATION_SHARED | RESERVATION_BIND_SOFT));
    r.setReservationDuration(7200);
    r.setReservationExpiration(4102444800);  // beyond 32 bits of seconds
    r.setActualReservationStartTime(1700000100);
    r.setActualReservationEndTime(1700007300);
    r.setOccurrenceID(4);
    r.setReservationModificationTime(1700000050);
    // After this single call the count expected below is 2, not 1.
    r.incrementReservationUpdateCount();
    r.reservationLastModifiedBy(string("alice"));
    r.setNotificationProgram(string("/usr/local/bin/notify"));
    r.setNotificationProgramArgs(string("-q 1"));
    r.setContainerJobStepId(string("c1.example.9.0"));
    r.setReservationFlexibleUserNumNodes(3);
    r.setReservationFlexibleUserHostList(names({"n1", "n2"}));
    r.setReservationFlexibleUserJCF(string("job.cmd"));
    r.setReservationFlexibleUserHostFile(string("hosts.txt"));
    r.setReservationFlexibleUserFloatingResList(string("licA(2)"));
    r.setReservationFlexibleUserSelectionMethod(RESERVATION_BY_HOSTFILE);
    r.addAlternate(1700086400, names({"n3", "n4"}));
    // An alternate without nodes must keep its place. Times and node lists are paired by index, so
    // dropping the empty list would leave two times beside one list.
    r.addAlternate(1700172800, names({}));
    r.addResource(string("licA"), 2);
    // The largest 32-bit signed int, to show that the amount survives at the top of its range.
    r.addResource(string("memory"), 2147483647);

    MemoryStream s;
    ASSERT_EQ(Element::route(s, &r), 1);
    Reservation *back = readBack(s);
    ASSERT_NE(back, nullptr);

    EXPECT_STREQ(back->getReservationID(), "c1.example.17.r");
    EXPECT_EQ(back->getReservationStatus(), RESERVATION_ACTIVE_SHARED);
    EXPECT_EQ(back->getResStateFlag(), RESERVATION_SETUP);
    EXPECT_EQ(back->getReservationMode(), RESERVATION_SHARED | RESERVATION_BIND_SOFT);
    EXPECT_EQ(back->getReservationDuration(), 7200);
    EXPECT_EQ(back->getReservationExpiration(), 4102444800);
    EXPECT_EQ(back->getActualReservationStartTime(), 1700000100);
    EXPECT_EQ(back->getActualReservationEndTime(), 1700007300);
    EXPECT_EQ(back->getOccurrenceID(), 4);
    EXPECT_EQ(back->getReservationUpdateCount(), 2);
    EXPECT_EQ(back->getReservationModificationTime(), 1700000050);
    EXPECT_STREQ(back->getReservationLastModifiedBy(), "alice");
    EXPECT_STREQ(back->getNotificationProgram(), "/usr/local/bin/notify");
    EXPECT_STREQ(back->getNotificationProgramArgs(), "-q 1");
    EXPECT_STREQ(back->getContainerJobStepId(), "c1.example.9.0");
    EXPECT_EQ(back->getReservationFlexibleUserNumNodes(), 3);
    EXPECT_EQ(texts(back->getReservationFlexibleUserHostList()),
              (std::vector<std::string>{"n1", "n2"}));
    EXPECT_STREQ(back->getReservationFlexibleUserJCF(), "job.cmd");
    EXPECT_STREQ(back->getReservationFlexibleUserHostFile(), "hosts.txt");
    EXPECT_STREQ(back->getReservationFlexibleUserFloatingResList(), "licA(2)");
    EXPECT_EQ(back->getReservationFlexibleUserSelectionMethod(), RESERVATION_BY_HOSTFILE);
    // The sizes are asserted, not just expected, because the lines after them index into the
    // lists.
    ASSERT_EQ(back->getAlternateResourceTimes().size(), 2);
    EXPECT_EQ(back->getAlternateResourceTimes()[0], 1700086400);
    EXPECT_EQ(back->getAlternateResourceTimes()[1], 1700172800);
    ASSERT_EQ(back->getAlternateNodes().size(), 2);
    EXPECT_EQ(texts(back->getAlternateNodes()[0]), (std::vector<std::string>{"n3", "n4"}));
    EXPECT_EQ(back->getAlternateNodes()[1].size(), 0);
    ASSERT_EQ(back->getResourceList().resourceCount(), 2);
    ZvResource *mem = back->getResource(string("memory"), 0);
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(mem->initial, 2147483647);
    ASSERT_NE(back->getResource(string("licA"), 0), nullptr);
    EXPECT_EQ(back->getResource(string("licA"), 0)->initial, 2);
    // Gives back the reference readBack took; back must not be used after this.
    back->rel_ref("test");
}

TEST_F(ReservationRoute, TravelsAsItsObjectType) {
    Reservation r(string("r1"));
    MemoryStream s;
    ASSERT_EQ(Element::route(s, &r), 1);
    std::vector<char> bytes = s.bytes();
    // The comparison below reads 12 bytes from the start, which is three XDR ints of four bytes.
    ASSERT_GE(bytes.size(), 12u);
    // XDR: type 100, then the identifier attribute (68001) as a string element (55).
    const std::vector<unsigned char> head = {0, 0, 0, 100, 0, 1, 0x09, 0xA1, 0, 0, 0, 55};
    // 68001 is 0x000109A1, hence the bytes 0, 1, 0x09, 0xA1. The bytes are converted to unsigned
    // char first, since 0xA1 would be negative where char is signed.
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 12), head);
}

// One attribute with its element, in front of a valid reservation's end.
struct BadValue {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold
    // letters and digits without spaces.
    const char *name;
    ZV_Specification spec;
    // A function rather than an element, since the parameters outlive a single test: the test
    // makes its own element and deallocates it after writing.
    std::function<Element *()> element;
};

class RefusedValue : public ReservationRoute, public ::testing::WithParamInterface<BadValue> {};

// Builds the stream by hand, as type, identifier, the bad attribute and the end marker, because a
// Reservation would not necessarily let itself be given such values. The identifier goes first so
// that the message can name r9.
TEST_P(RefusedValue, FailsTheRead) {
    MemoryStream s;
    int type = ZV_ReservationType;
    int id = ZV_VarReservationID;
    int spec = GetParam().spec;
    int end = ZV_SpecEnd;
    ASSERT_TRUE(s.route(type) && s.route(id));
    Element *rid = Element::allocate_string("r9");
    ASSERT_TRUE(Element::route(s, rid));
    rid->deallocate();
    // Amounts belong to resources already named, so one name is sent ahead of them. The two
    // amounts of the case then fail for being more than the one resource, not for lacking names.
    if (spec == ZV_VarReservationResourceAmounts) {
        int names_spec = ZV_VarReservationResourceNames;
        Element *one = Element::allocate_array(ZV_StringType, names({"licA"}));
        ASSERT_TRUE(s.route(names_spec) && Element::route(s, one));
        one->deallocate();
    }
    Element *el = GetParam().element();
    // The end marker is written as well, so the read cannot fail merely because the stream stops
    // short.
    ASSERT_TRUE(s.route(spec) && Element::route(s, el) && s.route(end));
    el->deallocate();

    // Capture starts after the stream is built, so the first line held comes from the read itself.
    LogCapture log(DBG_ALWAYS);
    EXPECT_EQ(readBack(s), nullptr);
    ASSERT_FALSE(log->lines().empty());
    // The message must carry both the reservation's identifier and the number of the refused
    // attribute, which tells this refusal from any other failed read.
    EXPECT_NE(log->lines()[0].find("Reservation r9: refusing the value received for attribute " +
                                   std::to_string(spec)),
              std::string::npos)
        << log->lines()[0];
}

// Builds an array element of ints in the given order; the caller deallocates it.
Element *intArray(std::initializer_list<int> values) {
    ArrayElement *a = new ArrayElement(ZV_IntegerType);
    for (int v : values) a->append(Element::allocate_int(v));
    return a;
}

// The cases fall into three kinds: a number outside the attribute's codes in the right kind of
// element, an element or array of the wrong kind, and lists that clash with the resources, by
// count or by a repeated name. The last argument names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedValue,
    ::testing::Values(
        BadValue{"StatusBeyondItsCodes", ZV_VarReservationStatus,
                 [] { return Element::allocate_int(6); }},
        BadValue{"NegativeStateFlag", ZV_VarReservationStateFlag,
                 [] { return Element::allocate_int(-1); }},
        BadValue{"UnknownModeBit", ZV_VarReservationMode, [] { return Element::allocate_int(16); }},
        BadValue{"SelectionMethodBeyondItsCodes", ZV_VarReservationFlexibleUserSelectionMethod,
                 [] { return Element::allocate_int(30); }},
        BadValue{"TextForANumber", ZV_VarReservationDuration,
                 [] { return Element::allocate_string("60"); }},
        BadValue{"NumberForAText", ZV_VarReservationNotificationProgram,
                 [] { return Element::allocate_int(1); }},
        BadValue{"NumbersForAHostList", ZV_VarReservationFlexibleUserHostList,
                 [] {
                     // The array form is right for a host list; its integer elements are what must
                     // be refused.
                     return intArray({1, 2});
                 }},
        BadValue{"FlatListForNodeLists", ZV_VarReservationAlternateNodes,
                 [] { return Element::allocate_array(ZV_StringType, Vector<string>()); }},
        BadValue{"TextsForTimes", ZV_VarReservationAlternateResourceTimes,
                 [] { return Element::allocate_array(ZV_StringType, names({"1700000000"})); }},
        BadValue{"MoreAmountsThanResources", ZV_VarReservationResourceAmounts,
                 [] {
                     // One resource, licA, was named ahead of this by the test, so the second
                     // amount has no resource to go to.
                     return intArray({1, 2});
                 }},
        BadValue{"AResourceNamedTwice", ZV_VarReservationResourceNames,
                 [] {
                     // Both names are valid texts, so the repetition alone is the reason for the
                     // refusal.
                     return Element::allocate_array(ZV_StringType, names({"licA", "licA"}));
                 }}),
    [](const ::testing::TestParamInfo<BadValue> &info) { return std::string(info.param.name); });

TEST_F(ReservationRoute, AnUnknownAttributeFailsTheRead) {
    MemoryStream s;
    int type = ZV_ReservationType;
    int spec = 68099;
    int end = ZV_SpecEnd;
    // A well-formed element, so the attribute number 68099 is the one thing wrong in this stream.
    Element *el = Element::allocate_int(1);
    ASSERT_TRUE(s.route(type) && s.route(spec) && Element::route(s, el) && s.route(end));
    el->deallocate();
    LogCapture log(DBG_ALWAYS);
    EXPECT_EQ(readBack(s), nullptr);
    ASSERT_FALSE(log->lines().empty());
    // No identifier was sent here, and the message expected gives the unknown attribute's number
    // instead of naming a reservation.
    EXPECT_NE(log->lines()[0].find("7342-592 UNKNOWN (68099) not recognized by insert()"),
              std::string::npos)
        << log->lines()[0];
}

}  // namespace
