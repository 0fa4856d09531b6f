// The preemption log of a step and the RAS record that it was preempted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/RASModule.h"
#include "lib/thread/Thread.h"

namespace {

// 01/29 13:46:40 UTC, 19:16:40 in the zone below.
constexpr int64_t WHEN = 1675000000;
constexpr int64_t LATER = 1700000000;  // 11/15 03:43:20 there

// Holds one step and a scratch folder under a fixed time zone, because the expected texts spell
// out local times.
class PreemptLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        const char *tz = getenv("TZ");
        // An unset TZ differs from an empty one, so had_tz records which it was for TearDown. The
        // value is copied before setenv, which may invalidate the pointer from getenv.
        if (tz != nullptr) old_tz = tz, had_tz = true;
        setenv("TZ", "Asia/Kolkata", 1);
        tzset();
        process = std::make_unique<cm>();
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char folder[] = "/tmp/zv-pmpt-log-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir = folder;
        step = new cmStep;
        step->id("node1.7.0");
        step->get_ref("test");
    }
    void TearDown() override {
        // The step is given back while the cm object still exists; process is destroyed with the
        // fixture, after TearDown.
        step->rel_ref("test");
        if (had_tz)
            setenv("TZ", old_tz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    // Event and state come as plain ints so that a case can pass values outside the enums, such as
    // 5 or 9. Each call adds to the log the step already has, so the order of calls is the order
    // of the records.
    void record(int event, int64_t when, const char *who, int64_t end, int state) {
        step->pmpt_event = static_cast<cmStep::pmpt_event_t>(event);
        step->preempted_time = when;
        step->preemptor = who;
        step->preemptor_end_time = end;
        step->pmpt_state = static_cast<cmStep::pmpt_state_t>(state);
        EXPECT_EQ(step->generatePreemptionLog(), 0);
    }
    std::string log() const { return step->preemptionlog().c_str(); }
    // The flags decide whether a dispatch record is built at all, so a test calls this before
    // generatePreemptionRASMsg.
    RASModule *module(int flags) {
        path = dir + "/CM.RAS";
        RASModule *m = new RASModule(path.c_str(), 100, 1000, "/bin/true", "sh", "w");
        m->processTraceFlags(flags);
        RASModule::setDefRASModule(m);
        return m;
    }
    std::string written(RASModule *m) const {
        // Finalizing comes before the read, so that queued records are in the file by then.
        m->finalize();
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::unique_ptr<cm> process;
    cmStep *step = nullptr;
    std::string dir, path, old_tz;
    bool had_tz = false;
};

// Negative times and unknown events or states become N/A, but an empty preemptor stays an empty
// field: -1, -5, "", -1, -1 gives N/A#N/A##N/A#N/A#.
TEST_F(PreemptLogTest, EachRecordIsOneLineOfSixFields) {
    struct Case {
        int event;
        int64_t when;
        const char *who;
        int64_t end;
        int state;
        const char *line;
    };
    const Case cases[] = {
        {cmStep::P, WHEN, "node2.5.0", -1, cmStep::PM, "P#01/29 19:16:40#node2.5.0#N/A#PM#\n"},
        {cmStep::P, WHEN, "user", LATER, cmStep::RN, "P#01/29 19:16:40#user#11/15 03:43:20#RN#\n"},
        {cmStep::P, -1, "r1.res", WHEN, cmStep::ST, "P#N/A#r1.res#01/29 19:16:40#ST#\n"},
        {cmStep::R, WHEN, "N/A", WHEN, cmStep::TD, "R#01/29 19:16:40#N/A#01/29 19:16:40#TD#\n"},
        {5, WHEN, "x", -1, 9, "N/A#01/29 19:16:40#x#N/A#N/A#\n"},
        {-1, -5, "", -1, -1, "N/A#N/A##N/A#N/A#\n"},
    };
    for (const Case &c : cases) {
        // The cases share one step, so without this the line of the case before would still stand
        // in the log.
        step->preemptionlog("");
        record(c.event, c.when, c.who, c.end, c.state);
        EXPECT_EQ(log(), c.line);
    }
}

// An R replaces the record before it when that is an R too, while a P is kept and ends the run.
// For P P R R R the records at 0 and 1 stay, 2 and 3 are replaced in turn, and 4 is left.
TEST_F(PreemptLogTest, OnlyTheNewestOfResumptionsInARowIsKept) {
    struct Case {
        std::vector<int> events;
        std::vector<int> kept;  // the records' positions left, in order
    };
    const Case cases[] = {
        {{cmStep::P, cmStep::R, cmStep::R}, {0, 2}},
        {{cmStep::P, cmStep::R, cmStep::P, cmStep::R}, {0, 1, 2, 3}},
        {{cmStep::P, cmStep::P, cmStep::R, cmStep::R, cmStep::R}, {0, 1, 4}},
        {{cmStep::R, cmStep::R}, {1}},
        {{cmStep::R, cmStep::P}, {0, 1}},
    };
    for (const Case &c : cases) {
        step->preemptionlog("");
        std::vector<std::string> lines;
        for (size_t i = 0; i < c.events.size(); i++) {
            // The time is the same in all records, so the position in the name is what tells one R
            // from another.
            std::string who = "s" + std::to_string(i);
            record(c.events[i], WHEN, who.c_str(), -1, cmStep::PM);
            lines.push_back(std::string(c.events[i] == cmStep::P ? "P" : "R") + "#01/29 19:16:40#" +
                            who + "#N/A#PM#\n");
        }
        std::string expected;
        for (int k : c.kept) expected += lines[k];
        EXPECT_EQ(log(), expected);
    }
}

TEST_F(PreemptLogTest, WithDispatchMessagesOffNothingIsBuiltOrQueued) {
    RASModule *m = module(JOBLIFE_CYCLE);
    record(cmStep::P, WHEN, "node2.5.0", -1, cmStep::PM);
    EXPECT_EQ(std::string(step->generatePreemptionRASMsg().c_str()), "");
    EXPECT_EQ(written(m), "");
}

TEST_F(PreemptLogTest, ThePreemptedRecordCarriesTheLogAndIsQueued) {
    RASModule *m = module(DISPATCHING_CYCLE);
    process->cycle = 12;
    record(cmStep::P, WHEN, "node2.5.0", -1, cmStep::PM);
    record(cmStep::R, WHEN, "N/A", LATER, cmStep::PM);
    // Inside the RAS text the log's # separators appear as |, since # bounds the record's own
    // fields. The preemptor named is N/A because the step still holds the values of the second
    // call to record.
    std::string text = step->generatePreemptionRASMsg().c_str();
    EXPECT_NE(text.find("Cycle 12 Step node1.7.0 is preempted by N/A"), std::string::npos) << text;
    EXPECT_NE(text.find(">:P|01/29 19:16:40|node2.5.0|N/A|PM|\nR|01/29 19:16:40|N/A|11/15 "
                        "03:43:20|PM|\n"),
              std::string::npos)
        << text;
    // The job step id field.
    EXPECT_NE(text.find("#node1.7.0#"), std::string::npos) << text;
    // Equality with the whole file also shows that the record was queued once and nothing else was
    // written.
    EXPECT_EQ(written(m), text);
}

}  // namespace
