// A step's preemption candidates: which top dogs, starting steps and
// running steps are offered, in which order and by which method, the skip
// rules with their lines, the 64-bit end of a starting step, the locks held
// on return, and the two reports.
#include "cm/backfill/ClusterAvailabilityPreemptSpace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "lib/fwork/RASModule.h"
#include "tests/cm/backfill/PreemptSpaceFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// Sets up top dogs, starting steps and running steps around one preempting step, lets the space
// collect its candidates, and compares them with expected text and log lines. retrieve() takes the
// locks, builds the space and checks the locks on return; offered() then turns each candidate into
// text through describe(), and expectLines() looks for the reason logged for each step. The report
// test instead fills an empty space by hand. Steps and collection entries have to be in place
// before retrieve(), which gathers the candidates once, and the space must go before the fixture
// it draws on.
constexpr uint64_t LINES = DBG_SCHEDULE | DBG_DETAIL | DBG_RESERVATION;

// The space with a way to hand it containers of the test's choosing.
class OpenPreemptSpace : public ClusterAvailabilityPreemptSpace {
public:
    explicit OpenPreemptSpace(cmStep *step) : ClusterAvailabilityPreemptSpace(step, nullptr) {}
    // The total is raised with each container because offered() and the reports go by position up
    // to that total. The test does not delete what it adds here.
    void add(ResourceUpdatingContainer *c) {
        resource_containers->push_back(c);
        total_resource_containers++;
    }
};

// "name:METHOD@end" per candidate, a list as "[...]" of its members.
std::string describe(ResourceUpdatingContainer *c) {
    // Gives text such as "r.01:SUSPEND@2125", so that a wrong method, end or order shows up in one
    // comparison.
    auto one = [](const std::string &name, int method, time_t end) {
        return name + ":" + PreemptResourcesTracker::toString(method) + "@" + std::to_string(end);
    };
    // The static casts below rely on type() naming the container's real class.
    switch (c->type()) {
        case ResourceUpdatingContainer::LIST: {
            std::string text = "[";
            // Members are described by recursion. The text has length 1 while it holds just the
            // bracket, so the first member gets no space before it.
            for (ResourceUpdatingContainer *e : *static_cast<ResourceUpdatingContainerList *>(c))
                text += (text.size() > 1 ? " " : "") + describe(e);
            return text + "]";
        }
        case ResourceUpdatingContainer::CM_STEP: {
            auto *r = static_cast<ResourceUpdatingCMStepContainer *>(c);
            return one(r->name().c_str(), r->preemptMethod, r->_end_time);
        }
        case ResourceUpdatingContainer::STARTING_CM_STEP: {
            auto *s = static_cast<ResourceUpdatingStartingCMStepContainer *>(c);
            return one(s->name().c_str(), s->preemptMethod, s->expectedEndTime);
        }
        case ResourceUpdatingContainer::TOP_DOG_STEP: {
            // A top dog is described without an end time, as in "t.a:TERMINATE".
            auto *t = static_cast<ResourceUpdatingTopDogContainer *>(c);
            return std::string(t->name().c_str()) + ":" +
                   PreemptResourcesTracker::toString(t->preemptMethod);
        }
        // Another kind of container still yields an entry, so it makes the comparison fail instead
        // of going unnoticed.
        default:
            return "?";
    }
}

