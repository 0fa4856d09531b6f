// Machine results of a scheduling pass, kept on the thread that tests the
// step.
#include "lib/job/StepScheduleResult.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "lib/job/Step.h"
#include "tests/support/MemoryStream.h"

// Counts the allocations of this test program while counting is on. The
// replacement pair is malloc/free throughout, which the compiler cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
}  // namespace

void *operator new(size_t n) {
    if (counting.load()) allocations++;
    void *p = malloc(n > 0 ? n : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void operator delete(void *p) noexcept {
    free(p);
}
void operator delete(void *p, size_t) noexcept {
    free(p);
}

namespace {

TEST(StepScheduleResultTest, RecordsGoToTheCurrentResultOfTheThreadOnly) {
    StepScheduleResult mine;
    StepScheduleResult::storeMachineResult("m1", 723, string("lost\n"));
    StepScheduleResult::setCurrent(&mine);
    StepScheduleResult::storeMachineResult("m1", 723, string("first\n"));
    StepScheduleResult::storeMachineResult("m1", 818, string("second\n"));
    std::thread other([] { StepScheduleResult::storeMachineResult("m2", 799, string("x\n")); });
    other.join();
    StepScheduleResult::setCurrent(nullptr);

    const StepScheduleResult::MachineResult *r = mine.machineResult("m1");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->code, 818);
    EXPECT_EQ(r->text, "second\n");
    EXPECT_EQ(mine.machineResult("m2"), nullptr);
}

TEST(StepScheduleResultTest, TheClusterWideResultIsKeptApartFromTheMachines) {
    StepScheduleResult mine;
    StepScheduleResult::storeGlobalScheduleResult(717, string("lost\n"));
    StepScheduleResult::setCurrent(&mine);
    EXPECT_EQ(mine.globalResult(), nullptr);
    StepScheduleResult::storeGlobalScheduleResult(717, string("machines\n"));
    StepScheduleResult::storeGlobalScheduleResult(717, string("initiators\n"));
    StepScheduleResult::setCurrent(nullptr);

    const StepScheduleResult::MachineResult *r = mine.globalResult();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->code, 717);
    EXPECT_EQ(r->text, "initiators\n");
    EXPECT_EQ(mine.machineResult(""), nullptr);
}

// A machine's entry is started afresh for each test of the machine; the
// tasks met go to the entry set up last and keep beside a later reason.
TEST(StepScheduleResultTest, TasksMetGoToTheMachineSetUpLast) {
    StepScheduleResult mine;
    StepScheduleResult::setupMachineScheduleResult("m0");
    StepScheduleResult::storeMachineTasksMet(9);
    StepScheduleResult::setCurrent(&mine);
    StepScheduleResult::storeMachineTasksMet(8);  // no entry set up yet
    StepScheduleResult::storeMachineResult("m1", 723, string("old\n"));
    StepScheduleResult::setupMachineScheduleResult("m1");
    StepScheduleResult::storeMachineTasksMet(3);
    StepScheduleResult::setupMachineScheduleResult("m2");
    StepScheduleResult::storeMachineTasksMet(5);
    StepScheduleResult::storeMachineResult("m2", 818, string("late\n"));
    StepScheduleResult::setCurrent(nullptr);
    StepScheduleResult::storeMachineTasksMet(7);

    EXPECT_EQ(mine.machineResult("m0"), nullptr);
    const struct {
        const char *machine;
        int code;
        const char *text;
        int tasks;
    } cases[] = {{"m1", 0, "", 3}, {"m2", 818, "late\n", 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.machine);
        const StepScheduleResult::MachineResult *r = mine.machineResult(c.machine);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->code, c.code);
        EXPECT_EQ(r->text, c.text);
        EXPECT_EQ(r->tasks_met, c.tasks);
    }
}

