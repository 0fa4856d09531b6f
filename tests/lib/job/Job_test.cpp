/*
 * Builds jobs and steps by hand and checks the reference log lines, the walk over a job's steps
 * and what may be filed as a step. A job takes over the steps added to it, and giving back its
 * last reference deletes it together with them.
 */
#include "lib/job/Job.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "lib/fwork/Debug.h"
#include "lib/job/Step.h"
#include "lib/job/StepVars.h"
#include "lib/sdo/ElementKinds.h"
#include "tests/support/LogCapture.h"

namespace {

// The size is compared first because the subtraction is unsigned and would wrap for a line shorter
// than the tail.
bool endsWith(const std::string &line, const std::string &tail) {
    return line.size() >= tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// The identifier is made from host and number, "node1.17" for instance, so createId comes after
// both are set. The job is returned with a count of 0, and the caller's first get_ref makes it 1.
Job *newJob(const char *host, int number) {
    Job *j = new Job;
    j->scheddHost(host);
    j->number(number);
    j->createId();
    return j;
}

TEST(JobRefs, LinesNameTheJobByIdentifierAndAddress) {
    LogCapture log(DBG_REFCOUNT);
    Job *j = newJob("node1", 17);
    // The address is taken down while the job exists, since the rel_ref below brings the count to
    // 0.
    char address[32];
    snprintf(address, sizeof address, "%p", static_cast<void *>(j));
    std::string identity = std::string("node1.17(") + address + ")";
    EXPECT_EQ(j->get_ref("caller"), 1);
    EXPECT_EQ(j->rel_ref("caller"), 0);
    auto lines = log->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(
        endsWith(lines[0], "+REF(JOB): " + identity + ": count incremented to 1, label caller.\n"))
        << lines[0];
    EXPECT_TRUE(
        endsWith(lines[1], "-REF(JOB): " + identity + ": count decremented to 0, label caller.\n"))
        << lines[1];
}

TEST(JobSteps, DistributeFollowsTheFirstStep) {
    Job *j = newJob("node1", 3);
    EXPECT_FALSE(j->isDistribute());
    Step *first = new Step;
    Step *second = new Step;
    second->stepVars().setDistribute();
    j->addStep(first);
    j->addStep(second);
    // The second step alone is marked so far, and that must not count for the job.
    EXPECT_FALSE(j->isDistribute());
    first->stepVars().setDistribute();
    EXPECT_TRUE(j->isDistribute());

    // The cursor starts null and is carried from call to call, which is how the walk knows its
    // place.
    Job::step_cursor_t link = nullptr;
    EXPECT_EQ(j->getFirstJobStep(link), first);
    EXPECT_EQ(j->getNextJobStep(link), second);
    EXPECT_EQ(j->getNextJobStep(link), nullptr);
    j->get_ref("test");
    j->rel_ref("test");  // deletes the job, which gives back both steps
}

TEST(JobSteps, OnlyAJobStepIsFiledUnderTheStepsAttribute) {
    Job *j = newJob("node1", 4);
    j->get_ref("test");
    // Contexts that are no job step, and a plain value: each refused.
    StepVars vars;
    Context plain;
    IntElement number(5);
    for (Element *other : std::initializer_list<Element *>{&vars, &plain, &number}) {
        EXPECT_EQ(j->do_insert(ZV_VarJobSteps, other), 0) << other->type_name();
        EXPECT_EQ(j->stepCount(), 0) << other->type_name();
    }
    Step *step = new Step;
    step->get_ref("test");
    EXPECT_EQ(j->do_insert(ZV_VarJobSteps, step), 1);
    Job::step_cursor_t link = nullptr;
    EXPECT_EQ(j->getFirstJobStep(link), step);
    EXPECT_EQ(step->job(), j);
    // One reference is the test's own and the other was taken by the job when the step was
    // inserted.
    EXPECT_EQ(step->display_ref(), 2);
    step->rel_ref("test");
    j->rel_ref("test");
}

// A lone step answers the same walk as a job, giving itself once and then null.
TEST(JobSteps, AStepIsAListOfOneJobStep) {
    Step s;
    EXPECT_EQ(s.getFirstJobStep(), &s);
    EXPECT_EQ(s.getNextJobStep(), nullptr);
    EXPECT_EQ(s.size(), 1);
}

}  // namespace
