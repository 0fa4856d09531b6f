// The stable sort by key the sorters and tie-breaks use, and the ordering
// of indices by a key per index: the order of a
// comparison sort that keeps equal keys in their order, whichever way the
// keys spread (one counting pass, byte passes, buckets by the high bits);
// the tie-break ranks, those of comparing the identifiers themselves; a
// requirement found by name, by either form of the name, as the step
// finds it; and the positions made a group at a time, what the step
// itself and a position made alone give.
#include "cm/preempt/StepPosition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/step/cmStep.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/thread/Thread.h"
#include "tests/support/CaseName.h"

namespace {

struct SpreadCase {
    const char *what;
    size_t count;
    std::function<uint64_t(std::mt19937_64 &)> key;
};

const SpreadCase SPREAD_CASES[] = {
    {"one key", 40, [](std::mt19937_64 &) { return uint64_t{77}; }},
    {"few keys far from 0", 1003,
     [](std::mt19937_64 &r) { return (uint64_t{1} << 40) + r() % 21; }},
    {"a range about the count", 1001, [](std::mt19937_64 &r) { return 5000 + r() % 900; }},
    {"two sparse bytes", 999,
     [](std::mt19937_64 &r) { return (r() % 200) << 8 | (r() % 3) << 20; }},
    {"every byte", 1002, [](std::mt19937_64 &r) { return r(); }},
    {"every byte, each key repeated", 1000,
     [](std::mt19937_64 &r) { return (r() % 300) * 0x9e3779b97f4a7c15; }},
    {"every byte, about 16 keys a bucket", 1000,
     [](std::mt19937_64 &r) { return (r() % 64) << 57 | (r() % 5000) * 0x100000001; }},
    {"every byte, few high values", 998,
     [](std::mt19937_64 &r) { return (r() % 2) << 63 | (r() % 3) << 40 | r() % 50000; }},
    {"top and bottom bits only", 7,
     [](std::mt19937_64 &r) { return (r() % 2) << 63 | (r() % 2) << 62 | r() % 2; }},
    {"a few keys, spread", 3, [](std::mt19937_64 &r) { return r(); }},
};

class StableSortByKeyTest : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(StableSortByKeyTest, GivesTheOrderOfAStableComparisonSort) {
    const SpreadCase &c = GetParam();
    std::mt19937_64 random(31);
    std::vector<KeyedPosition> keyed;
    for (size_t i = 0; i < c.count; i++) keyed.push_back({c.key(random), static_cast<uint32_t>(i)});
    std::vector<KeyedPosition> expected = keyed;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const KeyedPosition &a, const KeyedPosition &b) { return a.key < b.key; });
    stableSortByKey(keyed);
    auto pairs = [](const std::vector<KeyedPosition> &v) {
        std::vector<std::pair<uint64_t, uint32_t>> out;
        for (const KeyedPosition &k : v) out.emplace_back(k.key, k.at);
        return out;
    };
    EXPECT_EQ(pairs(keyed), pairs(expected));
}

INSTANTIATE_TEST_SUITE_P(Spreads, StableSortByKeyTest, ::testing::ValuesIn(SPREAD_CASES),
                         CaseName());

// Ordering indices by a key per index: the order of a stable comparison
// sort of them, with the indices in a shuffled order and some left out.
class StableOrderByKeyTest : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(StableOrderByKeyTest, GivesTheOrderOfAStableComparisonSort) {
    const SpreadCase &c = GetParam();
    std::mt19937_64 random(37);
    std::vector<uint64_t> key_of;
    for (size_t i = 0; i < c.count; i++) key_of.push_back(c.key(random));
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < c.count; i++)
        if (c.count < 10 || i % 7 != 3) order.push_back(i);
    std::shuffle(order.begin(), order.end(), random);
    std::vector<uint32_t> expected = order;
    std::stable_sort(expected.begin(), expected.end(),
                     [&key_of](uint32_t a, uint32_t b) { return key_of[a] < key_of[b]; });
    // Appended after what out already holds.
    std::vector<uint32_t> out{99};
    stableOrderByKey(order, key_of, out);
    expected.insert(expected.begin(), 99);
    EXPECT_EQ(out, expected);
    // With bounds given, looser than the keys' own (from 0, where the keys
    // far from 0 do not fit one counting pass): the same order.
    const uint64_t largest = *std::max_element(key_of.begin(), key_of.end());
    std::vector<uint32_t> bounded{99};
    stableOrderByKey(order, key_of, 0, largest, bounded);
    EXPECT_EQ(bounded, expected);
}

