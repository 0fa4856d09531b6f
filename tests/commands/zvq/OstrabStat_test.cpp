// zvq -w's listing over the fixture back-end: the block of a step's figures
// on a machine, the lines of the other answer codes, and the steps of a job
// answer that are asked for, running ones only, machine by machine.
#include "lib/api/OstrabStat.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "commands/cmdutil/ToolFrame.h"
#include "commands/zvq/ZvqOstrabStat.h"
#include "commands/zvq/ZvqState.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "lib/sdo/Element.h"
#include "platform/zvapi/api/ZvQuery.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"
#include "tests/support/TestConfig.h"

namespace {

// These are the figures answerStatistics puts in its object, and the two must change together. The
// virtual memory values start at 8589934592, which is 2 to the power 33, so a figure squeezed into
// 32 bits on its way would show up here.
const char *const BLOCK =
    "m1:\n"
    "\tResource: CPU\n"
    "\t\tsnapshot: 12\n"
    "\t\ttotal: 3400\n"
    "\tResource: Real Memory\n"
    "\t\tsnapshot: 2048\n"
    "\t\thigh water: 4096\n"
    "\tResource: Virtual Memory\n"
    "\t\tsnapshot: 8589934592\n"
    "\t\thigh water: 8589934593\n"
    "\tResource: Large Page Memory\n"
    "\t\tsnapshot: 16\n";

// Each test writes the bytes of a back-end answer to a file in tmp, and the fixture variable
// points the query code at that file. The return code behind get_rc is global, so it is cleared on
// both sides of a test.
class OstrabStatTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        ASSERT_EQ(readTestConfiguration(""), 0);
        setenv(ZV_QUERY_FIXTURE_ENV, (tmp / "answer").c_str(), 1);
        // The expected messages begin with "zvq:", which comes from this name.
        MyName = "zvq";
        set_rc(0);
    }
    void TearDown() override {
        unsetenv(ZV_QUERY_FIXTURE_ENV);
        set_rc(0);
    }
    // Writes the stream's bytes as one record: a four-byte mark, then the body. The top bit of the
    // mark says that this is the last fragment and the other bits hold the length, so a body of
    // 100 bytes starts with 80 00 00 64 in hexadecimal.
    void answer(MemoryStream &s) {
        std::vector<char> body = s.bytes();
        unsigned int mark = 0x80000000u | static_cast<unsigned int>(body.size());
        std::ofstream out(tmp / "answer", std::ios::binary | std::ios::trunc);
        // The shifts are 24, 16, 8 and 0, which puts the most significant byte first whatever the
        // byte order of the machine.
        for (int i = 0; i < 4; i++) out.put(static_cast<char>(mark >> (24 - 8 * i)));
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
    }
    // Closes an answer with its code, sent as an integer element after any objects.
    static void ending(MemoryStream &s, int value) {
        Element *end = Element::allocate_int(value);
        Element::route(s, end);
        end->deallocate();
    }
    // A statistics answer of this code, with the figures unless it is -6.
    void answerStatistics(int code) {
        MemoryStream s;
        // Codes 2 and 3 carry the figures as well, so their cases also show that the listing
        // leaves the figures out when the code is not 0.
        if (code >= 0) {
            auto *stat = new OstrabStat;
            stat->get_ref("test");
            stat->step_id = "h.1.0";
            stat->cpu_snapshot = 12;
            stat->cpu_total = 3400;
            stat->real_memory_snapshot = 2048;
            stat->real_memory_high_water = 4096;
            stat->virtual_memory_snapshot = 8589934592LL;
            stat->virtual_memory_high_water = 8589934593LL;
            stat->large_page_snapshot = 16;
            // The result is kept until the reference is given back, because a failing ASSERT_TRUE
            // leaves the function at once and would leak the object.
            const bool routed = Element::route(s, stat) != 0;
            stat->rel_ref("test");
            ASSERT_TRUE(routed);
        }
        ending(s, code);
        answer(s);
    }

    TempDir tmp;
};

// What the call prints, with the catalogue's texts when asked.
std::string run(const std::function<int()> &call, int &result, bool catalogue = false) {
    LogCapture log;
    if (catalogue) {
        log.printer().openCatalog(ZVQ_CATALOG_DIR "/zorva.cat");
        // Proves that the catalogue is really open. The default given here is empty, so a missing
        // catalogue fails at this line instead of letting the later comparison pass on default
        // texts.
        EXPECT_STREQ(log.printer().catalogText(14, 446, ""), "===== Job Step %1$s =====\n");
    }
    result = call();
    return log->text().c_str();
}

