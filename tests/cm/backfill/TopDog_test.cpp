// A top dog's charges to the allocation list, its machines, its class and
// the availability space, taken off again by removal, and the preemption
// that also drops its virtual space once nothing else begins there.
#include <gtest/gtest.h>

#include <string>

#include "lib/fwork/Debug.h"
#include "lib/job/StepVars.h"
#include "tests/cm/backfill/TopDogFixture.h"
#include "tests/support/LogCapture.h"

namespace {

TEST_F(TopDogTest, RecordingChargesEveryPlaceAndRemovalTakesAllOff) {
    struct Case {
        const char *name;
        bool two_nodes_on_m1;
        bool coscheduled;
        bool secondary;
        int counted;  // on the class's total_top_dogs
    } cases[] = {
        {"one node", false, false, false, 1},
        {"two nodes on m1", true, false, false, 1},
        {"coscheduled primary", false, true, false, 1},
        {"coscheduled secondary", false, true, true, 0},
        // The flag alone does not make a step secondary of a set.
        {"secondary flag without a set", false, false, true, 1},
    };
    ClusterAvailabilityVSpace *cas = space();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<cmMachine *>> nodes = {{machines[0], machines[1]}};
        if (c.two_nodes_on_m1) nodes.push_back({machines[0]});
        cmStep *s = makeStep(c.name, nodes);
        if (c.coscheduled)
            s->stepVars().insert(
                ZV_VarStepVarsFlags,
                Element::allocate_int(s->stepVars().flags() | STEPVARS_FLAG_COSCHEDULE));
        s->secondary_coschedule_step = c.secondary;
        TopDog *td = makeTopDog(s, NOW + 600);
        s->setTopDog(nullptr);
        const int before = small->total_top_dogs;

        EXPECT_EQ(book(td), 1);
        EXPECT_TRUE(allocated(td));
        EXPECT_EQ(timesOn(machines[0], td), c.two_nodes_on_m1 ? 2 : 1);
        EXPECT_EQ(timesOn(machines[1], td), 1);
        EXPECT_EQ(timesOn(machines[2], td), 0);
        EXPECT_EQ(small->total_top_dogs, before + c.counted);
        EXPECT_GE(cas->findTopDogContainer(td), 0);
        EXPECT_EQ(s->getTopDog(), td);

        LogCapture log(DBG_DETAIL);
        td->removeUsage();
        EXPECT_FALSE(allocated(td));
        EXPECT_EQ(timesOn(machines[0], td), 0);
        EXPECT_EQ(timesOn(machines[1], td), 0);
        EXPECT_EQ(small->total_top_dogs, before);
        EXPECT_EQ(cas->findTopDogContainer(td), -1);
        EXPECT_EQ(s->getTopDog(), nullptr);
        EXPECT_EQ(log->count(std::string("BF PR: ") + c.name + " (td) removed from CAS\n"), 1u)
            << log->text();
        hard->removeVirtualSpace(td->virtual_space);
    }
}

TEST_F(TopDogTest, RemovalWithoutItsContainerStillClearsTheOtherPlaces) {
    ClusterAvailabilityVSpace *cas = space();
    cmStep *s = makeStep("c1.1.0", {{machines[0]}});
    TopDog *td = makeTopDog(s, NOW + 600);
    book(td);
    ASSERT_TRUE(cas->removeResourceContainer(cas->findTopDogContainer(td)));
    LogCapture log(DBG_ALWAYS);
    td->removeUsage();
    EXPECT_EQ(log->count("ERROR: TopDog::removeUsage() did not find c1.1.0 in CAS\n"), 1u)
        << log->text();
    EXPECT_FALSE(allocated(td));
    EXPECT_EQ(timesOn(machines[0], td), 0);
    EXPECT_EQ(small->total_top_dogs, 0);
    EXPECT_EQ(s->getTopDog(), nullptr);
}

TEST_F(TopDogTest, PreemptDropsItsSpaceOnlyWhenNothingElseBeginsThere) {
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "another top dog at the space" : "alone at the space");
        space();
        cmStep *s = makeStep(shared ? "c2.1.0" : "c2.2.0", {{machines[0]}});
        TopDog *td = makeTopDog(s, NOW + 600);
        const int at = book(td);
        TopDog *other = nullptr;
        if (shared) {
            other = makeTopDog(makeStep("c2.3.0", {{machines[1]}}), NOW + 600);
            other->virtual_space = at;
            other->recordUsage();
        }
        const int n = virtual_spaces().getNumberVirtualSpaces();
        td->preempt();
        EXPECT_FALSE(allocated(td));
        EXPECT_EQ(virtual_spaces().getNumberVirtualSpaces(), shared ? n : n - 1);
        EXPECT_EQ(td->virtual_space, at);
        if (other != nullptr) {
            other->removeUsage();
            hard->removeVirtualSpace(at);
        }
    }
}

TEST_F(TopDogTest, LifeHoldsOneStepReferenceAndLeavesANewerTopDogInPlace) {
    cmStep *s = makeStep("c3.1.0", {{machines[0]}});
    const int base = refs(s);
    TopDog *old = new TopDog(s);
    EXPECT_EQ(refs(s), base + 1);
    EXPECT_EQ(s->getTopDog(), old);
    TopDog *newer = makeTopDog(s, NOW + 60);
    delete old;
    EXPECT_EQ(refs(s), base + 1);
    EXPECT_EQ(s->getTopDog(), newer);
    release(newer);
    delete newer;
    EXPECT_EQ(refs(s), base);
    EXPECT_EQ(s->getTopDog(), nullptr);
}

TEST_F(TopDogTest, ExpectedEndIsTheStartPlusTheRemainingTimeSaturated) {
    cmStep *s = makeStep("c4.1.0", {{machines[0]}});
    TopDog *td = makeTopDog(s, NOW + 600);
    // An hour, and the 5 seconds every remaining time carries.
    EXPECT_EQ(td->expectedEndTime(), NOW + 600 + 3600 + 5);
    td->setStartTime(END_OF_TIME - 10);
    EXPECT_EQ(td->expectedEndTime(), END_OF_TIME);
}

}  // namespace
