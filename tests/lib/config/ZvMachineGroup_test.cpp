// The walk over a group's members and the group kinds.
#include "lib/config/ZvMachineGroup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/LogCapture.h"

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
