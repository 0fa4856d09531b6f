// The backfill decision for the steps of a data-staging job: the inbound
// step plans its application's window and starts when it fits, the
// application waits until its inbound step has completed, the windows
// keep the minimum interval apart, and staging at submission takes none of
// it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/job/Task.h"
#include "lib/util/NLSTime.h"
#include "tests/cm/step/DstgFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// The RAS records written while one is alive: a module of its own with the
// dispatching messages on, finalised and read back by records().
class RasRecorder {
public:
    struct Record {
        std::string subject, detail, raw, step;
    };
    RasRecorder() {
        char folder[] = "/tmp/zv-dstg-ras-XXXXXX";
        if (mkdtemp(folder) == nullptr) return;
        dir = folder;
        module = new RASModule((dir + "/CM.RAS").c_str(), 10, 1000, "/bin/true", "sh", "w");
        module->processTraceFlags(DISPATCHING_CYCLE);
        RASModule::setDefRASModule(module);
    }
    ~RasRecorder() {
        if (module == nullptr) return;
        RASModule::setDefRASModule(
            new RASModule((dir + "/CM.RAS.off").c_str(), 10, 1000, "/bin/true", "sh", "w"));
        std::filesystem::remove_all(dir);
    }
    RasRecorder(const RasRecorder &) = delete;
    RasRecorder &operator=(const RasRecorder &) = delete;

    bool ready() const { return module != nullptr; }
    // The records whose subject begins with subject, in the order written.
    // A record is fifteen fields each ended by '#', then its event and a
    // line break.
    std::vector<Record> records(const std::string &subject) {
        module->finalize();
        std::ifstream file(dir + "/CM.RAS");
        std::stringstream read;
        read << file.rdbuf();
        const std::string text = read.str();
        std::vector<Record> found;
        size_t at = 0;
        while (at < text.size()) {
            std::vector<std::string> fields;
            for (int i = 0; i < 15 && at < text.size(); i++) {
                const size_t end = text.find('#', at);
                if (end == std::string::npos) return found;
                fields.push_back(text.substr(at, end - at));
                at = end + 1;
            }
            const size_t end = text.find('\n', at);
            at = end == std::string::npos ? text.size() : end + 1;
            if (fields.size() == 15 && fields[5].rfind(subject, 0) == 0)
                found.push_back({fields[5], fields[7], fields[8], fields[9]});
        }
        return found;
    }

private:
    std::string dir;
    RASModule *module = nullptr;
};

