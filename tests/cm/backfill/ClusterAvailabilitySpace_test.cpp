// The availability spaces: the cycle's retrieval of every holder in end
// order with its lock exchange, adding, removing and finding containers,
// positions at a time, the base move over whole ranges with the iterator's
// bisection, and a trial placement kept as the best.
#include "cm/backfill/ClusterAvailabilitySpace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cm/backfill/ResourceAllocation.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/place/Accumulator.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/SchedWindowAllocation.h"
#include "lib/fwork/RASModule.h"
#include "lib/util/NLSTime.h"
#include "tests/cm/place/PlacementFixture_timeline.h"
#include "tests/cm/sched/BackfillLoopback.h"
#include "tests/support/LogCapture.h"

namespace {

// Handed to the lock macros with the collection's lock, in makeSpace and in the placement trial,
// so taking and releasing it use the same name.
const char *const COLLECTION = "JobStartPreemptCollection";

// Spaces V0..V3 at 1000, 1100, 1200, 1300 over machines m1..m3.
class ClusterAvailabilitySpaceTest : public PlacementTimelineTest {
protected:
    // The space goes first because its containers hold references to the steps, which are dropped
    // when it is deleted. The collection and the process are shared beyond one test, so whatever a
    // test listed there has to come out before the next one builds a space and retrieves holders
    // again. The base fixture is torn down last, since the steps' nodes point at its machines. A
    // test that deletes the space itself must set the pointer to null, as deleting null does
    // nothing.
    void TearDown() override {
        delete space;
        JobStartPreemptCollection *coll = JobStartPreemptCollection::theInstance();
        for (StartingCMStepContainer *s : coll->startingCMStepContainerList) delete s;
        coll->startingCMStepContainerList.clear();
        process->resource_allocation_list.clear();
        // The step leaves the global path before the reference taken in held() is dropped, so the
        // path is not left pointing at a step whose last reference may just have gone. The
        // reservations below follow the same order.
        for (cmStep *s : steps) {
            string key(s->id());
            process->global_steppath.dequeue(&key);
            s->rel_ref("test");
        }
        for (cmReservation *r : reservations) {
            string key(r->getReservationID());
            process->global_reservation_path.dequeue(&key);
            r->rel_ref("test");
        }
        PlacementTimelineTest::TearDown();
    }

    // A step in the global step path; with a machine, it runs 1 task on m1.
    cmStep *held(const char *id, StepState state, int end, bool on_machine = true) {
        auto *s = new cmStep;
        s->get_ref("test");
        s->id(id);
        giveStepRecords(*process, s, "ann", "staff", "small");
        Node *n = new Node;
        n->addTask(new Task(Task::UNSPECIFIED, 1));
        s->addNode(n);
        // Without a machine the node still has its task, but the step occupies nothing. The
        // retrieval test uses this for a step in state RUNNING that must be skipped.
        if (on_machine) {
            Node::machine_cursor_t link = nullptr;
            n->addMachine(machines[0], link);
        }
        s->state(state);
        s->set_expected_end_time(end);
        string key(id);
        EXPECT_EQ(process->global_steppath.enqueue(s, &key), 1);
        steps.push_back(s);
        return s;
    }
    cmReservation *reservation(const char *id, reservation_state_code state, time_t start,
                               int duration) {
        // The reference taken here under "test" is the one TearDown gives back. A reservation's
        // end is not stored but follows from start and duration: 1150 for 100 seconds ends at
        // 1250.
        auto *r = new cmReservation(string(id));
        r->get_ref("test");
        r->setReservationStatus(state);
        r->setReservationStartTime(start);
        r->setReservationDuration(duration);
        string key(id);
        EXPECT_EQ(process->global_reservation_path.enqueue(r, &key), 1);
        reservations.push_back(r);
        return r;
    }
    // The cycle's space, made as its callers make it: under the collection's
    // lock, which comes back held for write.
    void makeSpace() {
        // The constructor and initialize() both run under the write lock. Afterwards the
        // collection's lock must still be exclusive and the step path's lock free again. A caller
        // relies on both: it goes on using the collection and later releases the lock itself, as
        // this helper does.
        JobStartPreemptCollection *coll = JobStartPreemptCollection::theInstance();
        ZV_LOCK_WRITE(coll->lock, COLLECTION);
        space = new ClusterAvailabilityVSpace(nullptr, scheduler);
        space->initialize();
        EXPECT_TRUE(coll->lock.lockedExclusive());
        EXPECT_TRUE(process->global_steppath.lock.unlocked());
        ZV_LOCK_RELEASE(coll->lock, COLLECTION);
    }
    // Lists name and end by position, so one comparison checks which containers exist, their
    // adjusted ends and their order.
    std::vector<std::pair<std::string, time_t>> contents() const {
        std::vector<std::pair<std::string, time_t>> out;
        for (int i = 0; i < space->getTotalResourceContainers(); i++) {
            ResourceUpdatingContainer *c = space->getResourceContainer(i);
            out.emplace_back(c->name().c_str(), c->getExpectedEndTime());
        }
        return out;
    }

