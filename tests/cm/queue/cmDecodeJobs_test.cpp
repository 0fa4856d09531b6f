// The identifiers of a job-queue daemon's jobs, checked as the list is
// decoded: a job that breaks the rule is refused alone, before its
// identifiers are used as keys, and the list goes on. A daemon hands in
// jobs in its own name only, but for the copies the main cluster
// distributed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/job/JobIds.h"
#include "tests/cm/DistributedCopyFixture.h"
#include "tests/cm/IntakeFixture.h"
#include "tests/peers/JobStreams.h"
#include "tests/support/LogCapture.h"

namespace {

using DecodeJobsTest = IntakeFixture;

std::vector<std::string> receivedIds(const SimpleVector<cmJob *> &jobs) {
    std::vector<std::string> ids;
    for (int i = 0; i < jobs.size(); i++) ids.push_back(jobs[i]->id());
    return ids;
}

// Every line of the log is one line: its only newline ends it.
void expectOneLineEach(PrinterToBuffer &log) {
    for (const std::string &line : log.lines()) EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
}

TEST_F(DecodeJobsTest, AStepIdentifierThatIsNoPlainNameOfItsJobRefusesTheJobAlone) {
    const std::string long_id = "node1.9." + std::string(5000, '7');
    struct Case {
        const char *what;
        std::string id;
        const char *shown;  // the identifier as the refusal line shows it
    };
    const Case cases[] = {
        {"a path", "../../../tmp/x", "../../../tmp/x"},
        {"shell characters", "node1.9.0;rm -rf $HOME", "node1.9.0;rm -rf $HOME"},
        {"a line break", "node1.9.0\nZV: Step 127.0.0.1.1.0: state change",
         "node1.9.0\\nZV: Step 127.0.0.1.1.0: state change"},
        {"a carriage return and an escape", "node1.9.0\r\x1b[2K", "node1.9.0\\r\\x1b[2K"},
        {"empty", "", ""},
        {"5,000 characters", long_id, long_id.c_str()},
        {"another job's step", "node1.1.0", "node1.1.0"},
        {"a longer job's step", "node1.90.0", "node1.90.0"},
        {"the job's own identifier", "node1.9", "node1.9"},
    };
    for (int code : {JobNewCmd, SendAllJobsCmd}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(command_name(code)) + ", " + c.what);
            LogCapture log(DBG_ALWAYS | DBG_TRANSACTION);
            JobSpec refused = job("node1", 9, {{0}, {1, STATE_IDLE, 0, c.id.c_str()}});
            ASSERT_EQ(receive(jobListBytes({job("node1", 8), refused, job("node1", 10)},
                                           ListEnd::INTEGER),
                              code),
                      1);
            EXPECT_EQ(receivedIds(received), (std::vector<std::string>{"node1.8", "node1.10"}));
            EXPECT_EQ(log->count(std::string("Job node1.9 is refused: step ") + c.shown +
                                 " is not a step identifier of the job.\n"),
                      1u)
                << log->text();
            // Nothing but the refusal names the job: it was neither looked up
            // nor taken.
            EXPECT_EQ(log->count("node1.9"), 1u) << log->text();
            expectOneLineEach(log.printer());
            release(received);
        }
    }
}

TEST_F(DecodeJobsTest, PlainStepIdentifiersOfTheJobAreTakenAndMerged) {
    const std::string longest = "node1.9." + std::string(ZV_MAX_ID_LENGTH - 8, '7');
    const std::string ids[] = {"node1.9.0", "node1.9.12", "node1.9.a_b-c", "node1.9.0.1", longest};
    std::vector<StepSpec> steps;
    for (const std::string &id : ids)
        steps.push_back({static_cast<int>(steps.size()), STATE_IDLE, 0, id.c_str()});
    ASSERT_EQ(receive(jobListBytes({job("node1", 9, steps)}, ListEnd::INTEGER)), 1);
    EXPECT_EQ(receivedIds(received), std::vector<std::string>{"node1.9"});
    merge();
    EXPECT_TRUE(holdsJob("node1.9"));
    for (const std::string &id : ids) EXPECT_NE(heldStep(id.c_str()), nullptr) << id;
}

TEST_F(DistributedCopyTest, OnlyACopyOfAMainClusterJobNamedAfterItsDaemonIsTakenUnderThatName) {
    struct Case {
        const char *what;
        JobSpec job;
        const char *sender;
        bool taken;
    };
    const Case cases[] = {
        {"a copy the main cluster distributed", copy(), "node1", true},
        {"named after no daemon of the main cluster", copy("node4"), "node1", false},
        {"submitted on another local cluster", copy("node2", "B"), "node1", false},
        {"submitted here", copy("node2", "A"), "node1", false},
        {"submitted on no configured cluster", copy("node2", "X"), "node1", false},
        {"without a submitting cluster", copy("node2", ""), "node1", false},
        {"a scale-across job not to be distributed", copy("node2", "M", true, false), "node1",
         false},
        {"a distributed job without a scale-across step", copy("node2", "M", false, true), "node1",
         false},
        {"handed in by a machine that runs no job-queue daemon", copy(), "node3", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log(DBG_ALWAYS);
        EXPECT_EQ(handIn(c.job, c.sender, log.printer()), c.taken);
        release(received);
    }
}

TEST_F(DistributedCopyTest, ATakenCopyIsHeldAsTheMainClusterDaemonsJob) {
    LogCapture log(DBG_ALWAYS);
    ASSERT_TRUE(handIn(copy(), "node1", log.printer()));
    merge();
    EXPECT_TRUE(holdsJob("node2.1"));
    cmStep *step = heldStep("node2.1.0");
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->cm_machine, other);
}

TEST_F(NoScaleAcrossJobsTest, ACopyIsRefusedByAClusterThatTakesNoScaleAcrossJobs) {
    LogCapture log(DBG_ALWAYS);
    EXPECT_FALSE(handIn(copy(), "node1", log.printer()));
}

}  // namespace
