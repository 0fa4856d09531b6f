/*
 * Tests of a keyed set that files each object with an attribute record of its own. The hosts and
 * the attribute records are both reference counted, so ownership is checked by reading their
 * counts and a shared tally of live records. The fixture keeps every host it makes until after the
 * test body, when the local sets are gone, then expects its own release to be the last. Cursors
 * carry a position between calls: an insertion or a successful find sets one, and the attribute
 * lookup reads it.
 */
#include "lib/util/AttributedSet.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/HeapInUse.h"

namespace {

// An object keyed by its name, as machines are.
class Host : public Context {
public:
    // Each host starts with one reference held by the test. Later counts therefore read as 1 plus
    // what the set took, and the set giving up its own cannot bring a host to 0.
    explicit Host(const char *n) : name(n) { get_ref("test"); }
    Element *key() { return Element::allocate_string(name); }
    std::string text() const { return name.c_str(); }

private:
    string name;
};

// An attribute record that reports its deletion.
class Usage : public Context {
public:
    Usage() { ++alive; }
    ~Usage() override { --alive; }
    int mark = 0;
    static int alive;
};
int Usage::alive = 0;

// Key texts equal regardless of case, with the hash that goes with it.
struct caseInsensitiveEquals {
    bool operator()(const string &a, const string &b) const {
        return strcasecmpx(a.c_str(), b.c_str()) == 0;
    }
};
// Texts that compare equal must hash alike, so each character is lowered before it is mixed in.
// "AB" and "ab" both give 5 * 97 + 98 = 583.
struct caseInsensitiveHash {
    size_t operator()(const string &k) const {
        size_t h = 0;
        for (const char *p = k.c_str(); *p != 0; ++p)
            h = 5 * h + static_cast<unsigned char>(std::tolower(*p));
        return h;
    }
};

}  // namespace

// The set takes its hash from this trait, chosen by the equality type. The specialization has to
// stand outside the unnamed namespace, and ahead of the first set that uses this equality.
template <>
struct EqualityHash<caseInsensitiveEquals> {
    typedef caseInsensitiveHash type;
};

namespace {

typedef AttributedSetX<Host, Usage> HostSet;

class AttributedSetTest : public ::testing::Test {
protected:
    // The tally is static and outlives a test, so it starts again from 0 here; records left by a
    // failed test would otherwise upset the next one's counts.
    void SetUp() { Usage::alive = 0; }
    void TearDown() {
        for (Host *h : hosts)
            EXPECT_EQ(h->rel_ref("test"), 0) << h->text();  // the set gave back its references
        EXPECT_EQ(Usage::alive, 0);
    }

    Host *host(const char *name) {
        hosts.push_back(new Host(name));
        return hosts.back();
    }

    // Walks with a cursor of its own, so the caller's stays where it is. The cursor type comes
    // from Set, which lets sets with different equalities share this helper.
    template <class Set>
    static std::vector<std::string> walk(Set &set) {
        std::vector<std::string> out;
        typename Set::cursor_t c = nullptr;
        set.reset(c);
        while (Host *h = set.next(c)) out.push_back(h->text());
        return out;
    }

    std::vector<Host *> hosts;  // released last, after each set
};

TEST_F(AttributedSetTest, AddingAnObjectReferencesItAndItsNewAttribute) {
    Host *a = host("alpha");
    HostSet set;
    HostSet::cursor_t c = nullptr;
    ASSERT_EQ(set.insert_last(a, c), 1);
    // One reference from the constructor and one from the set.
    EXPECT_EQ(a->display_ref(), 2);
    EXPECT_EQ(set.size(), 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->elem, a);
    EXPECT_EQ(set.next(c), nullptr);  // the cursor is on the last link

    Usage *u = set.attribute(c);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->display_ref(), 1);
    EXPECT_EQ(Usage::alive, 1);
}

TEST_F(AttributedSetTest, RefusesASecondObjectWithTheSameKeyText) {
    Host *first = host("beta");
    Host *twin = host("beta");
    HostSet set;
    HostSet::cursor_t c = nullptr;
    ASSERT_EQ(set.insert_last(first, c), 1);
    HostSet::cursor_t firstLink = c;
    Usage *u = set.attribute(c);

    HostSet::cursor_t other = nullptr;
    EXPECT_EQ(set.insert_last(twin, other), 0);
    // A refused insertion still moves the cursor, to the entry that already has the key, so the
    // caller can go straight on to its attribute.
    EXPECT_EQ(other, firstLink);
    EXPECT_EQ(set.size(), 1);
    EXPECT_EQ(twin->display_ref(), 1);   // as before the call
    EXPECT_EQ(first->display_ref(), 2);  // the set's one reference
    EXPECT_EQ(Usage::alive, 1);          // the spare attribute was freed
    // The lookup goes by key text and not by address: twin was never filed, yet it leads to the
    // attribute of first.
    EXPECT_EQ(set.attribute(twin, other), u);
    EXPECT_EQ(u->display_ref(), 1);
}

