// zvq -s: what the analysis prints for a step, from library steps made here
// and turned into the tool's records, and the whole analysis over a recorded
// answer of the central manager.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "commands/cmdutil/ToolFrame.h"
#include "commands/zvq/ZvqAnalysis.h"
#include "commands/zvq/ZvqState.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "lib/sdo/Element.h"
#include "lib/util/NLSTime.h"
#include "platform/zvapi/api/ZvQuery.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"
#include "tests/support/TestConfig.h"

namespace {

// Builds library jobs and steps, converts them to the tool's ZVQ_JOB records and compares the
// printed analysis with the exact expected text. The whole-query test instead encodes the jobs
// into a file, which Process_ZVQDS_Query reads as the central manager's answer because an
// environment variable names it. The fixture sets the program name, a configuration with a
// temporary log directory and a cleared variable for each test. A job stays referenced until its
// test calls rel_ref, and a record is released separately from its job.
const std::string STATE = "Step state                       : ";
// Expected outputs are joined from these pieces, each with its own line ends, so the order of
// joining is also the order in which the analysis must print.
const std::string NOT_WAITING =
    "Since job step status is not Idle, Not Queued, or Deferred, no attempt has been made to "
    "determine why this job step has not been started.\n";
const std::string WAITING = "This step is waiting to be scheduled.\n";
const std::string USER_MAXJOBS = "User = u has reached the maximum number jobs allowed running.\n";
// The two steps appear in insertion order, so tests that expect this text insert h1.3.0 before
// h2.7.1.
const std::string WAIT_LIST =
    "This job step is scheduled to run but is waiting for the following job steps to be "
    "preempted:\n\th1.3.0\n\th2.7.1\n";
const std::string API_NOTE =
    "\nThe configuration keyword SCHEDULER_TYPE is set to API. zvq -s analysis may not be able "
    "to provide valid diagnostic information when an External Scheduler is used.\n\n";

// Expected times use the library's own formatter, which keeps the comparisons independent of the
// local time zone. The result is copied into a string before the local buffer goes away.
std::string timeText(time_t t) {
    char buffer[NLS_TIME_LEN];
    return NLS_Time_r(buffer, t);
}

// Job 127.0.0.1.5 of user u, its steps 0, 1, ... shaped in turn; the job
// is referenced for the caller.
Job *jobWithSteps(const std::vector<std::function<void(Step &)> > &shapes) {
    Job *job = Job::createNew();
    job->get_ref("test");
    job->scheddHost("127.0.0.1");
    job->number(5);
    // The identifier is made from the host and number set above, and the step identifiers in the
    // loop extend it, so this call has to stand between them. Step 2 becomes 127.0.0.1.5.2.
    job->createId();
    job->credentialUser("u");
    for (size_t i = 0; i < shapes.size(); i++) {
        Step *step = Step::createNew();
        step->id((std::string(job->id()) + "." + std::to_string(i)).c_str());
        step->number(static_cast<int>(i));
        step->stepVars().jobClass("c");
        // The class and the group are set because several reasons name them, such as "Group = g
        // has reached".
        step->stepVars().insert(ZV_VarStepVarsGroup, Element::allocate_string("g"));
        // The shape runs after the defaults, so it may override them, and before addStep, so the
        // job receives a finished step.
        shapes[i](*step);
        job->addStep(step);
    }
    return job;
}

Job *jobWithStep(const std::function<void(Step &)> &shape) {
    return jobWithSteps({shape});
}

// The central manager's answer of these jobs and the ending integer, as it
// comes over the connection (one record of one fragment), into the file.
bool writeAnswer(const std::string &path, const std::vector<Job *> &jobs, int ending) {
    MemoryStream s(1 << 20);
    for (Job *job : jobs)
        if (Element::route(s, job) == 0) return false;
    Element *end = Element::allocate_int(ending);
    const bool routed = Element::route(s, end) != 0;
    // The integer is released before the result is tested, so a failed encoding does not leave it
    // behind.
    end->deallocate();
    if (!routed) return false;
    std::vector<char> body = s.bytes();
    // The stream uses record marking: the top bit says this is the last fragment and the low 31
    // bits give its length. A body of 300 bytes gets the mark 0x8000012C.
    const unsigned int mark = 0x80000000u | static_cast<unsigned int>(body.size());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The mark goes out with its highest byte first whatever the machine's byte order: 80 00 01 2C
    // for that example.
    for (int shift = 24; shift >= 0; shift -= 8) out.put(static_cast<char>(mark >> shift));
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    // The stream turns false if the file could not be opened, so the caller's check covers that as
    // well.
    return static_cast<bool>(out);
}

// Stores the flags through the same keyed insert that sets the group. The data staging case needs
// it because that dependency is marked in the step variables, not in the step's own flags.
void setStepVarsFlags(Step &step, int flags) {
    step.stepVars().insert(ZV_VarStepVarsFlags, Element::allocate_int(flags));
}

class ZvqAnalysisTest : public ::testing::Test {
protected:
    void SetUp() override {
        MyName = "zvq";
        ASSERT_TRUE(tmp.ok());
        ASSERT_EQ(readTestConfiguration("LOG_DIRECTORY = " + tmp.path() + "\n"), 0);
        // A path inherited from the environment or left by another test would otherwise replace
        // the central manager's answer.
        unsetenv(ZV_QUERY_FIXTURE_ENV);
    }
    void TearDown() override { unsetenv(ZV_QUERY_FIXTURE_ENV); }

