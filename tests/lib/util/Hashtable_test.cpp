#include "lib/util/Hashtable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/util/MachineNameHash.h"
#include "lib/util/String.h"
#include "tests/support/HeapInUse.h"

namespace {

typedef Hashtable<string, int, hashfunction<string>, std::equal_to<string> > StringTable;
typedef Hashtable<string, int, machNameHash<string>, nmEqualTo<string> > HostTable;

string key(int i) {
    return string((std::string("key") + std::to_string(i)).c_str());
}

TEST(NextPrime, PicksTheSmallestTableEntryNotBelow) {
    const std::map<size_t, size_t> cases = {
        {0, 17},
        {17, 17},
        {18, 47},
        {19, 47},
        {48, 113},
        {3246913403ULL, 3246913403ULL},
        {3246913404ULL, 3246913403ULL},
    };
    for (auto [n, prime] : cases) EXPECT_EQ(next_prime(n), prime) << n;
}

TEST(Hashtable, GrowsWhenTheNextInsertReachesTheThreshold) {
    // Entries inserted, bucket count afterwards.
    const std::map<int, size_t> steps = {{0, 47},   {34, 47},   {35, 113}, {83, 113},
                                         {84, 383}, {286, 383}, {287, 743}};
    StringTable t(19, 0.75f);
    int inserted = 0;
    for (auto [n, buckets] : steps) {
        for (; inserted < n; ++inserted) ASSERT_EQ(t.insert(key(inserted), inserted, 0), 1);
        EXPECT_EQ(t.size(), static_cast<size_t>(n));
        EXPECT_EQ(t.bucket_count(), buckets) << "after " << n << " inserts";
    }
    // Growth moved the nodes without losing any.
    for (int i = 0; i < inserted; ++i) ASSERT_NE(t.find(key(i)), nullptr);
    EXPECT_EQ(*t.find(key(100)), 100);
}

TEST(Hashtable, RefusedDuplicateStillGrowsTheTable) {
    StringTable t(19, 0.75f);
    for (int i = 0; i < 34; ++i) t.insert(key(i), i, 0);
    EXPECT_EQ(t.insert(key(7), 700, 0), 0);
    EXPECT_EQ(t.size(), 34u);
    EXPECT_EQ(*t.find(key(7)), 7);
    EXPECT_EQ(t.bucket_count(), 113u);
}

// A value that counts how often one is made.
struct Made {
    static inline int count = 0;
    explicit Made(int v) : value(v) { ++count; }
    Made(const Made &o) : value(o.value) { ++count; }
    int value;
};

TEST(Hashtable, FindOrEmplaceMakesAValueOnlyForANewKeyAndGrowsAsInsertDoes) {
    Hashtable<string, Made, hashfunction<string>, std::equal_to<string> > t(19, 0.75f);
    StringTable twin(19, 0.75f);
    for (int i = 0; i < 34; ++i) {
        int added = -1;
        Made *m = t.find_or_emplace(key(i), added, i);
        twin.insert(key(i), i, 0);
        ASSERT_EQ(added, 1);
        ASSERT_EQ(m->value, i);
        ASSERT_EQ(m, t.find(key(i)));
    }
    EXPECT_EQ(Made::count, 34);
    // A held key gives its value back, makes none, and still grows the
    // table at the threshold, as a refused insert does.
    int added = -1;
    Made *held = t.find_or_emplace(key(7), added, 700);
    twin.insert(key(7), 700, 0);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(held->value, 7);
    EXPECT_EQ(held, t.find(key(7)));
    EXPECT_EQ(Made::count, 34);
    EXPECT_EQ(t.size(), 34u);
    EXPECT_EQ(t.bucket_count(), twin.bucket_count());
    EXPECT_EQ(t.bucket_count(), 113u);
}

TEST(Hashtable, ReplaceOverwritesWithoutCounting) {
    StringTable t(19, 0.75f);
    t.insert("a", 1, 0);
    EXPECT_EQ(t.insert("a", 2, 1), 1);
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(*t.find("a"), 2);
}

TEST(Hashtable, FoundValueKeepsItsAddressAcrossGrowth) {
    StringTable t(19, 0.75f);
    t.insert("kept", 42, 0);
    int *v = t.find("kept");
    for (int i = 0; i < 500; ++i) t.insert(key(i), i, 0);
    EXPECT_GT(t.bucket_count(), 47u);
    EXPECT_EQ(t.find("kept"), v);
    EXPECT_EQ(*v, 42);
}

TEST(HashCharP, FiveTimesPlusByte) {
    EXPECT_EQ(hash_char_p(""), 0u);
    EXPECT_EQ(hash_char_p("a"), 97u);
    EXPECT_EQ(hash_char_p("abc"), 3014u);
    EXPECT_EQ(hash_char_p("abc") % 47, 6u);
    EXPECT_EQ(hash_char_p("\xff"), 255u);  // bytes are unsigned
    // Wraps instead of overflowing into anything else.
    std::string longText(100, 'z');
    size_t h = 0;
    for (unsigned char c : longText) h = 5 * h + c;
    EXPECT_EQ(hash_char_p(longText.c_str()), h);
    EXPECT_EQ(hashfunction<string>()(string("abc")), 3014u);
}

TEST(HashMachineName, StopsAtTheFirstDot) {
    EXPECT_EQ(hash_machine_name("host.domain.org"), hash_char_p("host"));
    EXPECT_EQ(hash_machine_name("host"), hash_char_p("host"));
    EXPECT_EQ(hash_machine_name(".domain"), 0u);
    EXPECT_NE(hash_machine_name("hosta"), hash_machine_name("host"));
    EXPECT_EQ(machNameHash<string>()(string("node1.cluster")), hash_char_p("node1"));
}

// An address names its machine whole: the machines of one network must not
// share a bucket, and its first group is no short name of it.
TEST(HashMachineName, AnAddressIsHashedWhole) {
    EXPECT_EQ(hash_machine_name("10.4.0.1"), hash_char_p("10.4.0.1"));
    EXPECT_NE(hash_machine_name("10.4.0.1"), hash_machine_name("10.4.0.2"));
    // Not addresses: the host-name rule holds.
    for (const char *name : {"10.4.0", "10.4.0.1.5", "1234.4.0.1", "10.4..1", "10.4.0.x"})
        EXPECT_EQ(hash_machine_name(name),
                  hash_char_p(std::string(name, strchr(name, '.')).c_str()))
            << name;
}

TEST(MachineNameCompare, ShortNameMatchesItsQualifiedForms) {
    struct Case {
        const char *a, *b;
        bool same;
    };
    const Case cases[] = {
        {"host", "host", true},          {"host", "host.domain", true},
        {"host.domain", "host", true},   {"host.domain", "host.domain", true},
        {"host.a", "host.b", false},  // two qualified names must match whole
        {"host", "hostx.domain", false}, {"hostx", "host.domain", false},
        {"host", "hos.t", false},        {"", ".domain", true},
        {"host", "other", false},        {"10", "10.4.0.1", false},  // an address has no short form
        {"10.4.0.1", "10", false},       {"10.4.0.1", "10.4.0.1", true},
        {"10.4.0.1", "10.4.0.2", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(machine_name_compare(c.a, c.b) == 0, c.same) << c.a << " / " << c.b;
        EXPECT_EQ(nmEqualTo<string>()(string(c.a), string(c.b)), c.same) << c.a << " / " << c.b;
        // Names the equality calls the same must hash alike.
        if (c.same) {
            EXPECT_EQ(hash_machine_name(c.a), hash_machine_name(c.b)) << c.a << " / " << c.b;
        }
    }
}

// A short name and its qualified form are one entry, however the table grew.
TEST(Hashtable, MachineNameTableKeepsOneEntryPerMachine) {
    HostTable t(19, 0.75f);
    EXPECT_EQ(t.insert("host", 1, 0), 1);
    EXPECT_EQ(t.insert("host.domain", 2, 0), 0);
    EXPECT_EQ(t.size(), 1u);
    ASSERT_NE(t.find("host.domain"), nullptr);
    EXPECT_EQ(*t.find("host.domain"), 1);
    EXPECT_EQ(t.find("hostx"), nullptr);

    for (int i = 0; i < 200; ++i)
        t.insert(string((std::string("node") + std::to_string(i)).c_str()), i, 0);
    for (int i = 0; i < 200; ++i) {
        std::string qualified = "node" + std::to_string(i) + ".example";
        EXPECT_EQ(t.insert(qualified.c_str(), -1, 0), 0) << qualified;
    }
    EXPECT_EQ(t.size(), 201u);
    EXPECT_TRUE(t.erase("host.domain"));
    EXPECT_EQ(t.find("host"), nullptr);
}

// A table whose functors take a text finds by the text what it finds by the
// same string: every form of a machine's name, nothing for another.
TEST(Hashtable, FindByATextAnswersAsByTheString) {
    Hashtable<string, int, machNameHash<string>, keyNameEquals<string> > t(19, 0.75f);
    for (int i = 0; i < 100; ++i) {
        std::string name = "node" + std::to_string(i) + (i % 2 ? ".example" : "");
        t.insert(string(name.c_str()), i, 0);
    }
    t.insert("10.0.0.1", 100, 0);
    const char *texts[] = {"node0",         "node0.example", "node1",
                           "node1.example", "node1.other",   "node99",
                           "node100",       "node",          "",
                           "10.0.0.1",      "10.0.0.2",      "node7.example.org",
                           "node8.example", "node80",        "no.de1.com",
                           "node42"};
    for (const char *text : texts) {
        const int *by_string = t.find(string(text));
        const int *by_text = t.find(text);
        EXPECT_EQ(by_text, by_string) << text;
    }
    ASSERT_NE(t.find("node1"), nullptr);
    EXPECT_EQ(*t.find("node1"), 1);
    EXPECT_EQ(t.find("node1x"), nullptr);
}

TEST(Hashtable, EmptyKeyLandsInBucketZero) {
    StringTable t(19, 0.75f);
    EXPECT_EQ(t.insert("", 5, 0), 1);
    ASSERT_NE(t.find(""), nullptr);
    EXPECT_EQ(*t.find(""), 5);
    StringTable::iterator it = t.begin();
    ASSERT_NE(it, t.end());
    EXPECT_EQ(it.key(), string(""));
}

TEST(Hashtable, IterationVisitsEveryEntryOnce) {
    StringTable empty(19, 0.75f);
    EXPECT_EQ(empty.begin(), empty.end());

    // "." hashes to 46, the last of 47 buckets.
    StringTable last(19, 0.75f);
    last.insert(".", 9, 0);
    StringTable::iterator it = last.begin();
    ASSERT_NE(it, last.end());
    EXPECT_EQ(*it, 9);
    ++it;
    EXPECT_EQ(it, last.end());

    StringTable t(19, 0.75f);
    for (int i = 0; i < 300; ++i) t.insert(key(i), i, 0);
    std::multiset<int> seen;
    size_t previousBucket = 0;
    for (StringTable::iterator i = t.begin(); i != t.end(); i++) {
        size_t bucket = hash_char_p(i.key().c_str()) % t.bucket_count();
        EXPECT_GE(bucket, previousBucket);  // in bucket order
        previousBucket = bucket;
        seen.insert(i.value());
    }
    EXPECT_EQ(seen.size(), 300u);
    EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), 300u);

