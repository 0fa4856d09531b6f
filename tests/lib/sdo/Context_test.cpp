/*
 * Exercises the life and the wire form of contexts: reference counting, insertion of elements, and
 * encoding and decoding through a memory stream. The first part uses small subclasses that raise a
 * flag when they are deleted. The second builds a Sample that holds a reference on a nested Part,
 * writes it out and reads it back. Decoding goes through the shared context factory, so creators
 * must be registered before any nested object can be read. A live count of parts shows whether a
 * refused or half-read object was left behind.
 */
#include "lib/sdo/Context.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "lib/fwork/Debug.h"
#include "lib/sdo/ContextFactory.h"
#include "lib/sdo/ElementKinds.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"

namespace {

// A context that reports its deletion.
class Watched : public Context {
public:
    // The flag belongs to the test and must outlive the object, since the destructor writes
    // through it.
    explicit Watched(bool *deleted_) : deleted(deleted_) {}
    ~Watched() override { *deleted = true; }

private:
    bool *deleted;
};

// An integer element that reports its deletion.
class WatchedInt : public IntElement {
public:
    WatchedInt(int v, bool *deleted_) : IntElement(v), deleted(deleted_) {}
    ~WatchedInt() override { *deleted = true; }

private:
    bool *deleted;
};

// Accepts one attribute and records what it saw of the element.
class Keeper : public Context {
public:
    int do_insert(ZV_Specification spec, Element *el) override {
        if (spec != ZV_VarJobNumber) return Context::do_insert(spec, el);
        // The value is read out here because insert() disposes of a plain element once do_insert()
        // returns; keeping the pointer would leave it dangling.
        seen = el->to_int();
        return 1;
    }
    int seen = -1;
};

TEST(ContextRefCount, FreshContextCountsOneThenZeroAndIsDeleted) {
    bool deleted = false;
    Context *c = new Watched(&deleted);
    // A new context starts at 0, not 1: creating it gives nobody a reference, so it takes a
    // get_ref() and rel_ref() pair to delete it.
    EXPECT_EQ(c->display_ref(), 0);
    EXPECT_EQ(c->get_ref("test"), 1);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(c->rel_ref("test"), 0);
    EXPECT_TRUE(deleted);
}

TEST(ContextRefCount, StaysAliveWhileReferencesRemain) {
    bool deleted = false;
    Context *c = new Watched(&deleted);
    c->get_ref(nullptr);
    c->get_ref(nullptr);
    EXPECT_EQ(c->rel_ref(nullptr), 1);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(c->display_ref(), 1);
    EXPECT_EQ(c->rel_ref(nullptr), 0);
    EXPECT_TRUE(deleted);
}

// The fresh context has count 0, so a single release would take it to -1, which ends the process.
TEST(ContextRefCountDeathTest, CountBelowZeroAborts) {
    EXPECT_DEATH(
        {
            Context *c = new Context;
            c->rel_ref("twice");
        },
        "");
}

// Threads that share the object each take their own reference; the object
// goes exactly once, when the last one is released.
TEST(ContextRefCount, ConcurrentReferencesDeleteOnce) {
    bool deleted = false;
    Context *c = new Watched(&deleted);
    c->get_ref("main");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // Taken on behalf of the thread before it starts, so the worker owns a reference from its
        // first instruction and gives it up itself as its last use of c.
        c->get_ref("handed over");
        threads.emplace_back([c] {
            for (int i = 0; i < 1000; i++) {
                c->get_ref("worker");
                c->rel_ref("worker");
            }
            c->rel_ref("handed over");
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_FALSE(deleted);
    // Each thread's 1000 pairs cancel out and its handed-over reference is gone, which leaves just
    // the one taken as "main".
    EXPECT_EQ(c->display_ref(), 1);
    EXPECT_EQ(c->rel_ref("main"), 0);
    EXPECT_TRUE(deleted);
}

TEST(ContextInsert, PlainElementIsConsumedAfterDoInsert) {
    bool deleted = false;
    Keeper k;
    EXPECT_EQ(k.insert(ZV_VarJobNumber, new WatchedInt(42, &deleted)), 1);
    EXPECT_EQ(k.seen, 42);
    EXPECT_TRUE(deleted);
}

TEST(ContextInsert, RefusedPlainElementIsConsumedToo) {
    bool deleted = false;
    Keeper k;
    // Keeper passes this identifier on to Context::do_insert(), whose 0 comes back through
    // insert(); the element is deleted all the same, so a caller must not touch it after either
    // result.
    EXPECT_EQ(k.insert(ZV_VarJobQDate, new WatchedInt(1, &deleted)), 0);
    EXPECT_TRUE(deleted);
}

TEST(ContextInsert, InsertedContextSurvives) {
    bool deleted = false;
    Context *inner = new Watched(&deleted);
    inner->get_ref("test");
    Context outer;
    // Unlike a plain element, a context is not consumed by insert(). Its count stays at 1 and the
    // test's own release is what deletes it.
    outer.insert(ZV_VarJobSteps, inner);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(inner->display_ref(), 1);
    inner->rel_ref("test");
    EXPECT_TRUE(deleted);
}

TEST(ContextDefaults, TypesNamesAndNoOps) {
    Context c;
    Element &e = c;
    EXPECT_EQ(c.type(), ZV_ContextType);
    EXPECT_EQ(c.sub_type(), ZV_ContextType);
    // The answer depends on how the object is reached: a const Context gives the class name, the
    // Element interface gives the name of the type number.
    EXPECT_STREQ(static_cast<const Context &>(c).type_name(), "Context");
    EXPECT_STREQ(e.type_name(), "ZV_ContextType");
    EXPECT_EQ(c.verify_content(), 1);
    EXPECT_EQ(c.to_int(), 0);
    // No duplicate is made: copy() hands back the same object, so the result must not be treated
    // as a separate one.
    EXPECT_EQ(c.copy(), &c);
    EXPECT_EQ(c.arithmetic(&c, static_cast<Operator>(0)), nullptr);
    string text("not empty");
    EXPECT_STREQ(c.to_string(text).c_str(), "");
    // deallocate leaves a context alone: its count governs its life.
    c.deallocate();
    EXPECT_EQ(c.display_ref(), 0);
}

}  // namespace

namespace part2 {

namespace {

// Parts constructed minus parts destroyed. It is a plain int, so parts may be made and destroyed
// on one thread only.
int live_parts = 0;

// A nested object: one integer attribute.
class Part : public Context {
public:
    // The list must end with ZV_SpecEnd, and being static it outlives every object whose
    // attribute_list refers to it.
    static constexpr ZV_Specification attributes[] = {ZV_VarStepState, ZV_SpecEnd};

    Part() {
        attribute_list = attributes;
        live_parts++;
    }
    ~Part() override { live_parts--; }
    ZV_Type sub_type() override { return ZV_StepType; }

    using Context::fetch;
    Element *fetch(ZV_Specification spec) override {
        // A newly allocated element that the caller has to deallocate().
        if (spec == ZV_VarStepState) return Element::allocate_int(state);
        return Context::fetch(spec);
    }
    int do_insert(ZV_Specification spec, Element *el) override {
        if (spec != ZV_VarStepState) return Context::do_insert(spec, el);
        state = el->to_int();
        return 1;
    }

    int state = 0;

    static Context *create() { return new Part; }
};

// An object with a few attributes, one of them a part it holds a reference on.
class Sample : public Context {
public:
    static constexpr ZV_Specification attributes[] = {ZV_VarJobNumber, ZV_VarJobSchedd,
                                                      ZV_VarJobQDate, ZV_VarJobSteps, ZV_SpecEnd};

    Sample() { attribute_list = attributes; }
    ~Sample() override {
        // Gives back the reference taken in setPart(); if it was the last one, the part is deleted
        // here.
        if (part != nullptr) part->rel_ref("Sample");
    }
    ZV_Type sub_type() override { return ZV_JobType; }

    using Context::fetch;
    Element *fetch(ZV_Specification spec) override {
        switch (spec) {
            case ZV_VarJobNumber:
                return Element::allocate_int(number);
            case ZV_VarJobSchedd:
                return Element::allocate_string(schedd);
            case ZV_VarJobQDate:
                return Element::allocate_int64(qdate);
            case ZV_VarJobSteps:
                // Hands out the part itself without an extra reference. A caller that deallocates
                // the result does no harm, because deallocate() leaves a context alone. With no
                // part set this is null, which makes an encode fail.
                return part;
            default:
                return Context::fetch(spec);
        }
    }
    int do_insert(ZV_Specification spec, Element *el) override {
        switch (spec) {
            case ZV_VarJobNumber:
                number = el->to_int();
                return 1;
            case ZV_VarJobSchedd:
                el->to_string(schedd);
                return 1;
            case ZV_VarJobQDate:
                qdate = el->to_int64();
                return 1;
            case ZV_VarJobSteps:
                // Both checks come before the cast: any element can arrive under this identifier,
                // and only a context whose sub type is ZV_StepType may be treated as a Part.
                if (el->type() != ZV_ContextType || el->sub_type() != ZV_StepType) return 0;
                setPart(static_cast<Part *>(el));
                return 1;
            default:
                return Context::do_insert(spec, el);
        }
    }
    void setPart(Part *p) {
        // The new reference comes before the release of the old one. If p is already the held
        // part, its count goes 1, 2, 1; the other order would reach 0 and delete it before it was
        // stored again.
        p->get_ref("Sample");
        if (part != nullptr) part->rel_ref("Sample");
        part = p;
    }

    int number = 0;
    string schedd;
    int64_t qdate = 0;
    Part *part = nullptr;
};

class ContextRouteTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory is shared by the whole process, so registrations outlive a test; tests that
        // add other creators set them back to null at their end.
        context_factory().add_context_allocator(ZV_StepType, Part::create);
        live_parts = 0;
    }
    // Runs after the test body's locals are destroyed, so every Part made by the test, on the
    // stack or by decoding, must be gone by now.
    void TearDown() override { EXPECT_EQ(live_parts, 0); }

    // Bytes of XDR ints and texts, for hand-made input.
    static void put(MemoryStream &s, int v) { s.route(v); }
};

TEST_F(ContextRouteTest, AttributesRoundTrip) {
    Sample sent;
    sent.number = 17;
    sent.schedd = "scheduler.example";
    // Needs more than 32 bits, so a value cut to an int on the way would be noticed.
    sent.qdate = int64_t(1) << 33;
    Part *p = new Part;
    p->state = 3;
    sent.setPart(p);

    MemoryStream s;
    // The member route() writes only the attributes and the end marker, without a leading type
    // number, so the reader must already have an object of the right class. After rewind() the
    // same call decodes.
    ASSERT_EQ(sent.route(s), 1);
    s.rewind();
    Sample got;
    ASSERT_EQ(got.route(s), 1);
    EXPECT_EQ(got.number, 17);
    EXPECT_STREQ(got.schedd.c_str(), "scheduler.example");
    EXPECT_EQ(got.qdate, int64_t(1) << 33);
    ASSERT_NE(got.part, nullptr);
    // The receiver gets its own part, made by the factory and held by one reference, never the
    // sender's pointer.
    EXPECT_NE(got.part, p);
    EXPECT_EQ(got.part->state, 3);
    EXPECT_EQ(got.part->display_ref(), 1);
}

TEST_F(ContextRouteTest, WireFormIsIdentifierElementPairsThenEndMarker) {
    Part p;
    p.state = 9;
    MemoryStream s;
    // The static Element::route() puts the type number first, which lets the reader find a
    // creator. Here the ints are 50, 40006, 29, 9 and the end marker.
    ASSERT_EQ(Element::route(s, &p), 1);
    MemoryStream want;
    for (int v : {int(ZV_StepType), int(ZV_VarStepState), int(ZV_IntegerType), 9, int(ZV_SpecEnd)})
        put(want, v);
    EXPECT_EQ(s.bytes(), want.bytes());
}

TEST_F(ContextRouteTest, ContextsAreCreatedThroughTheFactory) {
    Part p;
    p.state = 4;
    MemoryStream s;
    ASSERT_EQ(Element::route(s, &p), 1);
    s.rewind();
    Element *e = nullptr;
    ASSERT_EQ(Element::route_decode(s, e), 1);
    ASSERT_EQ(e->type(), ZV_ContextType);
    ASSERT_EQ(e->sub_type(), ZV_StepType);
    EXPECT_EQ(e->to_int(), 0);
    EXPECT_EQ(static_cast<Part *>(e)->state, 4);
    Context *c = static_cast<Context *>(e);
    // The decoded object arrives with count 0, so taking and releasing one reference deletes it.
    c->get_ref("test");
    c->rel_ref("test");
}

TEST_F(ContextRouteTest, UnknownAttributeLogsAndFailsTheDecode) {
    dprintf_set_command("zvtest");
    MemoryStream s;
    for (int v : {int(ZV_VarStepState), int(ZV_IntegerType), 1, 99999, int(ZV_IntegerType), 2,
                  int(ZV_SpecEnd)})
        put(s, v);
    s.rewind();
    LogCapture log;
    Part p;
    EXPECT_EQ(p.route(s), 0);
    // Attributes are stored as they are read, so the one before the unknown identifier keeps its
    // new value although the decode as a whole fails.
    EXPECT_EQ(p.state, 1);
    EXPECT_TRUE(log->contains("zvtest: 7342-592 UNKNOWN (99999) not recognized by insert()\n"))
        << log->text();
}

// A nested object under an identifier the receiver refuses is not kept.
TEST_F(ContextRouteTest, RefusedNestedContextIsDeleted) {
    MemoryStream s;
    // The first end marker closes the empty nested step, the second the receiving object.
    for (int v : {int(ZV_VarJobNumber), int(ZV_StepType), int(ZV_SpecEnd), int(ZV_SpecEnd)})
        put(s, v);
    s.rewind();
    LogCapture log;
    Part p;
    EXPECT_EQ(p.route(s), 0);
    EXPECT_TRUE(log->contains("7342-592 ZV_VarJobNumber (22001) not recognized by insert()\n"))
        << log->text();
    // Only p itself is left; the nested part that was created and refused has been deleted.
    EXPECT_EQ(live_parts, 1);
}

// A nested object under an identifier whose insert takes a plain value from
// it (accepting) is not kept either; one the receiver keeps survives.
TEST_F(ContextRouteTest, AcceptedNestedContextIsDeletedUnlessKept) {
    struct Case {
        int spec;
        int kept;  // parts the receiver holds afterwards
    };
    // Under ZV_VarJobNumber the Sample merely takes to_int() of the step, which is 0, and returns
    // 1 without holding a reference. Under ZV_VarJobSteps it calls setPart(), so the count of 1
    // keeps the part.
    for (Case c : {Case{ZV_VarJobNumber, 0}, Case{ZV_VarJobSteps, 1}}) {
        MemoryStream s;
        for (int v : {c.spec, int(ZV_StepType), int(ZV_SpecEnd), int(ZV_SpecEnd)}) put(s, v);
        s.rewind();
        {
            Sample got;
            EXPECT_EQ(got.route(s), 1) << c.spec;
            EXPECT_EQ(live_parts, c.kept) << c.spec;
            if (c.kept) {
                ASSERT_NE(got.part, nullptr);
                EXPECT_EQ(got.part->display_ref(), 1);
            }
        }
        EXPECT_EQ(live_parts, 0) << c.spec;
    }
}

TEST_F(ContextRouteTest, FetchOfAnUnknownAttributeLogsAndFailsTheEncode) {
    dprintf_set_command("zvtest");
    LogCapture log;
    Part p;
    MemoryStream s;
    EXPECT_EQ(p.route_variable(s, ZV_VarJobQDate), 0);
    // The value is fetched before anything is written, so a failed fetch leaves not even the
    // identifier in the stream.
    EXPECT_TRUE(s.bytes().empty());
    EXPECT_TRUE(
        log->contains("zvtest: 7342-591 ZV_VarJobQDate (22002) not recognized by fetch()\n"))
        << log->text();
    p.state = 5;
    Element *byName = p.fetch("ZV_VarStepState");
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->to_int(), 5);
    byName->deallocate();
    EXPECT_EQ(p.fetch("ZV_VarNoSuchThing"), nullptr);
}

TEST_F(ContextRouteTest, EncodeFailsWhenAnAttributeHasNoValue) {
    Sample sent;  // no part
    MemoryStream s;
    EXPECT_EQ(sent.route(s), 0);
}

TEST_F(ContextRouteTest, TruncatedInputFailsAtEveryCut) {
    Sample sent;
    sent.schedd = "s";
    sent.setPart(new Part);
    MemoryStream s;
    ASSERT_EQ(Element::route(s, &sent), 1);
    std::vector<char> full = s.bytes();
    context_factory().add_context_allocator(ZV_JobType,
                                            [] { return static_cast<Context *>(new Sample); });
    // Every proper prefix is tried, from 0 bytes to one short of the full length, so the cut falls
    // inside identifiers, types, values and the nested part.
    for (size_t cut = 0; cut < full.size(); cut++) {
        MemoryStream in;
        in.load(std::vector<char>(full.begin(), full.begin() + cut));
        Element *e = nullptr;
        EXPECT_EQ(Element::route_decode(in, e), 0) << cut;
        EXPECT_EQ(e, nullptr);
        // The one live part belongs to sent; whatever a failed decode had built is deleted before
        // it returns.
        EXPECT_EQ(live_parts, 1) << cut;
    }
    MemoryStream in;
    in.load(full);
    Element *e = nullptr;
    ASSERT_EQ(Element::route_decode(in, e), 1);
    // Nobody took a reference, so the object is deleted directly; its destructor then releases the
    // decoded part.
    delete static_cast<Sample *>(e);
    context_factory().add_context_allocator(ZV_JobType, nullptr);
}

TEST_F(ContextRouteTest, CreatorOfTheWrongTypeIsRefused) {
    context_factory().add_context_allocator(ZV_ReservationType, Part::create);
    MemoryStream s;
    for (int v : {int(ZV_ReservationType), int(ZV_SpecEnd)}) put(s, v);
    s.rewind();
    LogCapture log;
    Element *e = nullptr;
    // The sub type of the new object is compared with the type read from the stream. Here 100 was
    // asked for and 50 was made, so the object is dropped, and TearDown() would notice if it were
    // not.
    EXPECT_EQ(Element::route_decode(s, e), 0);
    EXPECT_EQ(e, nullptr);
    EXPECT_TRUE(log->contains(
        "The creator of type ZV_ReservationType (100) made an object of type ZV_StepType (50).\n"))
        << log->text();
    context_factory().add_context_allocator(ZV_ReservationType, nullptr);
}

TEST_F(ContextRouteTest, FactoryWithoutCreatorGivesNull) {
    EXPECT_EQ(Context::allocate_context(ZV_HxCableType), nullptr);
    Context *c = Context::allocate_context(ZV_StepType);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->sub_type(), ZV_StepType);
    delete c;
}

}  // namespace

}  // namespace part2
