// The walk over a group's members and the group kinds.
#include "lib/config/ZvMachineGroup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/fwork/NetStream.h"
#include "lib/sdo/Element.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"

TEST(ZvMachineGroup, GeneratedGroupsBeginWithPlus) {
    EXPECT_TRUE(ZvMachineGroup("+gen1").is_generated_machine_group());
    EXPECT_FALSE(ZvMachineGroup("rack1").is_generated_machine_group());
    EXPECT_FALSE(ZvMachineGroup("rack+1").is_generated_machine_group());
    EXPECT_FALSE(ZvMachineGroup("").is_generated_machine_group());
}

TEST(ZvMachineGroup, ListFunctorCollectsReferencedMembersInReverseOrder) {
    ZvMachineGroup g("rack1");
    std::vector<ZvMachine *> machines;
    for (const char *n : {"g1", "g2", "g3", "g4"}) {
        ZvMachine *m = new ZvMachine(n);
        m->get_ref("test");
        EXPECT_EQ(g.addMachine(m), 1);
        machines.push_back(m);
    }
    ZvMachine other("g1.example.org");
    EXPECT_EQ(g.addMachine(&other), 0);  // the same machine as g1

    std::vector<std::string> table_order;
    auto record = [&](ZvMachine *m) { table_order.push_back(m->name()); };
    g.traverseMemberMachines(record, ZvMachineGroup::LOCK_NONE);

    MachineListFunctor f;
    LogCapture log(DBG_REFCOUNT | DBG_MACHINE);
    g.traverseMemberMachines(f, ZvMachineGroup::LOCK_NONE);
    EXPECT_EQ(log->count("label void MachineListFunctor::operator()(ZvMachine*)."), 4u);

    std::vector<std::string> listed;
    UiList<ZvMachine>::cursor_t c = nullptr;
    for (ZvMachine *m = f.machine_list.next(c); m != nullptr; m = f.machine_list.next(c)) {
        listed.push_back(m->name());
        EXPECT_EQ(m->display_ref(), 3);  // test, group, list
    }
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(table_order.rbegin(), table_order.rend()), listed);
    // The list's own cursor rests on the last machine put at its head.
    ZvMachine *after_cursor = f.machine_list.next();
    ASSERT_NE(after_cursor, nullptr);
    EXPECT_EQ(after_cursor->name(), listed[1]);

    while (ZvMachine *m = f.machine_list.delete_first()) m->rel_ref("test");
    for (ZvMachine *m : machines) m->rel_ref("test");
}

// Locking type 0 takes only the group's lock; 1 and 2 each member's around
// the call, named by the machine.
TEST(ZvMachineGroup, WalkLocksMembersAsAsked) {
    ZvMachineGroup g("rack2");
    ZvMachine *m = new ZvMachine("lockme");
    g.addMachine(m);
    struct Case {
        ZvMachineGroup::MemberLocking locking;
        const char *request;
    } cases[] = {
        {ZvMachineGroup::LOCK_NONE, nullptr},
        {ZvMachineGroup::LOCK_READ, "Requesting shared lock for machine lockme.\n"},
        {ZvMachineGroup::LOCK_WRITE, "Requesting lock for machine lockme.\n"},
    };
    for (const Case &c : cases) {
        bool held = false;
        auto probe = [&](ZvMachine *x) { held = x->machineLock().getValue() <= 0; };
        LogCapture log(DBG_LOCKING);
        g.traverseMemberMachines(probe, c.locking);
        EXPECT_EQ(log->count("shared lock for machine group"), 2u)
            << c.locking;  // request and grant
        EXPECT_EQ(log->count("Released lock for machine group"), 1u) << c.locking;
        EXPECT_EQ(held, c.request != nullptr) << c.locking;
        if (c.request == nullptr) {
            EXPECT_EQ(log->count("for machine lockme"), 0u);
        } else {
            EXPECT_EQ(log->count(c.request), 1u) << c.locking;
            EXPECT_EQ(log->count("Released lock for machine lockme.\n"), 1u) << c.locking;
        }
        EXPECT_EQ(m->machineLock().getValue(), 1) << c.locking;
    }
}

// The stream form: members reach the registry's machines by name; nothing
// unknown is made, and a malformed member list fails the read.
TEST(ZvMachineGroup, StreamFormDecodesMembersIntoRegistryMachinesOnly) {
    Machine *known = Machine::add_machine("sf_known");
    ASSERT_NE(known, nullptr);
    ZvMachineGroup sent("rack_sf");
    ZvMachine *report = new ZvMachine("sf_known");
    report->set_load_average(2.5);
    report->set_startd_state(string("Busy"));
    sent.addMachine(report);
    sent.addMachine(new ZvMachine("sf_stranger"));
    ZV_REPORTED_GROUP_LOCK_WRITE(sent.groupLock(), &sent);
    sent.consolidate_machine_info();
    ZV_REPORTED_GROUP_LOCK_RELEASE(sent.groupLock(), &sent);
    MemoryStream s;
    ASSERT_TRUE(Element::route(s, &sent));
    s.rewind();

    ZvMachineGroup received("rack_sf");
    Element *el = &received;
    LogCapture log(DBG_ALWAYS);
    // Decoded under the group's lock, as its decoders hold it: the summary
    // it carries is stored without taking the lock again.
    ZV_REPORTED_GROUP_LOCK_WRITE(received.groupLock(), &received);
    const int decoded = Element::route_decode(s, el);
    ZV_REPORTED_GROUP_LOCK_RELEASE(received.groupLock(), &received);
    ASSERT_EQ(decoded, 1);
    ZvMachine *m = static_cast<ZvMachine *>(known);
    EXPECT_DOUBLE_EQ(m->get_load_average(), 2.5);
    EXPECT_STREQ(m->get_startd_state().c_str(), "Busy");
    EXPECT_EQ(log->count("No machine stanza names sf_stranger; its report is skipped.\n"), 1u);
    EXPECT_EQ(Machine::find_machine("sf_stranger"), nullptr);
    EXPECT_EQ(received.memberCount(), 0);
    // The member summary travels with the group, whatever its members.
    EXPECT_EQ(received.memberSummary().machines, 2);
    EXPECT_EQ(received.memberSummary().current, sent.memberSummary().current);
    known->rel_ref("test");
}

TEST(ZvMachineGroup, MalformedMemberListsFailTheRead) {
    Machine *known = Machine::add_machine("sf_bad");
    ASSERT_NE(known, nullptr);
    struct Case {
        const char *what;
        std::vector<int> ints;  // after the group's type and the members' attribute
    };
    const Case cases[] = {
        {"negative count", {-1}},
        {"count above the bound", {ZV_MAX_ROUTE_COUNT + 1}},
        {"member of another type", {1, ZV_MachineGroupType, ZV_VarMachineName}},
        {"member not named first", {1, ZV_MachineType, ZV_VarLoadAverage}},
        {"count the input does not back", {3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStream s;
        int type = ZV_MachineGroupType, spec = ZV_VarMachineGroupMachines;
        s.route(type);
        s.route(spec);
        for (int v : c.ints) s.route(v);
        s.rewind();
        ZvMachineGroup g("rack_bad");
        Element *el = &g;
        LogCapture log(DBG_ALWAYS);
        EXPECT_EQ(Element::route_decode(s, el), 0);
    }
    known->rel_ref("test");
}
