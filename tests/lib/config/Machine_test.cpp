// The registry base: protocol versions under the traced protocol lock, the
// calling thread's peer, the machine-name comparison, the reference log and
// the registry by name.
#include "lib/config/Machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lib/config/ZvMachine.h"
#include "lib/config/ZvMachineStanza.h"
#include "lib/thread/Thread.h"
#include "tests/support/LogCapture.h"

TEST(Machine, UnheardMachineSpeaksThisSystemsVersion) {
    Machine m("node1");
    EXPECT_EQ(m.getLastKnownVersion(), ZV_PROTOCOL_VERSION);
    EXPECT_EQ(m.getSenderVersion(), ZV_PROTOCOL_VERSION);
    m.setLastKnownVersion(199);
    m.setSenderVersion(133);
    EXPECT_EQ(m.getLastKnownVersion(), 199);
    EXPECT_EQ(m.getSenderVersion(), 133);
}

TEST(Machine, VersionsAreReadUnderTheTracedProtocolLock) {
    Machine m("node1");
    for (auto read : {&Machine::getLastKnownVersion, &Machine::getSenderVersion}) {
        LogCapture log(DBG_LOCKING);
        (m.*read)();
        auto lines = log->lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_NE(lines[0].find("protocol lock for read"), std::string::npos) << lines[0];
        for (const std::string &l : lines)
            EXPECT_NE(l.find("protocol lock"), std::string::npos) << l;
    }
}

// The peer is the calling thread's: another thread without a transaction has
// none.
TEST(Machine, PeerVersionIsTheCallingThreadsPeers) {
    Thread::setup();
    Machine m("node1");
    m.setLastKnownVersion(99);
    Thread::getThread()->setRemoteMachine(&m);
    EXPECT_EQ(Machine::peerVersion(), 99);
    int other = 0;
    std::thread([&] { other = Machine::peerVersion(); }).join();
    EXPECT_EQ(other, -1);
    Thread::getThread()->setRemoteMachine(nullptr);
    EXPECT_EQ(Machine::peerVersion(), -1);
}

TEST(Machine, NameCompareTreatsShortAndQualifiedNamesAlike) {
    struct Case {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"node1", "node1", true},
        {"node1", "node1.example.org", true},
        {"node1.example.org", "node1", true},
        {"node1.example.org", "node1.example.org", true},
        {"node1.a.org", "node1.b.org", false},
        {"node1", "node10", false},
        {"node1", "node10.example.org", false},
        {"node", "node1.example.org", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Machine::nameCompare(c.a, c.b) == 0, c.same) << c.a << " vs " << c.b;
        // Names that compare equal must hash alike.
        if (c.same) {
            EXPECT_EQ(hash_machine_name(c.a), hash_machine_name(c.b)) << c.a;
        }
    }
    EXPECT_LT(Machine::nameCompare("alpha", "beta"), 0);
    EXPECT_GT(Machine::nameCompare("beta", "alpha.example.org"), 0);
}

// The lines go to DBG_ALWAYS, but only while both categories are enabled.
TEST(Machine, ReferenceLinesNeedBothRefcountAndMachine) {
    struct Case {
        uint64_t enabled;
        size_t lines;
    } cases[] = {
        {DBG_REFCOUNT | DBG_MACHINE, 2},
        {DBG_REFCOUNT, 0},
        {DBG_MACHINE, 0},
        {0, 0},
    };
    for (const Case &c : cases) {
        Machine *m = new Machine("refnode");
        LogCapture log(c.enabled);
        EXPECT_EQ(m->get_ref("first"), 1);
        EXPECT_EQ(m->rel_ref("last"), 0);
        auto lines = log->lines();
        ASSERT_EQ(lines.size(), c.lines) << c.enabled;
        if (c.lines == 0) continue;
        EXPECT_NE(lines[0].find("+REF(MACHINE): refnode: count incremented to 1, label first.\n"),
                  std::string::npos)
            << lines[0];
        EXPECT_NE(lines[1].find("-REF(MACHINE): refnode: count decremented to 0, label last.\n"),
                  std::string::npos)
            << lines[1];
    }
}

