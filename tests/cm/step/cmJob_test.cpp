/*
 * Checks a job's walk over its coscheduled steps, the refresh of its steps' query copies, its
 * encoding for the map, the counts it logs and its fatal exit when it is not in jobpath. Each test
 * sets up a cm process before it makes a job, holds the job by a "test" reference and adds steps
 * without taking references of its own on them.
 */
#include "cm/step/cmJob.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "tests/support/LogCapture.h"

namespace {

// A job of the central manager, as the library's creator makes it.
cmJob *newJob(const char *host, int number) {
    cmJob *job = dynamic_cast<cmJob *>(Job::createNew());
    EXPECT_NE(job, nullptr);
    job->get_ref("test");
    job->scheddHost(host);
    job->number(number);
    // The id is built from host and number, so both must be set first: "node1" and 17 give
    // "node1.17".
    job->createId();
    return job;
}

// Adds a step that already has its id, state and flags. The coschedule bit is ORed into the
// current flags so that bits already set survive. The returned pointer is for use while the job
// lives; callers do not release it.
cmStep *addStep(cmJob &job, const char *id, int state, bool coschedule) {
    cmStep *step = new cmStep;
    step->id(id);
    step->insertState(static_cast<Step::state_code>(state));
    if (coschedule)
        step->stepVars().insert(
            ZV_VarStepVarsFlags,
            Element::allocate_int(step->stepVars().flags() | STEPVARS_FLAG_COSCHEDULE));
    job.addStep(step);
    return step;
}

TEST(cmJobCoschedule, OnlyCoscheduledStepsStillToRunAreVisited) {
    cm process;
    cmJob *job = newJob("h", 1);
    struct Member {
        const char *id;
        int state;
        bool coschedule;
    };
    // The first and last members are finished, so the walk has to skip at both ends as well as in
    // the middle. Idle, running and held steps count as still to run; completed, removed, canceled
    // and not-run ones do not, even with the flag. h.1.2 is idle but lacks the flag.
    const Member members[] = {
        {"h.1.0", STATE_COMPLETED, true}, {"h.1.1", STATE_IDLE, true},
        {"h.1.2", STATE_IDLE, false},     {"h.1.3", STATE_REMOVED, true},
        {"h.1.4", STATE_RUNNING, true},   {"h.1.5", STATE_CANCELED, true},
        {"h.1.6", STATE_NOTRUN, true},    {"h.1.7", STATE_HOLD, true},
        {"h.1.8", STATE_COMPLETED, true},
    };
    for (const Member &m : members) addStep(*job, m.id, m.state, m.coschedule);

    std::vector<std::string> visited;
    // The cursor carries the position from the first call to the following ones, and is set back
    // to null before another job is walked.
    Job::step_cursor_t link = nullptr;
    for (cmStep *s = job->getFirstCoscheduleStep(link); s != nullptr;
         s = job->getNextCoscheduleStep(link))
        visited.push_back(s->id());
    EXPECT_EQ(visited, (std::vector<std::string>{"h.1.1", "h.1.4", "h.1.7"}));

    cmJob *none = newJob("h", 2);
    addStep(*none, "h.2.0", STATE_IDLE, false);
    link = nullptr;
    EXPECT_EQ(none->getFirstCoscheduleStep(link), nullptr);
    none->rel_ref("test");
    job->rel_ref("test");
}

TEST(cmJobQuery, EachStepsQueryCopyIsRefreshedAndNoneIsMade) {
    cm process;
    cmJob *job = newJob("h", 6);
    cmStep *copied = addStep(*job, "h.6.0", STATE_IDLE, false);
    cmStep *plain = addStep(*job, "h.6.1", STATE_IDLE, false);
    // The copy is taken while the step is idle, so the change to running leaves it stale until
    // copyStepsForQuery refreshes it.
    copied->copyStepForQuery(1);
    copied->insertState(STATE_RUNNING);
    plain->insertState(STATE_RUNNING);
    job->copyStepsForQuery();
    auto twin = [](cmStep *s) {
        ZV_LOCK_READ(s->step_for_query_lock, "step_for_query_lock");
        cmStep *copy = s->getStepForQuery();
        ZV_LOCK_RELEASE(s->step_for_query_lock, "step_for_query_lock");
        return copy;
    };
    ASSERT_NE(twin(copied), nullptr);
    EXPECT_EQ(twin(copied)->state(), STATE_RUNNING);
    // A step never copied before must stay without a copy, as the refresh only updates existing
    // ones.
    EXPECT_EQ(twin(plain), nullptr);
    job->rel_ref("test");
}

// The job decoded from the map's record.
void decodeMap(datum &record, Job &into) {
    ZvStream stream(record, XDR_DECODE);
    stream.setCommonVersion(ZV_PROTOCOL_VERSION);
    // route_decode takes the pointer by reference; pointing it at the caller's job makes the
    // decode fill that object.
    Element *e = &into;
    // A failed assertion returns from this helper only, and the caller still runs its own checks.
    ASSERT_TRUE(Element::route_decode(stream, e));
}

TEST(cmJobMap, TheEncodedJobDecodesToTheSameJob) {
    cm process;
    // The second credential needs more than the first buffer holds.
    const std::string users[] = {"ann", std::string(200000, 'u')};
    for (const std::string &user : users) {
        cmJob *job = newJob("node1", 17);
        job->queued(1700000123);
        job->credentialUser(user.c_str());
        datum *record = job->prepareMap(zv_route_word(ZV_XactCM, ZV_XactCM, JobMapCmd));
        ASSERT_NE(record, nullptr) << user.size();
        ASSERT_NE(record->dptr, nullptr);
        // The record must be longer than the user name it carries, which for the second user means
        // more than 200000 bytes.
        EXPECT_GT(record->dsize, static_cast<int>(user.size()));

        Job received;
        decodeMap(*record, received);
        EXPECT_STREQ(received.id(), "node1.17");
        EXPECT_EQ(received.number(), 17);
        EXPECT_STREQ(received.scheddHost().c_str(), "node1");
        EXPECT_EQ(received.queued(), 1700000123);
        EXPECT_EQ(received.credentialUser().length(), static_cast<int>(user.size()));
        EXPECT_STREQ(received.credentialUser().c_str(), user.c_str());
        // The caller owns the result in two parts: the buffer is released with free, the datum
        // itself with delete.
        std::free(record->dptr);
        delete record;
        job->rel_ref("test");
    }
}

TEST(cmJobCounts, ANewStepLogsTheFirstNodeOfTheFirstStepOrZero) {
    cm process;
    LogCapture log(DBG_DETAIL);
    cmJob *empty = newJob("h", 3);
    // Without any step there is no node to read, so both figures are 0, while the call itself
    // still counts one active step.
    empty->job_new();
    EXPECT_TRUE(log->contains("Job h.3 has 1 active steps, min_instance 0, tasks # is 0\n"));

    cmJob *job = newJob("h", 4);
    cmStep *step = addStep(*job, "h.4.0", STATE_IDLE, false);
    Node *node = new Node;
    // The log shows the minimum of the 2 to 3 instances, and 6 for the tasks, not the sum of 7
    // with the master task.
    node->instances(2, 3);
    node->addTask(new Task(Task::MASTER, 1));
    node->addTask(new Task(Task::PARALLEL, 6));
    step->addNode(node);
    job->job_new();
    EXPECT_TRUE(log->contains("Job h.4 has 1 active steps, min_instance 2, tasks # is 6\n"));
    job->rel_ref("test");
    empty->rel_ref("test");
}

TEST(cmJobCountsDeathTest, AJobMissingFromJobpathEndsTheProcessWithItsMessage) {
    // newJob does not enter the job into jobpath, so job_terminated cannot find it. The statement
    // runs in a child process, which is why nothing is released, and the address in the message is
    // matched by a hex pattern because it differs between runs.
    EXPECT_DEATH(
        {
            cm process;
            cmJob *job = newJob("h", 5);
            job->job_new();
            job->job_terminated();
        },
        "Job h.5, at location [0-9a-f]+, not in jobpath queue.");
}

}  // namespace