TEST_F(AttributedSetTest, KeepsInsertionOrder) {
    HostSet set;
    HostSet::cursor_t c = nullptr;
    // Every name gets a new Host, so the second "alpha" is refused for its text alone. It neither
    // moves nor repeats the entry: five insertions leave four in the walk.
    for (const char *n : {"mike", "alpha", "zulu", "alpha", "kilo"}) set.insert_last(host(n), c);
    EXPECT_EQ(walk(set), (std::vector<std::string>{"mike", "alpha", "zulu", "kilo"}));
}

TEST_F(AttributedSetTest, FindsObjectsAndAttributesByKeyText) {
    HostSet set;
    HostSet::cursor_t c = nullptr;
    Host *a = host("alpha");
    Host *b = host("bravo");
    set.insert_last(a, c);
    set.insert_last(b, c);

    HostSet::cursor_t at = nullptr;
    // The searched host is a third object with equal text; the answer is the one the set holds.
    EXPECT_EQ(set.find(host("alpha"), at), a);
    EXPECT_EQ(at->elem, a);
    Usage *ua = set.attribute(at);
    EXPECT_EQ(set.attribute(a, at), ua);
    EXPECT_EQ(set.find(host("charlie"), at), nullptr);
    EXPECT_EQ(at->elem, a);  // untouched when nothing is found

    // After a reset the cursor is before the first entry, so the first next lands on a and the
    // second on b.
    set.reset(at);
    set.next(at);
    set.next(at);
    EXPECT_EQ(at->elem, b);
    EXPECT_NE(set.attribute(at), ua);
}

TEST_F(AttributedSetTest, AttributeOfNothingIsNull) {
    HostSet set;
    HostSet::cursor_t c = nullptr;
    EXPECT_EQ(set.attribute(c), nullptr);
    Host *a = host("alpha");
    EXPECT_EQ(set.attribute(a, c), nullptr);
    EXPECT_EQ(set.attribute(nullptr, c), nullptr);

    UiLink<Host> empty(nullptr);
    HostSet::cursor_t onNothing = &empty;
    EXPECT_EQ(set.attribute(onNothing), nullptr);

    UiLink<Host> stray(a);  // an object the set does not hold
    HostSet::cursor_t onStray = &stray;
    EXPECT_EQ(set.attribute(onStray), nullptr);
}

TEST_F(AttributedSetTest, DestroyingTheSetReleasesObjectsAndAttributes) {
    Host *a = host("alpha");
    {
        HostSet set;
        HostSet::cursor_t c = nullptr;
        set.insert_last(a, c);
        set.insert_last(host("bravo"), c);
        EXPECT_EQ(Usage::alive, 2);
    }
    EXPECT_EQ(a->display_ref(), 1);
    EXPECT_EQ(Usage::alive, 0);
}

TEST_F(AttributedSetTest, AClearedSetReleasesItsObjectsAndTakesNewOnesInOrder) {
    HostSet set;
    HostSet::cursor_t c = nullptr;
    Host *a = host("alpha");
    for (Host *h : {a, host("bravo"), host("charlie")}) set.insert_last(h, c);
    set.clearList();
    EXPECT_EQ(set.size(), 0);
    EXPECT_EQ(walk(set), std::vector<std::string>{});
    EXPECT_EQ(a->display_ref(), 1);
    EXPECT_EQ(Usage::alive, 0);

    // This "alpha" is a new host with a key the set held before, and it is accepted because
    // clearing forgot the keys too. The cursor needs no reset, since each insertion sets it.
    for (const char *n : {"delta", "alpha", "echo"}) set.insert_last(host(n), c);
    EXPECT_EQ(set.size(), 3);
    EXPECT_EQ(walk(set), (std::vector<std::string>{"delta", "alpha", "echo"}));
    EXPECT_EQ(c->elem->text(), "echo");  // the cursor on the last one filed
}