class PreemptSpaceRetrieval : public PreemptSpaceTest {
protected:
    // The candidates hold references to steps, so the space goes before the base class clears up.
    // A test that has deleted the space itself sets the pointer to null, which makes this delete
    // do nothing.
    void TearDown() override {
        delete space;
        PreemptSpaceTest::TearDown();
    }
    // As the search retrieves: the collection's lock for read and the
    // step's promotable; back come the collection's for write and the
    // step's, with global_steppath let go.
    void retrieve() {
        JobStartPreemptCollection *coll = collection();
        // The collection's lock is taken before the step's, and the two are released in the
        // opposite order below.
        ZV_LOCK_READ(coll->lock, COLLECTION);
        ZV_STEP_LOCK_READ_PROMOTABLE(preemptor->stepLock(), preemptor->id());
        space = new OpenPreemptSpace(preemptor);
        // The candidates are gathered here, not in the constructor, so both locks must already be
        // held.
        space->initialize();
        // The collection went in locked for read, so initialize() has to come back with the
        // stronger lock. The release at the end of this method then lets go of a write lock.
        EXPECT_TRUE(coll->lock.lockedExclusive());
        EXPECT_TRUE(preemptor->stepLock().lockedShared());
        EXPECT_TRUE(process->global_steppath.lock.unlocked());
        // No candidate has been selected yet; the first one is at index 0.
        EXPECT_EQ(space->getIndex(), -1);
        ZV_STEP_LOCK_RELEASE(preemptor->stepLock(), preemptor->id());
        ZV_LOCK_RELEASE(coll->lock, COLLECTION);
    }
    std::vector<std::string> offered() const {
        std::vector<std::string> out;
        for (int i = 0; i < space->getTotalResourceContainers(); i++)
            out.push_back(describe(space->getResourceContainer(i)));
        return out;
    }
    // Each table row's line is in the log; a row without one leaves no line
    // naming its step.
    struct Row {
        const char *id;
        const char *line;
    };
    static void expectLines(LogCapture &log, const std::vector<Row> &rows) {
        for (const Row &r : rows) {
            SCOPED_TRACE(r.id);
            if (r.line != nullptr) {
                // Exactly one line is wanted, so a step considered twice would fail as well.
                EXPECT_EQ(log->count(r.line), 1u) << log->text();
            } else {
                // The space or line end after the id keeps a longer id from matching, as c.4.0a
                // would for c.4.0.
                EXPECT_FALSE(log->contains((std::string(" ") + r.id + " ").c_str()) ||
                             log->contains((std::string(" ") + r.id + "\n").c_str()))
                    << log->text();
            }
        }
    }

    OpenPreemptSpace *space = nullptr;
};

TEST_F(PreemptSpaceRetrieval, NothingCoveredByARuleLeavesNoSolution) {
    // A running step and a top dog of a class no rule of high names.
    step("r.other", "other", STATE_RUNNING);
    // The last two arguments are the first and last virtual space the top dog occupies.
    topDog(step("t.other", "other", STATE_IDLE, 0, false), 0, 3);
    LogCapture log(LINES);
    retrieve();
    EXPECT_EQ(space->getTotalResourceContainers(), 0);
    EXPECT_TRUE(log->contains("BF PR: computing P_s for p.1.0:\n"));
    EXPECT_TRUE(log->contains("BF PR: ClusterAvailabilityPreemptSpace - |P_s| = 0\n"));
    // No placement is tried: the space knows it holds nothing.
    EXPECT_EQ(space->solutionExistsAtCurrentIndex(), 0);
    EXPECT_EQ(space->getLastScheduleStepIndex(), -1);
}

TEST_F(PreemptSpaceRetrieval, TopDogsAreOfferedWhenTheyInterfereAndARuleCoversThem) {
    // A top dog interferes when its range of spaces meets this window. Spaces 3 to 3 miss it,
    // while 2 to 3 meet it at space 2.
    virtual_spaces().setLastInterferingVirtualSpace(2);  // the window V0..V2
    struct Dog {
        const char *id, *cls;
        int from, to;
        bool suspendable, scale_across;
        const char *line;
    };
    // Each skipped row fails one test and would pass the others, so its line shows which rule kept
    // it out.
    const Dog table[] = {
        {"t.a", "low", 1, 1, true, false,
         "BF PR:   - t.a(t) is in E rule for current step and interferes.\n"},
        {"t.b", "low", 3, 3, true, false,
         "BF PR: retrieveResourceContainers() skip td step t.b !interfere\n"},
        {"t.c", "other", 0, 3, true, false,
         "BF PR: retrieveResourceContainers() skip td step t.c !preempt_rule\n"},
        {"t.d", "low", 0, 3, false, false,
         "BF PR: retrieveResourceContainers() skip non-suspendable td step t.d\n"},
        // Vacated: whether it could be suspended does not matter.
        {"t.e", "mid", 2, 3, false, false,
         "BF PR:   - t.e(t) is in A rule for current step and interferes.\n"},
        {"t.f", "low", 0, 3, true, true,
         "BF PR: retrieveResourceContainers() skip scale-across step t.f\n"},
    };
    std::vector<Row> rows;
    for (const Dog &d : table) {
        cmStep *s = step(d.id, d.cls, STATE_IDLE, 0, false);
        s->_is_suspendable = d.suspendable;
        if (d.scale_across) s->stepVars().scaleAcross(1);
        topDog(s, d.from, d.to);
        rows.push_back({d.id, d.line});
    }
    LogCapture log(LINES);
    retrieve();
    // Both are terminated, although the rule for class low suspends running steps. Even so, t.d of
    // that class is skipped for not being suspendable.
    EXPECT_EQ(offered(), (std::vector<std::string>{"t.a:TERMINATE", "t.e:TERMINATE"}));
    expectLines(log, rows);
    EXPECT_TRUE(log->contains("BF PR: ClusterAvailabilityPreemptSpace - |P_s| = 2\n"));
}