// The registry is process-wide: each test below uses names of its own.
TEST(MachineRegistry, FindAndGetAnswerReferencedMachines) {
    Machine *added = Machine::add_machine("reg1.example.org");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->sub_type(), ZV_MachineType);
    EXPECT_EQ(added->display_ref(), 2);  // the registry's and the caller's

    Machine *by_short = Machine::find_machine("reg1");
    Machine *by_host = Machine::get_machine("reg1.example.org");
    EXPECT_EQ(by_short, added);
    EXPECT_EQ(by_host, added);
    EXPECT_EQ(added->display_ref(), 4);
    EXPECT_EQ(Machine::find_machine("reg1", 0), added);
    EXPECT_EQ(added->display_ref(), 4);

    // Adding a known machine under another form of its name adds nothing.
    Machine *again = Machine::add_machine("reg1");
    EXPECT_EQ(again, added);
    for (Machine *m : {by_short, by_host, again, added}) m->rel_ref("test");
    EXPECT_EQ(added->display_ref(), 1);
}

TEST(MachineRegistry, UnknownAndOtherDomainNamesFindNothing) {
    Machine *m = Machine::add_machine("reg2.a.org");
    EXPECT_EQ(Machine::find_machine("reg2.b.org"), nullptr);
    EXPECT_EQ(Machine::find_machine("reg20"), nullptr);
    EXPECT_EQ(Machine::get_machine("reg3"), nullptr);
    EXPECT_EQ(Machine::find_machine(""), nullptr);
    EXPECT_EQ(Machine::add_machine(""), nullptr);
    m->rel_ref("test");
}

// Enough machines that the registry's name index grows several times and its
// names share slots. The look-up given the hash a hint returned, and the
// quiet one, answer as the plain one for every form of a name; the quiet one
// references what it finds once, as find_machine does.
TEST(MachineRegistry, EveryMachineOfManyIsFoundByEachFormOfItsName) {
    constexpr int COUNT = 600;
    std::vector<Machine *> added;
    for (int n = 0; n < COUNT; n++) {
        std::string name = "many" + std::to_string(n) + (n % 2 ? ".dom.org" : "");
        added.push_back(Machine::add_machine(name.c_str()));
    }
    for (int n = 0; n < COUNT; n++) {
        std::string short_name = "many" + std::to_string(n);
        SCOPED_TRACE(short_name);
        struct Case {
            std::string name;
            Machine *found;
        };
        const Case cases[] = {
            {added[n]->name(), added[n]},
            {short_name, added[n]},
            // A qualified name finds a short one; another domain no qualified one.
            {short_name + ".any.org", n % 2 ? nullptr : added[n]},
            {short_name + "x", nullptr},
        };
        for (const Case &c : cases) {
            EXPECT_EQ(Machine::find_machine(c.name.c_str(), 0), c.found) << c.name;
            size_t hash = Machine::prefetch_name(c.name.c_str());
            EXPECT_EQ(Machine::find_machine(c.name.c_str(), hash, 0), c.found) << c.name;
            EXPECT_EQ(Machine::prefetch_slot(c.name), hash) << c.name;
            EXPECT_EQ(Machine::prefetch_name(c.name.c_str(), hash), hash) << c.name;
            Machine *quiet = Machine::find_quietly(c.name.c_str(), hash);
            EXPECT_EQ(quiet, c.found) << c.name;
            if (quiet == nullptr) continue;
            EXPECT_EQ(quiet->display_ref(), 3) << c.name;  // the registry's, the test's, this
            quiet->rel_ref("test");
        }
    }
    for (Machine *m : added) m->rel_ref("test");
}