// The lines stand in the text in this order.
::testing::AssertionResult inOrder(const std::string &text, const std::vector<std::string> &lines) {
    size_t at = 0;
    for (const std::string &line : lines) {
        const size_t found = text.find(line, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "no \"" << line << "\" (in order) in " << text;
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

std::string timeText(time_t t) {
    char when[NLS_TIME_LEN];
    return NLS_Time_r(when, t);
}

class DstgDecisionTest : public DstgFixture {
protected:
    void SetUp() override {
        cluster_extra = "DSTG_MIN_SCHEDULING_INTERVAL = 300\n";
        DstgFixture::SetUp();
    }
};

TEST_F(DstgDecisionTest, TheInboundStepStartsWithItsApplicationsWindowPlanned) {
    std::vector<cmStep *> job = inAppOut(1);
    ASSERT_EQ(job.size(), 3u);
    cmStep *in = job[0], *app = job[1];
    auto started = [](LogCapture &log, cmStep *s) {
        return log->contains("BF PR: addStartingCMStep(" + std::string(s->id()) + ")");
    };
    {
        LogCapture log(DBG_SCHEDULE | DBG_DETAIL | DBG_ALWAYS);
        decide(in);
        EXPECT_TRUE(started(log, in)) << log->text();
        EXPECT_TRUE(log->contains("DSTG: Attempting to start " + std::string(in->id()) + "\n"));
        EXPECT_FALSE(listed(in));
        ASSERT_TRUE(listed(app)) << log->text();
    }
    EXPECT_EQ(windowStart(app), in->expectedEndTime(now));
    EXPECT_NE(app->getSchedWindow()->_accumulator, nullptr);
    const std::string wait = message(app);
    EXPECT_NE(wait.find("This application step is dependent on completion of the inbound data "
                        "staging step " +
                        std::string(in->id()) + ".\n"),
              std::string::npos)
        << wait;
    // The ctime_r text ends in a line break, before the closing period.
    EXPECT_NE(wait.find("This step has been scheduled to start at "), std::string::npos) << wait;
    EXPECT_NE(wait.find("\n.\n"), std::string::npos) << wait;

    // While the inbound step runs the application waits for its window.
    enter(in, STATE_RUNNING);
    {
        LogCapture log(DBG_SCHEDULE | DBG_DETAIL);
        decide(app);
        EXPECT_FALSE(started(log, app)) << log->text();
        EXPECT_TRUE(listed(app)) << log->text();
    }

    // Once it has completed the application is placed the ordinary way.
    enter(in, STATE_IDLE);
    refile(in, STATE_COMPLETED);
    LogCapture log(DBG_SCHEDULE);
    decide(app);
    EXPECT_TRUE(started(log, app)) << log->text();
    EXPECT_FALSE(listed(app));
    EXPECT_EQ(app->getSchedWindow(), nullptr);
    EXPECT_EQ(DstgSchedHelper::theInstance()->countOfSchedWindows(), 0);
}

TEST_F(DstgDecisionTest, AnInboundStepThatCannotStartNowWaitsWithBothWindowsKept) {
    // Running steps hold every machine for 600 s: the application's window
    // comes after them, the inbound step fits nowhere now.
    ASSERT_NE(running(1, 2, 600), nullptr);
    ASSERT_NE(running(2, 1, 600), nullptr);
    std::vector<cmStep *> job = inAppOut(3);
    ASSERT_EQ(job.size(), 3u);
    cmStep *in = job[0], *app = job[1];
    LogCapture log(DBG_SCHEDULE | DBG_DETAIL | DBG_ALWAYS);
    decide(in);
    EXPECT_FALSE(log->contains("BF PR: addStartingCMStep(" + std::string(in->id()) + ")"));
    EXPECT_TRUE(listed(app)) << log->text();
    EXPECT_TRUE(listed(in)) << log->text();
}

TEST_F(DstgDecisionTest, AWindowNearAnotherKeepsTheMinimumIntervalOrJoinsIt) {
    struct Case {
        const char *what;
        int later_by;  // the second request's earliest start after the first's
        int moved_by;  // its window's start after the first window's
        const char *line;
    } cases[] = {
        {"100 s after", 100, 300, "Modified by minInterval to"},
        {"100 s before", -100, 0, "Moved to existing window at"},
        {"at the same time", 0, 0, "Start time for new SchedWindowAllocation"},
    };
    int number = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<cmStep *> first = inAppOut(number++, 1000);
        std::vector<cmStep *> second = inAppOut(number++, 1000 + c.later_by);
        ASSERT_EQ(second.size(), 3u);
        ASSERT_NE(plan(first[1]), nullptr);
        const time_t at = windowStart(first[1]);
        ASSERT_EQ(at, first[0]->expectedEndTime(now));
        ASSERT_EQ(second[0]->expectedEndTime(now) - at, c.later_by);
        LogCapture log(DBG_SCHEDULE);
        ASSERT_NE(plan(second[1]), nullptr) << log->text();
        EXPECT_EQ(windowStart(second[1]) - at, c.moved_by);
        EXPECT_TRUE(log->contains(c.line)) << log->text();
        for (cmStep *s : {first[1], second[1]})
            DstgSchedHelper::theInstance()->removeSchedWindowForStep(s);
    }
}

// Staging steps whose master task stages on every machine of their
// application get its window's machines as host lists; an application
// placed by its node count names none, and then none is set.
TEST_F(DstgDecisionTest, StagingStepsOnEveryMachineTakeTheApplicationsMachines) {
    struct Case {
        const char *what;
        bool by_node_count;
    } cases[] = {
        {"by total tasks", false},
        {"by node count", true},
    };
    int number = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<cmStep *> job = inAppOut(number++);
        ASSERT_EQ(job.size(), 3u);
        cmStep *in = job[0], *app = job[1], *out = job[2];
        for (cmStep *s : {in, out}) {
            ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
            auto *master = new Task(Task::MASTER, 0);
            master->dstgNode(Task::DSTG_ALL);
            s->theNode(0)->addTask(master);
            ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        }
        if (!c.by_node_count)
            app->stepVars().insert(ZV_VarStepVarsTotalTasksRequested, Element::allocate_int(1));
        LogCapture log(DBG_SCHEDULE | DBG_DETAIL | DBG_ALWAYS);
        decide(in);
        ASSERT_TRUE(listed(app)) << log->text();
        EXPECT_EQ(log->contains("names no machines; no host list is set for its staging steps"),
                  c.by_node_count);
        const std::vector<std::string> hosts = hostsOf(app);
        EXPECT_EQ(hosts.size(), c.by_node_count ? 0u : 1u);
        EXPECT_EQ(hostsOf(in), hosts);
        EXPECT_EQ(hostsOf(out), hosts);
        EXPECT_EQ(in->theNode(0)->hostListIndex(), c.by_node_count ? -1 : 0);
    }
}

TEST_F(DstgDecisionTest, AnInboundStepWithoutApplicationWaitsAndSaysWhy) {
    std::vector<cmStep *> job = stagedJob(1, {{STEPVARS_FLAG_STAGE_IN_STEP, ""}, {0, ""}});
    ASSERT_EQ(job.size(), 2u);
    LogCapture log(DBG_SCHEDULE | DBG_ALWAYS);
    decide(job[0]);
    EXPECT_FALSE(log->contains("BF PR: addStartingCMStep(")) << log->text();
    EXPECT_EQ(message(job[0]),
              "No data-staging dependent application step was found in this job.\n"
              "This step cannot be scheduled. Cancel and check for error in job command file "
              "before re-submission.\n");
    EXPECT_EQ(DstgSchedHelper::theInstance()->countOfSchedWindows(), 0);
}

// The decisions' summary records, with the dispatching RAS messages on.
class DstgRasTest : public DstgDecisionTest {
protected:
    // The summary record of the decision of s.
    RasRecorder::Record decideRecorded(cmStep *s) {
        RasRecorder rec;
        EXPECT_TRUE(rec.ready());
        if (!rec.ready()) return {};
        decide(s);
        std::vector<RasRecorder::Record> found = rec.records(subjectOf(s));
        EXPECT_EQ(found.size(), 1u) << s->id();
        return found.empty() ? RasRecorder::Record{} : found.back();
    }
    std::string subjectOf(cmStep *s) const {
        return "cycle " + std::to_string(process->cycle) + " step " + s->id() +
               " schedule process summary";
    }
    std::string applicationSubjectOf(cmStep *app) const {
        return "cycle " + std::to_string(process->cycle) + " data staging application step " +
               app->id() + " schedule process summary";
    }
    static std::string id(cmStep *s) { return s->id(); }
};

// The inbound step's record holds the application's planning (whose own
// record is written apart) and its start; the application's records say
// why it waits until its inbound step has completed.
TEST_F(DstgRasTest, AStartedInboundStepAndItsWaitingApplicationSayWhatWasDecided) {
    std::vector<cmStep *> job = inAppOut(1);
    ASSERT_EQ(job.size(), 3u);
    cmStep *in = job[0], *app = job[1];
    {
        RasRecorder rec;
        ASSERT_TRUE(rec.ready());
        decide(in);
        std::vector<RasRecorder::Record> planned = rec.records(applicationSubjectOf(app));
        ASSERT_EQ(planned.size(), 1u);
        EXPECT_EQ(planned[0].step, id(app));
        EXPECT_TRUE(inOrder(planned[0].raw, {"Data Staging Application Step"}));
        std::vector<RasRecorder::Record> own = rec.records(subjectOf(in));
        ASSERT_EQ(own.size(), 1u);
        EXPECT_EQ(own[0].subject, subjectOf(in));
        EXPECT_TRUE(inOrder(
            own[0].raw,
            {">:" + id(in) + " is a inbound dstg step", ">:schedule application step " + id(app),
             ">:" + applicationSubjectOf(app), "Inbound Data Staging Step",
             ">:Step has already been scheduled and time has arrived to start it",
             ">:It was started using the data staging start step method."}));
        EXPECT_EQ(own[0].raw.find("could not be scheduled"), std::string::npos) << own[0].raw;
    }
    ASSERT_TRUE(listed(app));

    struct Case {
        const char *what;
        std::function<void()> before;
        std::string line;
    } cases[] = {
        {"inbound running, window charged", [&] { enter(in, STATE_RUNNING); },
         ">: data staging step is running, so let the application step wait for next "
         "dispatching cycle"},
        {"inbound running, window not charged",
         [&] { delete DstgSchedHelper::findSchedWindowAllocationInResourceList(app); },
         ">:Step has already been scheduled but the time to start. it has not arrived yet."},
        {"inbound completed",
         [&] {
             enter(in, STATE_IDLE);
             refile(in, STATE_COMPLETED);
         },
         ">:the data staging step " + id(in) + " has completed>:let application step " + id(app) +
             " be scheduled for NOW or TopDog"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        const RasRecorder::Record r = decideRecorded(app);
        EXPECT_EQ(r.subject, subjectOf(app));
        EXPECT_TRUE(inOrder(r.raw, {">:" + id(app) + " is an application step", c.line,
                                    "Data Staging Application Step"}));
    }
}

// On a cluster busy for 200 s, an inbound step of 250 s: the application
// is planned at the inbound step's end, and the inbound step joins its
// window, being within the minimum interval of it; the application, now
// behind the inbound step's planned end, is planned again (the interval
// from the inbound step's window), and then found planned. The outbound
// step cannot start.
TEST_F(DstgRasTest, StepsThatCannotStartNowSayWhenTheyArePlanned) {
    ASSERT_NE(running(1, 2, 200), nullptr);
    ASSERT_NE(running(2, 1, 200), nullptr);
    // The outbound step names no step: it is queued at once.
    std::vector<cmStep *> job = stagedJob(3,
                                          {{STEPVARS_FLAG_STAGE_IN_STEP, ""},
                                           {STEPVARS_FLAG_DSTG_DEPENDENT, "0"},
                                           {STEPVARS_FLAG_STAGE_OUT_STEP, ""}},
                                          250);
    ASSERT_EQ(job.size(), 3u);
    cmStep *in = job[0], *app = job[1], *out = job[2];
    ASSERT_EQ(out->state(), STATE_IDLE);

    RasRecorder::Record r = decideRecorded(in);
    ASSERT_TRUE(listed(in));
    const time_t joined = windowStart(app);
    EXPECT_EQ(windowStart(in), joined);
    EXPECT_TRUE(inOrder(
        r.raw,
        {">:" + id(in) + " is a inbound dstg step", ">:schedule application step " + id(app),
         ">:" + applicationSubjectOf(app), "Inbound Data Staging Step",
         ">:Data staging step " + id(in) + " was scheduled in the future at " + timeText(joined)}));
    EXPECT_EQ(r.raw.find("time has arrived to start it"), std::string::npos) << r.raw;

    r = decideRecorded(app);
    EXPECT_TRUE(
        inOrder(r.raw, {">:" + id(app) + " is an application step",
                        ">:" + id(app) + " application step will be scheduled in the future"}));
    // At the inbound step's planned end, kept the interval from its window.
    EXPECT_EQ(windowStart(app), joined + 300);
    r = decideRecorded(app);
    EXPECT_EQ(r.subject, subjectOf(app) + " Success");
    EXPECT_TRUE(
        inOrder(r.raw, {">:" + id(app) + " is an application step",
                        ">:Step has already been scheduled at " + timeText(joined + 300) + ".",
                        ">:Result for step" + id(app)}));

    r = decideRecorded(out);
    EXPECT_TRUE(inOrder(r.raw, {">:" + id(out) + " is an outbound data staging step",
                                ">:it cannot be started, wait for next dispatch cycle",
                                "Outbound Data Staging Step"}));
}

// Busy for 600 s, an inbound step of 200 s: its application fits nowhere
// at its end, and the inbound step is not tried.
TEST_F(DstgRasTest, AnApplicationThatCannotBePlannedLeavesTheInboundStepWaiting) {
    ASSERT_NE(running(1, 2, 600), nullptr);
    ASSERT_NE(running(2, 1, 600), nullptr);
    std::vector<cmStep *> job = inAppOut(3, 200);
    ASSERT_EQ(job.size(), 3u);
    cmStep *in = job[0], *app = job[1];
    RasRecorder rec;
    ASSERT_TRUE(rec.ready());
    decide(in);
    std::vector<RasRecorder::Record> planned = rec.records(applicationSubjectOf(app));
    ASSERT_EQ(planned.size(), 1u);
    EXPECT_TRUE(inOrder(planned[0].raw, {"Data Staging Application Step"}));
    std::vector<RasRecorder::Record> own = rec.records(subjectOf(in));
    ASSERT_EQ(own.size(), 1u);
    EXPECT_TRUE(inOrder(own[0].raw,
                        {">:" + id(in) + " is a inbound dstg step",
                         ">:schedule application step " + id(app), ">:" + applicationSubjectOf(app),
                         ">:Step could not be scheduled this time and wait for next dispatch "
                         "cycle"}));
    EXPECT_EQ(own[0].raw.find("Inbound Data Staging Step"), std::string::npos) << own[0].raw;
    EXPECT_EQ(app->sumRASMsg, nullptr);
}

TEST_F(DstgRasTest, EachShapeOfStagingJobLeavesItsLines) {
    struct Case {
        const char *what;
        std::vector<StagedStep> steps;
        int decided;                     // the step of the job decided
        std::vector<std::string> lines;  // "@" stands for the decided step
        bool last_is_detail;             // the last line is the record's detail too
    } cases[] = {
        {"inbound step without application",
         {{STEPVARS_FLAG_STAGE_IN_STEP, ""}, {0, ""}},
         0,
         {">:@ is a inbound dstg step",
          ">:No application step is dependent on data staging. Check for JCF errors"},
         true},
        {"application without inbound step",
         {{STEPVARS_FLAG_DSTG_DEPENDENT, ""}},
         0,
         {">:@ is an application step",
          ">:(@) is an application step without a date staging inbound Step",
          ">: @ will schedule for now, then TopDog"},
         false},
        {"inbound step neither planned nor running",
         {{STEPVARS_FLAG_STAGE_IN_STEP, ""}, {STEPVARS_FLAG_DSTG_DEPENDENT, "0"}},
         1,
         {">:@ is an application step",
          ">: data staging inbound step has not been scheduled so far, so let the "
          "application step wait for next dispatching cycle"},
         false},
        // The decided steps below name no step, so they are queued.
        {"a later dependent step",
         {{STEPVARS_FLAG_STAGE_IN_STEP, ""},
          {STEPVARS_FLAG_DSTG_DEPENDENT, "0"},
          {STEPVARS_FLAG_DSTG_DEPENDENT, ""}},
         2,
         {">:@ will be scheduled for now or TopDog"},
         false},
        {"outbound step that fits",
         {{STEPVARS_FLAG_STAGE_IN_STEP, ""},
          {STEPVARS_FLAG_DSTG_DEPENDENT, "0"},
          {STEPVARS_FLAG_STAGE_OUT_STEP, ""}},
         2,
         {">:@ is an outbound data staging step",
          ">:Step has already been scheduled and time has arrived to start it",
          ">:It was started using the data staging start step method.",
          "Outbound Data Staging Step"},
         false},
    };
    int number = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<cmStep *> job = stagedJob(number++, c.steps);
        ASSERT_EQ(job.size(), c.steps.size());
        cmStep *s = job[c.decided];
        ASSERT_EQ(s->state(), STATE_IDLE);
        std::vector<std::string> lines;
        for (std::string line : c.lines) {
            for (size_t at = line.find('@'); at != std::string::npos; at = line.find('@'))
                line.replace(at, 1, s->id());
            lines.push_back(line);
        }
        const RasRecorder::Record r = decideRecorded(s);
        EXPECT_EQ(r.subject, subjectOf(s));
        EXPECT_TRUE(inOrder(r.raw, lines));
        if (c.last_is_detail) {
            EXPECT_EQ(r.detail, lines.back());
        }
    }
}

// Staging at submission: the steps are placed the ordinary way.
class DstgAtSubmitTest : public DstgFixture {
protected:
    void SetUp() override {
        cluster_extra = "DSTG_TIME = 1\n";
        DstgFixture::SetUp();
    }
};

TEST_F(DstgAtSubmitTest, TheInboundStepIsPlacedTheOrdinaryWay) {
    std::vector<cmStep *> job = inAppOut(1);
    ASSERT_EQ(job.size(), 3u);
    cmStep *in = job[0];
    LogCapture log(DBG_DETAIL | DBG_SCHEDULE);
    decide(in);
    EXPECT_TRUE(log->contains("BF PR: addStartingCMStep(" + std::string(in->id()) + ")"))
        << log->text();
    EXPECT_TRUE(log->contains("DSTG: (" + std::string(in->id()) + ") dstg_time is AT_SUBMIT\n"));
    EXPECT_EQ(DstgSchedHelper::theInstance()->countOfSchedWindows(), 0);
    // Its dependent steps wait not queued for it.
    for (cmStep *s : {job[1], job[2]}) EXPECT_EQ(s->state(), STATE_NOTQUEUED) << s->id();
}

TEST_F(DstgAtSubmitTest, TheInboundStepsRecordSaysStagingIsNotDoneHere) {
    std::vector<cmStep *> job = inAppOut(1);
    ASSERT_EQ(job.size(), 3u);
    RasRecorder rec;
    ASSERT_TRUE(rec.ready());
    decide(job[0]);
    std::vector<RasRecorder::Record> found =
        rec.records("cycle " + std::to_string(process->cycle) + " step " + job[0]->id() +
                    " schedule process summary");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(inOrder(found[0].raw, {">:This Step is data staging step. BUT administrator has "
                                       "not setup this cluster for data staging"}));
    EXPECT_EQ(found[0].raw.find("is a inbound dstg step"), std::string::npos) << found[0].raw;
}

}  // namespace