// A second pass over machines the result knows, long names included,
// allocates nothing.
TEST(StepScheduleResultTest, APassOverKnownMachinesAllocatesNothing) {
    StepScheduleResult mine;
    StepScheduleResult::setCurrent(&mine);
    const char *names[] = {"m1", "a-machine-name-longer-than-any-inline-string.example.org"};
    for (const char *n : names) {
        StepScheduleResult::setupMachineScheduleResult(n);
        StepScheduleResult::storeMachineResult(n, 723, string("a reason that is long enough\n"));
    }
    allocations = 0;
    counting = true;
    for (const char *n : names) {
        StepScheduleResult::setupMachineScheduleResult(n);
        StepScheduleResult::storeMachineTasksMet(4);
    }
    counting = false;
    StepScheduleResult::setCurrent(nullptr);
    EXPECT_EQ(allocations.load(), 0);
    for (const char *n : names) {
        const StepScheduleResult::MachineResult *r = mine.machineResult(n);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->code, 0);
        EXPECT_EQ(r->text, "");
        EXPECT_EQ(r->tasks_met, 4);
    }
}

// The encoded form of a result, as a query reply carries it.
std::vector<char> bytesOf(const StepScheduleResult *r) {
    MemoryStream s;
    EXPECT_TRUE(const_cast<StepScheduleResult *>(r)->route(s));
    return s.bytes();
}

// Results handed on one after the other share their machines' table when
// equal to the one handed on just before, and never show another's records.
TEST(StepScheduleResultTest, EqualResultsHandedOnInARowShareOneTable) {
    struct Handed {
        const char *name;
        std::vector<const char *> texts;  // one per machine m0, m1, ...
        bool shares_previous;
    };
    const Handed cases[] = {
        {"first", {"busy\n", "busy\n"}, false},
        {"equal", {"busy\n", "busy\n"}, true},
        {"equal again", {"busy\n", "busy\n"}, true},
        {"one text differs", {"busy\n", "down\n"}, false},
        {"one machine more", {"busy\n", "down\n", "busy\n"}, false},
        {"equal to the last", {"busy\n", "down\n", "busy\n"}, true},
    };
    std::vector<std::unique_ptr<Step>> steps;
    for (const Handed &h : cases) {
        SCOPED_TRACE(h.name);
        steps.push_back(std::make_unique<Step>());
        Step *step = steps.back().get();
        StepScheduleResult::setupScheduleResult(step);
        for (size_t i = 0; i < h.texts.size(); i++) {
            const std::string m = "m" + std::to_string(i);
            StepScheduleResult::setupMachineScheduleResult(m.c_str());
            StepScheduleResult::storeMachineResult(m.c_str(), 723, string(h.texts[i]));
        }
        StepScheduleResult::transferScheduleResult(step);
        const StepScheduleResult *r = step->scheduleResult();
        ASSERT_NE(r, nullptr);
        for (size_t i = 0; i < h.texts.size(); i++) {
            const auto *e = r->machineResult(("m" + std::to_string(i)).c_str());
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->text, h.texts[i]);
        }
        EXPECT_EQ(r->machineResult(("m" + std::to_string(h.texts.size())).c_str()), nullptr);
        if (steps.size() > 1) {
            EXPECT_EQ(r->sharesMachinesWith(*steps[steps.size() - 2]->scheduleResult()),
                      h.shares_previous);
        }
    }
}