    ClusterAvailabilityVSpace *space = nullptr;
    std::vector<cmStep *> steps;
    std::vector<cmReservation *> reservations;
};

// Eight of the holders set up here become containers. Left out are the idle step the collection
// does not know, the step without a machine, the step whose resources are already preempted, the
// starting step that is being removed, and the waiting reservation. A step's container ends 5
// seconds after the step's expected end, so 1300 becomes 1305. An end that is not after now (1000)
// is moved to 1001: 990 gives 995 and 995 gives 1000, and both are adjusted.
TEST_F(ClusterAvailabilitySpaceTest, TheRetrievalTakesEveryHolderInEndOrder) {
    held("r.late", STATE_RUNNING, 1300);
    held("r.pending", STATE_PENDING, 1100);
    held("r.past", STATE_RUNNING, 990);  // 995: before now
    held("r.now", STATE_REMOVE_PENDING, 995);
    held("r.idle", STATE_IDLE, 1150);
    held("r.nowhere", STATE_RUNNING, 1150, false);
    held("r.preempted", STATE_RUNNING, 1150)->resources_preempted = true;
    // This step is idle just like r.idle, but being in the collection's starting list gets it a
    // container. The second one is in that list too, yet its REMOVE_PENDING state without a
    // machine keeps it out.
    cmStep *starting = held("s.start", STATE_IDLE, 1200);
    cmStep *leaving = held("s.leaving", STATE_REMOVE_PENDING, 1200, false);
    JobStartPreemptCollection *coll = JobStartPreemptCollection::theInstance();
    for (cmStep *s : {starting, leaving})
        coll->startingCMStepContainerList.push_back(new StartingCMStepContainer(s, SUSPEND, 1000));
    step->stepVars().wallClockLimit().hard(145);
    // The window lasts what remains of the step's run at V0: 155 s.
    SchedWindow window(step, 1200);
    SchedWindowAllocation allocation(&window);
    process->resource_allocation_list.insert(&allocation);
    reservation("node1.1.r", RESERVATION_WAITING, 1100, 100);
    reservation("node1.2.r", RESERVATION_SETUP, 1150, 100);
    reservation("node1.3.r", RESERVATION_ACTIVE, 900, 1000);

    // Read before the space exists, so that the later difference is what the space itself took.
    // steps[0] is r.late, the first step made.
    const int refs = steps[0]->display_ref();
    LogCapture log(DBG_ALWAYS | DBG_SCHEDULE | DBG_DETAIL);
    makeSpace();
    std::vector<std::pair<std::string, time_t>> got = contents();
    // The two past ends tie at now + 1, in no fixed order.
    ASSERT_EQ(got.size(), 8u) << log->text();
    // Puts the tied pair into name order so that the whole list can be compared at once. The
    // remaining ends differ from one another and need no such help.
    if (got[0].first > got[1].first) std::swap(got[0], got[1]);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, time_t>>{{"r.now", 1001},
                                                                {"r.past", 1001},
                                                                {"r.pending", 1105},
                                                                {"s.start", 1205},
                                                                {"node1.2.r", 1250},
                                                                {"r.late", 1305},
                                                                {"c1.7.0", 1355},
                                                                {"node1.3.r", 1900}}));
    auto *start = dynamic_cast<ResourceUpdatingStartingCMStepContainer *>(
        space->getResourceContainer(space->findStartingCMStepContainer(starting)));
    ASSERT_NE(start, nullptr);
    // The collection's entry was made with SUSPEND, but the container in the space carries
    // TERMINATE.
    EXPECT_EQ(start->preemptMethod, TERMINATE);
    // The window's container shows the step's name, c1.7.0, so it is looked up by its allocation.
    // Its end is 1200 + 155 = 1355, which puts six containers before it.
    EXPECT_EQ(space->findSchedWindowAllocationContainer(&allocation), 6);
    for (const char *line :
         {"BF PR: expected_end_time for terminating job step r.past, 995, is earlier than now, "
          "1000.\n",
          "BF PR: expected_end_time for job step r.past is adjusted to 1001.\n",
          "BF PR: expected_end_time for terminating job step r.now, 1000, is equal to now, "
          "1000.\n",
          "BF PR: CAS skip step r.nowhere in state RUNNING that doesn't hold any resource.\n",
          "BF PR: end time of r.late (r) is at 1305\n",
          "BF PR: total running steps = 8; total unique end times = 8\n"})
        EXPECT_TRUE(log->contains(line)) << line << log->text();
    // A container per running step, each holding one reference.
    EXPECT_EQ(steps[0]->display_ref(), refs + 1);
    // Deleting the space deletes its containers and with them their step references, so the count
    // is back where it began. The pointer is cleared because TearDown deletes it again.
    delete space;
    space = nullptr;
    EXPECT_EQ(steps[0]->display_ref(), refs);
}

