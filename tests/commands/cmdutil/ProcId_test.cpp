// Job and step identifiers of the command line, configured host names and
// the ASCII check.
#include "lib/api/ProcId.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/TestConfig.h"

namespace {

// Checks how command-line words become job and step identifiers, and how host names are completed,
// against a small configuration of two machines. The fixture loads that configuration and sets the
// official host name before each of its tests, because both conversions depend on configured
// names. The ASCII check at the end needs neither and runs without the fixture.
class ProcIdTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(readTestConfiguration("CENTRAL_MANAGER_LIST = 127.0.0.1\n"
                                        "machine 127.0.0.1 {\n}\n"
                                        "machine hostA.example.org {\n}\n"),
                  0);
        // A word without a host takes this name: "12.3" becomes job 12, step 3 on 127.0.0.1.
        std::snprintf(OfficialHostname, sizeof OfficialHostname, "%s", "127.0.0.1");
    }
    // The name is a global buffer, so it is emptied to keep it from reaching later tests.
    void TearDown() override { OfficialHostname[0] = '\0'; }
};

// When rc is 0, a step of -1 means that the word named a job alone. For a refused word the last
// three fields are not looked at.
struct Form {
    const char *word;
    int rc;
    const char *host;
    int job;
    int step;
};

TEST_F(ProcIdTest, ConvertsTheWordForms) {
    const Form forms[] = {
        {"127.0.0.1.4.0", 0, "127.0.0.1", 4, 0},
        // Only the configuration tells the host from a job and step here.
        {"127.0.0.1.4", 0, "127.0.0.1", 4, -1},
        {"hostA.example.org.12.3", 0, "hostA.example.org", 12, 3},
        {"hostB.7.1", 0, "hostB", 7, 1},
        {"hostB.7", 0, "hostB", 7, -1},
        {"12", 0, "127.0.0.1", 12, -1},
        {"12.3", 0, "127.0.0.1", 12, 3},
        {"127.0.0.1.x", -1, nullptr, 0, 0},
        {"127.0.0.1.4.0.9", -1, nullptr, 0, 0},
        {"-q", -1, nullptr, 0, 0},
        {"", -1, nullptr, 0, 0},
        {"hostB..5", -1, nullptr, 0, 0},
        {"hostB.0", -1, nullptr, 0, 0},
        {"hostB.5.", -1, nullptr, 0, 0},
        {"99999999999", -1, nullptr, 0, 0},
    };
    for (const Form &f : forms) {
        SCOPED_TRACE(f.word);
        // The 77s and the null pointer are markers: a refused word must leave the job number and
        // the host as they were. Refusals include job 0, although step 0 is valid, and
        // 99999999999, which exceeds a 32-bit int.
        PROC_ID id{77, 77, nullptr};
        ASSERT_EQ(ConvertToProcId(f.word, &id), f.rc);
        if (f.rc != 0) {
            EXPECT_EQ(id.cluster, 77);
            EXPECT_EQ(id.from_host, nullptr);
            continue;
        }
        ASSERT_NE(id.from_host, nullptr);
        EXPECT_STREQ(id.from_host, f.host);
        EXPECT_EQ(id.cluster, f.job);
        EXPECT_EQ(id.proc, f.step);
        // The host is a separate allocation that passes to the caller on success.
        std::free(id.from_host);
    }
}

TEST_F(ProcIdTest, AdjustsToConfiguredNamesOnly) {
    const struct {
        const char *given;
        const char *adjusted;
    } names[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"hostA.example.org", "hostA.example.org"},
        {"hostA", "hostA.example.org"},
        {"nowhere.invalid", "nowhere.invalid"},
    };
    for (const auto &n : names) {
        string name(n.given);
        // The name is changed in place. The short "hostA" grows to its configured full name, while
        // a name the configuration lacks stays as given.
        adjustHostName(name);
        EXPECT_STREQ(name.c_str(), n.adjusted) << n.given;
    }
}

TEST(NlsVerifyString, RefusesBytesAboveAscii) {
    EXPECT_EQ(nls_verify_string("zvcancel", "127.0.0.1.4.0"), 0);
    // 0x7f is the highest ASCII code and must pass; 0x80, tested below, is the first that must
    // not.
    EXPECT_EQ(nls_verify_string("zvcancel", "\x7f~ "), 0);
    EXPECT_NE(nls_verify_string("zvcancel", "caf\xc3\xa9"), 0);
    EXPECT_NE(nls_verify_string("zvcancel", "\x80"), 0);
}

}  // namespace
