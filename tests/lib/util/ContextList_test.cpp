/*
 * Exercises ContextList in memory and over streams, with small item classes that make references,
 * labels and deletions visible. TestItem counts its live objects, and the fixture compares that
 * count before and after a test, so a test must give back what it creates. Stream tests write a
 * list in the full form (route) or the fast form (routeFastPath) and read it back through a Wire
 * buffer or a socket pair. The version set with peer() before writing selects the layout, and both
 * directions run on the same thread, so they see the same version. Tables of cases drive the
 * parameterized suites; the last of them feeds the readers input put together by hand.
 */
#include "lib/util/ContextList.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/config/Machine.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/ContextFactory.h"
#include "lib/thread/Thread.h"
#include "tests/support/LogCapture.h"

// Items of the lists under test: a numeric key and a value. Items match by
// key, so the merge rules take effect. They are global (not in an anonymous
// namespace) so that the labels name them plainly.
class TestItem : public Context {
public:
    // Constructed minus destroyed items, LocatedItem included since it derives from TestItem.
    // OtherItem is not counted.
    static std::atomic<int> live;

    // The defaults let create() build a blank item, which a reader then fills from the stream.
    explicit TestItem(int k = 0, int v = 0, int routable = 1) : k(k), v(v), routable(routable) {
        ++live;
        attribute_list = ATTRIBUTES;
    }
    ~TestItem() override { --live; }

    ZV_Type sub_type() override { return ZV_TaskAllocationType; }
    Element *key() { return Element::allocate_int(k); }
    // The type is checked before to_int(), so a key of another type simply does not match.
    int matches(Element *key) { return key->type() == ZV_IntegerType && key->to_int() == k; }
    int enableRoute() { return routable; }

    // Hands out k and v as newly allocated elements. The two identifiers handled here, in
    // do_insert() and in ATTRIBUTES must stay the same set.
    Element *fetch(ZV_Specification s) override {
        if (s == ZV_VarJobNumber) return Element::allocate_int(k);
        if (s == ZV_VarJobStepNumber) return Element::allocate_int(v);
        return Context::fetch(s);
    }
    int do_insert(ZV_Specification s, Element *e) override {
        if (s == ZV_VarJobNumber)
            k = e->to_int();
        else if (s == ZV_VarJobStepNumber)
            v = e->to_int();
        else
            return Context::do_insert(s, e);
        return 1;
    }
    // Two ints, k before v, stopping at the first that fails. fastItem() writes this layout by
    // hand, so a change here needs the same change there.
    int routeFastPath(NetStream &s) override { return s.route(k) && s.route(v); }

    // Gets and releases go into one sequence of labels, so a test can tell from the index which
    // operation left which label.
    int get_ref(const char *label) override {
        labels.push_back(label);
        return Context::get_ref(label);
    }
    // The label is stored before the base call, because releasing the last reference deletes the
    // object and its labels with it.
    int rel_ref(const char *label) override {
        labels.push_back(label);
        return Context::rel_ref(label);
    }

    static Context *create() { return new TestItem; }

    // A routable of 0 keeps the item in its list but out of what the list writes.
    int k, v, routable;
    std::vector<std::string> labels;

private:
    static constexpr ZV_Specification ATTRIBUTES[] = {ZV_VarJobNumber, ZV_VarJobStepNumber,
                                                      ZV_SpecEnd};
};
std::atomic<int> TestItem::live{0};

// An object of another class: a list of TestItem must not take it.
class OtherItem : public Context {
public:
    ZV_Type sub_type() override { return ZV_TaskNodeAllocationType; }
    // Routes n twice to take up two ints like a TestItem. A stream that holds the wrong type then
    // still has the right length, and only the type can make the read fail.
    int routeFastPath(NetStream &s) override { return s.route(n) && s.route(n); }
    static Context *create() { return new OtherItem; }
    int n = 0;
};

// An element type with a class look-up by key over a registry that holds one
// reference on each of its objects.
class LocatedItem : public TestItem {
public:
    using TestItem::TestItem;
    // A type of its own makes the context factory call LocatedItem::create instead of
    // TestItem::create.
    ZV_Type sub_type() override { return ZV_MetaDataType; }
    static Context *create() { return new LocatedItem; }
    // Returns the registered object with one more reference, which passes to the caller, or null
    // without touching a count when the key is not registered.
    static LocatedItem *locate(Element &key) {
        auto it = registry.find(key.to_int());
        if (it == registry.end()) return nullptr;
        it->second->get_ref("test look-up");
        return it->second;
    }
    // Plain pointers: a test takes the registry's reference itself before adding an object, and
    // clears the map before releasing that reference.
    static std::map<int, LocatedItem *> registry;
};
std::map<int, LocatedItem *> LocatedItem::registry;

namespace {

enum Form { FULL, FAST };
const char *formName(Form f) {
    return f == FULL ? "full" : "fast";
}

// The same call writes or reads, depending on the direction of the stream, which is why this and
// readForm have the same body.
int writeForm(ContextList<TestItem> &l, ZvStream &s, Form f) {
    return f == FULL ? l.route(s) : l.routeFastPath(s);
}
// A template, so that lists of LocatedItem can be read as well.
template <class L>
int readForm(L &l, ZvStream &s, Form f) {
    return f == FULL ? l.route(s) : l.routeFastPath(s);
}

// Gives for example "1:10 2:20", and an empty string for an empty list. The walk stops at a null
// element, so items behind one do not show.
std::string dump(ContextList<TestItem> &l) {
    std::string out;
    // A null cursor makes next() start at the first element.
    ContextList<TestItem>::cursor_t c = nullptr;
    for (TestItem *t = l.next(c); t != nullptr; t = l.next(c))
        out += (out.empty() ? "" : " ") + std::to_string(t->k) + ":" + std::to_string(t->v);
    return out;
}

bool endsWith(const std::string &line, const std::string &tail) {
    // The size test comes first because the subtraction is unsigned and would wrap around for a
    // line shorter than the tail.
    return line.size() >= tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}
bool hasLineEnding(const std::vector<std::string> &lines, const std::string &tail) {
    for (const std::string &l : lines)
        if (endsWith(l, tail)) return true;
    return false;
}

// A memory buffer that one stream writes and another reads back.
class Wire {
public:
    // 65536 bytes, a fixed size: the memory stream does not grow, so a longer encoding would fail
    // to write.
    Wire() : buf(1 << 16) {}