// A reference taken on an entry's attribute keeps the record, as it was,
// after the entry and its set are gone, while the set (cleared) files new
// entries; its last release deletes it and gives its memory back. Many
// entries, so that the allocator's count shows their memory freed.
TEST_F(AttributedSetTest, AReferenceOnAnAttributeOutlivesItsEntry) {
    constexpr int N = 64;
    const bool counted = heapIsCounted();
    for (bool refill : {false, true}) {
        SCOPED_TRACE(refill ? "cleared and refilled" : "destroyed");
        auto *set = new HostSet;
        HostSet::cursor_t c = nullptr;
        std::vector<Usage *> kept;
        for (int i = 0; i < N; i++) {
            set->insert_last(host(("kept" + std::to_string(i)).c_str()), c);
            Usage *u = set->attribute(c);
            u->get_ref("test");
            // Marks run from 1 to 64, so none equals the 0 of a fresh record or the -1 written on
            // refill. A kept record that was reused or overwritten would show.
            u->mark = i + 1;
            kept.push_back(u);
        }
        if (refill) {
            set->clearList();
            for (int i = 0; i < N; i++) {
                set->insert_last(host(("new" + std::to_string(i)).c_str()), c);
                set->attribute(c)->mark = -1;
            }
            // 64 records kept alive by the test's references, plus 64 belonging to the new
            // entries.
            EXPECT_EQ(Usage::alive, 2 * N);
        } else {
            delete set;
            set = nullptr;
            EXPECT_EQ(Usage::alive, N);
        }
        for (int i = 0; i < N; i++) {
            EXPECT_EQ(kept[i]->display_ref(), 1) << i;
            EXPECT_EQ(kept[i]->mark, i + 1) << i;
        }
        // Read just before the releases, so that the drop measures the kept records and not the
        // entries or the set. The difference is signed, and at least 32 records' worth must come
        // back.
        const long held = static_cast<long>(heapInUse());
        for (Usage *u : kept) EXPECT_EQ(u->rel_ref("test"), 0);
        if (counted) {
            EXPECT_GE(held - static_cast<long>(heapInUse()),
                      static_cast<long>(N / 2 * sizeof(Usage)));
        }
        EXPECT_EQ(Usage::alive, refill ? N : 0);
        // Frees the refilled set with its 64 records, which the fixture's final tally needs; in
        // the other round the pointer is null and this does nothing.
        delete set;
    }
}

TEST_F(AttributedSetTest, AHostAndItsDomainNameAreOneMachine) {
    struct Case {
        const char *first, *second;
        int added;
    } cases[] = {
        {"host", "host.domain", 0}, {"host.domain", "host", 0}, {"host.domain", "host.other", 1},
        {"host", "hostess", 1},     {"host", "hos.t", 1},
    };
    // A bare name equals the same name with any domain, but two different domains differ. The
    // match is thus not transitive: "host" equals both "host.domain" and "host.other". The part
    // before the dot must match whole, so "hos.t" is not "host".
    for (const Case &k : cases) {
        HostSet set;
        HostSet::cursor_t c = nullptr;
        set.insert_last(host(k.first), c);
        EXPECT_EQ(set.insert_last(host(k.second), c), k.added) << k.first << " / " << k.second;
        HostSet::cursor_t at = nullptr;
        // Holds in every case: an added name finds itself, and a refused one finds the entry that
        // kept it out.
        EXPECT_EQ(set.find(host(k.second), at) != nullptr, true) << k.first << " / " << k.second;
    }
}

TEST_F(AttributedSetTest, OtherEqualitiesBringTheirOwnHash) {
    AttributedSetX<Host, Usage, caseInsensitiveEquals> byCase;
    AttributedSetX<Host, Usage, caseInsensitiveEquals>::cursor_t c = nullptr;
    EXPECT_EQ(byCase.insert_last(host("Alpha"), c), 1);
    EXPECT_EQ(byCase.insert_last(host("ALPHA"), c), 0);

    // Exact texts: a host and its domain name are two entries.
    AttributedSetX<Host, Usage, std::equal_to<string> > exact;
    AttributedSetX<Host, Usage, std::equal_to<string> >::cursor_t e = nullptr;
    EXPECT_EQ(exact.insert_last(host("host"), e), 1);
    EXPECT_EQ(exact.insert_last(host("host.domain"), e), 1);
    EXPECT_EQ(walk(exact), (std::vector<std::string>{"host", "host.domain"}));
}

}  // namespace