// The waiting reservation yields no container, so the space starts empty. The query then answers 0
// without entering schedule_step, and the last tried index stays -1. Adding a container lifts this
// shortcut, and the same query goes on to a real placement attempt.
TEST_F(ClusterAvailabilitySpaceTest, AnEmptySpaceFindsNoSolutionUntilAContainerIsAdded) {
    reservation("node1.1.r", RESERVATION_WAITING, 1100, 100);
    makeSpace();
    EXPECT_EQ(space->getTotalResourceContainers(), 0);
    space->setStep(step);
    LogCapture log(DBG_TRANSACTION);
    EXPECT_EQ(space->solutionExistsAtCurrentIndex(), 0);
    EXPECT_FALSE(log->contains(" schedule_step: Entered\n"));
    EXPECT_EQ(space->getLastScheduleStepIndex(), -1);
    space->addResourceContainer(
        new ResourceUpdatingCMReservationContainer(1500, 1200, string("node1.1.r")));
    // The result is dropped because the check is on schedule_step being entered, not on whether
    // the step fits.
    space->solutionExistsAtCurrentIndex();
    EXPECT_TRUE(log->contains(" schedule_step: Entered\n")) << log->text();
    space->setStep(nullptr);
}

TEST_F(ClusterAvailabilitySpaceTest, ContainersAreAddedInOrderFoundRemovedAndPositionedByTime) {
    cmStep *early = held("r.early", STATE_RUNNING, 1100);
    cmStep *late = held("r.late", STATE_RUNNING, 1300);
    makeSpace();
    const int early_refs = early->display_ref();
    LogCapture log(DBG_SCHEDULE);
    // An equal end goes after the one there already; an earlier one before.
    space->addResourceContainer(
        new ResourceUpdatingCMReservationContainer(1105, 1050, string("node1.4.r.2")));
    // The two kinds of container take their times in opposite order: a step container has start,
    // then end, while a reservation container has end, then start. Here the end is 1001; in the
    // call above it is 1105 and the start is 1050.
    space->addResourceContainer(new ResourceUpdatingCMStepContainer(step, 1000, 1001, TERMINATE));
    step->stepVars().wallClockLimit().hard(145);
    TopDog dog(step);
    dog.start_time = 1300;  // ends 1450
    space->addResourceContainer(dog.createResourceUpdatingContainer());
    EXPECT_TRUE(log->contains("BF PR: CAS addResourceContainer():\n"));
    EXPECT_TRUE(log->contains("BF PR: end time of node1.4.r.2 (res) is at 1105\n"));
    EXPECT_EQ(contents(), (std::vector<std::pair<std::string, time_t>>{{"c1.7.0", 1001},
                                                                       {"r.early", 1105},
                                                                       {"node1.4.r.2", 1105},
                                                                       {"r.late", 1305},
                                                                       {"c1.7.0", 1450}}));
    // Lookups go by kind as well as by step. The step c1.7.0 has two containers, its own at 0 and
    // its top dog's at 4, and each search finds its own. r.early is present as a running step, so
    // the search for a starting one gives -1.
    EXPECT_EQ(space->findCMStepContainer(late), 3);
    EXPECT_EQ(space->findCMStepContainer(step), 0);
    EXPECT_EQ(space->findStartingCMStepContainer(early), -1);
    EXPECT_EQ(space->findTopDogContainer(&dog), 4);
    // A reservation is matched by its exact start and by its name without the trailing part:
    // node1.4.r and node1.4.r.7 both find node1.4.r.2, while a start of 1051 instead of 1050 finds
    // nothing.
    EXPECT_EQ(space->findCMReservationContainer(1050, string("node1.4.r")), 2);
    EXPECT_EQ(space->findCMReservationContainer(1050, string("node1.4.r.7")), 2);
    EXPECT_EQ(space->findCMReservationContainer(1051, string("node1.4.r")), -1);

    // The index is the last position whose end is not after the given time, or -1 if none has
    // ended. At 1104 that is 0. At 1105 it is 2 and not 1, because both containers ending then
    // count. The largest time gives the last position.
    const struct {
        long t;
        int index;
    } times[] = {{1000, -1}, {1001, 0}, {1104, 0}, {1105, 2}, {1449, 3}, {2147483647, 4}};
    for (const auto &c : times) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(space->computeIndexAtTime(c.t), c.index);
    }

    // Positions just outside the range are refused and leave the space as it was. The higher of
    // the valid positions is removed first below, because removing 1 would shift the top dog's
    // container from 4 to 3.
    for (int outside : {-1, 5}) EXPECT_FALSE(space->removeResourceContainer(outside));
    EXPECT_EQ(space->getTotalResourceContainers(), 5);
    EXPECT_TRUE(space->removeResourceContainer(4));  // the top dog's, before it goes
    EXPECT_TRUE(space->removeResourceContainer(1));
    EXPECT_EQ(contents(), (std::vector<std::pair<std::string, time_t>>{
                              {"c1.7.0", 1001}, {"node1.4.r.2", 1105}, {"r.late", 1305}}));
    // Removing the container drops the one reference it held on its step.
    EXPECT_EQ(early->display_ref(), early_refs - 1);
    EXPECT_EQ(space->findTopDogContainer(&dog), -1);
}