    TempDir tmp;
};

TEST_F(ZvqAnalysisTest, WhatEachStepIsToldOfWhyItWaits) {
    // One reading of the clock serves all cases. The deferred ones lie an hour back and a day
    // ahead, far enough that a slow run cannot move them to the other side of the present.
    const time_t now = std::time(nullptr);
    // An empty list must behave like no list at all: the step gets the general waiting text,
    // without a heading for steps to preempt.
    const Vector<string> no_waits;
    Vector<string> waits;
    waits.insert(string("h1.3.0"));
    waits.insert(string("h2.7.1"));
    // A null waits leaves the step's preempt list untouched. external is handed to the analysis
    // and says whether an external scheduler is in use.
    const struct Case {
        const char *name;
        std::function<void(Step &)> shape;
        const Vector<string> *waits;
        int external;
        std::string printed;
    } cases[] = {
        {"running", [](Step &s) { s.state(STATE_RUNNING); }, nullptr, 0,
         STATE + "Running\n" + NOT_WAITING},
        {"held by the system",
         [](Step &s) {
             s.state(STATE_HOLD);
             s.setSystemHold();
         },
         nullptr, 0, STATE + "System Hold\n" + NOT_WAITING},
        {"held for its consumable resources",
         [](Step &s) {
             s.state(STATE_HOLD);
             s.setSystemHold();
             // The modify hold on top of the system hold replaces the usual state line and the "no
             // attempt" text with the advice on consumable resources.
             s.setModifyHold();
         },
         nullptr, 0,
         "The status of job step is : System Hold\n\nThe ENFORCE_RESOURCE_SUBMISSION keyword is "
         "true. \nThis job step does not have the required consumable resources defined in "
         "either the\nresources or node_resources job command file keywords.\n\nIssue the "
         "zvmodify -k command to define the required consumable resources for those "
         "keywords.\n\n"},
        {"idle, nothing known", [](Step &s) { s.state(STATE_IDLE); }, nullptr, 0,
         STATE + "Idle\n" + WAITING},
        {"idle at the user's running limit",
         [](Step &s) {
             s.state(STATE_IDLE);
             s.setUserMaxJobs();
         },
         nullptr, 0, STATE + "Idle\n" + USER_MAXJOBS},
        {"idle at the user's running limit, with steps to preempt",
         [](Step &s) {
             s.state(STATE_IDLE);
             // Reasons add up: the limit comes first, then the steps to preempt. The general
             // waiting line appears just when no specific reason was found.
             s.setUserMaxJobs();
         },
         &waits, 0, STATE + "Idle\n" + USER_MAXJOBS + WAIT_LIST},
        {"idle, only steps to preempt", [](Step &s) { s.state(STATE_IDLE); }, &waits, 0,
         STATE + "Idle\n" + WAIT_LIST},
        {"idle, an empty wait list", [](Step &s) { s.state(STATE_IDLE); }, &no_waits, 0,
         STATE + "Idle\n" + WAITING},
        {"idle at the class's task limit for the user",
         [](Step &s) {
             s.state(STATE_IDLE);
             s.setClassUserMaxTasks();
         },
         nullptr, 0,
         STATE + "Idle\nUser = u has reached the maximum number of total tasks allowed running "
                 "in class c.\n"},
        {"idle at the scheduling machine's limit",
         [](Step &s) {
             s.state(STATE_IDLE);
             s.setMaxStepsScheduled();
         },
         nullptr, 0,
         STATE + "Idle\nThe scheduling machine associated with this job step is at the "
                 "max_jobs_scheduled limit.\n"},
        {"idle with a limit only a step not queued has",
         [](Step &s) {
             s.state(STATE_IDLE);
             // A stopped job-queue daemon explains a step that is not queued. For an idle step the
             // flag is passed over and the general text remains.
             s.flags(Step::FLAG_SCHEDD_DOWN);
         },
         nullptr, 0, STATE + "Idle\n" + WAITING},
        {"not queued: its daemon down and a dependency",
         [](Step &s) {
             s.state(STATE_NOTQUEUED);
             // With both flags set the stopped daemon wins, and the dependency is not mentioned.
             s.flags(Step::FLAG_SCHEDD_DOWN | Step::FLAG_DEPENDENT_STEP);
         },
         nullptr, 0,
         STATE + "Not Queued\nThe Zorva_schedd daemon of the machine that schedules this job "
                 "step is down.\n"},
        {"not queued on a dependency",
         [](Step &s) {
             s.state(STATE_NOTQUEUED);
             s.flags(Step::FLAG_DEPENDENT_STEP);
             s.dependency("(s1 == 0)");
         },
         nullptr, 0,
         STATE + "Not Queued\nThis job step has a dependency which is not yet resolved.\nThe "
                 "following dependency expression is associated with this job step: (s1 == "
                 "0)\n"},
        {"not queued on data staging",
         [](Step &s) {
             s.state(STATE_NOTQUEUED);
             // The flag brings the message, and the expression set next is quoted in it as it
             // stands.
             setStepVarsFlags(s, STEPVARS_FLAG_DSTG_DEPENDENT);
             s.stepVars().dstgDependency("in.0");
         },
         nullptr, 0,
         STATE + "Not Queued\nThis job step has a data staging dependency which is not yet "
                 "resolved.\nThe following data staging dependency expression is associated "
                 "with this job step: in.0\n"},
        {"not queued at the user's or group's queue limit",
         [](Step &s) {
             s.state(STATE_NOTQUEUED);
             // These two flags share one message, which names both user and group without deciding
             // between them.
             s.flags(Step::FLAG_MAX_QUEUED_STEP | Step::FLAG_USER_MAXJOBS);
         },
         nullptr, 0,
         STATE + "Not Queued\nUser = u or Group = g has reached the maximum number jobs allowed "
                 "in the queue.\n"},
        {"not queued at the class's queue limit for the user",
         [](Step &s) {
             s.state(STATE_NOTQUEUED);
             s.setClassUserMaxQueued();
         },
         nullptr, 0,
         STATE + "Not Queued\nUser = u has reached the maximum number of job steps allowed in "
                 "the queue for class c.\n"},
        {"deferred to a time gone by",
         [now](Step &s) {
             s.state(STATE_DEFERRED);
             // Once the start date has passed it no longer explains the deferral, so the analysis
             // says that it cannot determine the reason.
             s.stepVars().startdate(now - 3600);
         },
         nullptr, 0,
         STATE + "Deferred\nThe zvq command is unable to determine the reason why this job "
                 "step is in this state.\n"},
        {"deferred to a time to come",
         [now](Step &s) {
             s.state(STATE_DEFERRED);
             // 86400 seconds is one day, so the date is still ahead and is printed as the time the
             // job is held until.
             s.stepVars().startdate(now + 86400);
         },
         nullptr, 0,
         STATE + "Deferred\nThe job is being held until " + timeText(now + 86400) + "\n"},
        {"considered by the scheduler, a top dog",
         [now](Step &s) {
             s.state(STATE_IDLE);
             s.consideredAt(now - 60);
             // The estimated start line belongs to a top dog. The next case sets neither this mark
             // nor an estimate and prints just the time of consideration.
             s.isTopDogInLastDispatchingCycle(1);
             s.estimatedStartTime(now + 600);
             // The printer adds one newline after the messages. This text already ends in one, so
             // a blank line follows it; "Over the limit." in the next case ends its line without
             // one.
             s.setMessages("Not enough free initiators.\nClass c is full.\n");
         },
         nullptr, 0,
         STATE + "Idle\nConsidered for scheduling at     : " + timeText(now - 60) +
             "\nTop dog estimated start time     : " + timeText(now + 600) +
             "\n\nNot enough free initiators.\nClass c is full.\n\n"},
        {"considered by the scheduler at its running limit",
         [now](Step &s) {
             s.state(STATE_IDLE);
             // A limit does not hide the scheduler's own messages: it is printed first, and they
             // follow under the time of consideration.
             s.setUserMaxJobs();
             s.consideredAt(now);
             s.setMessages("Over the limit.");
         },
         nullptr, 0,
         STATE + "Idle\n" + USER_MAXJOBS + "Considered for scheduling at     : " + timeText(now) +
             "\n\nOver the limit.\n"},
        {"asked for a reservation it cannot use",
         [](Step &s) {
             s.state(STATE_IDLE);
             // The requested reservation and the one held differ, 2.r against 3.r. The analysis
             // then reports the requested one and does not print the other.
             s.requestedReservationId("127.0.0.1.2.r");
             s.reservationId("127.0.0.1.3.r");
         },
         nullptr, 0,
         STATE + "Idle\nRequested reservation ID         : 127.0.0.1.2.r\nThe reservation does "
                 "not exist or cannot be used by the step due to permission or resource type "
                 "mismatch related to Halvex.\n"},
        {"bound to a reservation",
         [](Step &s) {
             s.state(STATE_IDLE);
             // With no request recorded, the reservation held is reported and the step is said to
             // wait for it to become active.
             s.reservationId("127.0.0.1.3.r");
         },
         nullptr, 0,
         STATE + "Idle\nReservation ID                   : 127.0.0.1.3.r\nThe step can only start "
                 "after the reservation becomes active.\n"},
        {"idle under an external scheduler", [](Step &s) { s.state(STATE_IDLE); }, nullptr, 1,
         API_NOTE + STATE + "Idle\n" + WAITING},
        {"running under an external scheduler", [](Step &s) { s.state(STATE_RUNNING); }, nullptr, 1,
         STATE + "Running\n" + NOT_WAITING},
    };
    // The note on external schedulers comes before the state line of the idle step but is left out
    // for the running one, for which no reasons are sought.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The shared shape runs first and the preempt list is added after it, so a single shape
        // can serve cases with and without a list.
        Job *job = jobWithStep([&c](Step &s) {
            c.shape(s);
            if (c.waits != nullptr) s.preemptWaitList(*c.waits);
        });
        ZVQ_JOB *record = Create_ZVQ_JOB(job, 0);
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->step_count, 1);
        ZVQ_STEP *step = record->step[0];
        std::string printed;
        {
            LogCapture log;
            Analyse_ZVQDS_Step(step, c.external);
            // The text is copied while the capture is still alive; the comparison comes after it
            // has ended.
            printed = log->text();
        }
        EXPECT_EQ(printed, c.printed);
        // Free_ZVQ_JOB releases what the record holds but not the record itself, so the delete has
        // to come after it.
        Free_ZVQ_JOB(record);
        delete record;
        // Drops the reference that jobWithSteps took under the same name.
        job->rel_ref("test");
    }
}