TEST_F(OstrabStatTest, EachAnswerCodeOfAStepOnAHostHasItsLines) {
    // The call takes lists of writable strings, each closed by a null pointer.
    char m1[] = "m1", step[] = "h.1.0";
    char *hosts[] = {m1, nullptr}, *steps[] = {step, nullptr};
    struct Case {
        const char *name;
        int code;  // 99: no answer at all
        std::string lines;
        int result, rc;
    } cases[] = {
        {"figures", 0, std::string("===== Job Step h.1.0 =====\n") + BLOCK, 0, 0},
        {"not running there", 2, "m1:\n\tStep h.1.0 is not currently running.\n", 0, 0},
        {"not enforced there", 3, "m1:\n\tConsumable Resources are not being enforced.\n", 0, 0},
        {"nothing known", -6, "zvq: There is currently no job status to report.\n", 0, 0},
        {"no answer", 99,
         "zvq: 7315-301 An error occurred while receiving data from the Zorva_startd daemon on "
         "host m1.\n",
         -1, 1},
    };
    for (const Case &c : cases) {
        // The code left by the previous case would otherwise be read as this one's.
        set_rc(0);
        // Three bytes are fewer than the four of a record mark, so no complete record can be read.
        if (c.code == 99)
            std::ofstream(tmp / "answer", std::ios::trunc) << "cut";
        else
            answerStatistics(c.code);
        // No case expects 7, so a result that was never assigned cannot pass.
        int result = 7;
        EXPECT_EQ(run([&] { return ProcessOstrabStat(hosts, steps); }, result), c.lines) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(get_rc(), c.rc) << c.name;
        // The catalogue's texts are the default texts.
        EXPECT_EQ(run([&] { return ProcessOstrabStat(hosts, steps); }, result, true), c.lines)
            << c.name;
    }
}

// Without an object both calls print nothing and return -1, and the return code is 1 afterwards.
TEST_F(OstrabStatTest, ABlockNeedsItsObject) {
    int result = 0;
    EXPECT_EQ(run([] { return DisplayOstrabStatInfo("m1", nullptr); }, result), "");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(run([] { return ProcessJobsForOstrabStat(nullptr); }, result), "");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(get_rc(), 1);
}

// The fixture answers the statistics query with the job answer too, which
// is no statistics: each machine of a running step is a failed reception,
// in the step's machine order, and the listing goes on.
TEST_F(OstrabStatTest, EveryMachineOfEveryRunningStepIsAsked) {
    struct Case {
        const char *name;
        std::vector<std::pair<int, std::vector<std::string> > > steps;  // state, machines
        std::string lines;
        int rc;
    } cases[] = {
        {"one running step of three machines, one idle",
         {{STATE_IDLE, {}}, {STATE_RUNNING, {"m3", "m1", "m2"}}},
         "===== Job Step h.1.1 =====\n"
         "zvq: 7315-301 An error occurred while receiving data from the Zorva_startd daemon on "
         "host m3.\n"
         "zvq: 7315-301 An error occurred while receiving data from the Zorva_startd daemon on "
         "host m1.\n"
         "zvq: 7315-301 An error occurred while receiving data from the Zorva_startd daemon on "
         "host m2.\n",
         1},
        {"no running step",
         {{STATE_IDLE, {}}, {STATE_HOLD, {}}},
         "zvq: There is currently no job status to report.\n",
         0},
    };
    for (const Case &c : cases) {
        set_rc(0);
        MemoryStream s(1 << 20);
        Job *job = Job::createNew();
        job->get_ref("test");
        job->scheddHost("h");
        job->number(1);
        job->createId();
        int n = 0;
        for (const auto &[state, machines] : c.steps) {
            Step *step = Step::createNew();
            // Steps are numbered from 0 in the order of the case, so the running step after the
            // idle one is h.1.1, the only one with a heading.
            step->id(("h.1." + std::to_string(n++)).c_str());
            step->state(static_cast<Step::state_code>(state));
            Vector<string> on;
            for (const std::string &m : machines) on.insert(string(m.c_str()));
            step->runningOn(on);
            job->addStep(step);
        }
        ASSERT_TRUE(Element::route(s, job));
        // The job is needed only until it has been routed; from here on the stream holds its
        // content.
        job->rel_ref("test");
        ending(s, 0);
        answer(s);
        ZvQueryJobs jobs;
        ASSERT_EQ(jobs.setRequest(QUERY_ALL, nullptr, ALL_DATA, CmdParms::CMD_FROM_USER), 0);
        int result = 7;
        EXPECT_EQ(run([&] { return ProcessJobsForOstrabStat(&jobs); }, result), c.lines) << c.name;
        // A machine that fails shows only in the return code. The call itself still returns 0,
        // unlike ProcessOstrabStat, which returns -1 for a failed host.
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_EQ(get_rc(), c.rc) << c.name;
    }
}

}  // namespace
