// The server-path walk: its passes, its tests per machine and node, the
// check caches and group samples, and the preferences.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cm/machine/cmMachineGroup.h"
#include "cm/reservation/cmReservation.h"
#include "lib/reservation/ReservationCodes.h"
#include "tests/cm/place/PlacementFixture_walk.h"
#include "tests/support/LogCapture.h"

namespace {

using Names = std::vector<std::string>;

// The tests below rely on six machines, w1 to w6, standing on the server path in that order. w6
// fails its check for good, and w2 is the only usable one with more than 4 CPUs. Changing the
// fixture's machines changes most of the expected lists.
class ServerPathWalk : public WalkFixture {};

TEST_F(ServerPathWalk, MachinesWithVirtuallyPreemptedStepsComeFirstAndAFullStepStopsTheWalk) {
    struct Case {
        const char *what;
        std::set<std::string> preempted;
        int max;
        int rc;
        Names run;
        Names looked_at;
    };
    // The walk returns 1 when the step is filled and 0 when it is not. In the second case w4 comes
    // first and path order then supplies w1. In the last, six are wanted and w6 is looked at but
    // refused, so five are taken and the result is 0.
    const Case cases[] = {
        {"no machine with preempted steps: path order", {}, 2, 1, {"w1", "w2"}, {"w1", "w2"}},
        {"one such machine before the others", {"w4"}, 2, 1, {"w4", "w1"}, {"w4", "w1"}},
        {"filled in the first pass: no second one", {"w3", "w5"}, 2, 1, {"w3", "w5"}, {"w3", "w5"}},
        {"more wanted than usable machines",
         {"w5"},
         6,
         0,
         {"w5", "w1", "w2", "w3", "w4"},
         {"w5", "w1", "w2", "w3", "w4", "w6"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The counter can only be moved by an amount, so each machine gets the wanted value minus
        // its present one. After the second case w4 gets 0 - 1 = -1, while w3 gets 1 - 0 = 1.
        for (cmMachine *m : machines)
            m->increaseVirtuallyPreemptedStepCount((c.preempted.count(m->name()) ? 1 : 0) -
                                                   m->virtually_preempted_step_count);
        cmStep *s = step({{1, c.max}});
        // The same accumulator is passed twice to the walk, once as the owner of the check caches
        // and once as the solution. The next test separates the two roles.
        Accumulator *acc = candidate(s);
        LogCapture log(DBG_SCHEDULE);
        EXPECT_EQ(walk(s, acc, acc), c.rc);
        EXPECT_EQ(names(acc->run_list[0]), c.run);
        EXPECT_EQ(acc->run_list_count[0], static_cast<int>(c.run.size()));
        // What is still missing: in the last case 6 - 5 = 1, in the others 0.
        EXPECT_EQ(acc->workers_needed, c.max - static_cast<int>(c.run.size()));
        EXPECT_EQ(acc->taskCount(), static_cast<int>(c.run.size()));
        Names looked;
        for (const std::string &line : log->lines()) {
            // The name is what stands between this key and the next comma, so "is looking at
            // Machine w4," yields w4. The list keeps the order of the log and also holds machines
            // that were then refused.
            const std::string key = "is looking at Machine ";
            size_t at = line.find(key);
            if (at != std::string::npos)
                looked.push_back(
                    line.substr(at + key.size(), line.find(',', at) - at - key.size()));
        }
        EXPECT_EQ(looked, c.looked_at);
    }
}

TEST_F(ServerPathWalk, EachMachineIsCheckedOncePerNodeAndPlacementWhateverTheWalks) {
    // Being busy is a passing state, unlike w6's failure. After the walk w1 is therefore in the
    // history of checked machines but in neither the reusable nor the unusable set.
    busy(machine("w1"));
    cmStep *s = step({{1, 6}});
    Accumulator *caches = candidate(s);
    LogCapture log(DBG_TRACE | DBG_SCHEDULE);
    EXPECT_EQ(walk(s, caches, caches), 0);
    EXPECT_EQ(names(caches->run_list[0]), (Names{"w2", "w3", "w4", "w5"}));
    // One check for each of the six machines, including the two that fail.
    EXPECT_EQ(log->count(CHECK_ENTERED), 6u);
    EXPECT_EQ(marked(caches->stepVector_checkHistory[0]),
              (Names{"w1", "w2", "w3", "w4", "w5", "w6"}));
    EXPECT_EQ(marked(caches->stepVector_reusable[0]), (Names{"w2", "w3", "w4", "w5"}));
    EXPECT_EQ(marked(caches->stepVector_unusable), (Names{"w6"}));
    EXPECT_NE(reasons().find("Machine w1 cannot be used: MAX_STARTERS = 4"), std::string::npos);

    // A second walk of the same placement (another fabric, another path):
    // the busy machine and the unusable one are not checked again, the
    // good ones for their adapters only.
    log->clear();
    // w1 could run the step now, yet the second walk leaves it out. Within one placement the
    // history decides, not the machine's present state.
    idle(machine("w1"));
    // A new solution beside the old caches, which is how a later attempt of the same placement
    // looks to the walk.
    Accumulator *again = candidate(s, false);
    EXPECT_EQ(walk(s, caches, again), 0);
    EXPECT_EQ(names(again->run_list[0]), (Names{"w2", "w3", "w4", "w5"}));
    // The four checks are those of w2 to w5, the machines marked reusable.
    EXPECT_EQ(log->count(CHECK_ENTERED), 4u);
    EXPECT_EQ(log->count("Machine w1 is marked checked"), 0u);
}

TEST_F(ServerPathWalk, PreferencesSplitTheMachinesAndTextThatDoesNotParseDecidesNone) {
    struct Case {
        const char *what;
        const char *preferences;
        Names run, non_pref;
        size_t undecided_lines;
    };
    // The log tells the last two cases apart. An unknown name parses and is tried against each of
    // the five usable machines, giving five lines, while text that does not parse gives one line
    // for the whole walk. Either way no machine counts as preferred.
    const Case cases[] = {
        {"only w2 has more than 4 CPUs", "Cpus > 4", {"w2"}, {"w1", "w3", "w4", "w5"}, 0},
        {"a name no machine knows: each undecided",
         "Nothing > 4",
         {},
         {"w1", "w2", "w3", "w4", "w5"},
         5},
        // Pasted into a statement this would add a clause true everywhere.
        {"a closing parenthesis cannot add a clause",
         "Cpus > 4) || (1 == 1",
         {},
         {"w1", "w2", "w3", "w4", "w5"},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cmStep *s = step({{1, 5}});
        nodeOf(s, 0)->preferences(c.preferences);
        Accumulator *acc = candidate(s);
        LogCapture log(DBG_SCHEDULE);
        // The result is 0 in every case because machines on the non-preferred list do not count
        // towards the five wanted.
        EXPECT_EQ(walk(s, acc, acc), 0);
        EXPECT_EQ(names(acc->run_list[0]), c.run);
        EXPECT_EQ(names(acc->non_pref_list[0]), c.non_pref);
        EXPECT_EQ(acc->run_list_count[0], static_cast<int>(c.run.size()));
        EXPECT_EQ(log->count("has preferences which cannot yet be determined \n"),
                  c.undecided_lines);
    }
}

TEST_F(ServerPathWalk, AMasterExclusiveMachineLeadsNodeZeroOnlyWhateverThePreferences) {
    cmMachine *w1 = machine("w1");
    // w1 does not meet the preference set below, and it is still expected at the head of node 0's
    // list: the search for a master passes over preferences.
    w1->set_master_node_exclusive(1);
    cmStep *s = step({{1, 3}, {1, 1}});
    nodeOf(s, 0)->preferences("Cpus > 4");
    Accumulator *acc = candidate(s);
    // Tells the walk that a master is still to be found. It drops to 0 once w1 is taken.
    acc->master_needed = 1;
    EXPECT_EQ(walk(s, acc, acc), 0);
    EXPECT_EQ(names(acc->run_list[0]), (Names{"w1", "w2"}));
    EXPECT_EQ(acc->master_needed, 0);
    // w1 counts as the master, not as a worker or a task.
    EXPECT_EQ(acc->workers_needed, 4 - 1);
    EXPECT_EQ(acc->taskCount(), 1);
    EXPECT_EQ(names(acc->run_list[1]), Names{});
    // Non-preferred for both nodes: counted once more for node 0.
    EXPECT_EQ(names(acc->non_pref_list[0]), (Names{"w3", "w4", "w5"}));
    EXPECT_EQ(names(acc->non_pref_list[1]), (Names{"w3", "w4", "w5"}));
    // Counts the machines that stand on the non-preferred lists of both nodes: w3, w4 and w5.
    EXPECT_EQ(acc->overlap_non_pref_number[0], 3);

    // Outside node 0's machines, the master machine is tried for no other.
    cmStep *other = step({{1, 1}, {1, 1}});
    // Takes w1 out of node 0's candidates only. Node 1 may still use it by its own vector, so the
    // test shows that being a master machine is what keeps w1 off node 1.
    other->step_vector[0]->clear(w1->index_number);
    Accumulator *second = candidate(other);
    second->master_needed = 1;
    // Each node has its one machine and the result is still 0, with master_needed left at 1.
    EXPECT_EQ(walk(other, second, second), 0);
    EXPECT_EQ(names(second->run_list[0]), Names{"w2"});
    EXPECT_EQ(names(second->run_list[1]), Names{"w3"});
    EXPECT_EQ(second->master_needed, 1);
}

TEST_F(ServerPathWalk, AMachineServesOneNodeUnlessTheStepLiesInIslandsAndANodeFullIsSkipped) {
    struct Case {
        const char *topology;
        Names second_node;
    };
    // An island step lists w1 and w2 again for the second node without
    // counting them there, so that node still takes two machines of its own.
    const Case cases[] = {{"none", {"w3", "w4"}}, {"island", {"w1", "w2", "w3", "w4"}}};
    for (const Case &c : cases) {
        cmStep *s = step({{1, 2}, {1, 2}});
        s->nodeTopology(c.topology);
        Accumulator *acc = candidate(s);
        EXPECT_EQ(walk(s, acc, acc), 1) << c.topology;
        EXPECT_EQ(names(acc->run_list[0]), (Names{"w1", "w2"})) << c.topology;
        EXPECT_EQ(names(acc->run_list[1]), c.second_node) << c.topology;
        // For an island step the length of the list and this count differ: four entries, of which
        // two count. Code that needs the number of machines taken for a node must read the count.
        EXPECT_EQ(acc->run_list_count[1], 2) << c.topology;
        // Two tasks for each node. The repeated w1 and w2 add nothing in the island case.
        EXPECT_EQ(acc->task_count, 4) << c.topology;
        EXPECT_EQ(acc->workers_needed, 0) << c.topology;
    }
}

TEST_F(ServerPathWalk, TheSecondIdleMachineOfAGroupTakesTheSampleUnchecked) {
    // The test holds its own reference to the group and gives it back at the end, after the
    // members have been removed.
    cmMachineGroup *group = new cmMachineGroup;
    group->get_ref("test");
    group->init(*machine("w3"));
    for (const char *name : {"w3", "w4", "w5"}) group->addMachine(machine(name));
    group->setPending(machine("w5"));  // a fresh report: not like the others yet
    // Both vectors have one entry per node of the step, and this step has one node. The walk
    // indexes them by node, as sampleMachAllocs[0] in the log lines shows.
    group->byNode_isQualified.assign(1, -255);
    group->sampleMachAllocs.assign(1, nullptr);

    cmStep *s = step({{1, 5}});
    // The step takes whole machines here. The second half of the test uses a step without this
    // setting.
    s->nodeUsage(Step::NOT_SHARED);
    Accumulator *acc = candidate(s);
    LogCapture log(DBG_TRACE | DBG_SCHEDULE);
    EXPECT_EQ(walk(s, acc, acc), 1);
    EXPECT_EQ(names(acc->run_list[0]), (Names{"w1", "w2", "w3", "w4", "w5"}));
    // w1, w2, the sample w3 and the pending w5: w4 is not checked.
    EXPECT_EQ(log->count(CHECK_ENTERED), 4u);
    EXPECT_TRUE(log->contains(std::string("by_nodes: save to   mg ") + group->getName() +
                              ", sampleMachAllocs[0] <== w3, rc = 0\n"));
    EXPECT_TRUE(log->contains(std::string("by_nodes: pick from mg ") + group->getName() +
                              ", sampleMachAllocs[0] ==> w4, rc = 0\n"));
    // One line for saving and one for picking. The pending w5 causes neither: it does not replace
    // the sample and does not use it.
    EXPECT_EQ(log->count("by_nodes: "), 2u);
    // An ASSERT, because the sample is dereferenced on the next line.
    ASSERT_NE(group->sampleMachAllocs[0], nullptr);
    EXPECT_EQ(group->sampleMachAllocs[0]->cm_machine, machine("w3"));
    // The sample's own reference besides the run list's.
    EXPECT_EQ(group->sampleMachAllocs[0]->display_ref(), 2);

    // A busy member is judged by itself: the sample stands for idle ones only.
    busy(machine("w4"));
    cmStep *shared = step({{1, 5}});
    Accumulator *other = candidate(shared);
    // The capture goes on from the first walk, so its lines are dropped before the checks of the
    // second are counted.
    log->clear();
    EXPECT_EQ(walk(shared, other, other), 0);
    EXPECT_EQ(names(other->run_list[0]), (Names{"w1", "w2", "w3", "w5"}));
    // Six checks for six machines, so none of them was taken from the sample in this walk.
    EXPECT_EQ(log->count(CHECK_ENTERED), 6u);

    // The group gives its sample back when it goes.
    for (const char *name : {"w3", "w4", "w5"}) group->delMachine(machine(name));
    group->rel_ref("test");
}

TEST_F(ServerPathWalk, AMachineReservedOverTheStepsWindowIsPassedOverWithAReason) {
    // The time of the current virtual space is the start of the step's window, so the reservation
    // times below are measured against 1000.
    virtual_spaces().setTimeAtCurrentVirtualSpace(1000);
    struct Case {
        const char *what;
        time_t start, end;
        Names run;
        bool reason;
    };
    // The first reservation starts at 1050, before the window ends, so w1 is passed over and w2
    // and w3 are taken. The second starts at 5000, long after the end, and leaves w1 usable.
    const Case cases[] = {
        {"a reservation inside the window", 1050, 2000, {"w2", "w3"}, true},
        {"a reservation after the window", 5000, 6000, {"w1", "w2"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cmReservation *r = new cmReservation(string("w1.5.r"));
        // The test's own reference keeps the reservation alive until the release at the end of the
        // case, whatever the two removals before it do with theirs.
        r->get_ref("test");
        r->setActualReservationStartTime(c.start);
        r->setActualReservationEndTime(c.end);
        // A reservation has to be entered in four places to be complete: its list of machine
        // names, its bitmap, the machine's own list and the global path. The last two are undone
        // at the end of the case.
        r->getReservationMachines().insert(string("w1"));
        r->reservation_bitmap = BitArray(bits, 0);
        r->reservation_bitmap.set(machine("w1")->index_number);
        machine("w1")->addReservation(r);
        process->global_reservation_path.enqueue(r, nullptr);

        cmStep *s = step({{1, 2}});
        s->set_expected_end_time(1100);  // the window: 1000 to 1105
        Accumulator *acc = candidate(s);
        LogCapture log(DBG_RESERVATION);
        EXPECT_EQ(walk(s, acc, acc), 1);
        EXPECT_EQ(names(acc->run_list[0]), c.run);
        const std::string text = std::string("RES(schedule_by_serverpath): Step ") + s->id() +
                                 " cannot run on machine w1 because it would overlap with a "
                                 "reservation.\n";
        // An equality on purpose: when a reason is expected, the collected reasons must be this
        // one line and nothing else.
        EXPECT_EQ(reasons() == text, c.reason);
        // The reason is logged as its own line.
        EXPECT_EQ(log->count(text), c.reason ? 1u : 0u);

        // Both containers find the reservation by its id. It has to leave them before the next
        // case, which uses the same id and the same machine.
        string id("w1.5.r");
        process->global_reservation_path.dequeue(&id);
        machine("w1")->removeReservation(&id);
        r->rel_ref("test");
    }
}

TEST_F(ServerPathWalk, AFixedNodeOverTheTaskBoundDoesNotFitNowInsteadOfEndingTheProcess) {
    struct Case {
        const char *what;
        NodeSpec node;
        int whatfor;
        int rc;
        Names run;
        const char *line;
    };
    // With a bound of 2, the third machine would bring the tasks to 3. A node with a fixed count
    // of 3 can then not be met, which is logged. A node with a range of 1 to 3 simply stops at two
    // machines without such a line. The result is 0 in all three cases.
    const Case cases[] = {
        {"a fixed count: the step does not fit now",
         {3, 3},
         0,
         0,
         {"w1", "w2"},
         " The step does not fit now.\n"},
        {"a reservation: the machine's examination ends", {3, 3}, 1, 0, {"w1", "w2"}, " Break.\n"},
        {"a range: the walk ends at once", {1, 3}, 0, 0, {"w1", "w2"}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cmStep *s = step({c.node});
        s->max_cluster_tasks_virtual = 2;
        Accumulator *acc = candidate(s);
        LogCapture log(DBG_SCHEDULE);
        // A reservation's walk takes machines only if they are on RESserverpath. They are put
        // there for this one walk and removed right after it, before any expectation is checked.
        if (c.whatfor == 1)
            for (cmMachine *m : machines) process->RESserverpath.enqueue(m, m);
        EXPECT_EQ(walk(s, acc, acc, c.whatfor), c.rc);
        if (c.whatfor == 1)
            for (cmMachine *m : machines) process->RESserverpath.dequeue(m);
        EXPECT_EQ(names(acc->run_list[0]), c.run);
        const std::string exceeded =
            "Hard::schedule_by_serverpath: assigned_tasks(3) exceeded "
            "max_cluster_tasks_virtual(2).";
        if (c.line == nullptr) {
            EXPECT_FALSE(log->contains(exceeded));
            // Nothing after the third machine is looked at.
            EXPECT_FALSE(log->contains("is looking at Machine w4"));
            // The range case has no reason text to compare, so the rest of the loop body is left
            // out for it.
            continue;
        }
        EXPECT_TRUE(log->contains(exceeded));
        EXPECT_TRUE(log->contains(c.line));
        const std::string reason = std::string("Step ") + s->id() +
                                   " needs 3 tasks, more than the 2 tasks the cluster can take "
                                   "for it now.\n";
        // The reason is recorded only when the step itself is being placed. For a reservation the
        // collected reasons must differ from this text.
        EXPECT_EQ(reasons() == reason, c.whatfor == 0);
    }
}

TEST_F(ServerPathWalk, AReservationsWalkTakesOnlyReservableMachinesAndChecksNothing) {
    // w2 is busy and w6 fails its check, so neither would be taken for a step now. That both are
    // taken below shows that a reservation's walk looks at membership of RESserverpath and not at
    // the machine's state.
    busy(machine("w2"));
    for (const char *name : {"w2", "w6"})
        process->RESserverpath.enqueue(machine(name), machine(name));
    cmStep *s = step({{1, 6}});
    Accumulator *acc = candidate(s);
    LogCapture log(DBG_TRACE);
    EXPECT_EQ(walk(s, acc, acc, 1), 0);
    for (const char *name : {"w2", "w6"}) process->RESserverpath.dequeue(machine(name));
    EXPECT_EQ(names(acc->run_list[0]), (Names{"w2", "w6"}));
    // This count means something only because DBG_TRACE is in the mask, as the "entered" line is a
    // trace line.
    EXPECT_EQ(log->count(CHECK_ENTERED), 0u);
}

TEST_F(ServerPathWalk, SkipListAndSearchingListBoundWhatTheWalkSees) {
    cmStep *s = step({{1, 6}});
    Accumulator *acc = candidate(s);
    // The list of seen machines starts with no bits at all, so the walk has to make it grow as it
    // marks machines.
    BitArray skip(bits, 0), seen(0, 0);
    skip.set(machine("w2")->index_number);
    // Starts from the fixture's full set and loses only w4. Three machines are missing from the
    // result, each for its own reason: w2 is skipped, w4 is not allowed and w6 fails its check.
    BitVector allowed(everyone);
    allowed.clear(machine("w4")->index_number);
    EXPECT_EQ(
        hard.schedule_by_serverpath(s, acc, acc, &process->serverpath, allowed, 0, 0, &seen, &skip),
        0);
    EXPECT_EQ(names(acc->run_list[0]), (Names{"w1", "w3", "w5"}));
    // The disallowed machine is looked at, the skipped one is not.
    EXPECT_EQ(marked(&seen), (Names{"w1", "w3", "w4", "w5", "w6"}));
}

// The first pass, over machines with virtually preempted steps, comes to
// every machine even when none has any: a searching list is marked with all
// of them however early the walk ends, and an off-path machine's line comes
// in that pass too.
TEST_F(ServerPathWalk, AWalkEndingAtItsFirstMachineHasComeToEveryMachine) {
    {
        cmStep *s = step({{1, 1}});
        Accumulator *acc = candidate(s);
        BitArray seen(0, 0);
        EXPECT_EQ(hard.schedule_by_serverpath(s, acc, acc, &process->serverpath, everyone, 0, 0,
                                              &seen, nullptr),
                  1);
        EXPECT_EQ(names(acc->run_list[0]), (Names{"w1"}));
        EXPECT_EQ(marked(&seen), (Names{"w1", "w2", "w3", "w4", "w5", "w6"}));
    }
    // Only the flag changes. w6 still stands in the path's list, so the walk comes to it and has
    // to pass over it.
    machine("w6")->machine_flags &= ~ON_SERVERPATH;
    {
        cmStep *s = step({{1, 1}});
        Accumulator *acc = candidate(s);
        LogCapture log(DBG_MACHINE);
        EXPECT_EQ(walk(s, acc, acc), 1);
        // Once and not twice, because the second pass ends at w1 before it gets to w6. The text
        // has to match the logged line letter for letter.
        EXPECT_EQ(log->count("Skip machine w6, since thi machine never on server path."), 1u);
    }
    // Puts the flag back, so the fixture gets the machine back as it handed it out.
    machine("w6")->machine_flags |= ON_SERVERPATH;
}

}  // namespace
