#include "lib/util/BTreeManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LogCapture.h"

namespace {

constexpr int ITEM_MAGIC = 0x17e3;
constexpr int KEY_MAGIC = 0x4e7;

// The searched key of a keyed index; its magic tells it from an object.
struct Key {
    int magic = KEY_MAGIC;
    int id;
};

// A reference-counted object as the index sees it. The counts are kept for
// the tests to read; the objects belong to the tests.
struct Item {
    explicit Item(int i) : id(i) {}
    int get_ref(const char *label) {
        if (label != nullptr) ++labelled;
        return ++refs;
    }
    int rel_ref(const char *label) {
        if (label != nullptr) ++labelled;
        return --refs;
    }
    void print_contents() { dprintfx(DBG_ALWAYS, "\t\tItem %d\n", id); }

    int magic = ITEM_MAGIC;
    int id;
    std::atomic<int> refs{0};
    std::atomic<int> labelled{0};
};

// Counts compare calls whose arguments are not (object in the tree, key).
std::atomic<int> misordered{0};
std::atomic<int> compares{0};

int item_key_compare(void *inTree, void *searched) {
    ++compares;
    Item *item = static_cast<Item *>(inTree);
    Key *key = static_cast<Key *>(searched);
    if (item->magic != ITEM_MAGIC || key->magic != KEY_MAGIC) {
        ++misordered;
        return 0;
    }
    return item->id < key->id ? -1 : (item->id > key->id ? 1 : 0);
}

int item_compare(void *inTree, void *searched) {
    ++compares;
    Item *a = static_cast<Item *>(inTree), *b = static_cast<Item *>(searched);
    return a->id < b->id ? -1 : (a->id > b->id ? 1 : 0);
}

typedef BTreeManager<Item, Key> KeyedIndex;
typedef BTreeManager<Item, Item> ItemIndex;

class BTreeManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        misordered = 0;
        compares = 0;
    }
    void TearDown() override {
        EXPECT_EQ(misordered, 0) << "compare called with the searched value first";
    }

    Item *item(int id) {
        items.push_back(std::make_unique<Item>(id));
        return items.back().get();
    }
    static Key key(int id) { return Key{KEY_MAGIC, id}; }

    // Enqueued in a scattered order so that the tree has several levels.
    void fill(KeyedIndex &index, int n) {
        for (int i = 0; i < n; ++i) {
            int id = (i * 7919) % n;
            Key k = key(id);
            ASSERT_EQ(index.enqueue(item(id), &k), 1);
        }
    }

    std::vector<std::unique_ptr<Item> > items;
};

TEST_F(BTreeManagerTest, RefusesADuplicateKeyWithoutTouchingTheNewObject) {
    KeyedIndex index(item_key_compare);
    Item *first = item(5), *second = item(5);
    Key k = key(5);
    EXPECT_EQ(index.enqueue(first, &k), 1);
    EXPECT_EQ(first->refs, 1);
    EXPECT_EQ(index.enqueue(second, &k), 0);
    EXPECT_EQ(second->refs, 0);
    EXPECT_EQ(first->refs, 1);
    EXPECT_EQ(index.count(), 1);
    Item *found = index.find(&k);
    EXPECT_EQ(found, first);
    EXPECT_EQ(first->labelled, 0);  // every reference with a null label
    EXPECT_GT(compares, 0);
}

TEST_F(BTreeManagerTest, ObjectIsItsOwnKeyWhenTheKeyIsNull) {
    ItemIndex index(item_compare);
    Item *a = item(1), *b = item(1);
    EXPECT_EQ(index.enqueue(a, nullptr), 1);
    EXPECT_EQ(index.enqueue(b, nullptr), 0);
    EXPECT_EQ(b->refs, 0);
    EXPECT_EQ(index.count(), 1);
}

// The object released is the one in the index, not the argument.
TEST_F(BTreeManagerTest, DequeueReleasesTheObjectFoundInTheIndex) {
    ItemIndex index(item_compare);
    Item *inIndex = item(3), *equal = item(3);
    index.enqueue(inIndex, nullptr);
    EXPECT_EQ(index.dequeue(equal), 1);
    EXPECT_EQ(inIndex->refs, 0);
    EXPECT_EQ(equal->refs, 0);
    EXPECT_EQ(index.count(), 0);
    EXPECT_EQ(index.dequeue(equal), 0);
    EXPECT_EQ(equal->refs, 0);
}

