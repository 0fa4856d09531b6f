// The job file: words, quotes and escapes become the argument vector as
// written, with no shell meaning; settings before the program give the
// step's limit and node; a bad line refuses the file with its number; the bounds hold.
#include "standins/JobFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The class word is no part of the expected vector: argumentVector begins with the program and
// goes on with its arguments. The class is therefore checked by itself at the end.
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
        // Made anew for each case, so nothing parsed from an earlier line can satisfy a later one.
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

// Settings before the program give the step its wall-clock limit and node;
// a line without them gives neither, as before.
TEST(JobFile, NodeSettingsBeforeTheProgramGiveTheStepItsNode) {
    struct Case {
        std::string line;
        StandinNode node;
        std::vector<std::string> argv;
        // -1 stands for no limit given, so a case that leaves this out demands that the parse sets
        // none.
        int64_t limit = -1;
    };
    // A single number after nodes= is both minimum and maximum, so nodes=2 gives {2, 2, 1} with
    // one task, while tasks=4 alone gives {1, 1, 4}. Settings end at the program: tasks=4 after
    // /bin/true is an argument. Quotes are taken off before a word is judged, so "tasks=4" in
    // quotes is still a setting. A wall-clock limit alone leaves the node empty. The amount of lic
    // and the limit 2147483647 are the largest accepted.
    const std::vector<Case> cases = {
        {"small /bin/sleep 3", {}, {"/bin/sleep", "3"}},
        {"small tasks=4 /bin/sleep 3", {1, 1, 4}, {"/bin/sleep", "3"}},
        {"big nodes=2 /bin/true tasks=4", {2, 2, 1}, {"/bin/true", "tasks=4"}},
        {"big nodes=1,3 tasks=2 resource=ConsumableCpus:2 resource=lic:18446744073709551615 /x",
         {1, 3, 2, {{"ConsumableCpus", 2}, {"lic", UINT64_MAX}}},
         {"/x"}},
        {"c \"tasks=4\" /x", {1, 1, 4}, {"/x"}},
        {"c wall_clock_limit=600 /x", {}, {"/x"}, 600},
        {"c tasks=2 wall_clock_limit=2147483647 /x", {1, 1, 2}, {"/x"}, 2147483647},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        StandinJob job;
        std::string why;
        ASSERT_TRUE(parseJobLine(c.line, job, why)) << why;
        EXPECT_EQ(job.node, c.node);
        EXPECT_EQ(job.wall_clock_limit, c.limit);
        EXPECT_EQ(argumentVector(job), c.argv);
        // The settings give the step again.
        StandinJob again;
        // A setting that jobSettings left out would keep its default in again and fail the
        // comparison below. A job without settings must give a job equal to a fresh one.
        for (const std::string &w : jobSettings(job))
            ASSERT_TRUE(parseJobSetting(w, again, why)) << why;
        EXPECT_EQ(again.node, job.node);
        EXPECT_EQ(again.wall_clock_limit, job.wall_clock_limit);
    }
}