TEST_F(ZvqAnalysisTest, NegotiationReasonsOfTheLibraryStep) {
    Job *job = jobWithStep([](Step &s) {
        s.state(STATE_NOTQUEUED);
        s.setGroupMaxQueued();
    });
    // A null cursor makes getFirstJobStep start at the beginning, here at the job's single step.
    Job::step_cursor_t at = nullptr;
    Step *step = static_cast<Step *>(job->getFirstJobStep(at));
    // This function works on the library's step directly, with no tool record in between. Its text
    // is allocated, and the caller frees it even when it is a bare newline.
    char *text = GetNegotiatorMessage(step);
    EXPECT_STREQ(text,
                 "Group = g has reached the maximum number of job steps allowed in the queue.\n");
    std::free(text);
    // The queue limit set above still stands, but a running step has nothing to explain, so the
    // text shrinks to a newline. A null step gives the same result.
    step->state(STATE_RUNNING);
    text = GetNegotiatorMessage(step);
    EXPECT_STREQ(text, "\n");
    std::free(text);
    text = GetNegotiatorMessage(nullptr);
    EXPECT_STREQ(text, "\n");
    std::free(text);
    // A null step is reported as -1, while the text function above treats it as having no reasons.
    EXPECT_EQ(NegotiatorFlagCheck(nullptr), -1);
    job->rel_ref("test");
}