// The walk finds the entry even when its order key moved since it entered,
// where a search no longer does.
TEST_F(BTreeManagerTest, DequeueOfTheEntryItselfIgnoresAMovedKey) {
    ItemIndex index(item_compare);
    std::vector<Item *> in;
    for (int id = 0; id < 200; id += 2) {
        in.push_back(item(id));
        index.enqueue(in.back(), nullptr);
    }
    Item *moved = in[10];
    moved->id = 1001;
    EXPECT_EQ(index.do_dequeue(moved), 0);
    EXPECT_EQ(index.do_dequeue_entry(moved), 1);
    EXPECT_EQ(moved->refs, 0);
    EXPECT_EQ(index.count(), 99);
    EXPECT_EQ(index.do_dequeue_entry(moved), 0);
    for (Item *i : in) {
        if (i == moved) continue;
        EXPECT_EQ(index.dequeue(i), 1) << i->id;
    }
}

TEST_F(BTreeManagerTest, DequeueByKey) {
    KeyedIndex index(item_key_compare);
    fill(index, 10);
    Key k = key(4), absent = key(40);
    Item *four = items[0].get();
    for (auto &i : items)
        if (i->id == 4) four = i.get();
    EXPECT_EQ(index.dequeue(&absent), 0);
    EXPECT_EQ(index.dequeue(&k), 1);
    EXPECT_EQ(four->refs, 0);
    EXPECT_EQ(index.find(&k), nullptr);
    EXPECT_EQ(index.count(), 9);
}

// What a watcher was told: the ids of the objects its index holds.
class IdWatcher : public KeyedIndex::Watcher {
public:
    void entered(Item *obj) override { ids.insert(obj->id); }
    void left(Item *obj) override { ids.erase(obj->id); }
    void cleared() override { ids.clear(); }
    void exchanged(KeyedIndex::Watcher &other) override {
        ids.swap(dynamic_cast<IdWatcher &>(other).ids);
    }
    std::set<int> ids;
};

std::vector<int> walk(KeyedIndex &index) {
    std::vector<int> ids;
    KeyedIndex::Level level;
    for (Item *i = index.first(level); i != nullptr; i = index.next(level)) ids.push_back(i->id);
    return ids;
}

// Each index answers, walks, counts and is watched as the other was, the
// references untouched, and both go on taking and giving up entries.
TEST_F(BTreeManagerTest, SwapExchangesTheWholeContents) {
    KeyedIndex big(item_key_compare), small(item_key_compare);
    IdWatcher big_seen, small_seen;
    big.watch(&big_seen);
    small.watch(&small_seen);
    fill(big, 300);
    Item *lone = item(1000);
    Key k = key(1000);
    ASSERT_EQ(small.enqueue(lone, &k), 1);
    Key k5 = key(5);
    Item *five = big.find(&k5);  // leaves the shared cursor inside big's tree
    ASSERT_NE(five, nullptr);
    five->rel_ref(nullptr);
    std::vector<int> was_big = walk(big);

    big.do_swap(small);
    EXPECT_EQ(walk(big), std::vector<int>{1000});
    EXPECT_EQ(walk(small), was_big);
    EXPECT_EQ(big.count(), 1);
    EXPECT_EQ(small.count(), 300);
    EXPECT_EQ(big_seen.ids, std::set<int>{1000});
    EXPECT_EQ(small_seen.ids, std::set<int>(was_big.begin(), was_big.end()));
    EXPECT_EQ(big.find(&k5), nullptr);
    EXPECT_EQ(small.find(&k5), five);
    five->rel_ref(nullptr);
    EXPECT_EQ(lone->refs, 1);
    EXPECT_EQ(five->refs, 1);

    Key k6 = key(6);
    EXPECT_EQ(big.enqueue(item(6), &k6), 1);
    EXPECT_EQ(small.dequeue(&k5), 1);
    EXPECT_EQ(walk(big), (std::vector<int>{6, 1000}));
    EXPECT_EQ(big_seen.ids, (std::set<int>{6, 1000}));
    EXPECT_EQ(small.count(), 299);
    EXPECT_EQ(small_seen.ids.count(5), 0u);
    EXPECT_EQ(five->refs, 0);
    big.destroy();
    small.destroy();
}

TEST_F(BTreeManagerTest, EmptyIndexFindsAndVisitsNothing) {
    KeyedIndex index(item_key_compare);
    Key k = key(1);
    int visits = 0;
    EXPECT_EQ(index.find(&k), nullptr);
    EXPECT_EQ(index.find_r(&k), nullptr);
    EXPECT_EQ(index.first(), nullptr);
    index.scan([](Item *, void *n, void *) { ++*static_cast<int *>(n); }, &visits, nullptr);
    EXPECT_EQ(visits, 0);
    EXPECT_EQ(index.count(), 0);
}

TEST_F(BTreeManagerTest, FindHandsTheCallerAReference) {
    KeyedIndex index(item_key_compare);
    fill(index, 300);
    Key k = key(123);
    Item *a = index.find(&k);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->id, 123);
    EXPECT_EQ(a->refs, 2);
    Item *b = index.find_r(&k);
    EXPECT_EQ(b, a);
    KeyedIndex::Level level;
    EXPECT_EQ(index.find(level, &k), a);
    EXPECT_EQ(a->refs, 4);
    Key absent = key(300);
    EXPECT_EQ(index.find_r(&absent), nullptr);
}