TEST_F(ClusterAvailabilitySpaceTest, StepsEndingTogetherAllCountAsEndedAtEitherPosition) {
    std::vector<cmStep *> running = {held("r.a", STATE_RUNNING, 1100),
                                     held("r.b", STATE_RUNNING, 1100),
                                     held("r.c", STATE_RUNNING, 1200)};
    // V1 is V0's copy, the space the moves take through time.
    VirtualSpaces &vs = virtual_spaces();
    // Both virtual spaces start at 1000. V0 stays as the reference and V1 is the one that gets
    // moved, so a change leaking into V0 shows up in its count.
    vs.resetForTesting();
    vs.setNumberVirtualSpaces(2);
    vs.setTimeAtVirtualSpace(0, 1000);
    vs.setTimeAtVirtualSpace(1, 1000);
    makeSpace();
    // The name refers to what is available: decreasing it charges the holder, so tasks_running
    // goes up. Three steps of one task each give 3 in V0 and in V1.
    for (int i = 0; i < space->getTotalResourceContainers(); i++)
        space->getResourceContainer(i)->decreaseVirtualResources(0, 1);
    cmMachine *m1 = machines[0];
    ASSERT_EQ(m1->tasks_running.getVirtual(1), 3);
    // Current and last interfering space are both V1, which limits the moves below to that space.
    vs.setCurrentVirtualSpace(1);
    vs.setLastInterferingVirtualSpace(1);
    LogCapture log(DBG_DETAIL);
    // r.a and r.b both end at 1105, r.c at 1205. Position 0 is carried on to 1, the last one with
    // the same end, so either position takes V1 to 1105 and leaves 3 - 2 = 1 task. reset() has to
    // give both tasks back to the holders, or the second round would start from a wrong count.
    for (int position : {0, 1}) {
        SCOPED_TRACE(position);
        space->setCurrentIndex(ClusterAvailabilitySpaceIter(position, space));
        EXPECT_EQ(space->getIndex(), position);
        EXPECT_EQ(vs.getTimeAtVirtualSpace(1), 1105);
        EXPECT_EQ(m1->tasks_running.getVirtual(1), 1);
        EXPECT_EQ(m1->tasks_running.getVirtual(0), 3);
        space->reset();
        EXPECT_EQ(vs.getTimeAtVirtualSpace(1), 1000);
        EXPECT_EQ(m1->tasks_running.getVirtual(1), 3);
    }
    EXPECT_TRUE(log->contains("BF PR: index 0 adjusted to 1\n")) << log->text();
    EXPECT_TRUE(log->contains("BF PR: _index 0 adjusted to 1\n"));
    // Undoes the charge made at the start, so the fixture's machine is not left with tasks from
    // this test.
    for (int i = 0; i < space->getTotalResourceContainers(); i++)
        space->getResourceContainer(i)->increaseVirtualResources(0, 1);
}

