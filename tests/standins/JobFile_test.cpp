// The job file: words, quotes and escapes become the argument vector as
// written, with no shell meaning; a bad line refuses the file with its
// number; the bounds hold.
#include "standins/JobFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(JobFile, WordsQuotesAndEscapesMakeTheArgumentVector) {
    struct Case {
        std::string line;
        std::vector<std::string> argv;
    };
    const std::vector<Case> cases = {
        {"small /bin/echo \"a b\" \"x;y\" \"$HOME\"", {"/bin/echo", "a b", "x;y", "$HOME"}},
        {"small\t/bin/true", {"/bin/true"}},
        {"  c1   /p/q  a\\ b  'q'  ", {"/p/q", "a b", "'q'"}},
        {"c /bin/echo \"\" x\"y z\"w \\\"", {"/bin/echo", "", "xy zw", "\""}},
        {"c /bin/echo `id` $(id) * ;", {"/bin/echo", "`id`", "$(id)", "*", ";"}},
        {"c /bin/echo a\r", {"/bin/echo", "a"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        StandinJob job;
        std::string why;
        ASSERT_TRUE(parseJobLine(c.line, job, why)) << why;
        EXPECT_EQ(argumentVector(job), c.argv);
    }
    StandinJob job;
    std::string why;
    ASSERT_TRUE(parseJobLine("c1 /bin/true", job, why));
    EXPECT_EQ(job.job_class, "c1");
}

TEST(JobFile, ABadLineIsRefusedWithItsNumber) {
    struct Case {
        std::string line;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"small", "a job needs a class and a program"},
        {"small bin/echo x", "is not an absolute path"},
        {"sm;all /bin/echo", "is not a class name"},
        {"small /bin/echo \"open", "a quote is not closed"},
        {"small /bin/echo end\\", "a backslash ends the line"},
        {"small /bin/echo " + std::string(MAX_JOB_LINE, 'x'), "longer than"},
        {std::string("small /bin/echo a") + '\0' + "b", "zero byte"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        std::vector<StandinJob> jobs;
        std::string why;
        const std::string text = "# jobs\n\nsmall /bin/true\n" + c.line + "\nsmall /bin/true\n";
        EXPECT_FALSE(parseJobText(text, jobs, why));
        EXPECT_EQ(why.rfind("line 4: ", 0), 0u) << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_TRUE(jobs.empty());
    }
}

TEST(JobFile, CommentsAndBlankLinesHoldNoJobAndTheBoundsHold) {
    std::vector<StandinJob> jobs;
    std::string why;
    ASSERT_TRUE(parseJobText("# a\n   \n  # b\nx /bin/a 1\ny /bin/b", jobs, why)) << why;
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].job_class, "y");
    EXPECT_EQ(jobs[1].program, "/bin/b");

    std::string many_args = "c /bin/echo";
    for (size_t i = 0; i < MAX_JOB_ARGS; i++) many_args += " a";
    EXPECT_TRUE(parseJobText(many_args, jobs, why)) << why;
    EXPECT_FALSE(parseJobText(many_args + " a", jobs, why));

    std::string many_jobs;
    for (size_t i = 0; i < MAX_JOBS; i++) many_jobs += "c /x\n";
    EXPECT_TRUE(parseJobText(many_jobs, jobs, why)) << why;
    EXPECT_EQ(jobs.size(), MAX_JOBS);
    EXPECT_FALSE(parseJobText(many_jobs + "c /x\n", jobs, why));
    EXPECT_EQ(why, "line " + std::to_string(MAX_JOBS + 1) + ": more than " +
                       std::to_string(MAX_JOBS) + " jobs");

    EXPECT_FALSE(parseJobText(std::string(MAX_JOB_FILE_BYTES + 1, '#'), jobs, why));
    EXPECT_FALSE(readJobFile("/nonexistent/jobs", jobs, why));
    EXPECT_FALSE(readJobFile("/", jobs, why));
    EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
}

}  // namespace