TEST_F(PreemptSpaceRetrieval, StartingStepsAreOfferedUntilTheirEndWithTheirOwnMethod) {
    struct Starting {
        const char *id, *cls;
        StepState state;
        int64_t limit;
        const char *line;
    };
    // All the rows start out alike apart from class, state and limit. The remaining reasons to
    // skip a step are set by id in the loop below.
    const Starting table[] = {
        {"s.a", "low", STATE_IDLE, 3600, "BF PR:   - s.a(s) is in E rule for current step\n"},
        {"s.b", "low", STATE_IDLE, 3600,
         "BF PR: retrieveResourceContainers() skip scale-across step s.b\n"},
        {"s.c", "low", STATE_REMOVE_PENDING, 3600,
         "BF PR: retrieveResourceContainers() skip remove-pending step s.c\n"},
        {"s.d", "low", STATE_IDLE, 3600,
         "BF PR: retrieveResourceContainers() skip non-preemptable step s.d\n"},
        {"s.e", "low", STATE_IDLE, 3600,
         "BF PR: retrieveResourceContainers() skip step s.e which is bound to a reservation.\n"},
        {"s.f", "other", STATE_IDLE, 3600,
         "BF PR: retrieveResourceContainers() skip starting step s.f which is not in preempt "
         "rule\n"},
        {"s.g", "low", STATE_IDLE, 3600,
         "BF PR: retrieveResourceContainers() skip non-suspendable step s.g\n"},
        // Past 32 bits, and no limit: the end of time.
        {"s.h", "mid", STATE_IDLE, 2147483000, "BF PR:   - s.h(s) is in A rule for current step\n"},
        {"s.i", "mid", STATE_IDLE, -1, "BF PR:   - s.i(s) is in A rule for current step\n"},
    };
    std::vector<Row> rows;
    for (const Starting &t : table) {
        cmStep *s = step(t.id, t.cls, t.state, 0, false);
        // The hard limit decides the expected end. A value of -1 stands for no limit.
        s->stepVars().wallClockLimit().hard(t.limit);
        const std::string id = t.id;
        if (id == "s.b") s->stepVars().scaleAcross(1);
        if (id == "s.d") s->isPreemptable(0);
        if (id == "s.e") s->reservationId("res.1");
        if (id == "s.g") s->_is_suspendable = false;
        // A resumed step's container carries SUSPEND: the candidate keeps it.
        collection()->startingCMStepContainerList.push_back(
            new StartingCMStepContainer(s, id == "s.a" ? SUSPEND : TERMINATE, 900));
        rows.push_back({t.id, t.line});
    }
    LogCapture log(LINES);
    retrieve();
    // The end is the start of 1000 plus the limit: 1000 + 3600 = 4600 for s.a. For s.h, 1000 +
    // 2147483000 = 2147484000 is past the largest signed 32-bit value, 2147483647, and is held
    // there instead of wrapping to a negative time. The 900 given to the containers plays no part
    // in either the start or the end.
    EXPECT_EQ(offered(), (std::vector<std::string>{"s.a:SUSPEND@4600", "s.h:TERMINATE@2147483647",
                                                   "s.i:TERMINATE@2147483647"}));
    for (int i = 0; i < space->getTotalResourceContainers(); i++)
        EXPECT_EQ(space->getResourceContainer(i)->getStartTime(), 1000);
    expectLines(log, rows);
}