// Results that take one held table in a row (as a walk kept whole gives
// it) share the table handed on before when equal to it, and only then:
// once a different table was handed on between, the held one is compared
// again.
TEST(StepScheduleResultTest, AHeldTableTakenInARowSharesTheHandedOnTableWhenEqual) {
    // A result of machines m0, m1 with the given texts, handed to step.
    auto handOn = [](Step &step, const char *text0, const char *text1,
                     const StepScheduleResult::Held *take) {
        StepScheduleResult::setupScheduleResult(&step);
        if (take != nullptr) {
            StepScheduleResult::takeMachines(*take);
        } else {
            StepScheduleResult::storeMachineResult("m0", 723, string(text0));
            StepScheduleResult::storeMachineResult("m1", 723, string(text1));
        }
        StepScheduleResult::transferScheduleResult(&step);
    };
    StepScheduleResult walked;
    StepScheduleResult::setCurrent(&walked);
    StepScheduleResult::storeMachineResult("m0", 723, string("busy\n"));
    StepScheduleResult::storeMachineResult("m1", 723, string("busy\n"));
    const StepScheduleResult::Held held = StepScheduleResult::holdMachines();
    StepScheduleResult::setCurrent(nullptr);

    struct Handed {
        const char *name;
        const char *text0, *text1;  // null: the held table taken
        bool shares_previous;
        const char *expected1;  // m1's text seen
    };
    const Handed cases[] = {
        {"walked anew", "busy\n", "busy\n", false, "busy\n"},
        {"held, equal", nullptr, nullptr, true, "busy\n"},
        {"held again", nullptr, nullptr, true, "busy\n"},
        {"another table", "busy\n", "down\n", false, "down\n"},
        {"held after it", nullptr, nullptr, false, "busy\n"},
        {"held once more", nullptr, nullptr, true, "busy\n"},
    };
    std::vector<std::unique_ptr<Step>> steps;
    for (const Handed &h : cases) {
        SCOPED_TRACE(h.name);
        steps.push_back(std::make_unique<Step>());
        handOn(*steps.back(), h.text0, h.text1, h.text0 == nullptr ? &held : nullptr);
        const StepScheduleResult *r = steps.back()->scheduleResult();
        ASSERT_NE(r, nullptr);
        const auto *e = r->machineResult("m1");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->text, h.expected1);
        if (steps.size() > 1) {
            EXPECT_EQ(r->sharesMachinesWith(*steps[steps.size() - 2]->scheduleResult()),
                      h.shares_previous);
        }
    }
}

// A query writes a step out without the step lock while the pass replaces
// the step's result under it: every write-out gives one whole result, the
// one it took, however soon after that one is replaced and let go.
TEST(StepScheduleResultTest, AStepWrittenOutWhileItsResultIsReplacedWritesOneWholeResult) {
    Step step;
    const auto handOn = [&step] {
        StepScheduleResult::setupScheduleResult(&step);
        for (const char *m : {"m1", "m2", "m3", "m4"})
            StepScheduleResult::storeMachineResult(m, 818, string("full\n"));
        StepScheduleResult::storeGlobalScheduleResult(717, string("none\n"));
        StepScheduleResult::transferScheduleResult(&step);
    };
    handOn();
    MemoryStream first;
    ASSERT_TRUE(step.encode(first));
    const std::vector<char> expected = first.bytes();

    std::atomic<bool> done{false};
    std::thread pass([&] {
        for (int i = 0; i < 20000; i++) handOn();
        done = true;
    });
    int writes = 0, differing = 0;
    while (!done.load() || writes == 0) {
        MemoryStream s;
        if (!step.encode(s) || s.bytes() != expected) differing++;
        writes++;
    }
    pass.join();
    EXPECT_EQ(differing, 0) << "of " << writes;
}

