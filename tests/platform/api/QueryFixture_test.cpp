// The fixture back-end: an answer file read as the connection would deliver
// it, and each file it cannot take refused with its reason and no object.
#include "platform/zvapi/api/QueryFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/DaemonRun.h"
#include "tests/platform/api/QueryReplyTestJobs.h"

namespace {

TEST(QueryFixture, ReadsTheAnswerInTheFileOrSaysWhyNot) {
    QueryReply::registerTypes();
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const std::vector<char> whole = query_test::jobRecord({{"alice", 2}, {"bob", 1}}, 3);
    ASSERT_FALSE(whole.empty());
    struct Case {
        const char *name;
        std::vector<char> bytes;  // written to the file
        size_t jobs;              // read; 0 with a refusal
        const char *why;          // part of the refusal's reason
    } cases[] = {
        {"whole", whole, 2, nullptr},
        {"empty", {}, 0, "the reply's record ends inside a mark"},
        {"cut short", std::vector<char>(whole.begin(), whole.end() - 5), 0,
         "the reply's record ends inside a fragment"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp / "answer";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
        QueryReply::Objects objects;
        int ending = -1;
        string why;
        const bool read = QueryFixture::read(path.c_str(), JOBS, objects, ending, why);
        EXPECT_EQ(read, c.why == nullptr) << why.c_str();
        EXPECT_EQ(objects.size(), c.jobs);
        if (c.why == nullptr) {
            EXPECT_EQ(ending, 3);
            EXPECT_STREQ(objects[1]->job()->credentialUser().c_str(), "bob");
        } else {
            EXPECT_NE(std::string(why.c_str()).find(c.why), std::string::npos) << why.c_str();
        }
    }
    QueryReply::Objects objects;
    int ending = -1;
    string why;
    EXPECT_FALSE(QueryFixture::read(tmp.path().c_str(), JOBS, objects, ending, why));
    EXPECT_NE(std::string(why.c_str()).find("is no regular file"), std::string::npos)
        << why.c_str();
}

}  // namespace
