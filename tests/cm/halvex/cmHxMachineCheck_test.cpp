// Whether hardware can take a step's block: the check of a new block's
// wirings, the test of an existing block, and the reservation marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "lib/reservation/Reservation.h"
#include "lib/thread/Thread.h"
#include "tests/cm/halvex/cmHxMachineFixture.h"

namespace {

using cmHxMachineCheck = HxMachineTest;

// A torus of the two midplanes along A at B = 0 of a 2x2x1x1 machine.
struct TwoAlongA {
    // References into the machine's own wiring lists, so an object of this type must not outlive
    // the machine or a rebuild of it. The third index is the length in midplanes less one: [1]
    // along A picks the wirings of two midplanes, [0] along the others those of one. The last [0]
    // takes the first wiring of that list.
    const cmHxWiring &a, &b, &c, &d;
    explicit TwoAlongA(const cmHxMachine &m)
        : a(m.sizeToWirings[HXV_TORUS][HXV_DIM_A][1][0]),
          b(m.sizeToWirings[HXV_TORUS][HXV_DIM_B][0][0]),
          c(m.sizeToWirings[HXV_TORUS][HXV_DIM_C][0][0]),
          d(m.sizeToWirings[HXV_TORUS][HXV_DIM_D][0][0]) {}
};

// Each combination of the four wirings' lists in the search's order.
void eachCombination(const std::vector<cmHxWiring> *const sol[4],
                     const std::function<void(const size_t at[4])> &visit) {
    // The last index turns fastest. The tests compare answers by position and reasons as one
    // string, so a change of this nesting would break each comparison with the machine's own
    // search. An empty list means that nothing is visited.
    size_t at[4];
    for (at[0] = 0; at[0] < sol[0]->size(); at[0]++)
        for (at[1] = 0; at[1] < sol[1]->size(); at[1]++)
            for (at[2] = 0; at[2] < sol[2]->size(); at[2]++)
                for (at[3] = 0; at[3] < sol[3]->size(); at[3]++) visit(at);
}

// The combinations the placement's search finds usable, by their place in
// the walk's order.
std::vector<size_t> foundUsable(cmHxMachine &m, const std::vector<cmHxWiring> *const sol[4]) {
    // Needs a beginCombinations with the same four lists before it; this function does not start
    // the search itself.
    std::vector<size_t> usable;
    size_t at[4] = {0, 0, 0, 0};
    // findCombination leaves in at the usable combination it stopped on, and nextCombination then
    // steps off it. Without that step the search would find the same combination again.
    for (bool more = m.findCombination(at); more;
         more = m.nextCombination(at) && m.findCombination(at)) {
        size_t p = 0;
        // Turns the four indices into one number, with the list sizes as radices. For sizes 2, 3,
        // 1, 4 and at = {1, 2, 0, 3}, p goes 1, 5, 5, 23, the last of the 24 places
        // eachCombination visits, counted from 0.
        for (int d = 0; d < 4; ++d) p = p * sol[d]->size() + at[d];
        usable.push_back(p);
    }
    return usable;
}

// The places of the answers that are not a refusal (1).
std::vector<size_t> usableOf(const std::vector<int> &answers) {
    // Both 0 and the 2 that one test puts in for some usable combinations count as usable: answers
    // {1, 0, 2, 1} give the places {1, 2}.
    std::vector<size_t> usable;
    for (size_t p = 0; p < answers.size(); ++p)
        if (answers[p] != 1) usable.push_back(p);
    return usable;
}

// Each case spoils one thing and expects the full text of the refusal, so a second reason, or a
// reason from a usable case, fails too. The cases cover both ways to set a state: a line in the
// description, read at the build, and a change made on the finished model.
TEST_F(cmHxMachineCheck, ANewBlockNeedsItsMidplanesSwitchesAndCablesFreeAndUsable) {
    struct Case {
        const char *what;
        const char *extra;  // description lines
        // Runs between the build and the check, for marks and counters set straight on the model's
        // objects. "Busy now" covers the current space 0, while the two "planned later" cases
        // begin at space 2 or 1 and are put down to a top-dog instead.
        std::function<void(cmHxMachine &)> change;
        const char *reason;  // empty: usable
    } cases[] = {
        {"free", "", [](cmHxMachine &) {}, ""},
        {"midplane in error", "midplane M1000 state ERROR\n", [](cmHxMachine &) {},
         "MP \"M1000\" is not AVAILABLE (state=\"ERROR\").\n"},
        {"drained", "", [](cmHxMachine &m) { m.findMP("M0000")->_on_drain_list = true; },
         "MP \"M0000\" is on drain list.\n"},
        {"reserved boards", "",
         [](cmHxMachine &m) { m.findMP("M1000")->_reservation_nodeboard_exclude = true; },
         "MP \"M1000\" is set aside for advance reservation.\n"},
        {"planned later", "",
         [](cmHxMachine &m) { m.findMP("M0000")->_exclusive.increaseVirtual(1, 2, 3); },
         "MP \"M0000\" is set aside for top-dog.\n"},
        {"busy now", "",
         [](cmHxMachine &m) { m.findMP("M0000")->_steps_running.increaseVirtual(1, 0, 3); },
         "MP \"M0000\" is busy.\n"},
        {"cable in error", "cable A_M1000 state ERROR\n", [](cmHxMachine &) {},
         "Cable \"A_M1000\" is not AVAILABLE (state=\"ERROR\").\n"},
        {"cable planned later", "",
         [](cmHxMachine &m) { m.findCable("A_M0000")->_exclusive.increaseVirtual(1, 1, 3); },
         "Cable \"A_M0000\" is set aside for top-dog.\n"},
        {"cable outside the block's line", "cable A_M0100 state ERROR\n", [](cmHxMachine &) {}, ""},
        // One midplane long in B: the block closes through its own switch.
        {"wrap switch in error", "switch B_M1000 state ERROR\n", [](cmHxMachine &) {},
         "Switch \"B_M1000\" is not AVAILABLE (state=\"ERROR\"\n"},
    };
    for (const Case &c : cases) {
        // A new machine for each case, so that no mark or counter of the case before is left over.
        build(std::string("machine 2 2 1 1\n") + c.extra);
        c.change(*machine);
        // Must follow the build, which replaces the machine these references point into.
        TwoAlongA w(*machine);
        const int expected = c.reason[0] == '\0' ? 0 : 1;
        EXPECT_EQ(machine->check_solution(w.a, w.b, w.c, w.d, nullptr, 0), expected) << c.what;
        // Reading the reasons also empties them, so the next case starts with none.
        EXPECT_EQ(reasons(), c.reason) << c.what;
    }
}

// A search's refusal is repeated, unchecked and with its reason, while
// nothing the check read has moved: M1000, the second midplane of the
// combination, is busy; what happens before the combination is met again
// decides whether it is checked again and what it answers.
TEST_F(cmHxMachineCheck, ARefusalIsRepeatedUncheckedUntilWhatItsCheckReadChanges) {
    // The block names one midplane and no cables, so charging it leaves the cable lines alone. It
    // points into the present machine and has to be made after the build of its case.
    auto blockOn = [this](const char *name, const char *mp) {
        return largeBlock(name, {mp}, {}, Shape5D(1, 1, 1, 1));
    };
    // Books one block's hardware in the virtual spaces, or gives it back. The requirements are
    // cleared first, as otherwise those of the block charged before would be booked a second time.
    // Decreasing the virtual resources takes the hardware, increasing them returns it.
    auto charge = [this](cmHxBlock *b, bool give_back) {
        machine->initializeRequirementsOnResources(nullptr);
        machine->increaseRequirementsOnResourcesBy(b);
        if (give_back)
            machine->increaseVirtualResourcesByRequirements(nullptr);
        else
            machine->decreaseVirtualResourcesByRequirements(nullptr);
    };
    // The expected reasons also show that a check stops at its first refusal: M1000 stays busy
    // when M0000 or the cable A_M1000 is charged too, yet only the newly charged one is named.
    struct Case {
        const char *what;
        // Given to both searches of the case. With 1 the second search checks again although
        // nothing moved, so in that mode the refusal is not repeated from memory.
        int whatfor;
        // Receives the block that keeps M1000 busy, so that a case can give back exactly that one.
        // Other blocks are made inside the call, when the machine of the case exists.
        std::function<void(cmHxBlock *busy)> between;
        bool checked_again;
        const char *reason;  // empty: usable
    } cases[] = {
        {"nothing moved", 0, [](cmHxBlock *) {}, false, "MP \"M1000\" is busy.\n"},
        {"a block elsewhere charged", 0, [&](cmHxBlock *) { charge(blockOn("E", "M0100"), false); },
         false, "MP \"M1000\" is busy.\n"},
        {"a cable of the first midplane's line charged", 0,
         [&](cmHxBlock *) { charge(largeBlock("W", {}, {"A_M1000"}, Shape5D(1, 1, 1, 1)), false); },
         true, "Cable \"A_M1000\" is busy.\n"},
        {"the first midplane charged", 0,
         [&](cmHxBlock *) { charge(blockOn("F", "M0000"), false); }, true,
         "MP \"M0000\" is busy.\n"},
        {"the busy block given back", 0, [&](cmHxBlock *busy) { charge(busy, true); }, true, ""},
        {"a midplane drained", 0,
         [this](cmHxBlock *) {
             // A plain write to the field, which the kept refusals cannot notice;
             // hardwareChanged() is what makes the next search check again.
             machine->findMP("M0000")->_on_drain_list = true;
             machine->hardwareChanged();
         },
         true, "MP \"M0000\" is on drain list.\n"},
        {"another current space", 0,
         [](cmHxBlock *) { virtual_spaces().setCurrentVirtualSpace(1); }, true,
         "MP \"M1000\" is busy.\n"},
        {"reservation planning", 1, [](cmHxBlock *) {}, true, "MP \"M1000\" is busy.\n"},
    };
    for (const Case &c : cases) {
        build("machine 2 2 1 1\n");
        // The case "another current space" leaves space 1 current and build() does not touch the
        // spaces, so each case sets it back before it charges anything.
        virtual_spaces().setCurrentVirtualSpace(0);
        cmHxBlock *busy = blockOn("B", "M1000");
        charge(busy, false);
        // The same torus of two midplanes along A as in TwoAlongA, but given as whole lists, as a
        // search takes them; the zeros in at pick the first wiring of each.
        const std::vector<cmHxWiring> *sol[4] = {&machine->sizeToWirings[HXV_TORUS][HXV_DIM_A][1],
                                                 &machine->sizeToWirings[HXV_TORUS][HXV_DIM_B][0],
                                                 &machine->sizeToWirings[HXV_TORUS][HXV_DIM_C][0],
                                                 &machine->sizeToWirings[HXV_TORUS][HXV_DIM_D][0]};
        const size_t at[4] = {0, 0, 0, 0};
        machine->beginCombinations(sol, nullptr, c.whatfor);
        // Puts the refusal into the machine's memory. The second search below is measured against
        // it.
        EXPECT_EQ(machine->check_combination(at), 1) << c.what;
        EXPECT_EQ(reasons(), "MP \"M1000\" is busy.\n") << c.what;
        c.between(busy);
        // Read after the change and just before the second search, so the difference counts the
        // checks of that search alone: 1 when it checked, 0 when it repeated the refusal.
        const long before = machine->checkSolutionCalls();
        machine->beginCombinations(sol, nullptr, c.whatfor);
        EXPECT_EQ(machine->check_combination(at), c.reason[0] == '\0' ? 0 : 1) << c.what;
        EXPECT_EQ(reasons(), c.reason) << c.what;
        EXPECT_EQ(machine->checkSolutionCalls() - before, c.checked_again ? 1 : 0) << c.what;
    }
}

// A search answers every combination as check_solution does, with the
// same reasons in the same order, also where it refuses at once the
// combinations starting at a midplane its own check refused; a refusal by
// the first midplane's cables says nothing of its other wirings.
TEST_F(cmHxMachineCheck, ASearchRefusesAsTheLiteralWalkAtTheFirstMidplane) {
    struct Case {
        const char *what;
        const char *extra;  // description lines
        std::function<void(cmHxMachine &)> change;
        bool usable_from_first;  // a combination starting at M0000 is usable
        bool skips;              // fewer checks than combinations
    } cases[] = {
        {"first midplane busy", "",
         [](cmHxMachine &m) { m.findMP("M0000")->_steps_running.increaseVirtual(1, 0, 3); }, false,
         true},
        {"first midplane drained, a later one busy", "",
         [](cmHxMachine &m) {
             m.findMP("M0000")->_on_drain_list = true;
             m.findMP("M2000")->_steps_running.increaseVirtual(1, 0, 3);
         },
         false, true},
        {"a cable of the first midplane in error", "cable A_M0000 state ERROR\n",
         [](cmHxMachine &) {}, true, false},
    };
    for (const Case &c : cases) {
        // With four midplanes along A and two along B, the lists hold wirings that start at M0000
        // and others that do not, so a refusal of M0000 can be told from a refusal of everything.
        build(std::string("machine 4 2 1 1\n") + c.extra);
        c.change(*machine);
        // The changes write to the model's fields directly, so the machine is told before any
        // search may keep an answer.
        machine->hardwareChanged();
        const std::vector<cmHxWiring> *sol[4] = {&machine->sizeToWirings[HXV_MESH][HXV_DIM_A][1],
                                                 &machine->sizeToWirings[HXV_TORUS][HXV_DIM_B][0],
                                                 &machine->sizeToWirings[HXV_TORUS][HXV_DIM_C][0],
                                                 &machine->sizeToWirings[HXV_TORUS][HXV_DIM_D][0]};
        // The number of checks a walk without any shortcut would make; the count of real checks is
        // held against it below.
        size_t combinations = 1;
        for (const auto *list : sol) combinations *= list->size();
        // True when each of the four wirings covers position 0 of its dimension, which puts M0000
        // in the block. One wiring that begins elsewhere is enough to make it false.
        auto startsAtFirst = [&](const size_t at[4]) {
            for (int d = 0; d < 4; ++d)
                if (!(*sol[d])[at[d]].mpMask()[0]) return false;
            return true;
        };
        // Each combination in the search's order; the answers, then the
        // reasons they added.
        auto walk = [&](const std::function<int(const size_t at[4])> &check) {
            std::vector<int> answers;
            eachCombination(sol, [&](const size_t at[4]) {
                answers.push_back(check(at));
                // A usable combination at M0000 is noted as 2 instead of 0, which lets the test
                // ask for it by count. Both walks are rewritten alike, so they stay comparable.
                if (answers.back() == 0 && startsAtFirst(at)) answers.back() = 2;
            });
            return std::make_pair(answers, reasons());
        };
        // The yardstick: check_solution is asked for each combination directly, without a search.
        const auto literal = walk([&](const size_t at[4]) {
            return machine->check_solution((*sol[0])[at[0]], (*sol[1])[at[1]], (*sol[2])[at[2]],
                                           (*sol[3])[at[3]], nullptr, 0);
        });
        // Guards the case itself. If nothing were refused, the comparisons below would say nothing
        // about refusals.
        EXPECT_NE(std::count(literal.first.begin(), literal.first.end(), 1), 0) << c.what;
        // With the cable in error some wiring from M0000 must remain usable. A search that dropped
        // all of M0000's combinations after the cable's refusal would then differ from the literal
        // walk.
        EXPECT_EQ(std::count(literal.first.begin(), literal.first.end(), 2) != 0,
                  c.usable_from_first)
            << c.what;
        // Fresh, then from memory with nothing moved.
        for (int round = 0; round < 2; ++round) {
            // The count is used in the first round only and spans both of its searches. Where
            // skips is true, even the two together check less often than there are combinations.
            // In the second round the answers may come from memory, so no count is expected.
            const long before = machine->checkSolutionCalls();
            machine->beginCombinations(sol, nullptr, 0);
            const auto searched =
                walk([&](const size_t at[4]) { return machine->check_combination(at); });
            EXPECT_EQ(searched, literal) << c.what << " round " << round;
            // Starts a second search over the same lists. Outside a placement it has to add the
            // full reasons again, which the comparison with the literal reasons below asks for.
            machine->beginCombinations(sol, nullptr, 0);
            EXPECT_EQ(foundUsable(*machine, sol), usableOf(literal.first))
                << c.what << " round " << round;
            EXPECT_EQ(reasons(), literal.second) << c.what << " round " << round;
            if (round == 0) {
                EXPECT_EQ(machine->checkSolutionCalls() - before < static_cast<long>(combinations),
                          c.skips)
                    << c.what;
            }
        }
        // One placement's searches add their reasons once between them.
        machine->beginPlacement();
        // The report is read once, after endPlacement, and must equal that of a single walk. If
        // each search added its reasons, as in the rounds above, the text would appear twice.
        for (int search = 0; search < 2; ++search) {
            machine->beginCombinations(sol, nullptr, 0);
            EXPECT_EQ(foundUsable(*machine, sol), usableOf(literal.first)) << c.what;
        }
        machine->endPlacement();
        EXPECT_EQ(reasons(), literal.second) << c.what;
    }
}

// Searches between charges answer every combination as check_solution
// does, with the same reasons in the same order, while the checks they
// keep meet midplanes and cable lines moved since; the search the
// placement runs finds the same usable combinations in the same order,
// also where it passes over the D wirings starting at a midplane whose own
// check is known to refuse.
TEST_F(cmHxMachineCheck, SearchesBetweenChargesAnswerAsTheLiteralWalk) {
    // Built once: the charges of the rounds pile up on this machine, so each round depends on
    // those before it and their order matters.
    build("machine 4 2 2 4\n");
    // Blocks of two midplanes along A, B and D and one along C, 2 x 2 x 1 x 2 = 8 midplanes each.
    // D is four midplanes long, which gives its wirings different starting points to pass over.
    const std::vector<cmHxWiring> *sol[4] = {&machine->sizeToWirings[HXV_TORUS][HXV_DIM_A][1],
                                             &machine->sizeToWirings[HXV_TORUS][HXV_DIM_B][1],
                                             &machine->sizeToWirings[HXV_TORUS][HXV_DIM_C][0],
                                             &machine->sizeToWirings[HXV_TORUS][HXV_DIM_D][1]};
    auto walk = [&](const std::function<int(const size_t at[4])> &check) {
        std::vector<int> answers;
        eachCombination(sol, [&](const size_t at[4]) { answers.push_back(check(at)); });
        return std::make_pair(answers, reasons());
    };
    // Each round charges (or gives back) one block, then searches.
    struct Round {
        // A round gives hardware back by naming it again in a new block, not by reusing the old
        // one. A_M1000 is charged in the third and fourth rounds and given back once in the fifth,
        // so one charge remains; M2010 is charged once and given back once.
        const char *what;
        std::vector<std::string> mps, cables;
        bool give_back;
    } rounds[] = {
        {"nothing charged", {}, {}, false},
        {"a later midplane", {"M2010"}, {}, false},
        {"a cable of a line", {}, {"A_M1000"}, false},
        {"a midplane with its cables", {"M0000", "M1000"}, {"A_M0000", "A_M1000"}, false},
        {"the cable given back", {}, {"A_M1000"}, true},
        {"a cable along B", {}, {"B_M3000"}, false},
        {"midplanes along D", {"M0001", "M0002", "M1101"}, {}, false},
        {"a cable along D", {}, {"D_M0003"}, false},
        {"the later midplane given back", {"M2010"}, {}, true},
        {"one midplane along D given back", {"M0001"}, {}, true},
        {"a whole line along D", {"M0100", "M0101", "M0102", "M0103"}, {}, false},
    };
    int index = 0;
    for (const Round &r : rounds) {
        // The running number gives each block its own name. The blocks stay alive until TearDown,
        // though a round needs its block only for the charge.
        cmHxBlock *b = largeBlock(("R" + std::to_string(index++)).c_str(), r.mps, r.cables,
                                  Shape5D(1, 1, 1, 1));
        // Clears the requirements of the round before; left in place, they would be booked again
        // with this round's block.
        machine->initializeRequirementsOnResources(nullptr);
        machine->increaseRequirementsOnResourcesBy(b);
        if (r.give_back)
            machine->increaseVirtualResourcesByRequirements(nullptr);
        else
            machine->decreaseVirtualResourcesByRequirements(nullptr);
        // Found first, so that it meets the pieces moved by the charge.
        machine->beginCombinations(sol, nullptr, 0);
        const auto found = foundUsable(*machine, sol);
        // Read before the next search begins, or the reasons of the two searches would run
        // together in one text.
        const std::string found_reasons = reasons();
        // A second search after the same charge, now asked for each combination in turn. By then
        // the first one has already brought its kept checks up to date.
        machine->beginCombinations(sol, nullptr, 0);
        const auto combined =
            walk([&](const size_t at[4]) { return machine->check_combination(at); });
        const auto literal = walk([&](const size_t at[4]) {
            return machine->check_solution((*sol[0])[at[0]], (*sol[1])[at[1]], (*sol[2])[at[2]],
                                           (*sol[3])[at[3]], nullptr, 0);
        });
        EXPECT_EQ(combined, literal) << r.what;
        // The found places carry no answers, so the literal answers are reduced to the places of
        // the usable ones before the two are compared.
        EXPECT_EQ(found, usableOf(literal.first)) << r.what;
        EXPECT_EQ(found_reasons, literal.second) << r.what;
    }
}

// Runs test_schedule_with_requirements on existing blocks: first their status, then their
// hardware. The block L1 spans two midplanes along A and starts out initialized; the one board in
// error lies in M1100, outside L1, so it matters only to the small blocks.
class cmHxMachineBlockTest : public HxMachineTest {
protected:
    void SetUp() override {
        HxMachineTest::SetUp();
        build("machine 2 2 1 1\nboard M1100-N05 state ERROR\n");
        large = largeBlock("L1", {"M0000", "M1000"}, {"A_M0000", "A_M1000"}, Shape5D(2, 1, 1, 1));
        large->state(HXV_BLOCK_INITIALIZED);
    }
    // Resets the requirements before it asks, so the answer does not depend on what an earlier
    // call required. A test that wants another block's requirements to count has to call the
    // machine directly. No step is given.
    int test(cmHxBlock *b, bool force = false, bool skip = false) {
        machine->initializeRequirementsOnResources(b);
        return machine->test_schedule_with_requirements(nullptr, b, force, 0, skip);
    }
    // Made anew in SetUp for each test and released by the fixture's TearDown; do not delete it.
    cmHxBlock *large = nullptr;
};

// L1's own hardware is charged, so it looks busy. The answer then turns on the block: usable while
// initialized, refused when forced, and refused again without force once its state is free. The
// reasons name M0000 alone, so the test ends at the first midplane that refuses.
TEST_F(cmHxMachineBlockTest, AnIdleInitializedBlockIsNotHeldAgainstItselfUnlessForced) {
    machine->initializeRequirementsOnResources(nullptr);
    machine->increaseRequirementsOnResourcesBy(large);
    // The charge stays in the virtual spaces for the whole test. The helper resets the
    // requirements but does not give this back.
    machine->decreaseVirtualResourcesByRequirements();
    EXPECT_EQ(test(large), 0);
    EXPECT_EQ(reasons(), "");
    EXPECT_EQ(test(large, true), 1);
    EXPECT_EQ(
        reasons(),
        "Midplane \"M0000\" is busy.\nMidplane \"M0000\" of Block \"L1\" is not available.\n");
    large->state(HXV_BLOCK_FREE);
    EXPECT_EQ(test(large), 1);
}

// Nothing is charged here and L1's midplanes are in order, so each refusal comes from the block's
// state. Setting skip does not make an uninitialized block usable; it only leads to a different
// reason.
TEST_F(cmHxMachineBlockTest, TheBlockStatusDecidesFirst) {
    large->state(HXV_BLOCK_UNINITIALIZED);
    EXPECT_EQ(test(large), 1);
    EXPECT_EQ(reasons(),
              "block \"L1\" is in \"HXV_BLOCK_UNINITIALIZED\" state so it can not be used.\n");
    EXPECT_EQ(test(large, false, true), 1);
    EXPECT_EQ(reasons(), "block \"L1\" has unrecognizable state 20 and can not be used.\n");
    large->state(HXV_BLOCK_BOOTING);
    EXPECT_EQ(test(large), 1);
    EXPECT_NE(reasons().find("is in \"HXV_BLOCK_BOOTING\" state and step is being scheduled in "
                             "FUTURE but Zorvane does not own this block"),
              std::string::npos);
}

TEST_F(cmHxMachineBlockTest, ABootingBlockWithoutAStepNeedsToBeListedAsTerminating) {
    Thread::setup();
    auto process = std::make_unique<cm>();
    // Declared after process and therefore destroyed before it, which is why the pointer to it is
    // cleared at the end of the test.
    cmHxBlockManager manager(machine.get());
    process->hx_block_manager = &manager;
    large->state(HXV_BLOCK_BOOTING);
    // Held from the first question to the last, so that the list of terminating blocks is read and
    // changed under one hold of the lock.
    manager.lock.p();
    EXPECT_EQ(test(large), 1);
    EXPECT_NE(reasons().find("FUTURE"), std::string::npos);
    // The only change between the two questions: the state is still booting, yet the listed block
    // is now accepted.
    manager.addTerminatingAndAvailableBlock("L1");
    EXPECT_EQ(test(large), 0);
    EXPECT_EQ(reasons(), "");
    manager.lock.v();
    // Without this, process would still hold the address of the destroyed manager when its own
    // destructor runs.
    process->hx_block_manager = nullptr;
}

// L2's needs are only added to the requirements and never booked in the virtual spaces, so the
// refusal comes from the requirements. The machine is called directly because the helper test()
// would clear them first.
TEST_F(cmHxMachineBlockTest, HardwareAnotherBlockRequiresIsBusyOrSetAsideForATopDog) {
    cmHxBlock *other = largeBlock("L2", {"M1000"}, {}, Shape5D(1, 1, 1, 1));
    machine->initializeRequirementsOnResources(nullptr);
    machine->increaseRequirementsOnResourcesBy(other);
    EXPECT_EQ(machine->test_schedule_with_requirements(nullptr, large, false, 0, false), 1);
    EXPECT_NE(reasons().find("Midplane \"M1000\" is set aside for top-dog.\n"), std::string::npos);
    // The same requirements, asked about from space 1 instead of 0, turn the reason from set aside
    // for a top-dog into busy.
    virtual_spaces().setCurrentVirtualSpace(1);
    EXPECT_EQ(machine->test_schedule_with_requirements(nullptr, large, false, 0, false), 1);
    EXPECT_NE(reasons().find("Midplane \"M1000\" is busy.\n"), std::string::npos);
}

TEST_F(cmHxMachineBlockTest, ASmallBlockAsksItsOwnBoardsNotItsMidplanesState) {
    // The premise: the board in error already marks the whole midplane as partly down, so S1 can
    // pass only if its own boards are asked.
    EXPECT_EQ(machine->findMP("M1100")->state(), HXV_HW_SOME_DOWN);
    cmHxBlock *fine = smallBlock("S1", "M1100", {"M1100-N00", "M1100-N01"}, nodes(2, 2, 4, 2, 2));
    fine->state(HXV_BLOCK_FREE);
    EXPECT_EQ(test(fine), 0);
    // N04 is in order and N05 is not; one bad board refuses the block, and the reasons name just
    // that board.
    cmHxBlock *broken = smallBlock("S2", "M1100", {"M1100-N04", "M1100-N05"}, nodes(2, 2, 4, 2, 2));
    broken->state(HXV_BLOCK_FREE);
    EXPECT_EQ(test(broken), 1);
    EXPECT_EQ(reasons(),
              "NodeBoard \"M1100-N05\" of Quadrant \"Q2\" MP \"M1100\" is not AVAILABLE at the "
              "moment (state=\"ERROR\").\n"
              "NodeBoard \"M1100-N05\" of Midplane \"M1100\" of Block \"S2\" is not available.\n");
}

// Checks which marks a reservation leaves on the model and that clearing removes them. Marks sit
// on midplanes, quadrants, boards, links and cables, and a level that is reserved in part has a
// flag of its own.
class cmHxReservationMarks : public HxMachineTest {
protected:
    void SetUp() override {
        HxMachineTest::SetUp();
        build("machine 2 2 1 1\n");
    }
    // A reservation holding the named hardware.
    std::unique_ptr<Reservation> reservation(std::vector<std::string> mps,
                                             std::vector<std::string> cables,
                                             std::vector<std::string> boards,
                                             std::vector<std::string> links, Shape5D shape) {
        auto res = std::make_unique<Reservation>(string("c1.1.r"));
        // Unlike the fixture's blocks, which point to the machine's objects, this one lists names.
        // They are looked up when the marks are set, so a reservation can name hardware the
        // machine does not have.
        HxBlock *b = new HxBlock("R1");
        b->midplaneList = std::move(mps);
        b->cableList = std::move(cables);
        b->nodeBoardList = std::move(boards);
        b->iolinkList = std::move(links);
        b->shape(shape);
        res->setReservationHxBlock(b);
        return res;
    }
    // Installs the counting of blocks that reservations hold.
    cmHxBlockManager counting;
};

TEST_F(cmHxReservationMarks, WholeMidplanesAndTheirCablesAreExcludedUntilCleared) {
    auto res = reservation({"M0000", "M1000"}, {"A_M0000"}, {}, {}, Shape5D(2, 1, 1, 1));
    EXPECT_EQ(machine->addReservationToExcludeResources(res.get()), HxManager::ZV_HX_SUCCESS);
    // The second midplane of the list, so a marking that stopped after the first would be noticed.
    cmHxMP *mp = machine->findMP("M1000");
    cmHxNodeBoard *board = mp->nodeboards()[9];
    EXPECT_TRUE(mp->_reservation_exclude);
    // No boards are named, so the mark goes down from the midplane through quadrant and board to
    // the link.
    EXPECT_TRUE(mp->getQuadrant(HXV_QUADRANT_Q4)->_reservation_exclude);
    EXPECT_TRUE(board->_reservation_exclude);
    EXPECT_TRUE(board->iolinks()[1]->_reservation_exclude);
    EXPECT_TRUE(machine->findCable("A_M0000")->_reservation_exclude);
    // Cables are marked by name, not by midplane: M1000 is reserved, but its cable A_M1000 was not
    // listed and stays free.
    EXPECT_FALSE(machine->findCable("A_M1000")->_reservation_exclude);
    EXPECT_FALSE(machine->findMP("M0100")->_reservation_exclude);

    // Has to clear the marks at every level the marking reached, or hardware would stay excluded
    // without a reservation.
    machine->initializeReservationExcludeResources();
    EXPECT_FALSE(mp->_reservation_exclude);
    EXPECT_FALSE(mp->getQuadrant(HXV_QUADRANT_Q4)->_reservation_exclude);
    EXPECT_FALSE(board->_reservation_exclude);
    EXPECT_FALSE(board->iolinks()[1]->_reservation_exclude);
    EXPECT_FALSE(machine->findCable("A_M0000")->_reservation_exclude);
}

TEST_F(cmHxReservationMarks, BoardsAreExcludedAloneOrOnlyInPart) {
    auto pair = reservation({"M0100"}, {}, {"M0100-N04", "M0100-N05"}, {}, nodes(2, 2, 4, 2, 2));
    machine->addReservationToExcludeResources(pair.get());
    cmHxMP *mp = machine->findMP("M0100");
    // With boards named, the midplane itself is not excluded and only notes that some of its
    // boards are. That flag is the one that refuses a new large block as "set aside for advance
    // reservation" in the first test.
    EXPECT_FALSE(mp->_reservation_exclude);
    EXPECT_TRUE(mp->_reservation_nodeboard_exclude);
    EXPECT_TRUE(machine->findNodeBoard("M0100-N05")->_reservation_exclude);
    EXPECT_FALSE(machine->findNodeBoard("M0100-N06")->_reservation_exclude);
    // Two reserved boards are enough to exclude their quadrant as a whole, even though N06 remains
    // unmarked.
    EXPECT_TRUE(mp->getQuadrant(HXV_QUADRANT_Q2)->_reservation_exclude);
    // The next reservation uses N04 again; the mark left on it would otherwise spoil the check
    // that the board is not excluded.
    machine->initializeReservationExcludeResources();
    EXPECT_FALSE(mp->_reservation_nodeboard_exclude);

    // Half a board: the pair above has 2 x 2 x 4 x 2 x 2 = 64 nodes on two boards, 32 each, and
    // this shape has 2 x 2 x 2 x 2 x 1 = 16 on one. So the named link is marked and the board
    // notes it, while board and quadrant stay unexcluded.
    auto part = reservation({"M0100"}, {}, {"M0100-N04"}, {"M0100-N04-J1"}, nodes(2, 2, 2, 2, 1));
    machine->addReservationToExcludeResources(part.get());
    cmHxNodeBoard *board = machine->findNodeBoard("M0100-N04");
    EXPECT_FALSE(board->_reservation_exclude);
    EXPECT_TRUE(board->_reservation_iolink_exclude);
    EXPECT_FALSE(board->iolinks()[0]->_reservation_exclude);
    EXPECT_TRUE(board->iolinks()[1]->_reservation_exclude);
    EXPECT_FALSE(mp->getQuadrant(HXV_QUADRANT_Q2)->_reservation_exclude);
}

// Cables are handled in list order and before the midplanes: A_M0000 gets its mark, A_M9999 is not
// found, and M0000 is never reached. Marks already set are not taken back on an error.
TEST_F(cmHxReservationMarks, UnknownHardwareStopsTheMarkingWhereItStands) {
    auto res = reservation({"M0000"}, {"A_M0000", "A_M9999"}, {}, {}, Shape5D(1, 1, 1, 1));
    EXPECT_EQ(machine->addReservationToExcludeResources(res.get()), HxManager::ZV_HX_ERROR);
    EXPECT_TRUE(machine->findCable("A_M0000")->_reservation_exclude);
    EXPECT_FALSE(machine->findMP("M0000")->_reservation_exclude);
    // A reservation that was never given a block is answered with an error as well.
    Reservation empty(string("c1.2.r"));
    EXPECT_EQ(machine->addReservationToExcludeResources(&empty), HxManager::ZV_HX_ERROR);
}

}  // namespace