    const StringTable &ct = t;
    size_t n = 0;
    for (StringTable::const_iterator i = ct.begin(); i != ct.end(); ++i) ++n;
    EXPECT_EQ(n, 300u);

    t.begin().value(-5);
    EXPECT_EQ(*t.begin(), -5);
}

TEST(Hashtable, NeverShrinks) {
    StringTable t(19, 0.75f);
    EXPECT_FALSE(t.erase("absent"));
    for (int i = 0; i < 100; ++i) t.insert(key(i), i, 0);
    size_t grown = t.bucket_count();
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(t.erase(key(i)));
    EXPECT_FALSE(t.erase(key(0)));
    EXPECT_EQ(t.size(), 50u);
    EXPECT_EQ(t.bucket_count(), grown);
    t.clear();
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.bucket_count(), grown);
    EXPECT_EQ(t.begin(), t.end());
    EXPECT_EQ(t.insert(key(1), 1, 0), 1);
}

TEST(Hashtable, SwapExchangesContents) {
    StringTable a(19, 0.75f), b(19, 0.75f);
    for (int i = 0; i < 40; ++i) a.insert(key(i), i, 0);
    b.insert("only", 1, 0);
    a.swap(b);
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(a.bucket_count(), 47u);
    EXPECT_EQ(b.size(), 40u);
    EXPECT_EQ(b.bucket_count(), 113u);
    EXPECT_EQ(*b.find(key(39)), 39);
    size_t n = 0;
    for (StringTable::iterator i = b.begin(); i != b.end(); ++i) ++n;
    EXPECT_EQ(n, 40u);
}

