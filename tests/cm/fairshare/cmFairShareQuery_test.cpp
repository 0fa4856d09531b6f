// The fair-share table's view for the query: every entry, or the listed
// users' and groups' entries only.
#include <gtest/gtest.h>

#include <memory>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "lib/thread/Thread.h"
#include "tests/support/TestConfig.h"

namespace {

// Sets up a table with three entries, the users ann and bob and the group physics, against a
// configuration that gives shares to ann and physics alone. The output vectors are members so that
// both forms of the query can fill them.
class FairShareQueryDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(
            readTestConfiguration("user default {\n}\nuser ann {\n  FAIR_SHARES = 7\n}\n"
                                  "group default {\n}\ngroup physics {\n  FAIR_SHARES = 3\n}\n"
                                  "class default {\n}\n"),
            0);
        // The second value is the kind of entry, 0 for a user and 1 for a group. bob has no stanza
        // of his own, so his shares come from the default user, which sets none.
        for (auto [name, type] :
             {std::pair{"ann", 0}, std::pair{"bob", 0}, std::pair{"physics", 1}}) {
            auto *rec = new FairShareData(string(name), type, 10.0, 0.0, 0);
            table.insert(rec, "test");
        }
    }
    void TearDown() override { delete process->globalCMFairShareHashtable; }

    std::unique_ptr<cm> process;
    cmFairShareHashtable table{"test"};
    Vector<string> names;
    Vector<int> types, allocated, used, used_hx;
};

TEST_F(FairShareQueryDataTest, EveryEntryWithItsAllocatedShares) {
    ASSERT_EQ(table.getQueryData(names, types, allocated, used, used_hx), 3);
    ASSERT_EQ(names.size(), 3);
    for (int i = 0; i < names.size(); i++) {
        // Entries are checked by name because the test does not count on the order in which the
        // table lists them.
        std::string n = names[i].c_str();
        EXPECT_EQ(types[i], n == "physics" ? 1 : 0) << n;
        // The shares come from the configuration: 7 for ann, 3 for physics and 0 for bob.
        EXPECT_EQ(allocated[i], n == "ann" ? 7 : n == "physics" ? 3 : 0) << n;
    }
}

TEST_F(FairShareQueryDataTest, ListedNamesOfTheirOwnKindOnly) {
    Vector<string> users, groups;
    // physics is listed here as a user although its entry is a group, and nobody has no entry at
    // all. Neither may add a row.
    for (const char *u : {"ann", "physics", "nobody"}) users.insert(string(u));
    groups.insert(string("physics"));
    // Three user names and one group name give 2 rows: ann, and physics once through the group
    // list.
    ASSERT_EQ(table.getQueryData(users, groups, names, types, allocated, used, used_hx), 2);
    EXPECT_STREQ(names[0].c_str(), "ann");
    EXPECT_STREQ(names[1].c_str(), "physics");
    EXPECT_EQ(types[1], 1);
    // The usage vectors must run parallel to the names, one value per row returned.
    EXPECT_EQ(used.size(), 2);
    EXPECT_EQ(used_hx.size(), 2);
}

}  // namespace
