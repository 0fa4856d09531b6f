#include "lib/sdo/Context.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "lib/sdo/ElementKinds.h"

namespace {

// A context that reports its deletion.
class Watched : public Context {
public:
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
        seen = el->to_int();
        return 1;
    }
    int seen = -1;
};

TEST(ContextRefCount, FreshContextCountsOneThenZeroAndIsDeleted) {
    bool deleted = false;
    Context *c = new Watched(&deleted);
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
    EXPECT_EQ(k.insert(ZV_VarJobQDate, new WatchedInt(1, &deleted)), 0);
    EXPECT_TRUE(deleted);
}

TEST(ContextInsert, InsertedContextSurvives) {
    bool deleted = false;
    Context *inner = new Watched(&deleted);
    inner->get_ref("test");
    Context outer;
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
    EXPECT_STREQ(static_cast<const Context &>(c).type_name(), "Context");
    EXPECT_STREQ(e.type_name(), "ZV_ContextType");
    EXPECT_EQ(c.verify_content(), 1);
    EXPECT_EQ(c.to_int(), 0);
    EXPECT_EQ(c.copy(), &c);
    EXPECT_EQ(c.arithmetic(&c, static_cast<Operator>(0)), nullptr);
    string text("not empty");
    EXPECT_STREQ(c.to_string(text).c_str(), "");
    // deallocate leaves a context alone: its count governs its life.
    c.deallocate();
    EXPECT_EQ(c.display_ref(), 0);
}

}  // namespace
