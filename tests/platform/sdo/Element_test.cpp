/*
 * Checks the wire form of elements and the limits on what is read back. The helpers form a loop:
 * encoded() writes an element to a MemoryStream and hands out its bytes, ints() builds such bytes
 * by hand, and decoded() reads a new element from bytes. The tests compare bytes directly, or send
 * the entries of the kinds table through the loop and compare type, text and integer value. Reads
 * into a given element or into an ElementScratch call route_decode themselves, because there the
 * caller's pointer is part of the result.
 */
#include "lib/sdo/Element.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "lib/fwork/Debug.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"

namespace {

// Gives an element up through its own deallocate(), so a test that leaves early on a failed ASSERT
// still releases what it holds.
struct Deallocate {
    void operator()(Element *e) const {
        if (e != nullptr) e->deallocate();
    }
};
using ElementPtr = std::unique_ptr<Element, Deallocate>;

// The characters are copied into the result before the local string goes; a bare c_str() pointer
// would dangle in the caller.
std::string text(Element *e) {
    string s;
    return e->to_string(s).c_str();
}

Element *stringArray(std::initializer_list<const char *> texts) {
    SimpleVector<string> v;
    for (const char *t : texts) v.insert(string(t));
    return Element::allocate_array(ZV_StringType, v);
}

// Bytes of XDR ints, for hand-made input.
std::vector<char> ints(std::initializer_list<int> values) {
    MemoryStream s;
    for (int v : values) {
        int copy = v;
        s.route(copy);
    }
    return s.bytes();
}

std::vector<char> encoded(Element *e) {
    MemoryStream s;
    // ASSERT cannot be used in a function that returns a value, so a failed write is reported and
    // the bytes written so far are still returned.
    EXPECT_TRUE(Element::route(s, e));
    return s.bytes();
}

// Decodes bytes into a new element; null on failure.
ElementPtr decoded(const std::vector<char> &bytes) {
    MemoryStream s;
    s.load(bytes);
    Element *e = nullptr;
    // A failed read must also leave the pointer null, so that no caller is handed a half-read
    // element.
    if (!Element::route_decode(s, e)) {
        EXPECT_EQ(e, nullptr);
        return nullptr;
    }
    return ElementPtr(e);
}

TEST(ElementForm, IntegerIsTypeThenValue) {
    ElementPtr e(Element::allocate_int(42));
    EXPECT_EQ(encoded(e.get()), ints({ZV_IntegerType, 42}));
}

TEST(ElementForm, StringArrayIsItemTypeCountAndPayloads) {
    ElementPtr e(stringArray({"a", "bc"}));
    // After the array's own type come the item type, the count 2 and the items, which carry no
    // type of their own. Each string is its length, then its characters filled up with zero bytes
    // to four: 1 and 0x61000000 for "a", 2 and 0x62630000 for "bc".
    std::vector<char> want = ints({ZV_ArrayType, ZV_StringType, 2, 1});
    for (int word : {0x61000000, 2, 0x62630000}) {
        std::vector<char> w = ints({word});
        want.insert(want.end(), w.begin(), w.end());
    }
    EXPECT_EQ(encoded(e.get()), want);
}

struct Kind {
    const char *name;
    // Makes a new element at each call; the caller owns it and wraps it in an ElementPtr.
    std::function<Element *()> make;
};

// Each entry goes through the round trip, the truncations and the scratch reads. A new kind that
// the scratch does not keep must also be left out of "plain" in PlainValuesAreReadIntoTheScratch.
// The int64 value, 1 << 40, needs more than 32 bits, so losing its upper half would show in
// to_int64().
const Kind kinds[] = {
    {"int", [] { return Element::allocate_int(-7); }},
    {"int64", [] { return Element::allocate_int64(int64_t(1) << 40); }},
    {"float", [] { return Element::allocate_float(2.5); }},
    {"string", [] { return Element::allocate_string("hello"); }},
    {"array",
     [] {
         return stringArray({"x", "longer than twenty-three characters"});
     }},
};

TEST(ElementRoute, EveryKindRoundTrips) {
    for (const Kind &k : kinds) {
        ElementPtr sent(k.make());
        ElementPtr got = decoded(encoded(sent.get()));
        ASSERT_NE(got, nullptr) << k.name;
        EXPECT_EQ(got->type(), sent->type()) << k.name;
        EXPECT_EQ(text(got.get()), text(sent.get())) << k.name;
        EXPECT_EQ(got->to_int64(), sent->to_int64()) << k.name;
    }
}

TEST(ElementRoute, ArrayConvertsToItsTexts) {
    ElementPtr got = decoded(encoded(ElementPtr(stringArray({"n1", "n2", "n3"})).get()));
    ASSERT_NE(got, nullptr);
    SimpleVector<string> names;
    ASSERT_EQ(got->to_vector(names), 1);
    ASSERT_EQ(names.size(), 3);
    EXPECT_STREQ(names[2].c_str(), "n3");
    SimpleVector<int> numbers;
    // The items are texts, so filling a vector of ints is refused with 0.
    EXPECT_EQ(got->to_vector(numbers), 0);
}

TEST(ElementRoute, OnlyStringArraysAreMadeFromTexts) {
    SimpleVector<string> v;
    // The vector is empty, so it is the item type alone that is refused, not an item.
    EXPECT_EQ(Element::allocate_array(ZV_IntegerType, v), nullptr);
    ArrayElement ints(ZV_IntegerType);
    EXPECT_EQ(ints.append(Element::allocate_int(1)), 1);
    ElementPtr wrong(Element::allocate_string("s"));
    // A refused item stays with the caller, hence the ElementPtr; the integer accepted above is
    // left to the array.
    EXPECT_EQ(ints.append(wrong.get()), 0);
}

TEST(ElementRoute, EveryTruncationFails) {
    for (const Kind &k : kinds) {
        std::vector<char> full = encoded(ElementPtr(k.make()).get());
        // Tries each length short of the full one. An encoded int is two words of four bytes, so
        // its cuts run from 0 to 7 bytes.
        for (size_t cut = 0; cut < full.size(); cut++)
            EXPECT_EQ(decoded(std::vector<char>(full.begin(), full.begin() + cut)), nullptr)
                << k.name << " cut at " << cut;
    }
}

TEST(ElementRoute, BadInputFailsCleanly) {
    struct Case {
        const char *name;
        std::vector<char> bytes;
        // Text the log must contain, or null where only the failure is checked. The array of
        // ZV_MAX_ROUTE_COUNT items has null: its count is within the limit, but the bytes hold a
        // single item.
        const char *logged;
    } cases[] = {
        {"unknown type", ints({3, 0}), "Cannot create an element of type UNKNOWN (3).\n"},
        {"type without creator", ints({ZV_JobType}),
         "Cannot create an element of type ZV_JobType (30).\n"},
        {"huge string length", ints({ZV_StringType, 0x7fffffff}), "Refusing a received length"},
        {"string one past the limit", ints({ZV_StringType, int(ZV_MAX_STRING_LENGTH) + 1}),
         "Refusing a received length"},
        {"array count past the limit", ints({ZV_ArrayType, ZV_StringType, ZV_MAX_ROUTE_COUNT + 1}),
         "Refusing a received array count of 1048577 (limit 1048576).\n"},
        {"negative array count", ints({ZV_ArrayType, ZV_StringType, -1}),
         "Refusing a received array count of -1"},
        {"array count the input cannot back",
         ints({ZV_ArrayType, ZV_IntegerType, ZV_MAX_ROUTE_COUNT, 1}), nullptr},
        {"array of contexts", ints({ZV_ArrayType, ZV_ContextType, 0}),
         "Refusing an array of items of type ZV_ContextType (17).\n"},
    };
    for (const Case &c : cases) {
        // A new capture for each case, so that a line logged for one cannot satisfy the next.
        LogCapture log;
        EXPECT_EQ(decoded(c.bytes), nullptr) << c.name;
        if (c.logged != nullptr) {
            EXPECT_TRUE(log->contains(c.logged)) << c.name << ": " << log->text();
        }
    }
}

// Arrays nested n deep, the innermost holding no integers.
std::vector<char> nestedArrays(int n) {
    // Each level adds an item type and a count of 1, and the last array gets ZV_IntegerType and 0.
    // The result has n + 1 arrays in all: n = 1 gives one array holding one empty array of
    // integers.
    std::vector<char> bytes = ints({ZV_ArrayType});
    for (int i = 0; i < n; i++) {
        std::vector<char> level = ints({ZV_ArrayType, 1});
        bytes.insert(bytes.end(), level.begin(), level.end());
    }
    std::vector<char> inner = ints({ZV_IntegerType, 0});
    bytes.insert(bytes.end(), inner.begin(), inner.end());
    return bytes;
}

TEST(ElementRoute, NestingIsBounded) {
    // The limit is 32 levels: one less as the argument makes 32 arrays, which are read, and the
    // limit itself makes 33, which are refused.
    EXPECT_NE(decoded(nestedArrays(ZV_MAX_ELEMENT_DEPTH - 1)), nullptr);
    LogCapture log;
    EXPECT_EQ(decoded(nestedArrays(ZV_MAX_ELEMENT_DEPTH)), nullptr);
    EXPECT_TRUE(log->contains("Refusing elements nested deeper than 32 levels.\n")) << log->text();
    // The failed read leaves the thread's depth where it was.
    EXPECT_NE(decoded(nestedArrays(ZV_MAX_ELEMENT_DEPTH - 1)), nullptr);
}

TEST(ElementRoute, DecodeIntoAGivenElement) {
    MemoryStream s;
    s.load(ints({ZV_StringType, 2, 0x6f6b0000}));
    StringElement target;
    Element *e = &target;
    ASSERT_EQ(Element::route_decode(s, e), 1);
    // An element passed in is read into and not replaced, so the pointer must still name the
    // target on the stack.
    EXPECT_EQ(e, &target);
    EXPECT_EQ(text(&target), "ok");

    LogCapture log;
    s.load(ints({ZV_IntegerType, 5}));
    EXPECT_EQ(Element::route_decode(s, e), 0);
    // The refused integer must leave the text of the earlier read as it was.
    EXPECT_EQ(text(&target), "ok");
    EXPECT_TRUE(log->contains(
        "Received an element of type ZV_IntegerType (29) where ZV_StringType (55) was "
        "expected.\n"))
        << log->text();
}

// A reader that keeps no plain value gets integers, floats and texts in its
// scratch, which deallocate leaves alone, and anything else new, as before.
TEST(ElementRoute, PlainValuesAreReadIntoTheScratch) {
    for (const Kind &k : kinds) {
        ElementPtr sent(k.make());
        std::vector<char> bytes = encoded(sent.get());
        // Kept over both rounds, so the second read goes over what the first one left in the
        // scratch.
        ElementScratch scratch;
        for (int round = 0; round < 2; round++) {
            MemoryStream s;
            s.load(bytes);
            Element *e = nullptr;
            ASSERT_EQ(Element::route_decode(s, e, scratch), 1) << k.name;
            ASSERT_NE(e, nullptr) << k.name;
            EXPECT_EQ(e->type(), sent->type()) << k.name;
            EXPECT_EQ(text(e), text(sent.get())) << k.name << " round " << round;
            EXPECT_EQ(e->to_int64(), sent->to_int64()) << k.name;
            const bool plain = sent->type() != ZV_ArrayType;
            // held() is the element the scratch gave out last, so it equals e for the plain kinds,
            // while an array comes back as a new element.
            EXPECT_EQ(e == scratch.held(), plain) << k.name;
            // A scratch element outlives its deallocate and is read into
            // again; a new one is freed.
            e->deallocate();
        }
        // For a type the scratch does not keep, make() answers null, and held() is null from then
        // on even if a plain value was read before.
        EXPECT_EQ(scratch.make(ZV_ArrayType), nullptr);
        EXPECT_EQ(scratch.make(ZV_ContextType), nullptr);
        EXPECT_EQ(scratch.held(), nullptr);
    }
}

TEST(ElementRoute, AFailedReadIntoTheScratchHandsNothingBack) {
    for (const Kind &k : kinds) {
        std::vector<char> full = encoded(ElementPtr(k.make()).get());
        for (size_t cut = 0; cut < full.size(); cut++) {
            MemoryStream s;
            s.load(std::vector<char>(full.begin(), full.begin() + cut));
            ElementScratch scratch;
            Element *e = nullptr;
            // From a cut of four bytes on, the type can be read and only the value is short; e
            // must still be null then, not point at a half-filled scratch element.
            EXPECT_EQ(Element::route_decode(s, e, scratch), 0) << k.name << " cut at " << cut;
            EXPECT_EQ(e, nullptr) << k.name << " cut at " << cut;
        }
    }
    LogCapture log;
    MemoryStream s;
    s.load(ints({3, 0}));
    ElementScratch scratch;
    Element *e = nullptr;
    EXPECT_EQ(Element::route_decode(s, e, scratch), 0);
    EXPECT_TRUE(log->contains("Cannot create an element of type UNKNOWN (3).\n")) << log->text();
}

TEST(ElementRoute, DirectionAndNullAreChecked) {
    MemoryStream s;
    EXPECT_EQ(Element::route(s, nullptr), 0);
    Element *e = nullptr;
    EXPECT_EQ(Element::route_decode(s, e), 0);  // stream is encoding
    // A new stream encodes; rewind() turns it to decoding, which makes the write below the wrong
    // direction.
    s.rewind();
    ElementPtr i(Element::allocate_int(1));
    EXPECT_EQ(Element::route(s, i.get()), 0);  // stream is decoding
}

TEST(ElementKinds, Conversions) {
    // 1 << 40 does not fit in an int, so to_int() stops at the largest int; keeping the low 32
    // bits would give 0.
    EXPECT_EQ(ElementPtr(Element::allocate_int64(int64_t(1) << 40))->to_int(), 2147483647);
    EXPECT_EQ(text(ElementPtr(Element::allocate_int64(-5)).get()), "-5");
    EXPECT_EQ(text(ElementPtr(Element::allocate_float(0.25)).get()), "0.25");
    // A text is not parsed as a number: "12" gives 0, not 12.
    EXPECT_EQ(ElementPtr(Element::allocate_string("12"))->to_int(), 0);
    EXPECT_STREQ(ElementPtr(Element::allocate_string("x"))->type_name(), "ZV_StringType");
}

}  // namespace