// A space of chosen containers, fitting from a chosen position on.
class ListedSpace : public ClusterAvailabilitySpace {
public:
    // The base gets null for both arguments, so the containers come from the given list and the
    // answers from fits_from instead of from a step and a scheduler.
    ListedSpace(std::vector<ResourceUpdatingContainer *> list, int fits_from)
        : ClusterAvailabilitySpace(nullptr, nullptr), list(std::move(list)), fits_from(fits_from) {}
    void retrieveResourceContainers() override {
        resource_containers = new std::vector<ResourceUpdatingContainer *>(list);
        total_resource_containers = static_cast<int>(list.size());
        // Retrieval also has to set this flag: a space without containers cannot have a solution.
        solutionCannotExist = list.empty();
    }
    _clusterAvailabilitySpaceType type() override { return PM; }
    // Records where it was asked. The answer switches from 0 to 1 once, at fits_from, and stays 1
    // after it, which a bisection needs to be correct.
    int solutionExistsAtCurrentIndex() override {
        probes.push_back(_index);
        return _index >= fits_from;
    }
    std::vector<ResourceUpdatingContainer *> list;
    int fits_from;
    std::vector<int> probes;
};

// V0 to V3 stand at 1000, 1100, 1200 and 1300, and a holder is charged in the spaces that lie
// before its end. The end 1050 covers V0, 1150 covers V0 and V1, 1250 covers V0 to V2 and 1350
// covers all four, which gives 4, 3, 2, 1.
TEST_F(ClusterAvailabilitySpaceTest, TheBaseMoveGivesBackAndRechargesWholeRangesAndBisects) {
    Node *n = addNode(1);
    Node::machine_cursor_t link = nullptr;
    n->addMachine(machines[0], link);
    std::vector<ResourceUpdatingContainer *> list;
    for (int end : {1050, 1150, 1250, 1350})
        list.push_back(new ResourceUpdatingCMStepContainer(step, 1000, end, TERMINATE));
    ListedSpace listed(list, 2);
    listed.initialize();
    VirtualSpaces &vs = virtual_spaces();
    vs.setCurrentVirtualSpace(0);
    vs.setLastInterferingVirtualSpace(0);
    for (ResourceUpdatingContainer *c : list) c->decreaseVirtualResources();
    auto tasks = [&] {
        std::vector<int> out;
        for (int v = 0; v < SPACES; v++) out.push_back(machines[0]->tasks_running.getVirtual(v));
        return out;
    };
    ASSERT_EQ(tasks(), (std::vector<int>{4, 3, 2, 1}));

    // Moving forward gives back the passed holders over their whole ranges. At 1 the holders
    // ending at 1050 and 1150 are gone, so V0 falls from 4 to 2 and V1 from 3 to 2. Moving to the
    // same position again changes nothing. Going from 3 to 0 charges the last three holders again,
    // and -1 means that no holder has been passed.
    const struct {
        int to;
        std::vector<int> tasks;
    } moves[] = {{1, {2, 2, 2, 1}},
                 {1, {2, 2, 2, 1}},
                 {3, {0, 0, 0, 0}},
                 {0, {3, 3, 2, 1}},
                 {-1, {4, 3, 2, 1}}};
    for (const auto &m : moves) {
        SCOPED_TRACE(m.to);
        listed.setCurrentIndex(ClusterAvailabilitySpaceIter(m.to, &listed));
        EXPECT_EQ(listed.getIndex(), m.to);
        EXPECT_EQ(tasks(), m.tasks);
    }

    // Reading the iterator moves the space to that position and asks whether the step fits, so
    // lower_bound finds the first position that answers 1. The space is left at the last probe,
    // not at the result: halving four positions tries 2 and then 1, so it can stand at 1 while the
    // answer is 2. Code that needs the space at the result must move it there.
    ClusterAvailabilitySpaceIter first(0, &listed);
    ClusterAvailabilitySpaceIter found =
        std::lower_bound(first, listed.end(), 1, [](int fits, int want) { return fits < want; });
    EXPECT_EQ(found._index, 2);
    ASSERT_FALSE(listed.probes.empty());
    // Each probe moved the space where it tried.
    EXPECT_EQ(listed.getIndex(), listed.probes.back());
    // Returns to before the first position, which charges the passed holders again. The loop after
    // it then takes off the initial charges and leaves the machine as it was.
    listed.reset();
    EXPECT_EQ(tasks(), (std::vector<int>{4, 3, 2, 1}));
    for (ResourceUpdatingContainer *c : list) c->increaseVirtualResources();
}