TEST_F(PreemptSpaceRetrieval, RunningStepsAreOfferedInPathOrderByStateAndMethod) {
    struct Running {
        const char *id, *cls;
        StepState state;
        const char *line;
    };
    // The ids have two digits so that path order is also table order. Steps r.03 and r.04 share
    // class and state, and differ only in that r.03 is put on the to-be-preempted list below.
    const Running table[] = {
        {"r.01", "low", STATE_RUNNING, "BF PR:   - r.01(r,RUNNING) in E rule, using SUSPEND\n"},
        {"r.02", "mid", STATE_PENDING, "BF PR:   - r.02(r,PENDING) in A rule, using TERMINATE\n"},
        {"r.03", "low", STATE_STARTING,
         "BF PR: retrieveResourceContainers() skip on preempt list step r.03\n"},
        {"r.04", "low", STATE_STARTING, "BF PR:   - r.04(r,STARTING) in E rule, using SUSPEND\n"},
        {"r.05", "low", STATE_RESUME_PENDING,
         "BF PR: retrieveResourceContainers() skip on preempt list step r.05\n"},
        // Completing: terminated whatever the rule's method.
        {"r.06", "low", STATE_REMOVE_PENDING,
         "BF PR:   - r.06(r,REMOVE_PENDING) in E rule, using TERMINATE\n"},
        {"r.07", "low", STATE_VACATE_PENDING,
         "BF PR: retrieveResourceContainers() skip on preempt list step r.07\n"},
        {"r.08", "low", STATE_COMPLETE_PENDING,
         "BF PR:   - r.08(r,COMPLETE_PENDING) in E rule, using TERMINATE\n"},
        {"r.09", "low", STATE_PREEMPT_PENDING,
         "BF PR: retrieveResourceContainers() skip PREEMPT_PENDING step r.09\n"},
        // Running: offered though the preempt-pending set holds it.
        {"r.10", "low", STATE_RUNNING, "BF PR:   - r.10(r,RUNNING) in E rule, using SUSPEND\n"},
        {"r.11", "low", STATE_RUNNING,
         "BF PR: retrieveResourceContainers() skip non-suspendable step r.11\n"},
        {"r.12", "other", STATE_RUNNING, nullptr},
        {"r.13", "low", STATE_RUNNING,
         "BF PR: retrieveResourceContainers() skip RUNNING step r.13 mpl=-1 resPr=F\n"},
        {"r.14", "low", STATE_RUNNING,
         "BF PR: retrieveResourceContainers() skip RUNNING step r.14 mpl=0 resPr=T\n"},
        {"r.15", "low", STATE_RUNNING,
         "BF PR: retrieveResourceContainers() skip non-preemptable step r.15\n"},
        {"r.16", "low", STATE_RUNNING,
         "BF PR: retrieveResourceContainers() skip step r.16 which is bound to a reservation.\n"},
        {"r.17", "mid", STATE_RUNNING, "BF PR:   - r.17(r,RUNNING) in A rule, using TERMINATE\n"},
        {"r.18", "low", STATE_REJECT_PENDING,
         "BF PR:   - r.18(r,REJECT_PENDING) in E rule, using TERMINATE\n"},
        {"r.19", "low", STATE_RUNNING,
         "BF PR: retrieveResourceContainers() skip scale-across step r.19\n"},
        {"r.20", "low", STATE_IDLE, "BF PR: retrieveResourceContainers() skip IDLE step r.20\n"},
    };
    std::vector<Row> rows;
    std::vector<cmStep *> made;
    // Every step exists before any is altered, and a row's line is kept beside its id for the
    // check at the end.
    for (const Running &t : table) {
        made.push_back(step(t.id, t.cls, t.state));
        rows.push_back({t.id, t.line});
    }
    // Counts from 1 to match the ids, so at(11) is r.11.
    auto at = [&](int n) { return made[n - 1]; };
    at(11)->_is_suspendable = false;
    // For a running step, either a negative mpl or resources already preempted is enough to skip
    // it. The two are set on different steps, and the log line shows both values.
    at(13)->mplID(-1);
    at(14)->resources_preempted = true;
    at(15)->isPreemptable(0);
    at(16)->reservationId("res.1");
    // The sum is 2147483645 + 5 = 2147483650, three past the 32-bit maximum, so the candidate must
    // show 2147483647.
    at(17)->set_expected_end_time(2147483645);  // plus 5 s: past 32 bits
    at(17)->_persistent_top_dog_fudge = 0;
    at(19)->stepVars().scaleAcross(1);
    // Moves the end of r.01 out by 120 seconds, from the 2005 of its neighbours to 2125.
    at(1)->_persistent_top_dog_fudge = 120;
    JobStartPreemptCollection *coll = collection();
    // The loops below change the collection, which calls for the write lock. It has to be released
    // before retrieve(), which takes the same lock for read.
    ZV_LOCK_WRITE(coll->lock, COLLECTION);
    for (int n : {3, 5})
        coll->toBePreempted.push_back(coll->getPreemptPendingCMStepContainer(at(n)));
    // These two are in the preempt-pending set but not on the list. That keeps out r.07, which is
    // vacating, but not r.10, which is running.
    for (int n : {7, 10}) coll->getPreemptPendingCMStepContainer(at(n));
    ZV_LOCK_RELEASE(coll->lock, COLLECTION);

    LogCapture log(LINES);
    retrieve();
    // Class low gives SUSPEND and class mid TERMINATE, except that r.06, r.08 and r.18 are on
    // their way out and are terminated though their class is low.
    EXPECT_EQ(offered(), (std::vector<std::string>{
                             "r.01:SUSPEND@2125", "r.02:TERMINATE@2005", "r.04:SUSPEND@2005",
                             "r.06:TERMINATE@2005", "r.08:TERMINATE@2005", "r.10:SUSPEND@2005",
                             "r.17:TERMINATE@2147483647", "r.18:TERMINATE@2005"}));
    expectLines(log, rows);
    // Each candidate holds its step until the space goes.
    const int refs = at(1)->display_ref();
    delete space;
    // Cleared so that TearDown does not delete the space a second time.
    space = nullptr;
    // Exactly one reference comes back, the one the candidate held.
    EXPECT_EQ(at(1)->display_ref(), refs - 1);
}