TEST_F(BTreeManagerTest, CountsEnqueuesLessDequeues) {
    KeyedIndex index(item_key_compare);
    fill(index, 200);
    for (int id = 0; id < 200; id += 3) {
        Key k = key(id);
        ASSERT_EQ(index.dequeue(&k), 1);
    }
    EXPECT_EQ(index.count(), 200 - 67);
    for (auto &i : items) EXPECT_EQ(i->refs, i->id % 3 == 0 ? 0 : 1) << i->id;
}

TEST_F(BTreeManagerTest, WalksInOrderWithoutReferences) {
    KeyedIndex index(item_key_compare);
    fill(index, 500);
    std::vector<int> shared, own;
    index.lock.p();
    for (Item *i = index.first(); i != nullptr; i = index.next()) shared.push_back(i->id);
    index.lock.v();
    KeyedIndex::Level level;
    for (Item *i = index.first(level); i != nullptr; i = index.next(level)) own.push_back(i->id);
    ASSERT_EQ(shared.size(), 500u);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(shared[i], i);
    EXPECT_EQ(own, shared);
    for (auto &i : items) EXPECT_EQ(i->refs, 1);
}

struct Visit {
    std::vector<int> ids;
    void *second = nullptr;
};

void record(Item *i, void *a, void *b) {
    Visit *v = static_cast<Visit *>(a);
    v->ids.push_back(i->id);
    v->second = b;
}

TEST_F(BTreeManagerTest, ScanVisitsInOrderOrPrintsEachObject) {
    KeyedIndex index(item_key_compare);
    fill(index, 3);
    Visit v;
    int marker = 0;
    index.scan(record, &v, &marker);
    EXPECT_EQ(v.ids, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(v.second, &marker);
    Visit w;
    KeyedIndex::Level level;
    index.scan(level, record, &w, nullptr);
    EXPECT_EQ(w.ids, v.ids);

    LogCapture log;
    index.scan(nullptr, nullptr, nullptr);
    auto lines = log->lines();
    ASSERT_EQ(lines.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        std::string tail = "\t\tItem " + std::to_string(i) + "\n";
        EXPECT_EQ(lines[i].substr(lines[i].size() - tail.size()), tail);
    }
    EXPECT_TRUE(index.lock.unlocked());
}

TEST_F(BTreeManagerTest, DestroyKeepsTheReferencesTheIndexTook) {
    KeyedIndex index(item_key_compare);
    fill(index, 100);
    index.destroy();
    EXPECT_EQ(index.count(), 0);
    EXPECT_EQ(index.first(), nullptr);
    for (auto &i : items) EXPECT_EQ(i->refs, 1);
    Key k = key(1);
    EXPECT_EQ(index.enqueue(items[1].get(), &k), 1);  // usable again
    EXPECT_EQ(index.count(), 1);
}

// Two threads walk with their own levels under the shared lock while a third
// searches with find_r; the walkers wait inside their walks until both are
// in and the searches are done, which only a shared lock allows.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    bool lookupsDone = false;
    bool timedOut = false;

    // A generous bound, so that a lock taken exclusively fails the test
    // instead of hanging it.
    template <class P>
    void wait(std::unique_lock<std::mutex> &l, P pred) {
        if (!cv.wait_for(l, std::chrono::seconds(60), pred)) timedOut = true;
    }
};

struct Walk {
    Gate *gate;
    std::vector<int> ids;
};

void walk_visit(Item *i, void *a, void *) {
    Walk *w = static_cast<Walk *>(a);
    if (w->ids.empty()) {
        Gate &g = *w->gate;
        std::unique_lock<std::mutex> l(g.m);
        ++g.inside;
        g.cv.notify_all();
        g.wait(l, [&g] { return g.inside == 2 && g.lookupsDone; });
    }
    w->ids.push_back(i->id);
}

TEST_F(BTreeManagerTest, PrivateWalksAndLookupsRunTogetherUnderTheSharedLock) {
    KeyedIndex index(item_key_compare);
    const int n = 2000;
    fill(index, n);

    Gate gate;
    Walk one{&gate, {}}, two{&gate, {}};
    auto walker = [&index](Walk *w) {
        KeyedIndex::Level level;
        index.scan(level, walk_visit, w, nullptr);
    };
    std::thread w1(walker, &one), w2(walker, &two);
    std::atomic<int> found{0};
    std::thread searcher([&] {
        {
            std::unique_lock<std::mutex> l(gate.m);
            gate.wait(l, [&gate] { return gate.inside == 2; });
        }
        for (int id = 0; id < n; ++id) {
            Key k = key(id);
            if (Item *i = index.find_r(&k)) {
                ++found;
                i->rel_ref(nullptr);
            }
        }
        std::lock_guard<std::mutex> l(gate.m);
        gate.lookupsDone = true;
        gate.cv.notify_all();
    });
    w1.join();
    w2.join();
    searcher.join();

    ASSERT_FALSE(gate.timedOut) << "the walks and the searches did not overlap";
    EXPECT_EQ(found, n);
    ASSERT_EQ(one.ids.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) ASSERT_EQ(one.ids[i], i);
    EXPECT_EQ(two.ids, one.ids);
    for (auto &i : items) EXPECT_EQ(i->refs, 1);
    EXPECT_TRUE(index.lock.unlocked());
}