// A record into a result sharing its table changes that result alone, the
// tasks met of the entry set up before it was shared included; the encoded
// form of a shared result is that of an unshared one with the same records.
TEST(StepScheduleResultTest, ARecordIntoASharedTableCopiesIt) {
    Step a, b, c;
    for (Step *step : {&a, &b, &c}) {
        StepScheduleResult::setupScheduleResult(step);
        StepScheduleResult::setupMachineScheduleResult("m1");
        StepScheduleResult::storeMachineTasksMet(2);
        StepScheduleResult::storeMachineResult("m2", 818, string("full\n"));
        StepScheduleResult::transferScheduleResult(step);
    }
    ASSERT_TRUE(b.scheduleResult()->sharesMachinesWith(*a.scheduleResult()));
    ASSERT_TRUE(c.scheduleResult()->sharesMachinesWith(*a.scheduleResult()));
    StepScheduleResult unshared;
    StepScheduleResult::setCurrent(&unshared);
    StepScheduleResult::setupMachineScheduleResult("m1");
    StepScheduleResult::storeMachineTasksMet(2);
    StepScheduleResult::storeMachineResult("m2", 818, string("full\n"));
    StepScheduleResult::setCurrent(nullptr);
    EXPECT_EQ(bytesOf(b.scheduleResult()), bytesOf(&unshared));

    // a's entry of m1 is still the one set up last in it.
    auto *first = const_cast<StepScheduleResult *>(a.scheduleResult());
    auto *last = const_cast<StepScheduleResult *>(c.scheduleResult());
    StepScheduleResult::setCurrent(first);
    StepScheduleResult::storeMachineTasksMet(7);
    StepScheduleResult::setCurrent(last);
    StepScheduleResult::setupMachineScheduleResult("m2");
    StepScheduleResult::storeMachineResult("m3", 799, string("new\n"));
    StepScheduleResult::storeMachineTasksMet(5);
    StepScheduleResult::setCurrent(nullptr);

    const StepScheduleResult *kept = b.scheduleResult();
    EXPECT_FALSE(first->sharesMachinesWith(*kept));
    EXPECT_FALSE(last->sharesMachinesWith(*kept));
    EXPECT_EQ(bytesOf(kept), bytesOf(&unshared));
    const struct {
        const char *name;
        const StepScheduleResult *result;
        const char *machine;
        int code, tasks;
        const char *text;  // null: no entry
    } cases[] = {
        {"first", first, "m1", 0, 7, ""},      {"first", first, "m2", 818, 0, "full\n"},
        {"kept", kept, "m1", 0, 2, ""},        {"kept", kept, "m3", 0, 0, nullptr},
        {"last", last, "m1", 0, 2, ""},        {"last", last, "m2", 0, 5, ""},
        {"last", last, "m3", 799, 0, "new\n"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(std::string(t.name) + " " + t.machine);
        const StepScheduleResult::MachineResult *r = t.result->machineResult(t.machine);
        if (t.text == nullptr) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->code, t.code);
        EXPECT_EQ(r->tasks_met, t.tasks);
        EXPECT_EQ(r->text, t.text);
    }
}

// A table held from one result and taken by another is shared with its
// entry set up last; a write into the taker copies it, the holder's and
// the held table unchanged.
TEST(StepScheduleResultTest, AHeldTableIsTakenSharedWithItsEntrySetUpLast) {
    bool has_current = true;
    EXPECT_TRUE(StepScheduleResult::currentHasNoMachines(has_current));
    EXPECT_FALSE(has_current);
    StepScheduleResult walked, taker;
    StepScheduleResult::setCurrent(&walked);
    EXPECT_TRUE(StepScheduleResult::currentHasNoMachines(has_current));
    EXPECT_TRUE(has_current);
    StepScheduleResult::setupMachineScheduleResult("m1");
    StepScheduleResult::setupMachineScheduleResult("m2");
    EXPECT_FALSE(StepScheduleResult::currentHasNoMachines(has_current));
    const StepScheduleResult::Held held = StepScheduleResult::holdMachines();
    const std::vector<char> walked_bytes = bytesOf(&walked);

    StepScheduleResult::setCurrent(&taker);
    StepScheduleResult::takeMachines(held);
    EXPECT_TRUE(StepScheduleResult::holdMachines() == held);
    EXPECT_TRUE(taker.sharesMachinesWith(walked));
    StepScheduleResult::storeMachineTasksMet(4);  // into m2, set up last
    StepScheduleResult::setCurrent(nullptr);

    EXPECT_FALSE(taker.sharesMachinesWith(walked));
    EXPECT_EQ(bytesOf(&walked), walked_bytes);
    ASSERT_NE(taker.machineResult("m1"), nullptr);
    ASSERT_NE(taker.machineResult("m2"), nullptr);
    EXPECT_EQ(taker.machineResult("m1")->tasks_met, 0);
    EXPECT_EQ(taker.machineResult("m2")->tasks_met, 4);
}