TEST_F(PreemptSpaceRetrieval, ACoscheduledJobIsOneListOrNothing) {
    step("c.0", "low", STATE_RUNNING);
    // One member that may not be preempted keeps its whole job back.
    std::vector<cmStep *> held_back = coscheduledJob("c.1", 3);
    // Spoils the middle member, so the job has to be dropped even though its first step passed.
    held_back[1]->isPreemptable(0);
    std::vector<cmStep *> bound = coscheduledJob("c.2", 2);
    bound[0]->reservationId("res.1");
    std::vector<cmStep *> no_mpl = coscheduledJob("c.3", 3);
    // The last member is the one that fails here, so no member may be offered before all of them
    // have been looked at.
    no_mpl[2]->mplID(-1);
    // Members failing only their own state or suspension stay out alone.
    std::vector<cmStep *> partly = coscheduledJob("c.4", 4);
    // From here three members differ from c.4.0: one is idle, one cannot be suspended, and one is
    // being removed. The first two are left out of the list, and the third stays in it but is
    // terminated.
    partly[1]->state(STATE_IDLE);
    partly[2]->_is_suspendable = false;
    partly[3]->state(STATE_REMOVE_PENDING);
    // With the 5 seconds added this member ends at 2505, later than the 2005 of c.4.0.
    partly[3]->set_expected_end_time(2500);
    step("c.4.0a", "low", STATE_RUNNING);  // between the job's steps in the path

    LogCapture log(LINES);
    retrieve();
    // The list stands where the job's first step is met in the path. That puts it ahead of c.4.0a,
    // although c.4.3 comes after that step.
    EXPECT_EQ(offered(), (std::vector<std::string>{"c.0:SUSPEND@2005",
                                                   "[c.4.0:SUSPEND@2005 c.4.3:TERMINATE@2505]",
                                                   "c.4.0a:SUSPEND@2005"}));
    // Index 1 is the list, behind the single step c.0.
    auto *list = dynamic_cast<ResourceUpdatingContainerList *>(space->getResourceContainer(1));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getStartTime(), 1000);
    // The list ends with its latest member: the larger of 2005 and 2505.
    EXPECT_EQ(list->getExpectedEndTime(), 2505);
    // A null line marks a member that passed by itself but was held back with its job. Only the
    // member at fault is logged.
    expectLines(
        log,
        {{"c.1.1", "BF PR: retrieveResourceContainers() skip non-preemptable step c.1.1\n"},
         {"c.2.0",
          "BF PR: retrieveResourceContainers() skip step c.2.0 which is bound to a "
          "reservation.\n"},
         {"c.3.2", "BF PR: retrieveResourceContainers() skip RUNNING step c.3.2 mpl=-1 resPr=F\n"},
         {"c.4.1", "BF PR: retrieveResourceContainers() skip IDLE step c.4.1\n"},
         {"c.4.2", "BF PR: retrieveResourceContainers() skip non-suspendable step c.4.2\n"},
         {"c.1.0", nullptr},
         {"c.2.1", nullptr}});
}