// The look-up and slot hints change nothing: they take no lock (none is
// traced) and no reference, and hints given while another thread grows the
// index leave every machine findable with only the references its holders
// took.
TEST(MachineRegistry, APrefetchHintTakesNoLockAndNoReference) {
    Machine *known = Machine::add_machine("hint0.example.org");
    {
        LogCapture log(DBG_LOCKING);
        const char *names[] = {"hint0.example.org", "hint0", "hint-unknown", "", nullptr};
        for (const char *name : names) {
            Machine::prefetch_name(name);
            if (name != nullptr) Machine::prefetch_slot(name);
        }
        EXPECT_EQ(log->text(), "");
    }
    EXPECT_EQ(known->display_ref(), 2);

    constexpr int COUNT = 2000;
    std::vector<Machine *> added(COUNT);
    std::atomic<bool> done{false};
    std::thread hinter([&] {
        for (int n = 0; !done.load(); n = (n + 1) % COUNT) {
            const std::string name = "hint" + std::to_string(n) + ".grow.org";
            Machine::prefetch_slot(name);
            Machine::prefetch_name(name.c_str());
        }
    });
    for (int n = 0; n < COUNT; n++)
        added[n] = Machine::add_machine(("hint" + std::to_string(n) + ".grow.org").c_str());
    done = true;
    hinter.join();
    for (int n = 0; n < COUNT; n++) {
        EXPECT_EQ(Machine::find_machine(added[n]->name(), 0), added[n]);
        EXPECT_EQ(added[n]->display_ref(), 2) << added[n]->name();
        added[n]->rel_ref("test");
    }
    EXPECT_EQ(known->display_ref(), 2);
    known->rel_ref("test");
}

// A look-up is traced when the lock's trace or history is on, or both
// reference categories are: the plain one then writes its lines (the
// history keeps its own), where the quiet one of a name the index shows
// writes none.
TEST(MachineRegistry, ALookupIsTracedByTheLockOrTheReferenceCategories) {
    Machine *known = Machine::add_machine("quiet0.example.org");
    const size_t hash = Machine::prefetch_name("quiet0.example.org");
    struct Case {
        uint64_t enabled;
        bool traced;
    } cases[] = {
        {0, false},
        {DBG_LOCKING, true},
        {DBG_LOCKLOG, true},
        {DBG_REFCOUNT | DBG_MACHINE, true},
        {DBG_REFCOUNT, false},
        {DBG_MACHINE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.enabled);
        LogCapture log(c.enabled);
        EXPECT_EQ(Machine::lookupTraced(), c.traced);
        Machine *m = Machine::find_quietly("quiet0.example.org", hash);
        EXPECT_EQ(m, known);
        EXPECT_EQ(known->display_ref(), 3);
        EXPECT_EQ(log->text(), "");
        Machine *traced = Machine::find_machine("quiet0.example.org", hash, 1);
        if (c.enabled != DBG_LOCKLOG) {
            EXPECT_EQ(log->text() != "", c.traced) << log->text();
        }
        m->rel_ref("test");
        traced->rel_ref("test");
    }
    EXPECT_EQ(known->display_ref(), 2);
    known->rel_ref("test");
}

TEST(MachineRegistry, WalkRunsInNameOrder) {
    const char *names[] = {"walk-c", "walk-a", "walk-b.x.org"};
    for (const char *n : names) Machine::add_machine(n)->rel_ref("test");
    std::string seen;
    ZV_LOCK_READ(Machine::MachineSync, "MachineSync");
    BT_Path::Level l;
    for (void *p = Machine::machineNamePath.locate_first(l); p != nullptr;
         p = Machine::machineNamePath.locate_next(l)) {
        std::string n = static_cast<Machine *>(p)->name();
        if (n.rfind("walk-", 0) == 0) seen += n + " ";
    }
    ZV_LOCK_RELEASE(Machine::MachineSync, "MachineSync");
    EXPECT_EQ(seen, "walk-a walk-b.x.org walk-c ");
}

namespace {

int made = 0;

class SiteMachine : public ZvMachine {
public:
    static Machine *alloc() {
        made++;
        return new SiteMachine;
    }
};

// A subclass of ZvMachine, and a machine of a class outside ZvMachine's.
class LocatedSite : public ZvMachine {
public:
    static Machine *alloc() { return new LocatedSite; }
};
class PlainMachine : public Machine {
public:
    static Machine *alloc() { return new PlainMachine; }
};

}  // namespace