// With the RAS module's detail messages on, a space lists its containers
// in the step's top-dog message, an empty one says no solution can exist,
// and the preemption space's moves name what they preempt.
TEST_F(ClusterAvailabilitySpaceTest, DetailMessagesListTheContainersAndThePreemptedRange) {
    // mkdtemp writes the chosen name over the trailing X characters, so this must be a writable
    // array and not a pointer to a literal.
    char folder[] = "/tmp/zv-cas-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    auto *module = new RASModule((dir + "/CM.RAS").c_str(), 10, 1000, "/bin/true", "sh", "w");
    module->processTraceFlags(DISPATCHING_CYCLE);
    RASModule::setDefRASModule(module);
    // A message without text may hold a null pointer, and a std::string cannot be built from null.
    auto raw = [](RASMsg *m) { return std::string(m->_msg.raw_data ? m->_msg.raw_data : ""); };
    // Builds the expected times through the library's own formatter, so the comparison does not
    // depend on how a time is written out.
    auto when = [](time_t t) {
        char buffer[NLS_TIME_LEN];
        return std::string(NLS_Time_r(buffer, t));
    };

    makeSpace();
    space->setStep(step);
    step->topdogRASMsg = new RASMsg;
    EXPECT_EQ(space->solutionExistsAtCurrentIndex(), 0);
    EXPECT_EQ(raw(step->topdogRASMsg), "solution Cannot Exist");

    // A fresh message keeps the earlier "solution Cannot Exist" text out of the listing compared
    // next.
    delete step->topdogRASMsg;
    step->topdogRASMsg = new RASMsg;
    space->addResourceContainer(new ResourceUpdatingCMStepContainer(step, 1000, 1100, TERMINATE));
    // A list takes a single position in the space, whatever it contains. It spans 1000 to 1300, so
    // it sorts after the container ending at 1100 and is printed as index 1, with its own members
    // numbered from 0 inside it.
    auto *list = new ResourceUpdatingContainerList(1000, 1300);
    list->push_back(new ResourceUpdatingCMReservationContainer(1200, 1000, string("node1.5.r")));
    list->push_back(new ResourceUpdatingCMStepContainer(step, 1000, 1300, TERMINATE));
    space->addResourceContainer(list);
    space->printRASMsg();
    EXPECT_EQ(raw(step->topdogRASMsg), ">:VS index 0 : c1.7.0,end time " + when(1100) +
                                           ">:index 1: List >>:list index 0, name node1.5.r,end "
                                           "time " +
                                           when(1200) + ">>:list index 1, name c1.7.0,end time " +
                                           when(1300));
    space->setStep(nullptr);

    std::vector<ResourceUpdatingContainer *> held_list;
    for (int end : {1050, 1150, 1250})
        held_list.push_back(new ResourceUpdatingCMReservationContainer(end, 1000, string("r")));
    ListedSpace preempt(held_list, 0);
    preempt.initialize();
    preempt.setStep(step);
    // The text depends on where a move starts as well as where it ends. Reaching the last
    // position, 2, from 1 still reads [0,1], while reaching it from -1 names all preemptable
    // steps. The order of these rows therefore matters.
    const struct {
        int to;
        const char *text;
    } moves[] = {{1, "preempt [0,1] "},
                 {2, "preempt [0,1] "},
                 {-1, "preempt [0,-1] "},
                 {2, "preempt all preemptable steps"}};
    for (const auto &m : moves) {
        SCOPED_TRACE(m.to);
        preempt.setCurrentIndex(ClusterAvailabilitySpaceIter(m.to, &preempt));
        EXPECT_STREQ(step->extraRASMsg().c_str(), m.text);
    }
    preempt.setStep(nullptr);

    // Puts a module without the trace flag in place, so later tests do not run with the detail
    // messages on. It comes before the folder is removed because the old module's file is in
    // there.
    RASModule::setDefRASModule(
        new RASModule((dir + "/CM.RAS.off").c_str(), 10, 1000, "/bin/true", "sh", "w"));
    std::filesystem::remove_all(dir);
}

