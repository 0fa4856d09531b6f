// The resource-updating containers: which virtual spaces each kind charges
// and gives back, the list's and each element's switch, the reservation's
// inertness, their log lines and the one step reference a running step's
// container holds.
#include "cm/backfill/ResourceUpdatingContainer.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "cm/backfill/ResourceAllocation.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/sched/SchedWindowAllocation.h"
#include "lib/thread/Clock.h"
#include "tests/cm/place/PlacementFixture_timeline.h"
#include "tests/support/LogCapture.h"

namespace {

// Spaces V0..V3 at 1000, 1100, 1200, 1300; the step runs 2 tasks on m1.
class ResourceUpdatingContainerTest : public PlacementTimelineTest {
protected:
    void SetUp() override {
        PlacementTimelineTest::SetUp();
        Node *n = addNode(2);
        Node::machine_cursor_t link = nullptr;
        n->addMachine(machines[0], link);
        // A step started later runs for its limit: 145 s plus the 5 s margin.
        step->stepVars().wallClockLimit().hard(145);
        // Both are set to 0 so that expectSpacesKept() has a known state to compare with after a
        // container has worked on other spaces.
        VirtualSpaces &vs = virtual_spaces();
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(0);
    }
    // m1's tasks at each space.
    std::vector<int> tasks() const {
        std::vector<int> out;
        for (int v = 0; v < SPACES; v++) out.push_back(machines[0]->tasks_running.getVirtual(v));
        return out;
    }
    // The expected picture for tasks(): charged({1, 2}) is 0, 2, 2, 0, and an empty set gives all
    // zeros. The default amount is the step's two tasks on m1.
    static std::vector<int> charged(const std::set<int> &spaces, int amount = 2) {
        std::vector<int> out;
        for (int v = 0; v < SPACES; v++) out.push_back(spaces.count(v) ? amount : 0);
        return out;
    }
    // The caller's current and last interfering spaces survive the call.
    void expectSpacesKept() {
        EXPECT_EQ(virtual_spaces().getCurrentVirtualSpace(), 0);
        EXPECT_EQ(virtual_spaces().getLastInterferingVirtualSpace(), 0);
    }
};

TEST_F(ResourceUpdatingContainerTest,
       TheWholeRangeRunsFromTheHoldersFirstSpaceToTheLastBeforeItsEnd) {
    // The dog's range starts at V1 and its end, 1250, lies between V2 and V3, so V1 and V2 are
    // charged and V3 is not.
    TopDog dog(step);
    dog.virtual_space = 1;
    dog.start_time = 1100;  // ends 1100 + 150
    // The window starts at 1200 and lasts 155 s, to 1355. That is past V3's 1300, so the range
    // runs from V2 through the last space.
    SchedWindow window(step, 1200);
    SchedWindowAllocation allocation(&window);
    allocation.virtual_space = 2;
    struct Case {
        const char *what;
        // A factory and not a finished container, so each one is made in its own turn of the loop.
        // The lambdas capture by reference and must not outlive dog, allocation or this test body.
        std::function<ResourceUpdatingContainer *()> make;
        std::set<int> spaces;
    };
    // A space is charged when its time lies before the end. An end of 1100 therefore leaves out
    // V1, whose time is exactly 1100, while 1001 still charges V0 and 1250 reaches V2 at 1200.
    const Case cases[] = {
        {"step ending at V1's time",
         [&] { return new ResourceUpdatingCMStepContainer(step, 1000, 1100, TERMINATE); },
         {0}},
        {"step ending before V1",
         [&] { return new ResourceUpdatingCMStepContainer(step, 1000, 1001, TERMINATE); },
         {0}},
        {"step ending between V2 and V3",
         [&] { return new ResourceUpdatingCMStepContainer(step, 1000, 1250, TERMINATE); },
         {0, 1, 2}},
        {"step ending after every space",
         [&] { return new ResourceUpdatingCMStepContainer(step, 1000, 99999, TERMINATE); },
         {0, 1, 2, 3}},
        {"top dog from V1", [&] { return dog.createResourceUpdatingContainer(); }, {1, 2}},
        {"window from V2", [&] { return allocation.createResourceUpdatingContainer(); }, {2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ResourceUpdatingContainer> container(c.make());
        // The names speak of what is available: decreasing the resources raises the tasks running
        // on m1, and increasing them gives those tasks back.
        container->decreaseVirtualResources();
        EXPECT_EQ(tasks(), charged(c.spaces));
        expectSpacesKept();
        container->increaseVirtualResources();
        // All zeros again shows that giving back covers the same spaces as charging; a mismatch
        // would leave tasks behind for the next case as well.
        EXPECT_EQ(tasks(), charged({}));
        expectSpacesKept();
    }
}

TEST_F(ResourceUpdatingContainerTest, TheRangeFormsChargeTheSpacesAskedAndHonourTheSwitch) {
    // The step ends at 1100, so its whole range would be V0 alone. The calls with explicit bounds
    // charge V1 and V2 all the same, both bounds included.
    ResourceUpdatingCMStepContainer container(step, 1000, 1100, TERMINATE);
    container.decreaseVirtualResources(1, 2);
    EXPECT_EQ(tasks(), charged({1, 2}));
    expectSpacesKept();
    container.turnOffResourceUpdating();
    EXPECT_FALSE(container.isResourceUpdatingOn());
    // With the switch off neither direction has an effect, so the earlier charge stays exactly as
    // it was.
    container.increaseVirtualResources(1, 2);
    container.decreaseVirtualResources();
    EXPECT_EQ(tasks(), charged({1, 2}));
    container.turnOnResourceUpdating();
    // The switch does not undo anything by itself; the charge goes away when the same range is
    // given back with updating on.
    container.increaseVirtualResources(1, 2);
    EXPECT_EQ(tasks(), charged({}));
}

TEST_F(ResourceUpdatingContainerTest, AListAppliesItsElementsOnlyWhileItsOwnSwitchIsOn) {
    struct Case {
        bool list_on;
        bool second_on;
        int charged_at_v0;
    };
    // Two elements of two tasks each make 4 at V0. With the second one off 2 remain, and with the
    // list off nothing is charged although both elements are on.
    const Case cases[] = {{false, true, 0}, {true, true, 4}, {true, false, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "list " << c.list_on << " second " << c.second_on);
        ResourceUpdatingContainerList list(1000, 1100);
        list.push_back(new ResourceUpdatingCMStepContainer(step, 1000, 1100, TERMINATE));
        list.push_back(new ResourceUpdatingCMStepContainer(step, 1000, 1100, TERMINATE));
        if (!c.second_on) list.back()->turnOffResourceUpdating();
        if (!c.list_on) list.turnOffResourceUpdating();
        list.decreaseVirtualResources(0, 0);
        EXPECT_EQ(tasks(), charged({0}, c.charged_at_v0));
        // The elements end at 1100, so their whole range is V0, the space charged above. An
        // element that was skipped when charging is skipped here too, which keeps the sum at zero.
        list.increaseVirtualResources();
        EXPECT_EQ(tasks(), charged({}));
    }
}

TEST_F(ResourceUpdatingContainerTest, AReservationChangesNoAmountButReportsItself) {
    // The end comes first in this constructor and the start second: 1500 is the end, 1200 the
    // start.
    ResourceUpdatingCMReservationContainer res(1500, 1200, string("node1.3.r"));
    res.decreaseVirtualResources();
    res.decreaseVirtualResources(0, SPACES - 1);
    EXPECT_EQ(tasks(), charged({}));
    EXPECT_EQ(res.getStartTime(), 1200);
    EXPECT_EQ(res.getExpectedEndTime(), 1500);
    EXPECT_STREQ(res.name().c_str(), "node1.3.r");
    EXPECT_EQ(res.type(), ResourceUpdatingContainer::CM_RESERVATION);
}

TEST_F(ResourceUpdatingContainerTest, EachKindLogsItsLineAndAListItsElements) {
    TopDog dog(step);
    dog.start_time = 1100;
    // The window lasts what remains of the step's run at V0: 155 s.
    SchedWindow window(step, 1200);
    SchedWindowAllocation allocation(&window);
    StartingCMStepContainer starting(step, SUSPEND, 1000);
    // The step's name and the preempt method come from the starting container, whereas the start
    // and end times are passed in separately.
    ResourceUpdatingStartingCMStepContainer start(&starting, 1000, 1180);
    EXPECT_EQ(start.preemptMethod, SUSPEND);
    EXPECT_STREQ(start.name().c_str(), "c1.7.0");
    std::unique_ptr<ResourceUpdatingContainer> td(dog.createResourceUpdatingContainer());
    std::unique_ptr<ResourceUpdatingContainer> sw(allocation.createResourceUpdatingContainer());
    ResourceUpdatingContainerList list(1000, 1300);
    list.push_back(new ResourceUpdatingCMStepContainer(step, 1000, 1170, TERMINATE));
    list.push_back(new ResourceUpdatingCMReservationContainer(1500, 1200, string("node1.3.r")));

    LogCapture log(DBG_SCHEDULE);
    start.dprintfMe();
    td->dprintfMe();
    sw->dprintfMe();
    list.dprintfMe();
    // In the order of the calls above. The dog's 1250 is 1100 plus 145 plus 5, and the window's
    // 1355 is 1200 plus 155. The list adds no line of its own, so four calls give five lines.
    const std::vector<std::string> want = {
        "BF PR: end time of c1.7.0 (s) is at 1180\n",
        "BF PR: end time of c1.7.0 (td) is at 1250; start time is at 1100\n",
        "BF PR: end time of c1.7.0 (SW) is at 1355; start time is at 1200\n",
        "BF PR: end time of c1.7.0 (r) is at 1170\n",
        "BF PR: end time of node1.3.r (res) is at 1500\n",
    };
    const std::vector<std::string> lines = log->lines();
    // Fatal on a mismatch, because the loop below indexes lines by the size of want.
    ASSERT_EQ(lines.size(), want.size()) << log->text();
    // Just the end of each line is compared, which leaves room for a prefix in front of the
    // message.
    for (size_t i = 0; i < want.size(); i++) EXPECT_TRUE(lines[i].ends_with(want[i])) << lines[i];
    auto *dogs = dynamic_cast<ResourceUpdatingTopDogContainer *>(td.get());
    ASSERT_NE(dogs, nullptr);
    EXPECT_EQ(dogs->getExpectedEndTime(step), 1250);
}

TEST_F(ResourceUpdatingContainerTest, AWindowlessAllocationStartsNowAndEndsAtZero) {
    // Without a window the start time is taken from the clock, so the clock is fixed before the
    // container is made.
    FakeClock clock(5000);
    SchedWindowAllocation allocation(nullptr);
    std::unique_ptr<ResourceUpdatingContainer> c(allocation.createResourceUpdatingContainer());
    EXPECT_EQ(c->getStartTime(), 5000);
    EXPECT_EQ(c->getExpectedEndTime(), 0);
    EXPECT_STREQ(c->name().c_str(), "");
    // There is no step behind this allocation, so charging it must leave m1's tasks untouched.
    c->decreaseVirtualResources();
    EXPECT_EQ(tasks(), charged({}));
}

TEST_F(ResourceUpdatingContainerTest, ARunningStepsContainerHoldsExactlyOneReference) {
    const int before = step->display_ref();
    auto *c = new ResourceUpdatingCMStepContainer(step, 1000, 1100, TERMINATE);
    EXPECT_EQ(step->display_ref(), before + 1);
    // Deleted by hand so that the count can be read again once the container is gone.
    delete c;
    EXPECT_EQ(step->display_ref(), before);
}

}  // namespace