// Tables taken one from the other along a chain, each taker writing a few
// machines (known to the table or new) before it is held for the next, give
// the same entries, encoded bytes and equality as one table written alike
// from the start: over a shared base while the own entries are few, and
// with the whole table made the base once they are many.
TEST(StepScheduleResultTest, TablesTakenAlongAChainHoldWhatOneTableWrittenAlikeHolds) {
    struct Case {
        const char *what;
        int known, takes, writes;  // machines first, takes in the chain, writes each
    };
    const std::vector<Case> cases = {
        {"a few writes over a large base", 400, 6, 2},
        {"own entries many beside the base", 30, 12, 4},
        {"new machines only", 0, 5, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto name = [](int i) { return "m" + std::to_string(i); };
        StepScheduleResult flat;
        std::vector<std::unique_ptr<StepScheduleResult>> chain;
        chain.push_back(std::make_unique<StepScheduleResult>());
        auto write = [&](StepScheduleResult *r, int machine, int tasks) {
            StepScheduleResult::setCurrent(r);
            StepScheduleResult::setupMachineScheduleResult(name(machine).c_str());
            StepScheduleResult::storeMachineResult(name(machine).c_str(), -machine,
                                                   string(("r" + name(machine)).c_str()));
            StepScheduleResult::storeMachineTasksMet(tasks);
        };
        for (int i = 0; i < c.known; i++) {
            write(&flat, i, 0);
            write(chain.back().get(), i, 0);
        }
        for (int t = 0; t < c.takes; t++) {
            StepScheduleResult::setCurrent(chain.back().get());
            const StepScheduleResult::Held held = StepScheduleResult::holdMachines();
            const std::vector<char> before = bytesOf(chain.back().get());
            chain.push_back(std::make_unique<StepScheduleResult>());
            StepScheduleResult::setCurrent(chain.back().get());
            StepScheduleResult::takeMachines(held);
            // The entry set up last, followed into the taker's own.
            StepScheduleResult::storeMachineTasksMet(t + 100);
            StepScheduleResult::setCurrent(&flat);
            StepScheduleResult::storeMachineTasksMet(t + 100);
            for (int w = 0; w < c.writes; w++) {
                // Alternately a machine the table knows and a new one.
                const int machine = w % 2 == 0 && c.known > 0 ? (t * 7 + w * 13) % c.known
                                                              : c.known + t * c.writes + w;
                write(&flat, machine, t + w + 1);
                write(chain.back().get(), machine, t + w + 1);
            }
            EXPECT_EQ(bytesOf(chain[chain.size() - 2].get()), before);
            EXPECT_EQ(bytesOf(chain.back().get()), bytesOf(&flat));
        }
        StepScheduleResult::setCurrent(nullptr);
        for (int i = 0; i < c.known + c.takes * c.writes; i++) {
            const StepScheduleResult::MachineResult *a = flat.machineResult(name(i).c_str());
            const StepScheduleResult::MachineResult *b =
                chain.back()->machineResult(name(i).c_str());
            ASSERT_EQ(a != nullptr, b != nullptr) << name(i);
            if (a != nullptr) {
                EXPECT_TRUE(*a == *b) << name(i);
            }
        }
    }
}

// The phase is the process's, seen by every thread.
TEST(StepScheduleResultTest, ThePhaseIsProcessWide) {
    EXPECT_EQ(StepScheduleResult::currentPhase(), STATIC_PHASE);
    StepScheduleResult::setCurrentPhase(DYNAMIC_PREEMPT_TOPDOG_PHASE);
    SchedulePhase seen = STATIC_PHASE;
    std::thread other([&] { seen = StepScheduleResult::currentPhase(); });
    other.join();
    StepScheduleResult::setCurrentPhase(STATIC_PHASE);
    EXPECT_EQ(seen, DYNAMIC_PREEMPT_TOPDOG_PHASE);
}

}  // namespace