TEST_F(ZvqAnalysisTest, TheWholeAnalysisOverTheCentralManagersAnswer) {
    const std::string fixture = tmp / "answer";
    const time_t now = std::time(nullptr);
    Vector<string> waits;
    waits.insert(string("h1.3.0"));
    waits.insert(string("h2.7.1"));
    // One job mixes two waiting steps with a running one, which shows that the banner and the
    // evaluation are repeated per step and in step order.
    Job *job = jobWithSteps({[](Step &s) {
                                 s.state(STATE_IDLE);
                                 s.setUserMaxJobs();
                             },
                             [](Step &s) { s.state(STATE_RUNNING); },
                             [&waits, now](Step &s) {
                                 s.state(STATE_IDLE);
                                 // The list, the times and the messages must survive being encoded
                                 // and read back, so this step tests the transfer as well as the
                                 // printing.
                                 s.preemptWaitList(waits);
                                 s.isTopDogInLastDispatchingCycle(1);
                                 s.consideredAt(now);
                                 s.estimatedStartTime(now + 60);
                                 s.setMessages("No machine is free.");
                             }});
    // An empty job list still writes the closing integer, and such an answer is a success with its
    // own message. An answer that cannot be read returns 1 instead.
    const struct Case {
        const char *name;
        std::vector<Job *> jobs;
        const char *file;  // null: the answer written here
        int rc;
        std::string printed;
    } cases[] = {
        {"waiting steps and a running one",
         {job},
         nullptr,
         0,
         "\n===== EVALUATIONS FOR JOB STEP 127.0.0.1.5.0 =====\n\n" + STATE + "Idle\n" +
             USER_MAXJOBS + "\n===== EVALUATIONS FOR JOB STEP 127.0.0.1.5.1 =====\n\n" + STATE +
             "Running\n" + NOT_WAITING +
             "\n===== EVALUATIONS FOR JOB STEP 127.0.0.1.5.2 =====\n\n" + STATE + "Idle\n" +
             WAIT_LIST + "Considered for scheduling at     : " + timeText(now) +
             "\nTop dog estimated start time     : " + timeText(now + 60) +
             "\n\nNo machine is free.\n"},
        {"no job", {}, nullptr, 0, "zvq: There is currently no job status to report.\n"},
        {"an answer that cannot be read",
         {},
         "/nonexistent/answer",
         1,
         "zvq: 7315-301 An error occurred while receiving data from the Zorva_negotiator daemon "
         "on host cm.example.\n"},
    };
    // The error message for an unreadable answer names this host.
    activeCM = "cm.example";
    char job_word[] = "127.0.0.1.5";
    char *jobs[] = {job_word, nullptr};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The answer is rewritten for each case, so nothing of the one before remains. For the
        // unreadable case it is written too, but the variable points elsewhere.
        ASSERT_TRUE(writeAnswer(fixture, c.jobs, 0));
        setenv(ZV_QUERY_FIXTURE_ENV, c.file != nullptr ? c.file : fixture.c_str(), 1);
        std::string printed;
        // Neither expected result is -1, so a value left unset would show.
        int rc = -1;
        {
            LogCapture log;
            rc = Process_ZVQDS_Query(jobs, 1, nullptr, 0, 0);
            printed = log->text();
        }
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(printed, c.printed);
    }
    // The cases share this job, so it is released after the last of them has encoded its answer.
    job->rel_ref("test");
    LogCapture log;
    EXPECT_EQ(Process_ZVQDS_Query(jobs, 1, nullptr, 0, 1), 1);
    EXPECT_EQ(log->text(), "zvq: the long listing is not built yet.\n");
}

