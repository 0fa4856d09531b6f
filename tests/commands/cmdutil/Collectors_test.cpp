// The collectors of command-line words.
#include "commands/cmdutil/Collectors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "commands/cmdutil/ToolFrame.h"
#include "lib/config/ZvCluster.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

// A null-terminated array of words, as argv is.
struct Words {
    explicit Words(std::vector<std::string> w) : texts(std::move(w)) {
        for (auto &t : texts) ptrs.push_back(t.data());
        ptrs.push_back(nullptr);
    }
    char **begin() { return ptrs.data(); }
    std::vector<std::string> texts;
    std::vector<char *> ptrs;
};

std::vector<std::string> listed(char **list) {
    std::vector<std::string> out;
    for (char **w = list; w != nullptr && *w != nullptr; ++w) out.push_back(*w);
    return out;
}

class CollectorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        MyName = "zvcancel";
        ASSERT_EQ(readTestConfiguration("CENTRAL_MANAGER_LIST = 127.0.0.1\n"
                                        "machine 127.0.0.1 {\n}\n"
                                        "machine hostA.example.org {\n}\n"),
                  0);
        std::snprintf(OfficialHostname, sizeof OfficialHostname, "%s", "127.0.0.1");
    }
    void TearDown() override { OfficialHostname[0] = '\0'; }
};

TEST_F(CollectorsTest, StringsStopAtAnOption) {
    const struct {
        std::vector<std::string> words;
        bool null_list;
        std::vector<std::string> collected;
        int left_at;  // index of the cursor's word afterwards
    } cases[] = {
        {{"ann", "bob", "-h", "x"}, false, {"ann", "bob"}, 2},
        {{"-u", "ann"}, false, {}, 0},
        {{}, true, {}, 0},
        {{"ann"}, false, {"ann"}, 1},
    };
    for (const auto &c : cases) {
        Words w(c.words);
        char **cursor = w.begin();
        int count = -1;
        char **list = GetStrings2(cursor, count);
        EXPECT_EQ(list == nullptr, c.null_list);
        EXPECT_EQ(listed(list), c.collected);
        EXPECT_EQ(count, static_cast<int>(c.collected.size()));
        EXPECT_EQ(cursor, w.begin() + c.left_at);
        freeWordList(list);
    }
}

TEST_F(CollectorsTest, ListsGrowPastTheirFirstRoom) {
    std::vector<std::string> many;
    for (int i = 0; i < 300; i++) many.push_back("user" + std::to_string(i));
    Words w(many);
    char **cursor = w.begin();
    char **list = GetStrings(cursor);
    EXPECT_EQ(listed(list), many);
    freeWordList(list);
}

TEST_F(CollectorsTest, HostsTakeConfiguredNamesWhenAsked) {
    Words w({"hostA", "other", "-u"});
    char **cursor = w.begin();
    char **plain = GetHosts(cursor, 0);
    EXPECT_EQ(listed(plain), (std::vector<std::string>{"hostA", "other"}));
    freeWordList(plain);
    cursor = w.begin();
    int count = 0;
    char **canonical = GetHosts2(cursor, count);
    EXPECT_EQ(listed(canonical), (std::vector<std::string>{"hostA.example.org", "other"}));
    EXPECT_EQ(count, 2);
    freeWordList(canonical);
}