TEST(MachineRegistry, InstalledAllocatorMakesTheMachines) {
    Machine::_allocFcn = &SiteMachine::alloc;
    Machine *m = Machine::add_machine("site1");
    Machine::_allocFcn = nullptr;
    EXPECT_EQ(made, 1);
    EXPECT_NE(dynamic_cast<SiteMachine *>(m), nullptr);
    EXPECT_STREQ(m->name(), "site1");
    m->rel_ref("test");
}

// ZvMachine::locate answers only machines that are ZvMachines (a subclass
// too) and gives back the reference it took for any other; the hashed form
// likewise.
TEST(MachineRegistry, LocateAnswersOnlyZvMachines) {
    Machine::_allocFcn = &PlainMachine::alloc;
    Machine *plain = Machine::add_machine("plain1.example.org");
    Machine::_allocFcn = &LocatedSite::alloc;
    Machine *site = Machine::add_machine("site2.example.org");
    Machine::_allocFcn = nullptr;
    Machine *zv = Machine::add_machine("zv1.example.org");
    ASSERT_EQ(dynamic_cast<ZvMachine *>(plain), nullptr);
    struct Case {
        const char *name;
        Machine *found;
    };
    const Case cases[] = {{"plain1.example.org", nullptr}, {"plain1", nullptr}, {"site2", site},
                          {"zv1.example.org", zv},         {"zv1", zv},         {"zv2", nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (bool hashed : {false, true}) {
            ZvMachine *m = hashed ? ZvMachine::locate(c.name, Machine::prefetch_name(c.name))
                                  : ZvMachine::locate(c.name);
            EXPECT_EQ(m, c.found);
            if (m != nullptr) {
                EXPECT_EQ(m->display_ref(), 3);  // the registry's, the test's, this one
                m->rel_ref("test");
            }
        }
    }
    for (Machine *m : {plain, site, zv}) {
        EXPECT_EQ(m->display_ref(), 2) << m->name();
        m->rel_ref("test");
    }
}

namespace part2 {

namespace {

ZvMachineStanza *stanza(const char *name, const char *super_node) {
    ZvMachineStanza *s = new ZvMachineStanza;
    s->init(string(name));
    s->addStatement("SUPER_NODE", super_node, "test", 1);
    s->get_ref("test");
    return s;
}

ZvMachine *machine(const char *name) {
    return static_cast<ZvMachine *>(Machine::find_machine(name, 0));
}

}  // namespace

TEST(MachineRegistry, StanzasMakeAndUpdateMachines) {
    int generation = ZvConfig::global_config_count;
    SimpleVector<ZvMachineStanza *> first;
    first.insert(stanza("cfg-a", "3"));
    first.insert(stanza("cfg-b", "4"));
    Machine::configure_machines(first, generation);

    ASSERT_NE(machine("cfg-a"), nullptr);
    ASSERT_NE(machine("cfg-b"), nullptr);
    EXPECT_EQ(machine("cfg-a")->get_super_node(), 3);
    EXPECT_TRUE(machine("cfg-a")->isCurrent());
    EXPECT_EQ(machine("cfg-a")->display_ref(), 1);  // the registry's only

    // A later reading names only cfg-a, with a new value.
    ZvConfig::global_config_count = generation + 1;
    SimpleVector<ZvMachineStanza *> second;
    second.insert(stanza("cfg-a", "5"));
    ZvMachine *a = machine("cfg-a");
    Machine::configure_machines(second, generation + 1);
    EXPECT_EQ(machine("cfg-a"), a);
    EXPECT_EQ(a->get_super_node(), 5);
    EXPECT_TRUE(a->changeBits().isChanged(ZV_VarSuperNode));
    EXPECT_TRUE(a->isCurrent());
    EXPECT_FALSE(machine("cfg-b")->isCurrent());
    ZvConfig::global_config_count = generation;

    for (SimpleVector<ZvMachineStanza *> *v : {&first, &second})
        for (int i = 0; i < v->size(); i++) (*v)[i]->rel_ref("test");
}

}  // namespace part2