// A step that the main cluster of a scale-across configuration spread here
// is analysed there.
TEST_F(ZvqAnalysisTest, ADistributedScaleAcrossStepPointsToTheMainCluster) {
    // The local cluster is east, and west is marked as the main one, which is the name the advice
    // must print. The log directory is given again so that logs stay in the temporary directory.
    ASSERT_EQ(readTestConfiguration("LOG_DIRECTORY = " + tmp.path() +
                                    "\ncluster east {\n  LOCAL = true\n  "
                                    "ALLOW_SCALE_ACROSS_JOBS = true\n  CENTRAL_MANAGER_HOST = "
                                    "127.0.0.1\n}\ncluster west {\n  MAIN_SCALE_ACROSS_CLUSTER = "
                                    "true\n  CENTRAL_MANAGER_HOST = 127.0.0.2\n}\n"),
              0);
    // The pointer to the main cluster needs both the scale-across option and the distributed mark.
    // The second row lacks the mark and the third the option, and both end after the user's limit.
    const struct Case {
        const char *name;
        const char *option;
        bool distributed;
        std::string printed;
    } cases[] = {
        {"distributed", "Scale_Across", true,
         STATE + "Idle\n" + USER_MAXJOBS +
             "This is a scale-across step: look on the main cluster west for more "
             "information.\n"},
        {"not distributed", "scale_across", false, STATE + "Idle\n" + USER_MAXJOBS},
        {"of no scale-across option", "", true, STATE + "Idle\n" + USER_MAXJOBS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Job *job = jobWithStep([&c](Step &s) {
            s.state(STATE_IDLE);
            s.setUserMaxJobs();
            s.stepVars().clusterOption(c.option);
            // The mark is set on the library step before the record is made, so it has to be
            // carried over by Create_ZVQ_JOB to reach the analysis.
            if (c.distributed) s.stepVars().setDistribute();
        });
        ZVQ_JOB *record = Create_ZVQ_JOB(job, 0);
        ASSERT_NE(record, nullptr);
        std::string printed;
        {
            LogCapture log;
            Analyse_ZVQDS_Step(record->step[0], 0);
            printed = log->text();
        }
        EXPECT_EQ(printed, c.printed);
        Free_ZVQ_JOB(record);
        delete record;
        job->rel_ref("test");
    }
}

TEST_F(ZvqAnalysisTest, BannerNamesTheStep) {
    Job *job = jobWithStep([](Step &s) { s.state(STATE_IDLE); });
    ZVQ_JOB *record = Create_ZVQ_JOB(job, 0);
    ASSERT_NE(record, nullptr);
    LogCapture log;
    // The banner takes the step's full identifier from the tool record and puts a blank line
    // before and after itself.
    Print_ZVQDS_SimpleBanner(record->step[0]);
    EXPECT_EQ(log->text(), "\n===== EVALUATIONS FOR JOB STEP 127.0.0.1.5.0 =====\n\n");
    Free_ZVQ_JOB(record);
    delete record;
    job->rel_ref("test");
}

}  // namespace