TEST_F(CollectorsTest, ProcsConvertToTheEndOrStopBeforeAnOption) {
    {
        // The first form hands -q to the conversion as well, and fails on it.
        LogCapture log;
        Words w({"1.2", "-q"});
        char **cursor = w.begin();
        PROC_ID *records = nullptr;
        EXPECT_EQ(GetProcs(cursor, records), 0);
        EXPECT_EQ(records, nullptr);
        EXPECT_TRUE(
            log->contains("zvcancel: 7315-232 The format of character string specified "
                          "\"-q\" is not valid for a Zorvane job or job step.\n"));
    }
    Words w({"1.2", "hostA.12.0@c2", "-q"});
    char **cursor = w.begin();
    PROC_ID *records = nullptr;
    int count = 0;
    ASSERT_EQ(GetProcs2(cursor, records, count), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(cursor, w.begin() + 2);
    EXPECT_STREQ(records[0].from_host, "127.0.0.1");
    EXPECT_EQ(records[0].cluster, 1);
    EXPECT_EQ(records[0].proc, 2);
    EXPECT_STREQ(records[1].from_host, "hostA.example.org");
    EXPECT_EQ(records[1].cluster, 12);
    EXPECT_EQ(records[1].proc, 0);
    EXPECT_EQ(records[2].cluster, 0);
    freeProcIds(records);
}

TEST_F(CollectorsTest, ProcsGrowAndEndWithAZeroRecord) {
    std::vector<std::string> many;
    for (int i = 1; i <= 200; i++) many.push_back("hostB." + std::to_string(i) + ".0");
    Words w(many);
    char **cursor = w.begin();
    PROC_ID *records = nullptr;
    ASSERT_EQ(GetProcs(cursor, records), 1);
    for (int i = 0; i < 200; i++) ASSERT_EQ(records[i].cluster, i + 1);
    EXPECT_EQ(records[200].cluster, 0);
    freeProcIds(records);
}

TEST_F(CollectorsTest, StepAndJobListsSkipBadRecords) {
    std::string long_host(256, 'h');
    char host_a[] = "hostA";
    PROC_ID records[] = {
        {12, -1, host_a}, {12, 3, host_a},          {7, -5, host_a}, {-4, 0, host_a},
        {9, 0, nullptr},  {9, 1, long_host.data()}, {0, 0, nullptr},
    };
    char **steps = nullptr;
    char **jobs = nullptr;
    int step_count = -1;
    int job_count = -1;
    ASSERT_EQ(CreateSteplistJoblist2(steps, jobs, records, step_count, job_count), 1);
    EXPECT_EQ(listed(jobs), (std::vector<std::string>{"hostA.12"}));
    EXPECT_EQ(listed(steps), (std::vector<std::string>{"hostA.12.3"}));
    EXPECT_EQ(step_count, 1);
    EXPECT_EQ(job_count, 1);
    freeWordList(steps);
    freeWordList(jobs);

    PROC_ID none[] = {{0, 0, nullptr}};
    EXPECT_EQ(CreateSteplistJoblist(steps, jobs, none), 0);
    EXPECT_EQ(steps, nullptr);
    EXPECT_EQ(jobs, nullptr);
    EXPECT_EQ(CreateSteplistJoblist(steps, jobs, nullptr), 0);
}

std::vector<std::string> names(SimpleVector<string> &v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i].c_str());
    return out;
}

TEST_F(CollectorsTest, ClustersKeepFirstAppearance) {
    const struct {
        std::vector<std::string> words;
        std::vector<std::string> clusters;
    } cases[] = {
        {{" c1 ", "c2", "c1"}, {"c1", "c2"}},
        {{"c1", "all", "c3"}, {"all", "c3"}},
        {{"c1", "-u", "c2"}, {"c1"}},
    };
    for (const auto &c : cases) {
        Words w(c.words);
        char **cursor = w.begin();
        SimpleVector<string> clusters(0, 5);
        GetClusters(cursor, nullptr, clusters);
        EXPECT_EQ(names(clusters), c.clusters);
    }
}

TEST_F(CollectorsTest, ClustersRefuseAnyAndEndTheProcess) {
    EXPECT_EXIT(
        {
            Words w({"c1", "any"});
            char **cursor = w.begin();
            SimpleVector<string> clusters(0, 5);
            GetClusters(cursor, nullptr, clusters);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(GetClustersAll, AddsTheReachableClustersOfTheLocalRecord) {
    const struct {
        const char *config;
        std::vector<std::string> clusters;
    } cases[] = {
        // east is local; main takes jobs in (inbound hosts); west does not.
        {"cluster main {\n    INBOUND_HOSTS = 127.0.0.1\n}\n"
         "cluster east {\n    LOCAL = true\n}\n"
         "cluster west {\n    CENTRAL_MANAGER_HOST = 127.0.0.1\n}\n",
         {"c9", "east", "main"}},
        // No multicluster: "all" adds nothing.
        {"CENTRAL_MANAGER_LIST = 127.0.0.1\n", {"c9", "main"}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(readTestConfiguration(c.config), 0);
        ASSERT_NE(ZvConfig::this_cluster, nullptr);
        Words w({"c9", "all", "main"});
        char **cursor = w.begin();
        SimpleVector<string> clusters(0, 5);
        GetClusters(cursor, ZvConfig::this_cluster, clusters);
        EXPECT_EQ(names(clusters), c.clusters);
    }
}

TEST(CmpNoCase, ComparesWithoutCase) {
    EXPECT_EQ(CmpNoCase(string("Alpha"), string("ALPHA")), 0);
    EXPECT_NE(CmpNoCase(string("Alpha"), string("Alps")), 0);
    SimpleVector<string> v(0, 5);
    v.insert(string("Alpha"));
    EXPECT_EQ(v.find(string("ALPHA"), CmpNoCase), 1);
    EXPECT_EQ(v.find(string("ALPHA")), 0);
}

}  // namespace