    // Starts at the front of the buffer on each call, so a second write replaces the first.
    int write(const std::function<int(ZvStream &)> &f) {
        datum d{buf.data(), static_cast<int>(buf.size())};
        ZvStream s(d, XDR_ENCODE);
        s.refreshRoute(send_refresh);
        int rc = f(s);
        // Remembers how many bytes were written, which read() then takes as its default length.
        used = static_cast<int>(xdr_getpos(s.xdrs()));
        return rc;
    }
    // A length of 0 or more offers the reader just that many bytes, which is how truncated input
    // is made; the default of -1 offers all that was written. The written bytes stay, so one write
    // can be read many times.
    int read(const std::function<int(ZvStream &)> &f, int length = -1) {
        datum d{buf.data(), length < 0 ? used : length};
        ZvStream s(d, XDR_DECODE);
        s.refreshRoute(read_refresh);
        int rc = f(s);
        // read_refresh works both ways: it goes into the stream before the read and holds what the
        // reader left there afterwards.
        read_refresh = s.refreshRoute();
        return rc;
    }

    refresh_values send_refresh = UPDATE_OR_APPEND;
    refresh_values read_refresh = UPDATE_OR_APPEND;
    int used = 0;

private:
    std::vector<char> buf;
};

// Takes the value by copy, since route() needs a variable and callers pass constants.
int putInt(ZvStream &s, int v) {
    return s.route(v);
}
// Takes over the element and deallocates it whether or not the routing succeeded. In a chain of &&
// the element is not even allocated once an earlier step failed, so nothing is left behind.
int putElement(ZvStream &s, Element *e) {
    int rc = Element::route(s, e);
    e->deallocate();
    return rc;
}

// Shared base of the suites: it registers the item types, sets the peer and checks that items
// balance.
class ContextListTest : public ::testing::Test {
protected:
    // GoogleTest runs this once for each suite, derived fixtures included, so these calls are
    // repeated within one process and must bear that.
    static void SetUpTestSuite() {
        Thread::setup();
        // The readers create items through these allocators by the type found in the stream.
        // ZV_HxMPType is left unregistered, and an Input case depends on that.
        context_factory().add_context_allocator(ZV_TaskAllocationType, TestItem::create);
        context_factory().add_context_allocator(ZV_TaskNodeAllocationType, OtherItem::create);
        context_factory().add_context_allocator(ZV_MetaDataType, LocatedItem::create);
    }
    void SetUp() override { baseline = TestItem::live; }
    void TearDown() override {
        // The thread holds a pointer to the machine member, so it must let go before the fixture
        // is destroyed.
        Thread::getThread()->setRemoteMachine(nullptr);
        // Catches both directions: a leaked item leaves the count above the baseline, a second
        // deletion takes it below.
        EXPECT_EQ(TestItem::live, baseline) << "items leaked or deleted twice";
    }
    // The calling thread runs a transaction with a peer of this version; -1
    // for none.
    void peer(int version) {
        if (version < 0) {
            Thread::getThread()->setRemoteMachine(nullptr);
            return;
        }
        // The same Machine object serves every version, so a later call changes the version in
        // place.
        machine.setLastKnownVersion(version);
        Thread::getThread()->setRemoteMachine(&machine);
    }
    // Items the test holds: the list's references come on top of the test's.
    TestItem *held(int k, int v, int routable = 1) {
        TestItem *t = new TestItem(k, v, routable);
        // With this reference an item in a referencing list shows a count of 2, and it outlives
        // its removal from the list with a count of 1, so the count can still be read.
        t->get_ref("test");
        // Kept in order of creation, so a test can reach an item by index, as items[1] for the
        // second one.
        items.push_back(t);
        return t;
    }
    // Gives back the one reference held() took. An item with no other reference is deleted here,
    // so checks on it must come before.
    void dropHeld() {
        for (TestItem *t : items) t->rel_ref("test");
        items.clear();
    }