INSTANTIATE_TEST_SUITE_P(Spreads, StableOrderByKeyTest, ::testing::ValuesIn(SPREAD_CASES),
                         CaseName());

// The least and the largest key as the last of the keys, whatever their
// count: the bounds cover every key.
TEST(StableOrderByKeyBoundsTest, TheLastKeysCount) {
    for (size_t count = 9; count <= 12; count++) {
        for (const bool largest_last : {false, true}) {
            SCOPED_TRACE(std::to_string(count) + (largest_last ? " largest" : " least") + " last");
            std::vector<uint64_t> key_of;
            for (size_t i = 0; i + 1 < count; i++) key_of.push_back(1000 + i % 5);
            key_of.push_back(largest_last ? 1900 : 3);
            std::vector<uint32_t> order(count);
            std::iota(order.begin(), order.end(), 0u);
            std::vector<uint32_t> expected = order;
            std::stable_sort(expected.begin(), expected.end(),
                             [&key_of](uint32_t a, uint32_t b) { return key_of[a] < key_of[b]; });
            std::vector<uint32_t> out;
            stableOrderByKey(order, key_of, out);
            EXPECT_EQ(out, expected);
        }
    }
}

// Bounds given that leave a key out (the largest above the bound, the
// least below it): asserted in a debug build, else the order of the keys'
// own bounds, not a count out of range. The keys outside are two, in the
// reverse of their order.
TEST(StableOrderByKeyBoundsTest, AKeyOutsideTheBoundsGivenIsCaught) {
    const struct {
        const char *what;
        std::vector<uint64_t> key_of;
        uint64_t least, most;
    } cases[] = {
        {"above", {3, 10, 5, 0, 12, 7, 3, 9, 1, 4}, 0, 9},
        {"below", {3, 5, 2, 8, 1, 7, 3, 9, 2, 4}, 3, 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> order(c.key_of.size());
        std::iota(order.begin(), order.end(), 0u);
        std::reverse(order.begin(), order.end());
        std::vector<uint32_t> expected{99};
        stableOrderByKey(order, c.key_of, expected);
        std::vector<uint32_t> out{99};
        EXPECT_DEBUG_DEATH(stableOrderByKey(order, c.key_of, c.least, c.most, out),
                           "outside the bounds");
#ifdef NDEBUG
        EXPECT_EQ(out, expected);
#endif
    }
}

// The identifier sets the tie-break ranks: random identifiers drawn from
// an alphabet after a head they all share, some drawn twice, a few the
// same step twice.
struct IdCase {
    const char *what;
    const char *head;
    std::string alphabet;
    size_t longest;
};

const IdCase ID_CASES[] = {
    {"digits and dots", "b0.", "0123456789.", 7},
    {"letters of both cases", "", "aAbBzZ_.", 12},
    {"bytes above 127", "q.",
     "\x7f\x80\xc3\xa9\xff"
     "e1",
     9},
    {"a head longer than the copy", "queue.example.org.12345678.", "0123456789", 5},
    // Heads ending in the copy's second word, at its first byte and at its
    // end: where the prefix found there stops matters.
    {"a head of 11 bytes", "queue.0123.", "0123456789", 9},
    {"a head of 8 bytes", "abcdefg.", "xyz", 10},
    {"a head of the copy's length", "node07.cluster.1", "0123456789", 6},
    {"one byte apart", "x.", "01", 20},
    {"one letter far more often than the other", "s.", "aaaaaaaaab", 12},
};

class StepTieBreaksTest : public ::testing::TestWithParam<IdCase> {
protected:
    void SetUp() override { Thread::setup(); }
    void TearDown() override {
        for (StepPosition *p : positions) delete p;
        for (ResourceUpdatingContainer *c : owned) delete c;
        for (cmStep *s : steps) s->rel_ref("test");
    }

    std::vector<cmStep *> steps;
    std::vector<ResourceUpdatingContainer *> owned;
    std::vector<ResourceUpdatingContainer *> containers;  // some twice
    std::vector<StepPosition *> positions;
};

// Both orders are those of a stable comparison sort of the steps' own
// identifiers (and preemption counts and times), byte by byte as unsigned
// bytes, the same step twice in position order; over a few counts, since
// the number of buckets the identifiers are ranked in follows the count.
TEST_P(StepTieBreaksTest, RanksAsComparingTheIdentifiersByteByByte) {
    const IdCase &c = GetParam();
    std::mt19937 random(41);
    auto pick = [&random](size_t n) { return random() % n; };
    for (int n = 0; n < 3000; n++) {
        std::string id = c.head;
        for (size_t length = 1 + pick(c.longest); length > 0; length--)
            id += c.alphabet[pick(c.alphabet.size())];
        if (n % 7 == 3) id = steps[pick(steps.size())]->id();
        auto *s = new cmStep;
        s->get_ref("test");
        s->id(id.c_str());
        s->_preempts = static_cast<int>(pick(2));
        s->preemptStartTime(static_cast<time_t>(pick(2)));
        steps.push_back(s);
        owned.push_back(new ResourceUpdatingCMStepContainer(s, 0, 0, SUSPEND));
        containers.push_back(owned.back());
        if (n % 50 == 9) containers.push_back(containers[pick(containers.size())]);
    }
    for (size_t i = 0; i < containers.size(); i++)
        positions.push_back(new StepPosition(containers[i], static_cast<int>(i)));
    auto id_of = [this](uint32_t at) { return positions[at]->cm_step->id(); };
    for (const size_t count : {size_t{2}, size_t{40}, size_t{300}, positions.size()}) {
        SCOPED_TRACE(count);
        const std::vector<StepPosition *> some(positions.begin(), positions.begin() + count);
        std::vector<uint32_t> by_id(count);
        std::iota(by_id.begin(), by_id.end(), 0);
        std::stable_sort(by_id.begin(), by_id.end(), [&id_of](uint32_t a, uint32_t b) {
            return std::strcmp(id_of(a), id_of(b)) < 0;
        });
        std::vector<uint32_t> by_preemption = by_id;
        std::stable_sort(by_preemption.begin(), by_preemption.end(),
                         [this](uint32_t a, uint32_t b) {
                             const cmStep *x = positions[a]->cm_step, *y = positions[b]->cm_step;
                             if (x->preempts() != y->preempts())
                                 return x->preempts() < y->preempts();
                             return x->preemptStartTime() < y->preemptStartTime();
                         });
        const StepTieBreaks ties(some);
        EXPECT_EQ(ties.by_id, by_id);
        EXPECT_EQ(ties.by_preemption, by_preemption);
        EXPECT_TRUE(ties.stepless.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Identifiers, StepTieBreaksTest, ::testing::ValuesIn(ID_CASES), CaseName());

// The requirements of a step's tasks, each task's in order, and a name
// looked up among them.
struct RequirementCase {
    const char *what;
    std::vector<std::vector<const char *>> tasks;
    const char *name;
    bool found;
};

const RequirementCase REQUIREMENT_CASES[] = {
    {"the same bytes", {{"licence"}}, "licence", true},
    {"another case", {{"LICENCE"}}, "licence", true},
    {"a byte off before the match", {{"licencf", "LiCence"}}, "licence", true},
    {"longer and shorter names", {{"licences", "licenc"}, {"licence"}}, "licence", true},
    {"past the requirements kept in place",
     {{"a", "b", "c"}, {"d", "e", "Licence"}},
     "licence",
     true},
    {"the first past those kept, in the next task",
     {{"a", "b", "c"}, {"d", "licence"}},
     "licence",
     true},
    {"twice, the first kept", {{"licence"}, {"a", "b", "c", "LICENCE"}}, "licence", true},
    // Each length compared in its own way, a name of that length off by
    // one byte before the one that matches.
    {"3 bytes, the last off", {{"lix", "LIC"}}, "lic", true},
    {"4 bytes, the last off", {{"licf", "Lice"}}, "lice", true},
    {"5 bytes, the first off", {{"xicen", "Licen"}}, "licen", true},
    {"8 bytes, the last off", {{"licencex", "LICENCES"}}, "licences", true},
    {"9 bytes, the first off", {{"xlicences", "Alicences"}}, "alicences", true},
    {"12 bytes, one only the second word holds off",
     {{"network_lxcs", "NETWORK_LICS"}},
     "network_lics",
     true},
    {"16 bytes, the last off",
     {{"floating_licencx", "Floating_Licence"}},
     "floating_licence",
     true},
    {"21 bytes, one near the end off",
     {{"a_much_longer_licexce", "A_MUCH_LONGER_LICENCE"}},
     "a_much_longer_licence",
     true},
    {"none of that name", {{"other"}, {}}, "licence", false},
    {"no requirement", {{}}, "licence", false},
};

class ResourceReqTest : public ::testing::TestWithParam<RequirementCase> {
protected:
    void SetUp() override { Thread::setup(); }
    void TearDown() override {
        delete container;
        if (step != nullptr) step->rel_ref("test");
    }

    cmStep *step = nullptr;
    ResourceUpdatingContainer *container = nullptr;
};

TEST_P(ResourceReqTest, FindsWhatTheStepFinds) {
    const RequirementCase &c = GetParam();
    step = new cmStep;
    step->get_ref("test");
    step->id("r.1.0");
    auto *node = new Node;
    int amount = 1;
    for (const std::vector<const char *> &names : c.tasks) {
        auto *task = new Task(Task::PARALLEL, 2);
        for (const char *name : names) task->addResourceReq(new ZvResourceReq(name, amount++));
        node->addTask(task);
    }
    step->addNode(node);
    container = new ResourceUpdatingCMStepContainer(step, 0, 0, SUSPEND);
    const StepPosition position(container, 0);
    ZvResourceReq *expected = step->getZvResourceReq(c.name);
    EXPECT_EQ(expected != nullptr, c.found);
    EXPECT_EQ(position.resourceReq(c.name), expected);
    EXPECT_EQ(position.resourceReq(std::string(c.name)), expected);
    // The one found is at placement level 0, as the step leaves it, from
    // another level or from 0.
    if (expected == nullptr) return;
    for (const int level : {2, 0}) {
        expected->set_mpl_id(level);
        EXPECT_EQ(position.resourceReq(c.name)->mpl_id(), 0) << level;
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ResourceReqTest, ::testing::ValuesIn(REQUIREMENT_CASES),
                         CaseName());

// Steps of one shape, count of them with a reservation after every fifth:
// nodes of tasks, each task its type, instances and requirement names.
struct ShapeTask {
    Task::task_type type;
    int instances;
    std::vector<const char *> reqs;
};
struct ShapeCase {
    const char *what;
    std::vector<std::vector<ShapeTask>> nodes;
    size_t count;
};

const ShapeCase SHAPE_CASES[] = {
    {"one task without requirements, one candidate", {{{Task::PARALLEL, 3, {}}}}, 1},
    {"one task, one requirement, less than a group", {{{Task::PARALLEL, 2, {"licence"}}}}, 7},
    {"a master task first, then one past those kept in place",
     {{{Task::MASTER, 1, {"a"}}, {Task::PARALLEL, 4, {"b", "c", "d", "LICENCE"}}}},
     8},
    {"a first node without tasks, then two nodes",
     {{},
      {{Task::PARALLEL, 2, {}}, {Task::PARALLEL, 5, {"licence"}}},
      {{Task::PARALLEL, 1, {"x"}}}},
     9},
    {"a first task without requirements, the next with some",
     {{{Task::PARALLEL, 2, {}}, {Task::MASTER, 1, {"licenc", "licence"}}}},
     17},
    {"no node", {}, 12},
};

class MakePositionsTest : public ::testing::TestWithParam<ShapeCase> {
protected:
    void SetUp() override { Thread::setup(); }
    void TearDown() override {
        for (ResourceUpdatingContainer *c : containers) delete c;
        for (cmStep *s : steps) s->rel_ref("test");
    }

    std::vector<cmStep *> steps;
    std::vector<ResourceUpdatingContainer *> containers;
};

TEST_P(MakePositionsTest, GivesWhatTheStepAndAPositionMadeAloneGive) {
    const ShapeCase &c = GetParam();
    for (size_t n = 0; n < c.count; n++) {
        auto *s = new cmStep;
        s->get_ref("test");
        steps.push_back(s);
        const std::string id = "m." + std::to_string(n * 37 % 101) + ".0";
        s->id(id.c_str());
        s->_preempts = static_cast<int>(n % 3);
        s->preemptStartTime(static_cast<time_t>(100 + n % 4));
        uint64_t amount = 1;
        int max = 1;
        for (const std::vector<ShapeTask> &tasks : c.nodes) {
            auto *node = new Node;
            node->instances(1, max++ + static_cast<int>(n % 2));
            for (const ShapeTask &t : tasks) {
                auto *task = new Task(t.type, t.instances + static_cast<int>(n));
                for (const char *name : t.reqs)
                    task->addResourceReq(new ZvResourceReq(name, amount++ + n));
                node->addTask(task);
            }
            s->addNode(node);
        }
        containers.push_back(new ResourceUpdatingCMStepContainer(s, 0, 0, SUSPEND));
        if (n % 5 == 4) containers.push_back(new ResourceUpdatingCMReservationContainer(0, 0, "r"));
    }
    std::vector<StepPosition> made;
    StepPosition::makePositions(containers, made);
    ASSERT_EQ(made.size(), containers.size());
    const char *const names[] = {"licence", "a", "d", "x", "licenc", "none"};
    for (size_t i = 0; i < containers.size(); i++) {
        SCOPED_TRACE(i);
        const StepPosition &p = made[i];
        const StepPosition alone(containers[i], static_cast<int>(i));
        EXPECT_EQ(p.ruc, containers[i]);
        EXPECT_EQ(p.position, static_cast<int>(i));
        EXPECT_EQ(p.cm_step, alone.cm_step);
        EXPECT_EQ(p.step_type, alone.step_type);
        cmStep *s = p.cm_step;
        if (s == nullptr) {
            EXPECT_EQ(containers[i]->type(), ResourceUpdatingContainer::CM_RESERVATION);
            continue;
        }
        EXPECT_EQ(p.maximumInitiators(), s->get_maximum_initiators());
        EXPECT_EQ(p.maximumInitiators(), alone.maximumInitiators());
        EXPECT_EQ(p.totalMachines(), s->totalMachines());
        EXPECT_STREQ(p.id(), s->id());
        EXPECT_EQ(p.idLength(), std::strlen(s->id()));
        EXPECT_EQ(std::string(p.idStart(), StepPosition::ID_START),
                  std::string(alone.idStart(), StepPosition::ID_START));
        EXPECT_EQ(p.preempts(), s->preempts());
        EXPECT_EQ(p.preemptStartTime(), s->preemptStartTime());
        EXPECT_EQ(p.coscheduled(), alone.coscheduled());
        for (const char *name : names) {
            SCOPED_TRACE(name);
            ZvResourceReq *expected = s->getZvResourceReq(name);
            EXPECT_EQ(p.resourceReq(name), expected);
            EXPECT_EQ(alone.resourceReq(name), expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, MakePositionsTest, ::testing::ValuesIn(SHAPE_CASES), CaseName());

}  // namespace