struct Tracked {
    explicit Tracked(int *d) : destroyed(d) {}
    ~Tracked() { ++*destroyed; }
    int *destroyed;
};

// An empty table holds no bucket array, answers as an empty table, and
// makes its first buckets at its first entry.
TEST(Hashtable, AnEmptyTableHoldsNoBuckets) {
    StringTable t(19, 0.75f);
    EXPECT_EQ(t.find("a"), nullptr);
    EXPECT_FALSE(t.erase("a"));
    EXPECT_EQ(t.begin(), t.end());
    t.clear();
    EXPECT_EQ(t.bucket_count(), 47u);
    EXPECT_EQ(t.insert("a", 1, 0), 1);
    EXPECT_EQ(*t.find("a"), 1);
    EXPECT_EQ(t.bucket_count(), 47u);
    EXPECT_NE(t.begin(), t.end());

    if (!heapIsCounted()) GTEST_SKIP() << "the allocator keeps no count of the heap";
    constexpr int TABLES = 1000;
    const size_t before = heapInUse();
    std::vector<HostTable *> tables;
    tables.reserve(TABLES);
    const size_t reserved = heapInUse();
    for (int i = 0; i < TABLES; i++) tables.push_back(new HostTable(19, 0.75f));
    // The table objects alone; 47 buckets would add 400 bytes a table.
    EXPECT_LT(heapInUse() - reserved, TABLES * (sizeof(HostTable) + 32)) << before;
    for (HostTable *h : tables) delete h;
}

