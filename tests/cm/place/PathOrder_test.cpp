// The copy of a machine path's order (each machine with its index and name)
// is the path's own walk after every kind of change to the path, and after
// a third path took a copy's place.
#include "cm/place/PathOrder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cm/machine/cmMachine.h"

namespace {

int byIndex(void *in_tree, void *searched) {
    return static_cast<cmMachine *>(in_tree)->index_number -
           static_cast<cmMachine *>(searched)->index_number;
}

// Each machine with its index and name.
using Walked = std::vector<std::tuple<cmMachine *, int, std::string>>;

Walked walked(cm::MachinePath &path) {
    Walked out;
    BT_Path::Level level;
    for (cmMachine *m = path.first(level); m != nullptr; m = path.next(level))
        out.emplace_back(m, m->index_number, m->name());
    return out;
}

Walked copied(cm::MachinePath &path) {
    Walked out;
    for (const PathMachine &p : pathOrder(path)) out.emplace_back(p.machine, p.index, p.name);
    return out;
}

class PathOrderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        // Names short enough to live in the machine and long enough not to.
        for (int i = 0; i < 12; i++) {
            auto *m = new cmMachine;
            const std::string name =
                (i % 2 == 0 ? "m" : "a-machine-name-longer-than-the-inline-text-") +
                std::to_string(i);
            m->init(string(name.c_str()));
            machines.push_back(m);
        }
    }
    void TearDown() override {
        for (cm::MachinePath *p : {&a, &b, &c}) {
            BT_Path::Level level;
            for (cmMachine *m = p->first(level); m != nullptr; m = p->next(level))
                m->rel_ref(nullptr);
            p->destroy();
        }
    }

    std::unique_ptr<cm> process;
    std::vector<cmMachine *> machines;  // the process's index holds them
    cm::MachinePath a{byIndex}, b{byIndex}, c{byIndex};
};

TEST_F(PathOrderTest, TheCopyIsThePathsWalkAfterEveryChange) {
    std::vector<cmMachine *> &m = machines;
    struct Change {
        const char *what;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"empty", [] {}},
        {"filled",
         [&] {
             for (int i : {5, 9, 3, 7, 11}) a.enqueue(m[i], m[i]);
             for (int i : {0, 2, 4}) b.enqueue(m[i], m[i]);
         }},
        {"one entered in the middle", [&] { a.enqueue(m[6], m[6]); }},
        {"one entered first", [&] { a.enqueue(m[1], m[1]); }},
        {"the first left", [&] { a.dequeue(m[1]); }},
        {"one in the middle left", [&] { a.dequeue(m[6]); }},
        {"the last left", [&] { b.dequeue(m[4]); }},
        {"the two exchanged contents", [&] { a.do_swap(b); }},
        {"emptied",
         [&] {
             BT_Path::Level level;
             for (cmMachine *x = b.first(level); x != nullptr; x = b.next(level))
                 x->rel_ref(nullptr);
             b.destroy();
         }},
        {"refilled after emptying", [&] { b.enqueue(m[10], m[10]); }},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.what);
        change.apply();
        // Each twice: a kept copy answers the second time.
        for (int round = 0; round < 2; round++) {
            EXPECT_EQ(copied(a), walked(a));
            EXPECT_EQ(copied(b), walked(b));
        }
    }
    // A thread keeps copies of two paths: a third takes one's place.
    c.enqueue(m[4], m[4]);
    for (cm::MachinePath *p : {&c, &a, &b, &c}) EXPECT_EQ(copied(*p), walked(*p));
}

}  // namespace