TEST(JobFile, ABadLineIsRefusedWithItsNumber) {
    struct Case {
        std::string line;
        std::string reason;
    };
    // Several values lie one past an accepted bound: 2147483648 seconds, or an amount of
    // 18446744073709551616, which no longer fits 64 bits. The zero byte is appended as a character
    // because a string made from a literal would end there. In "small tasks=4" the second word is
    // taken as a setting, which leaves no program.
    std::vector<Case> cases = {
        {"small", "a job needs a class and a program"},
        {"small bin/echo x", "is not an absolute path"},
        {"sm;all /bin/echo", "is not a class name"},
        {"small /bin/echo \"open", "a quote is not closed"},
        {"small /bin/echo end\\", "a backslash ends the line"},
        {"small /bin/echo " + std::string(MAX_JOB_LINE, 'x'), "longer than"},
        {std::string("small /bin/echo a") + '\0' + "b", "zero byte"},
        {"small tasks=4", "a job needs a class and a program"},
        {"small cpus=4 /bin/true", "is no setting of a job"},
        {"small wall_clock_limit=0 /bin/true", "is not wall_clock_limit=SECONDS"},
        {"small wall_clock_limit=2147483648 /bin/true", "is not wall_clock_limit=SECONDS"},
        {"small tasks=0 /bin/true", "is not tasks=N"},
        {"small tasks=100001 /bin/true", "is not tasks=N"},
        {"small tasks=-1 /bin/true", "is not tasks=N"},
        {"small nodes=3,2 /bin/true", "is not nodes=MIN"},
        {"small nodes=0 /bin/true", "is not nodes=MIN"},
        {"small nodes=1, /bin/true", "is not nodes=MIN"},
        {"small resource=lic /bin/true", "is not resource=NAME:AMOUNT"},
        {"small resource=:3 /bin/true", "is not resource=NAME:AMOUNT"},
        {"small resource=l;c:3 /bin/true", "is not resource=NAME:AMOUNT"},
        {"small resource=lic:18446744073709551616 /bin/true", "is not resource=NAME:AMOUNT"},
    };
    std::string many_resources = "small";
    // The loop runs once more than the bound allows. The expected reason spells out 64 instead of
    // using the constant, so the two must agree.
    for (size_t i = 0; i <= MAX_TASK_RESOURCES; i++) many_resources += " resource=r:1";
    cases.push_back({many_resources + " /bin/true", "more than 64 resources"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        std::vector<StandinJob> jobs;
        std::string why;
        // The comment and the blank line count too, which makes the bad line the fourth. The good
        // job before it shows that a refusal hands out no part of the file.
        const std::string text = "# jobs\n\nsmall /bin/true\n" + c.line + "\nsmall /bin/true\n";
        EXPECT_FALSE(parseJobText(text, jobs, why));
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the reason begins with the line number.
        EXPECT_EQ(why.rfind("line 4: ", 0), 0u) << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_TRUE(jobs.empty());
    }
}

TEST(JobFile, CommentsAndBlankLinesHoldNoJobAndTheBoundsHold) {
    std::vector<StandinJob> jobs;
    std::string why;
    // The last job has no newline after it and must still be read; a comment may be indented.
    ASSERT_TRUE(parseJobText("# a\n   \n  # b\nx /bin/a 1\ny /bin/b", jobs, why)) << why;
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].job_class, "y");
    EXPECT_EQ(jobs[1].program, "/bin/b");

    std::string many_args = "c /bin/echo";
    // The bound counts the arguments after the program: exactly MAX_JOB_ARGS pass and one more is
    // refused.
    for (size_t i = 0; i < MAX_JOB_ARGS; i++) many_args += " a";
    EXPECT_TRUE(parseJobText(many_args, jobs, why)) << why;
    EXPECT_FALSE(parseJobText(many_args + " a", jobs, why));

    std::string many_jobs;
    for (size_t i = 0; i < MAX_JOBS; i++) many_jobs += "c /x\n";
    EXPECT_TRUE(parseJobText(many_jobs, jobs, why)) << why;
    EXPECT_EQ(jobs.size(), MAX_JOBS);
    EXPECT_FALSE(parseJobText(many_jobs + "c /x\n", jobs, why));
    // Each line holds one job, so the first job too many stands on line MAX_JOBS + 1.
    EXPECT_EQ(why, "line " + std::to_string(MAX_JOBS + 1) + ": more than " +
                       std::to_string(MAX_JOBS) + " jobs");

    // The text is a single comment, which would hold no job, so only its length can get it
    // refused.
    EXPECT_FALSE(parseJobText(std::string(MAX_JOB_FILE_BYTES + 1, '#'), jobs, why));
    EXPECT_FALSE(readJobFile("/nonexistent/jobs", jobs, why));
    // A directory exists and can be opened, unlike the path above, so it needs a refusal of its
    // own.
    EXPECT_FALSE(readJobFile("/", jobs, why));
    EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
}

}  // namespace