// do_get's seam: the fatal form for an index whose keys must be present, and
// the creating form. Job and Rec stand in for the classes that choose them.
struct Job : Item {
    using Item::Item;
};

int job_compare(void *inTree, void *searched) {
    return std::strcmp(std::to_string(static_cast<Job *>(inTree)->id).c_str(),
                       static_cast<const char *>(searched));
}

struct Rec {
    explicit Rec(const char *n) : name(n) {}
    int get_ref(const char *) { return ++refs; }
    // Releases in a row on one record (the test's hand-back) make g++ assume
    // the first may have deleted it; the index's own reference outlives them
    // all, which the returned counts show, so the warning is false here
    // (clang has no such warning).
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
    int rel_ref(const char *) {
        int left = --refs;
        if (left == 0) delete this;
        return left;
    }
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    void print_contents() {}

    std::string name;
    int refs = 0;
};

int rec_compare(void *inTree, void *searched) {
    return std::strcmp(static_cast<Rec *>(inTree)->name.c_str(),
                       static_cast<const char *>(searched));
}

}  // namespace

template <>
struct BTreeGetAbsent<Job, char> {
    static Job *absent(BTreePath<Job, char> &, BT_Path::Level &, const char *key) {
        btree_get_fatal("cmJob", key);
    }
};

template <>
struct BTreeGetAbsent<Rec, char> {
    static Rec *absent(BTreePath<Rec, char> &path, BT_Path::Level &level, const char *key) {
        return btree_get_create(path, level, "ClassRec", key);
    }
};

namespace {

TEST_F(BTreeManagerTest, GetOfAPresentKeyIsFind) {
    BTreeManager<Job, char> jobs(job_compare);
    Job j(42);
    jobs.enqueue(&j, "42");
    EXPECT_EQ(jobs.do_get("42"), &j);
    EXPECT_EQ(j.refs, 2);
}

TEST_F(BTreeManagerTest, GetCreatesAnAbsentRecordWhereItBelongs) {
    BTreeManager<Rec, char> classes(rec_compare);
    Rec *a = classes.do_get("alpha");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, "alpha");
    EXPECT_EQ(a->refs, 2);  // the index's and the caller's
    Rec *c = classes.do_get("charlie");
    Rec *b = classes.do_get("bravo");
    EXPECT_EQ(classes.count(), 3);
    EXPECT_EQ(classes.find("bravo"), b);
    std::vector<std::string> order;
    for (Rec *r = classes.first(); r != nullptr; r = classes.next()) order.push_back(r->name);
    EXPECT_EQ(order, (std::vector<std::string>{"alpha", "bravo", "charlie"}));
    EXPECT_EQ(classes.do_get("alpha"), a);
    EXPECT_EQ(classes.count(), 3);

    // Hand back every reference: the index's last release deletes each.
    EXPECT_EQ(a->rel_ref(nullptr), 2);
    EXPECT_EQ(a->rel_ref(nullptr), 1);
    EXPECT_EQ(b->rel_ref(nullptr), 2);
    EXPECT_EQ(b->rel_ref(nullptr), 1);
    EXPECT_EQ(c->rel_ref(nullptr), 1);
    for (const char *name : {"alpha", "bravo", "charlie"}) EXPECT_EQ(classes.dequeue(name), 1);
    EXPECT_EQ(classes.count(), 0);
}

TEST_F(BTreeManagerTest, GetOfAnAbsentJobEndsTheProcess) {
    BTreeManager<Job, char> jobs(job_compare);
    Job j(1);
    jobs.enqueue(&j, "1");
    EXPECT_DEATH(jobs.do_get("7"), "Invalid use of get function for cmJob 7\\.");
    // The text is cut to its 100-byte buffer.
    std::string longKey(150, 'x');
    EXPECT_DEATH(jobs.do_get(longKey.c_str()), "cmJob x{61}\\.\n");
    // The fatal report is reached and aborts for the core image.
    EXPECT_EXIT(jobs.do_get("7"), ::testing::KilledBySignal(SIGABRT),
                "BTreeManager\\.h, line [0-9]+: Invalid use of get function for cmJob 7\n");
}

}  // namespace
