// The stable sort by key the sorters and tie-breaks use: the order of a
// comparison sort that keeps equal keys in their order, whichever way the
// keys spread (one counting pass, byte passes, buckets by the high bits).
#include "cm/preempt/StepPosition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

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
                         [](const ::testing::TestParamInfo<SpreadCase> &info) {
                             std::string name;
                             for (const char *p = info.param.what; *p != '\0'; p++)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

}  // namespace