// The hashed forms find and file as the plain ones, given the hash the
// table files a key under, for a string key and for a text.
TEST(Hashtable, HashedFormsAnswerAsThePlainOnes) {
    Hashtable<string, int, machNameHash<string>, keyNameEquals<string> > t(19, 0.75f);
    for (int i = 0; i < 60; ++i) {
        std::string name = "node" + std::to_string(i) + (i % 2 ? ".example" : "");
        const string k(name.c_str());
        int added = -1;
        *t.find_or_emplace_hashed(k, t.hash_of(k), added, 0) = i;
        ASSERT_EQ(added, 1);
    }
    const char *texts[] = {"node0",         "node0.example", "node1",
                           "node1.example", "node1.other",   "node59",
                           "node60",        "node",          ""};
    for (const char *text : texts) {
        EXPECT_EQ(t.hash_of(text), t.hash_of(string(text))) << text;
        EXPECT_EQ(t.find_hashed(text, t.hash_of(text)), t.find(string(text))) << text;
    }
    // A held key, hashed, is found again and not filed twice.
    int added = -1;
    const string held("node3");
    EXPECT_EQ(t.find_or_emplace_hashed(held, t.hash_of(held), added, 0), t.find(held));
    EXPECT_EQ(added, 0);
    EXPECT_EQ(t.size(), 60u);
}

TEST(Hashtable, PointedToObjectsOutliveTheTable) {
    int destroyed = 0;
    Tracked one(&destroyed), two(&destroyed);
    {
        Hashtable<string, Tracked *, hashfunction<string>, std::equal_to<string> > t(19, 0.75f);
        t.insert("one", &one, 0);
        t.insert("two", &two, 0);
        t.erase("one");
    }
    EXPECT_EQ(destroyed, 0);
}

// A value that makes an object in its node's block, as a set's entry makes
// its attribute record there; the object ends by end(), before or after the
// node.
struct SharedPart {
    NodeShare share;
    int mark = 7;
    void end() {
        if (void *block = share.objectEnds()) ::operator delete(block);
    }
};
class Sharing {
public:
    Sharing() : part(new (room) SharedPart) {}
    Sharing(const Sharing &) = delete;
    NodeShare *nodeShare() { return &part->share; }

    alignas(SharedPart) unsigned char room[sizeof(SharedPart)];
    SharedPart *part;
};
typedef Hashtable<string, Sharing, hashfunction<string>, std::equal_to<string> > SharingTable;