// A real placement at V0: a step of two machines on the loopback cluster.
class ClusterAvailabilitySpaceTrial : public BackfillLoopback {};

TEST_F(ClusterAvailabilitySpaceTrial, OnePositionTriedTwicePlacesOnceAndKeepsTheBest) {
    std::vector<StartdReport> reports;
    for (const char *n : ALIKE) reports.push_back(StartdReport{n});
    reports.push_back(StartdReport{OTHER});
    report(reports);
    cmStep *s = handIn(7, 2, 2);
    ASSERT_NE(s, nullptr);
    passReports();
    build(s);
    // The class path's lock covers the lookup; the counts are set on the returned record after its
    // release.
    ZV_LOCK_WRITE(process->classpath.lock, "classpath");
    ClassRec *cls = process->classpath.do_get("default");
    ZV_LOCK_RELEASE(process->classpath.lock, "classpath");
    cls->num_node_avail.setReal(3);
    cls->num_init_avail.setReal(6);

    JobStartPreemptCollection *coll = JobStartPreemptCollection::theInstance();
    // The placement runs with four things held: the server path, the queues, the collection and
    // the step. They are taken in this order and released in reverse at the end of the test.
    ZV_LOCK_READ(process->serverpath.lock, "serverpath");
    process->lockQueues("test");
    ZV_LOCK_WRITE(coll->lock, COLLECTION);
    ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
    ClusterAvailabilityVSpace cas(s, hard);
    cas.initialize();
    cas.addResourceContainer(new ResourceUpdatingCMReservationContainer(
        virtual_spaces().getTimeAtVirtualSpace(0) + 60, 0, string("node1.9.r")));
    LogCapture log(DBG_TRANSACTION | DBG_SCHEDULE);
    // Asking twice at one position enters schedule_step once, because the answer for the last
    // tried index is kept. With resetSchedulingState() in between, that answer is gone along with
    // the best index and accumulator, so the second query places again and the count is 2.
    const struct {
        const char *what;
        bool forget_first;
        size_t placements;
    } cases[] = {{"twice", false, 1}, {"forgotten in between", true, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the second case would start with the first one's answer for position 0 and
        // count one placement too few.
        cas.resetSchedulingState();
        log->clear();
        cas.setCurrentIndexNoUpdate(ClusterAvailabilitySpaceIter(0, &cas));
        EXPECT_EQ(cas.solutionExistsAtCurrentIndex(), 1) << log->text();
        if (c.forget_first) {
            cas.resetSchedulingState();
            EXPECT_EQ(cas.getBestSolutionIndex(), ClusterAvailabilitySpace::NO_SOLUTION_INDEX);
            EXPECT_EQ(cas.getBestSolutionAccumulator(), nullptr);
        }
        EXPECT_EQ(cas.solutionExistsAtCurrentIndex(), 1);
        EXPECT_EQ(log->count(" schedule_step: Entered\n"), c.placements);
        EXPECT_TRUE(
            log->contains("BF PR: solutionExistsAtCurrentIndex(), lo,mid,hi,sol?:  0  0  0 T\n"));
        EXPECT_EQ(cas.getBestSolutionIndex(), 0);
        EXPECT_EQ(cas.getBestSolutionTime(), cas.getResourceContainer(0)->getExpectedEndTime());
        EXPECT_NE(cas.getBestSolutionAccumulator(), nullptr);
    }
    // A later position that fits keeps the earlier best.
    Accumulator *best = cas.getBestSolutionAccumulator();
    // The end at +90 sorts after the one at +60, so position 0 still means the same container.
    // Position 1 is really tried, as the last schedule index shows, but the best index and the
    // accumulator pointer remain those of position 0.
    cas.addResourceContainer(new ResourceUpdatingCMReservationContainer(
        virtual_spaces().getTimeAtVirtualSpace(0) + 90, 0, string("node1.8.r")));
    cas.setCurrentIndexNoUpdate(ClusterAvailabilitySpaceIter(1, &cas));
    EXPECT_EQ(cas.solutionExistsAtCurrentIndex(), 1);
    EXPECT_EQ(cas.getBestSolutionIndex(), 0);
    EXPECT_EQ(cas.getBestSolutionAccumulator(), best);
    EXPECT_EQ(cas.getLastScheduleStepIndex(), 1);
    ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    ZV_LOCK_RELEASE(coll->lock, COLLECTION);
    process->unlockQueues("test");
    ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
}

}  // namespace
