/*
 * Checks which texts pass as job and step identifiers, with tables that pair each text with the
 * expected answer. A step identifier is judged against the job it should belong to.
 */
#include "lib/job/JobIds.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JobIds, AJobIdentifierIsAPlainNameOfBoundedLength) {
    struct Case {
        std::string id;
        bool valid;
    };
    // The length bound itself is still allowed and one character more is not. The first character
    // must be stricter than the rest: a dot, dash or underscore is refused there but accepted
    // later. The explicit length 9 keeps the zero byte and the x after it in the string.
    const Case cases[] = {
        {"node1.12", true},
        {"127.0.0.1.1", true},
        {"a", true},
        {"Host_A-2.7", true},
        {std::string(ZV_MAX_ID_LENGTH, 'a'), true},
        {std::string(ZV_MAX_ID_LENGTH + 1, 'a'), false},
        {"", false},
        {".hidden.1", false},
        {"-rf.1", false},
        {"_x.1", false},
        {"../../../tmp/x", false},
        {"node1/2", false},
        {"node1.1;rm", false},
        {"node1.$(id)", false},
        {"node1 1", false},
        {"node1.1\n", false},
        {"node1.1\r", false},
        {"node1.1\t", false},
        {std::string("node1.1\0x", 9), false},
        {"node1.1\x7f", false},
        {"n\xc3\xa9.1", false},
    };
    for (const Case &c : cases) EXPECT_EQ(isJobId(c.id), c.valid) << '"' << c.id << '"';
}

TEST(JobIds, AStepIdentifierBelongsToItsJob) {
    const std::string job = "node1.9";
    struct Case {
        std::string step;
        bool valid;
    };
    // The job's text and the dot take 8 characters, so ZV_MAX_ID_LENGTH - 8 digits just reach the
    // bound. "node1.90.0" begins with the job's text but lacks the dot right after it.
    const Case cases[] = {
        {"node1.9.0", true},
        {"node1.9.12", true},
        {"node1.9.a_b-c", true},
        {"node1.9.0.1", true},
        {job + "." + std::string(ZV_MAX_ID_LENGTH - job.size() - 1, '7'), true},
        {job + "." + std::string(ZV_MAX_ID_LENGTH - job.size(), '7'), false},
        {job + "." + std::string(5000, '7'), false},
        {"node1.9", false},
        {"node1.9.", false},
        {"node1.90.0", false},
        {"node1.1.0", false},
        {"node2.9.0", false},
        {"xnode1.9.0", false},
        {"", false},
        {"../../../tmp/x", false},
        {"node1.9./x", false},
        {"node1.9.0;rm -rf /", false},
        {"node1.9.0`id`", false},
        {"node1.9.0\nZV: Step 127.0.0.1.1.0: state change", false},
        {"node1.9.0 ", false},
    };
    for (const Case &c : cases) EXPECT_EQ(isStepIdOf(c.step, job), c.valid) << '"' << c.step << '"';
}

}  // namespace