// The heap bytes given back since `before`: negative when more are held.
long freedSince(size_t before) {
    return static_cast<long>(before) - static_cast<long>(heapInUse());
}

// The node's block goes with whichever of the node and the object in it
// ends last, however the table ends the node; until then the object stays
// where it was, and the table's other entries are not touched. Many
// entries, so that the allocator's count shows their blocks freed (it
// counts the few it keeps at hand for the thread as in use).
TEST(Hashtable, ABlockSharedWithAnObjectGoesWithTheLastOfThem) {
    enum How { ERASE, CLEAR, DESTROY };
    struct Case {
        How how;
        bool objectFirst;
    } cases[] = {{ERASE, false}, {ERASE, true},    {CLEAR, false},
                 {CLEAR, true},  {DESTROY, false}, {DESTROY, true}};
    constexpr int N = 64;
    const long blocks = N / 2 * static_cast<long>(sizeof(SharingTable::node_type));
    const bool counted = heapIsCounted();
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "how " << k.how << ", object first " << k.objectFirst);
        auto *t = new SharingTable(19, 0.75f);
        int added = 0;
        std::vector<SharedPart *> parts;
        for (int i = 0; i < N; i++) parts.push_back(t->find_or_emplace(key(i), added)->part);
        SharedPart *other = t->find_or_emplace("other", added)->part;
        ASSERT_EQ(added, 1);
        if (k.objectFirst) {
            const size_t held = heapInUse();
            for (SharedPart *p : parts) p->end();
            if (counted) {
                EXPECT_EQ(freedSince(held), 0);  // the nodes still have them
            }
        }
        const size_t held = heapInUse();
        switch (k.how) {
            case ERASE:
                for (int i = 0; i < N; i++) EXPECT_TRUE(t->erase(key(i)));
                break;
            case CLEAR:
                t->clear();
                break;
            case DESTROY:
                delete t;
                t = nullptr;
                break;
        }
        if (k.objectFirst) {
            if (counted) {
                EXPECT_GE(freedSince(held), blocks);
            }
        } else {
            if (counted && k.how != DESTROY) {
                EXPECT_EQ(freedSince(held), 0);
            }
            for (SharedPart *p : parts) EXPECT_EQ(p->mark, 7);  // still there after its node
            const size_t before = heapInUse();
            for (SharedPart *p : parts) p->end();
            if (counted) {
                EXPECT_GE(freedSince(before), blocks);
            }
        }
        if (k.how == ERASE) {
            EXPECT_EQ(t->find("other")->part, other);
            EXPECT_EQ(other->mark, 7);
        }
        other->end();
        delete t;  // null once destroyed
    }
}

// Counts its copies' destructions, so a test sees when the table is gone.
struct Counted {
    explicit Counted(int *d = nullptr) : destroyed(d) {}
    Counted(const Counted &) = default;
    Counted &operator=(const Counted &) = default;
    ~Counted() {
        if (destroyed != nullptr) ++*destroyed;
    }
    int *destroyed;
};

TEST(RefcountedHashtable, LastReleaseDeletesTheTable) {
    int destroyed = 0;
    auto *t =
        new RefcountedHashtable<string, Counted, hashfunction<string>, std::equal_to<string> >(
            19, 0.75f);
    t->insert("startd1", Counted(&destroyed), 0);
    destroyed = 0;  // the argument's temporary
    EXPECT_EQ(t->get_ref("creator"), 1);
    EXPECT_EQ(t->get_ref(nullptr), 2);
    EXPECT_EQ(t->display_ref(), 2);
    EXPECT_EQ(t->rel_ref(nullptr), 1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(t->rel_ref("creator"), 0);
    EXPECT_EQ(destroyed, 1);  // the stored copy went with the table
}

TEST(RefcountedHashtableDeathTest, CountBelowZeroAborts) {
    auto *t = new RefcountedHashtable<string, string, hashfunction<string>, std::equal_to<string> >(
        19, 0.75f);
    EXPECT_DEATH(t->rel_ref(nullptr), "");
    EXPECT_EQ(t->get_ref(nullptr), 1);
    EXPECT_EQ(t->rel_ref(nullptr), 0);
}

}  // namespace