TEST_F(PreemptSpaceRetrieval, TheReportsNumberListMembersAcrossTheSpace) {
    char folder[] = "/tmp/zv-pmspace-XXXXXX";
    // mkdtemp replaces the X's in the array itself, which is why the name is copied to a string
    // only afterwards.
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    // Makes a new default module that writes to the given file with the given trace flags, so the
    // report can be tried with its flag off and on.
    auto dp = [&](const char *file, int flags) {
        auto *module = new RASModule((dir + file).c_str(), 10, 1000, "/bin/true", "sh", "w");
        module->processTraceFlags(flags);
        RASModule::setDefRASModule(module);
    };
    // Called before any of these steps exist, so the space starts out empty and the containers
    // added below get the indexes 0 to 5.
    retrieve();
    cmStep *a = step("r.a", "low", STATE_RUNNING), *b = step("r.b", "low", STATE_RUNNING);
    cmStep *c = step("r.c", "low", STATE_RUNNING);
    cmStep *t = step("t.a", "low", STATE_IDLE, 0, false);
    cmStep *s = step("s.a", "low", STATE_IDLE, 0, false);
    auto *first = new ResourceUpdatingContainerList(1000, 2000);
    // The reservation goes in first so that r.a is the second member. It takes member number 0
    // although the report does not print it.
    first->push_back(new ResourceUpdatingCMReservationContainer(1500, 1000, string("res.1")));
    first->push_back(new ResourceUpdatingCMStepContainer(a, 1000, 2000, SUSPEND));
    space->add(first);
    space->add(new ResourceUpdatingCMStepContainer(b, 1000, 2000, SUSPEND));
    // This takes index 2 in the space and is not printed either, so the report goes from index 1
    // to index 3.
    space->add(new ResourceUpdatingCMReservationContainer(1500, 1000, string("res.2")));
    auto *second = new ResourceUpdatingContainerList(1000, 2000);
    second->push_back(new ResourceUpdatingCMStepContainer(c, 1000, 2000, SUSPEND));
    space->add(second);
    space->add(new ResourceUpdatingTopDogContainer(topDog(t, 0, 3), TERMINATE));
    // The test keeps this object and deletes it at the end. The container made from it on the next
    // line belongs with the others in the space.
    auto *starting = new StartingCMStepContainer(s, TERMINATE, 900);
    space->add(new ResourceUpdatingStartingCMStepContainer(starting, 1000, 4600));

    preemptor->preemptRASMsg = new RASMsg;
    auto raw = [&] {
        RASMsg *m = preemptor->preemptRASMsg;
        // raw_data is null until something has been written, and a string must not be built from a
        // null pointer.
        return std::string(m->_msg.raw_data ? m->_msg.raw_data : "");
    };
    // With only this flag set the report must leave the message empty. The next module, with
    // DISPATCHING_CYCLE, makes the same call write it.
    dp("/CM.RAS.off", JOBLIFE_CYCLE);
    space->printRASMsg();
    EXPECT_EQ(raw(), "");
    dp("/CM.RAS", DISPATCHING_CYCLE);
    space->printRASMsg();
    // Member numbers run on from list to list: res.1 is 0, r.a is 1, and r.c in the second list is
    // 2, not 0. The PM indexes are positions in the space, so r.b is 1, t.a is 4 and s.a is 5. The
    // spelling is part of the expected text and must match the report exactly.
    EXPECT_EQ(raw(),
              ">:index 0: coschedule>>:coshecule index 1, name r.a>:PM index 1 : r.b"
              ">:index 3: coschedule>>:coshecule index 2, name r.c>:PM index 4 : t.a"
              ">:PM index 5 : s.a");
    // Leaves a module without the dispatching flag as the default, in place of the one that wrote
    // the report.
    dp("/CM.RAS.end", JOBLIFE_CYCLE);

    LogCapture log(DBG_SCHEDULE);
    // The second report goes to the log instead of the message. Members inside lists get a line of
    // their own, as r.a and r.c show.
    space->printResourceContainers();
    for (const char *line :
         {"BF PR: end time of r.a (r) is at 2000\n", "BF PR: end time of r.c (r) is at 2000\n",
          "BF PR: end time of s.a (s) is at 4600\n"})
        EXPECT_TRUE(log->contains(line)) << line << log->text();
    // The space goes first because one of its containers was made from the starting container,
    // which is deleted just after it.
    delete space;
    space = nullptr;
    delete starting;
    std::filesystem::remove_all(dir);
}

}  // namespace