    Machine machine{"peer.example"};
    std::vector<TestItem *> items;
    int baseline = 0;
};

// --- The list in memory ---

struct OwnershipCase {
    const char *name;
    // owner leads to isOwner() and a false refcnt to noReferences(). The list's defaults, not
    // owning and taking references, are the Referencing case.
    bool owner, refcnt;
    int refs_while_listed;  // the list's plus the test's
    // True where clearList() deletes the elements even though the test still has a reference on
    // them.
    bool clear_deletes;
};

class Ownership : public ContextListTest, public ::testing::WithParamInterface<OwnershipCase> {};

// The case's settings run once with clearList() and once with destroy(). An owning list deletes in
// clearList(), while destroy() only unlinks and gives back references, whatever the owner setting.
TEST_P(Ownership, ClearAndDestroyDeleteOrReleaseByTheListsSettings) {
    const OwnershipCase &c = GetParam();
    for (bool use_destroy : {false, true}) {
        SCOPED_TRACE(use_destroy ? "destroy" : "clearList");
        ContextList<TestItem> l;
        // Set before the first insert, so that references are taken and given back under the same
        // setting.
        if (c.owner) l.isOwner();
        if (!c.refcnt) l.noReferences();
        ContextList<TestItem>::cursor_t cur = nullptr;
        // Taken before a and b exist, so an equal count after clearList() means that both were
        // deleted.
        int before = TestItem::live;
        TestItem *a = new TestItem(1, 1), *b = new TestItem(2, 2);
        a->get_ref("test");
        b->get_ref("test");
        l.insert_last(a, cur);
        EXPECT_EQ(cur->elem, a);
        l.insert_last(b, cur);
        EXPECT_EQ(a->display_ref(), c.refs_while_listed);
        if (use_destroy) {
            l.destroy(cur);
            EXPECT_EQ(cur, nullptr);
        } else {
            l.clearList();
        }
        EXPECT_EQ(l.size(), 0);
        // After a deleting clearList() the pointers a and b are dangling, so only the live count
        // may be looked at. In the other branch the test's own references are the last ones, and
        // releasing them deletes the items.
        if (c.clear_deletes && !use_destroy) {
            EXPECT_EQ(TestItem::live, before);
        } else {
            EXPECT_EQ(a->display_ref(), 1);
            EXPECT_EQ(b->display_ref(), 1);
            a->rel_ref("test");
            b->rel_ref("test");
        }
    }
}

// The reference counts follow from refcnt alone: the test's 1, plus 1 if the list takes
// references. clear_deletes follows from owner alone.
INSTANTIATE_TEST_SUITE_P(Settings, Ownership,
                         ::testing::Values(OwnershipCase{"Referencing", false, true, 2, false},
                                           OwnershipCase{"Plain", false, false, 1, false},
                                           OwnershipCase{"OwningReferencing", true, true, 2, true},
                                           OwnershipCase{"OwningPlain", true, false, 1, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A null link ends walks, but clearing goes on behind it: nothing behind it
// keeps a reference or leaks.
TEST_F(ContextListTest, ClearingGoesOnBehindANullElement) {
    for (bool owner : {false, true}) {
        SCOPED_TRACE(owner ? "owner" : "referencing");
        ContextList<TestItem> l;
        if (owner) l.isOwner();
        ContextList<TestItem>::cursor_t cur = nullptr;
        // An owning list deletes its elements, so those need no reference of the test; their
        // deletion shows in the live count at TearDown. In the other case held() keeps them
        // readable after the clearing.
        TestItem *a = owner ? new TestItem(1, 1) : held(1, 1);
        TestItem *b = owner ? new TestItem(2, 2) : held(2, 2);
        l.insert_last(a, cur);
        l.insert_last(nullptr, cur);
        l.insert_last(b, cur);
        // The null link counts in size(), though to_vector() and next() both stop in front of it
        // and give only a.
        EXPECT_EQ(l.size(), 3);
        std::vector<TestItem *> v;
        l.to_vector(v);
        EXPECT_EQ(v, std::vector<TestItem *>{a});
        ContextList<TestItem>::cursor_t walk = nullptr;
        EXPECT_EQ(l.next(walk), a);
        EXPECT_EQ(l.next(walk), nullptr);

        l.clearList();
        EXPECT_EQ(l.size(), 0);
        if (!owner) {
            EXPECT_EQ(a->display_ref(), 1);
            EXPECT_EQ(b->display_ref(), 1);
            dropHeld();
        }
    }
}

TEST_F(ContextListTest, DestroyGivesBackReferencesBehindANullElement) {
    ContextList<TestItem> l;
    ContextList<TestItem>::cursor_t cur = nullptr;
    TestItem *a = held(1, 1), *b = held(2, 2);
    l.insert_last(a, cur);
    l.insert_last(nullptr, cur);
    l.insert_last(b, cur);
    l.destroy(cur);
    EXPECT_EQ(l.size(), 0);
    EXPECT_EQ(b->display_ref(), 1);
    dropHeld();
}

// The moved elements replace those of the target, and their references move along: items[1] stays
// at 2, the test's and the list's, instead of going up.
TEST_F(ContextListTest, TransferMovesElementsWithTheirReferences) {
    ContextList<TestItem> from, to;
    ContextList<TestItem>::cursor_t cur = nullptr;
    TestItem *old = held(9, 9);
    to.insert_last(old, cur);
    from.insert_last(held(1, 1), cur);
    from.insert_last(held(2, 2), cur);
    to.transfer(from);
    EXPECT_EQ(from.size(), 0);
    EXPECT_EQ(dump(to), "1:1 2:2");
    EXPECT_EQ(items[1]->display_ref(), 2);
    // The old element was dropped without giving back the list's reference.
    EXPECT_EQ(old->display_ref(), 2);
    // Stands in for the release that transfer() does not make; without it the item 9:9 would still
    // be alive at TearDown.
    old->rel_ref("test: the dropped list reference");
    to.clearList();
    dropHeld();
}

// The sequence is: 0 the test's get in held(), 1 insert_last, 2 clearList, 3 insert_last again, 4
// destroy. The labels are whole function signatures, so renaming the template parameter or
// changing a parameter type means changing these strings.
TEST_F(ContextListTest, LabelsNameTheOperationAndTheElementType) {
    ContextList<TestItem> l;
    ContextList<TestItem>::cursor_t cur = nullptr;
    TestItem *a = held(1, 1);
    l.insert_last(a, cur);
    l.clearList();
    l.insert_last(a, cur);
    l.destroy(cur);
    // An assertion rather than an expectation, because the indexing below needs all five labels.
    ASSERT_EQ(a->labels.size(), 5u);
    EXPECT_EQ(a->labels[1],
              "void ContextList<Object>::insert_last(Object*, typename UiList<Element>::cursor_t&) "
              "[with Object = TestItem]");
    EXPECT_EQ(a->labels[2], "void ContextList<Object>::clearList() [with Object = TestItem]");
    EXPECT_EQ(a->labels[4],
              "void ContextList<Object>::destroy(typename UiList<Element>::cursor_t&) [with Object "
              "= TestItem]");
    dropHeld();
}

TEST_F(ContextListTest, SettingsAreAttributes) {
    ContextList<TestItem> l;
    l.isOwner();
    // The element fetched belongs to the caller, which deallocates it after reading.
    Element *e = l.fetch(ZV_VarContextListOwner);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->to_int(), 1);
    e->deallocate();
    // Setting the attribute by identifier reaches the same member that doLocate() is for.
    EXPECT_EQ(l.insert(ZV_VarContextListLocate, Element::allocate_int(1)), 1);
    EXPECT_EQ(l.locate, 1);
    l.notOwner();
}

// The items and the refresh value have identifiers on the wire but are no attributes of the list,
// so fetch() gives null and logs one line for each.
TEST_F(ContextListTest, UnknownIdentifiersAreReported) {
    dprintf_set_command("zvtest");
    ContextList<TestItem> l;
    {
        // The inner scope ends this capture before the next begins, so each counts only its own
        // lines.
        LogCapture log;
        for (ZV_Specification s : {ZV_VarContextListItems, ZV_VarContextListRefreshRoute})
            EXPECT_EQ(l.fetch(s), nullptr);
        auto lines = log->lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(
            endsWith(lines[0],
                     "zvtest: 7342-591 ZV_VarContextListItems (5001) not recognized by fetch()\n"));
        EXPECT_TRUE(endsWith(
            lines[1],
            "zvtest: 7342-591 ZV_VarContextListRefreshRoute (5002) not recognized by fetch()\n"));
    }
    {
        LogCapture log;
        testing::internal::CaptureStderr();
        // insert() reports to stderr and to the log, yet returns 1. A reader can therefore pass
        // over an attribute it does not know, as the FullUnknownAttributeIsSkipped case shows.
        EXPECT_EQ(l.insert(ZV_VarContextListRefreshRoute, Element::allocate_int(0)), 1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(
            err,
            "ZV_VarContextListRefreshRoute(5002) not recognized by int ContextList<Object>::insert("
            "ZV_Specification, Element*) [with Object = TestItem]\n");
        auto lines = log->lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(endsWith(
            lines[0],
            "zvtest: 7342-592 ZV_VarContextListRefreshRoute (5002) not recognized by insert()\n"));
    }
}

// GoogleTest runs the statement in a child process and searches the child's stderr for the
// pattern, so the test itself goes on.
TEST_F(ContextListTest, ItemsReachingInsertEndTheProcess) {
    ContextList<TestItem> l;
    EXPECT_DEATH(l.insert(ZV_VarContextListItems, Element::allocate_int(0)),
                 "ZV_VarContextListItems");
}

// --- The stream forms ---

struct RoundTripCase {
    const char *name;
    Form form;
    int peer;             // -1: no peer
    bool locate_arrives;  // the locate setting travels
};

enum Transport { MEMORY, SOCKET };

// Each case runs over both transports. Results come back through reference parameters because the
// ASSERT macros need a function that returns void.
class RoundTrip : public ContextListTest,
                  public ::testing::WithParamInterface<std::tuple<RoundTripCase, Transport>> {
protected:
    // Writes with one stream and reads back with another, over the transport.
    void carry(const std::function<int(ZvStream &)> &writer,
               const std::function<int(ZvStream &)> &reader, int &wrote, int &read_rc) {
        if (std::get<1>(GetParam()) == MEMORY) {
            Wire w;
            wrote = w.write(writer);
            // Differs from the UPDATE_OR_APPEND that is sent. If the reader went by this value
            // instead, the empty receiver would append nothing and the list comparison would fail.
            w.read_refresh = UPDATE_ONLY;
            read_rc = w.read(reader);
            // The full reader puts back the refresh value it found.
            if (std::get<0>(GetParam()).form == FULL) {
                EXPECT_EQ(w.read_refresh, UPDATE_ONLY);
            }
            return;
        }
        // One thread writes the whole message before it starts to read, so the message has to fit
        // into the socket's buffer; a larger one would block in the writer.
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ZvStream out(new FileDesc(sv[0])), in(new FileDesc(sv[1]));
        out.encode();
        in.decode();
        // Ending the record sends what is buffered. Without it the reader below could wait for
        // data that never leaves the writer.
        wrote = writer(out) && out.endofrecord(TRUE);
        read_rc = reader(in) && in.skiprecord();
    }
};

TEST_P(RoundTrip, ListArrivesWithItsRoutableItemsAndSettings) {
    const RoundTripCase &c = std::get<0>(GetParam());
    peer(c.peer);
    ContextList<TestItem> sent, got;
    sent.isOwner();
    sent.doLocate();
    ContextList<TestItem>::cursor_t cur = nullptr;
    sent.insert_last(new TestItem(1, 10), cur);
    // Placed between routable items, so that leaving it out must not cut the list short or disturb
    // its neighbours.
    sent.insert_last(new TestItem(4, 40, 0), cur);  // not routable
    sent.insert_last(new TestItem(2, 20), cur);
    sent.insert_last(new TestItem(3, 30), cur);
    int wrote = 0, read_rc = 0;
    carry([&](ZvStream &s) { return writeForm(sent, s, c.form); },
          [&](ZvStream &s) { return readForm(got, s, c.form); }, wrote, read_rc);
    EXPECT_TRUE(wrote);
    EXPECT_TRUE(read_rc);
    EXPECT_EQ(dump(got), "1:10 2:20 3:30");
    // The owner setting came with the stream; got itself was never made an owner.
    EXPECT_EQ(got.owner, 1);
    EXPECT_EQ(got.locate, c.locate_arrives ? 1 : 0);
}

// Versions lie on both sides of the limits: below 100 the full form leaves out the locate setting,
// and below 200 the fast form uses its older layout.
INSTANTIATE_TEST_SUITE_P(
    Forms, RoundTrip,
    ::testing::Combine(::testing::Values(RoundTripCase{"FullNoPeer", FULL, -1, true},
                                         RoundTripCase{"FullPeer234", FULL, 234, true},
                                         RoundTripCase{"FullPeer100", FULL, 100, true},
                                         RoundTripCase{"FullPeer99", FULL, 99, false},
                                         RoundTripCase{"FastNoPeer", FAST, -1, true},
                                         RoundTripCase{"FastPeer200", FAST, 200, true},
                                         RoundTripCase{"OlderFastPeer199", FAST, 199, true},
                                         RoundTripCase{"OlderFastPeer100", FAST, 100, true}),
                       ::testing::Values(MEMORY, SOCKET)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == MEMORY ? "Memory" : "Socket");
    });

// What an empty list puts on the wire: XDR ints ("5004") and elements
// ("=1" an integer element, "$" the terminator), read back token by token.
struct LayoutCase {
    const char *name;
    Form form;
    int peer;
    // In reading order; the first character of a token decides whether an element or a bare int is
    // read.
    std::vector<std::string> tokens;
};

class Layout : public ContextListTest, public ::testing::WithParamInterface<LayoutCase> {};

// The list does hold an item, but one that is not routable, so it must write the same bytes as an
// empty list.
TEST_P(Layout, EmptyListWritesItsHeaderAndEnd) {
    const LayoutCase &c = GetParam();
    peer(c.peer);
    ContextList<TestItem> l;
    l.doLocate();
    ContextList<TestItem>::cursor_t cur = nullptr;
    l.insert_last(new TestItem(7, 7, 0), cur);  // not routable, not counted
    l.isOwner();
    Wire w;
    // Shows up as "=2" or "2" in the tokens and so tells the refresh value apart from the
    // settings, which are 1.
    w.send_refresh = UPDATE_ONLY;
    // encode() is called directly, so the closing int that route() puts after the full form is not
    // among the tokens.
    ASSERT_TRUE(
        w.write([&](ZvStream &s) { return c.form == FULL ? l.encode(s) : l.routeFastPath(s); }));
    w.read([&](ZvStream &s) {
        for (const std::string &t : c.tokens) {
            SCOPED_TRACE(t);
            if (t[0] == '=' || t[0] == '$') {
                Element *e = nullptr;
                EXPECT_TRUE(Element::route_decode(s, e));
                // Without an element there is nothing to compare, and later tokens would be read
                // from the wrong place. The lambda returns a value, so an ASSERT macro cannot be
                // used here.
                if (e == nullptr) return 0;
                string text;
                if (t[0] == '$') {
                    EXPECT_STREQ(e->to_string(text).c_str(), ENDOFCONTEXTLIST);
                } else {
                    // Drops the leading sign: "=1" is compared as 1.
                    EXPECT_EQ(e->to_int(), std::stoi(t.substr(1)));
                }
                e->deallocate();
            } else {
                int v = -1;
                EXPECT_TRUE(s.route(v));
                EXPECT_EQ(v, std::stoi(t));
            }
        }
        // The tokens must use up the encoding exactly; an additional field would leave the
        // position short of used.
        EXPECT_EQ(static_cast<int>(xdr_getpos(s.xdrs())), w.used)
            << "more on the wire than expected";
        return 1;
    });
}

// In the full form each setting is an identifier followed by an element, and peer 99 gets no 5004.
// The fast form has bare ints, one fewer for peer 99. It ends with the terminator, or for peers
// below 200 carries an item count, here 0, in its place.
INSTANTIATE_TEST_SUITE_P(
    Forms, Layout,
    ::testing::Values(
        LayoutCase{"FullNoPeer", FULL, -1, {"5004", "=1", "5003", "=1", "5002", "=2", "5001", "$"}},
        LayoutCase{"FullPeer99", FULL, 99, {"5003", "=1", "5002", "=2", "5001", "$"}},
        LayoutCase{"FastNoPeer", FAST, -1, {"1", "1", "2", "$"}},
        LayoutCase{"OlderFastPeer199", FAST, 199, {"1", "1", "2", "0"}},
        LayoutCase{"OlderFastPeer99", FAST, 99, {"1", "2", "0"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The receiver holds 1:1 and 2:2 and receives 1:100, 3:300, 1:111.
struct MergeCase {
    const char *name;
    // An int, so that the table can also hold 7, for which the receiver appends without matching.
    int refresh;
    const char *expected;
};

class Merge : public ContextListTest,
              public ::testing::WithParamInterface<std::tuple<MergeCase, Form>> {};

// With UPDATE_OR_APPEND, 1:100 changes 1:1 to 1:100, 3:300 matches nothing and is appended, and
// 1:111 changes the first item again, giving "1:111 2:2 3:300". UPDATE_ONLY drops 3:300.
// CLEAR_LIST empties the receiver first and then keeps both items with key 1.
TEST_P(Merge, ReceivedItemsMergeByTheSendersRefreshValue) {
    const MergeCase &c = std::get<0>(GetParam());
    Form f = std::get<1>(GetParam());
    ContextList<TestItem> sent, got;
    ContextList<TestItem>::cursor_t cur = nullptr;
    for (auto [k, v] : {std::pair{1, 100}, {3, 300}, {1, 111}})
        sent.insert_last(new TestItem(k, v), cur);
    got.insert_last(new TestItem(1, 1), cur);
    got.insert_last(new TestItem(2, 2), cur);
    // Kept to show that an update fills the existing object instead of putting a new one in its
    // place. It is compared only for the two updating values, since CLEAR_LIST removes that
    // object.
    TestItem *first = got.next(cur = nullptr);
    Wire w;
    w.send_refresh = static_cast<refresh_values>(c.refresh);
    ASSERT_TRUE(w.write([&](ZvStream &s) { return writeForm(sent, s, f); }));
    ASSERT_TRUE(w.read([&](ZvStream &s) { return readForm(got, s, f); }));
    EXPECT_EQ(dump(got), c.expected);
    if (c.refresh == UPDATE_OR_APPEND || c.refresh == UPDATE_ONLY) {
        EXPECT_EQ(got.next(cur = nullptr), first);
    }
    // The fast reader leaves the refresh value it read in the stream.
    if (f == FAST) {
        EXPECT_EQ(w.read_refresh, c.refresh);
    }
    got.clearList();
}

INSTANTIATE_TEST_SUITE_P(
    RefreshValues, Merge,
    ::testing::Combine(::testing::Values(MergeCase{"ClearList", CLEAR_LIST, "1:100 3:300 1:111"},
                                         MergeCase{"UpdateOrAppend", UPDATE_OR_APPEND,
                                                   "1:111 2:2 3:300"},
                                         MergeCase{"UpdateOnly", UPDATE_ONLY, "1:111 2:2"},
                                         MergeCase{"Other", 7, "1:1 2:2 1:100 3:300 1:111"}),
                       ::testing::Values(FULL, FAST)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + formName(std::get<1>(info.param));
    });

// The refresh value alone must empty the receiver, even when no item follows to set off the
// merging.
TEST_F(ContextListTest, ClearListWithoutItemsStillEmptiesTheReceiver) {
    for (Form f : {FULL, FAST}) {
        SCOPED_TRACE(formName(f));
        ContextList<TestItem> sent, got;
        got.isOwner();
        ContextList<TestItem>::cursor_t cur = nullptr;
        got.insert_last(new TestItem(1, 1), cur);
        Wire w;
        w.send_refresh = CLEAR_LIST;
        ASSERT_TRUE(w.write([&](ZvStream &s) { return writeForm(sent, s, f); }));
        ASSERT_TRUE(w.read([&](ZvStream &s) { return readForm(got, s, f); }));
        // The test has no reference on the old item, so TearDown also shows whether it was deleted
        // and not just unlinked.
        EXPECT_EQ(got.size(), 0);
    }
}

// With locate on, an item that matches nothing is taken from the existing
// objects of its class, and given back, not deleted, when it leaves; under
// UPDATE_ONLY nothing is looked up.
TEST_F(ContextListTest, LocateTakesTheExistingObjectOfTheKey) {
    for (Form f : {FULL, FAST}) {
        for (refresh_values rr : {UPDATE_OR_APPEND, UPDATE_ONLY}) {
            SCOPED_TRACE(std::string(formName(f)) +
                         (rr == UPDATE_ONLY ? " update only" : " update or append"));
            // Stays apart from the sender's own item with key 5; only the receiver can find it,
            // through locate().
            LocatedItem *known = new LocatedItem(5, 0);
            known->get_ref("registry");
            LocatedItem::registry[5] = known;
            ContextList<LocatedItem> sent, got;
            // The setting travels with the list, so got looks items up although doLocate() is
            // never called on it.
            sent.doLocate();
            // The receiver owns its elements, but not the one it looked up.
            sent.isOwner();
            ContextList<LocatedItem>::cursor_t cur = nullptr;
            sent.insert_last(new LocatedItem(5, 55), cur);
            sent.insert_last(new LocatedItem(6, 66), cur);
            Wire w;
            w.send_refresh = rr;
            ASSERT_TRUE(w.write(
                [&](ZvStream &s) { return f == FULL ? sent.route(s) : sent.routeFastPath(s); }));
            ASSERT_TRUE(w.read([&](ZvStream &s) { return readForm(got, s, f); }));
            cur = nullptr;
            // Key 5 is found in the registry and its v goes from 0 to 55; key 6 is not registered,
            // so a new object is created for it.
            if (rr == UPDATE_OR_APPEND) {
                ASSERT_EQ(got.size(), 2);
                EXPECT_EQ(got.next(cur), known);
                EXPECT_EQ(known->v, 55);
                EXPECT_EQ(known->display_ref(), 2);  // the registry's and the list's
                EXPECT_EQ(got.next(cur)->k, 6);
            } else {
                EXPECT_EQ(got.size(), 0);
                EXPECT_EQ(known->display_ref(), 1);
            }
            // got owns its elements by now, so the new item 6 is deleted, while the located one
            // only goes back from 2 references to the registry's 1.
            got.clearList();
            EXPECT_EQ(known->display_ref(), 1);
            // The map is emptied before the last reference is released, so it does not keep a
            // pointer to a deleted object.
            LocatedItem::registry.clear();
            known->rel_ref("registry");
        }
    }
}

TEST_F(ContextListTest, FullWriterLogsHowItRoutedTheSettings) {
    dprintf_set_command("zvtest");
    LogCapture log(DBG_ROUTING);
    ContextList<TestItem> l;
    Wire w;
    ASSERT_TRUE(w.write([&](ZvStream &s) { return l.encode(s); }));
    auto lines = log->lines();
    // Only the two settings are logged, in the order they are written; the refresh value and the
    // items bring no line here.
    ASSERT_EQ(lines.size(), 2u);
    const std::string in =
        " in int ContextList<Object>::encode(ZvStream&) [with Object = TestItem]\n";
    EXPECT_TRUE(endsWith(lines[0], "zvtest: Routed ZV_VarContextListLocate (5004)" + in));
    EXPECT_TRUE(endsWith(lines[1], "zvtest: Routed ZV_VarContextListOwner (5003)" + in));
}

// A list whose settings cannot be fetched cannot be written.
class NoSettingsList : public ContextList<TestItem> {
public:
    // Overrides the look-up that encode() uses, so the first setting it asks for already fails.
    Element *fetch(ZV_Specification) override { return nullptr; }
};

TEST_F(ContextListTest, FullWriterFailsWhenASettingCannotBeRouted) {
    dprintf_set_command("zvtest");
    LogCapture log;
    NoSettingsList l;
    Wire w;
    EXPECT_FALSE(w.write([&](ZvStream &s) { return l.encode(s); }));
    // Exactly one line: the writer stops at the locate setting and does not go on to the owner
    // setting.
    EXPECT_EQ(log->lines(),
              std::vector<std::string>{
                  "zvtest: Failed to route ZV_VarContextListLocate (5004) in int "
                  "ContextList<Object>::encode(ZvStream&) [with Object = TestItem]\n"});
}

// XDR_FREE neither reads nor writes, and the return value of 0 says that nothing was routed.
TEST_F(ContextListTest, FastRouteInTheFreeDirectionDoesNothing) {
    ContextList<TestItem> l;
    char buf[16];
    datum d{buf, sizeof(buf)};
    ZvStream s(d, XDR_FREE);
    EXPECT_EQ(l.routeFastPath(s), 0);
}

// Every cut of a valid encoding fails to read, and keeps nothing it half read.
// The list logs what it fails to read itself: in the full form the items (and
// the settings' elements), in the fast form everything; the attribute
// identifiers and the end marker of the full form are the base routing's.
TEST_F(ContextListTest, TruncatedInputFails) {
    dprintf_set_command("zvtest");
    for (Form f : {FULL, FAST}) {
        SCOPED_TRACE(formName(f));
        ContextList<TestItem> sent;
        ContextList<TestItem>::cursor_t cur = nullptr;
        sent.insert_last(new TestItem(1, 10), cur);
        sent.insert_last(new TestItem(2, 20), cur);
        Wire w;
        ASSERT_TRUE(w.write([&](ZvStream &s) { return writeForm(sent, s, f); }));
        int whole = w.used;
        // 5004, 5003 and 5002 with an integer element each, then 5001.
        const int items_from = f == FULL ? 3 * 12 + 4 : 0, items_to = f == FULL ? whole - 4 : whole;
        // Steps of 4 because XDR data comes in units of 4 bytes. In the full form each setting
        // takes 12, 4 for the identifier and 8 for the integer element, so the items start at 3 *
        // 12 + 4 = 40. The last 4 bytes are the closing int, which the list does not log itself.
        for (int cut = 0; cut < whole; cut += 4) {
            LogCapture log;
            // A new list for each cut. Items created and then abandoned by a failing read would
            // show in the live count at TearDown.
            ContextList<TestItem> got;
            EXPECT_FALSE(w.read([&](ZvStream &s) { return readForm(got, s, f); }, cut))
                << "cut at " << cut;
            if (cut >= items_from && cut < items_to) {
                EXPECT_FALSE(log->lines().empty()) << "cut at " << cut;
            }
        }
    }
}

// Hand-made input for the readers: what is sent, how it reads, and a log line
// that says why it failed.
struct InputCase {
    const char *name;
    Form form;
    int peer;
    std::function<int(ZvStream &)> send;
    bool ok;
    // Items read before a failure stay in the list, so this can be non-empty even where ok is
    // false.
    const char *items;  // the list afterwards
    // An empty string means that the log is not looked at, not that it must be empty.
    const char *logged;
};

class Input : public ContextListTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(Input, ReadsOrFailsWithALogLine) {
    const InputCase &c = GetParam();
    dprintf_set_command("zvtest");
    peer(c.peer);
    LogCapture log;
    ContextList<TestItem> got;
    Wire w;
    // The hand-made input has to be written completely; otherwise a failing read would prove
    // nothing about the reader.
    ASSERT_TRUE(w.write(c.send));
    EXPECT_EQ(w.read([&](ZvStream &s) { return readForm(got, s, c.form); }), c.ok ? 1 : 0);
    EXPECT_EQ(dump(got), c.items);
    if (c.logged[0] != '\0') {
        EXPECT_TRUE(hasLineEnding(log->lines(), c.logged)) << log->text();
    }
}

// Sends only the refresh value and the identifier that opens the items. The locate and owner
// settings are left out, and the reader has to manage without them.
int fullHeader(ZvStream &s) {
    return putInt(s, 5002) && putElement(s, Element::allocate_int(UPDATE_OR_APPEND)) &&
           putInt(s, 5001);
}
// The key goes first, then the object. The item never enters a list and has no references, so it
// is deleted directly.
int fullItem(ZvStream &s, int k, int v) {
    TestItem *t = new TestItem(k, v);
    int rc = putElement(s, Element::allocate_int(k)) && Element::route(s, t);
    delete t;
    return rc;
}
// The string element ends the items, and the 0 ends the attributes of the list.
int fullEnd(ZvStream &s) {
    return putElement(s, Element::allocate_string(ENDOFCONTEXTLIST)) && putInt(s, 0);
}
// Two settings switched off, then the refresh value. This fits no peer or a peer from 100 on;
// version 99 has one int fewer.
int fastHeader(ZvStream &s) {
    return putInt(s, 0) && putInt(s, 0) && putInt(s, UPDATE_OR_APPEND);
}
// Key element, type, then the two ints that the item's routeFastPath() reads. The type is a
// parameter, so a case can announce one that does not belong in the list.
int fastItem(ZvStream &s, int type, int k, int v) {
    return putElement(s, Element::allocate_int(k)) && putInt(s, type) && putInt(s, k) &&
           putInt(s, v);
}
int fastEnd(ZvStream &s) {
    return putElement(s, Element::allocate_string(ENDOFCONTEXTLIST));
}

const char *NOT_READ_FULL =
    "zvtest: Failed to route ZV_VarContextListItems (5001) in int "
    "ContextList<Object>::decode(ZV_Specification, "
    "ZvStream&) [with Object = TestItem]\n";
const char *NOT_READ_FAST =
    "zvtest: Failed to route ZV_VarContextListItems (5001) in int "
    "ContextList<Object>::decodeFastPath(ZvStream&) "
    "[with Object = TestItem]\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, Input,
    ::testing::Values(
        InputCase{"FullUnknownAttributeIsSkipped", FULL, -1,
                  [](ZvStream &s) {
                      // The element after 5007 is read as well, which leaves the stream at the
                      // right place for the header behind it.
                      return putInt(s, 5007) && putElement(s, Element::allocate_int(3)) &&
                             fullHeader(s) && fullItem(s, 1, 10) && fullEnd(s);
                  },
                  true, "1:10", "zvtest: 7342-592 UNKNOWN (5007) not recognized by insert()\n"},
        InputCase{
            "FullItemOfAnotherType", FULL, -1,
            [](ZvStream &s) {
                // On the stack, so it is routed by address and not passed to putElement(), which
                // would deallocate it.
                OtherItem o;
                return fullHeader(s) && putElement(s, Element::allocate_int(1)) &&
                       Element::route(s, &o) && fullEnd(s);
            },
            false, "",
            "zvtest: An item of type ZV_TaskNodeAllocationType (157) does not belong in int "
            "ContextList<Object>::decode(ZV_Specification, ZvStream&) [with Object = TestItem]\n"},
        InputCase{
            "FullItemThatIsNoContext", FULL, -1,
            [](ZvStream &s) {
                // An integer element stands where the object should be, so reading succeeds and
                // the check of the type has to refuse it.
                return fullHeader(s) && putElement(s, Element::allocate_int(1)) &&
                       putElement(s, Element::allocate_int(2)) && fullEnd(s);
            },
            false, "",
            "zvtest: An item of type ZV_IntegerType (29) does not belong in int "
            "ContextList<Object>::decode(ZV_Specification, ZvStream&) [with Object = TestItem]\n"},
        InputCase{"FullOversizedKey", FULL, -1,
                  [](ZvStream &s) {
                      // Announces a string of 1 << 30 = 1073741824 bytes with only 4 behind it;
                      // the reader has to fail instead of relying on the length.
                      return fullHeader(s) && putInt(s, ZV_StringType) && putInt(s, 1 << 30) &&
                             putInt(s, 0);
                  },
                  false, "", NOT_READ_FULL},
        InputCase{"FullKeyOfUnknownType", FULL, -1,
                  [](ZvStream &s) { return fullHeader(s) && putInt(s, 9999) && putInt(s, 0); },
                  false, "", NOT_READ_FULL},
        InputCase{"FastItemOfAnotherType", FAST, -1,
                  [](ZvStream &s) {
                      // The bytes are well formed for an OtherItem, which the factory can create,
                      // so only the type makes this fail.
                      return fastHeader(s) && fastItem(s, ZV_TaskNodeAllocationType, 1, 1) &&
                             fastEnd(s);
                  },
                  false, "",
                  "zvtest: An item of type ZV_TaskNodeAllocationType (157) does not belong in int "
                  "ContextList<Object>::decodeFastPath(ZvStream&) [with Object = TestItem]\n"},
        InputCase{
            "FastItemOfUnknownType", FAST, -1,
            [](ZvStream &s) { return fastHeader(s) && fastItem(s, 9999, 1, 1) && fastEnd(s); },
            false, "",
            "zvtest: Cannot create an item of type UNKNOWN (9999) in int "
            "ContextList<Object>::decodeFastPath(ZvStream&) [with Object = TestItem]\n"},
        InputCase{"FastItemWithoutCreator", FAST, -1,
                  [](ZvStream &s) {
                      // A type that has a name but no allocator registered by the fixture, unlike
                      // 9999, which has neither and is logged differently.
                      return fastHeader(s) && fastItem(s, ZV_HxMPType, 1, 1) && fastEnd(s);
                  },
                  false, "", NOT_READ_FAST},
        InputCase{
            "FastOversizedKey", FAST, -1,
            [](ZvStream &s) { return fastHeader(s) && putInt(s, ZV_StringType) && putInt(s, -1); },
            false, "", NOT_READ_FAST},
        InputCase{"OlderFastStopsAfterTheCount", FAST, 199,
                  [](ZvStream &s) {
                      // The count of 1 decides: the second item is in the stream but is not read,
                      // and no terminator is needed.
                      return fastHeader(s) && putInt(s, 1) &&
                             fastItem(s, ZV_TaskAllocationType, 1, 10) &&
                             fastItem(s, ZV_TaskAllocationType, 2, 20);
                  },
                  true, "1:10", ""},
        InputCase{"OlderFastEndsAtATerminatorBeforeTheCount", FAST, 199,
                  [](ZvStream &s) {
                      // The count announces 3, but the terminator after the first item ends the
                      // list early, and that is a successful read.
                      return fastHeader(s) && putInt(s, 3) &&
                             fastItem(s, ZV_TaskAllocationType, 1, 10) && fastEnd(s);
                  },
                  true, "1:10", ""},
        InputCase{"OlderFastNegativeCountReadsNothing", FAST, 199,
                  [](ZvStream &s) {
                      // A count of -4 is taken as no items: the read succeeds, and the item behind
                      // it is left alone.
                      return fastHeader(s) && putInt(s, -4) &&
                             fastItem(s, ZV_TaskAllocationType, 1, 1);
                  },
                  true, "", ""},
        InputCase{"OlderFastFailsOnAShortCount", FAST, 199,
                  [](ZvStream &s) {
                      // The count announces 2, but the data ends after one item without a
                      // terminator. The second key cannot be read, so the call fails while 1:10
                      // stays in the list.
                      return fastHeader(s) && putInt(s, 2) &&
                             fastItem(s, ZV_TaskAllocationType, 1, 10);
                  },
                  false, "1:10", NOT_READ_FAST}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
