// zvq's job-queue daemon targets over the fixture back-end: the active
// daemons of the machine answer, and the records that say which daemon
// host is asked for which jobs and steps, from the central manager's answer
// of where each job lives.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "commands/zvq/ZvqSchedd.h"
#include "lib/api/ProcId.h"
#include "lib/api/zvapi.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ZV_Specification.h"
#include "lib/sdo/ZV_Type.h"
#include "platform/zvapi/api/ZvQuery.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"
#include "tests/support/TestConfig.h"

namespace {

// A job of the answer: the host of the job-queue daemon that holds it and
// its number there.
struct Placed {
    const char *schedd;
    int number;
};

// Each test writes the bytes a daemon would send into a file in its own temporary directory, then
// calls the code under test, which finds that file through an environment variable. A test that
// needs an answer must therefore write it before its first query.
class ScheddTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        ASSERT_EQ(readTestConfiguration(""), 0);
        // The path is set before the file exists; answer() creates it. The last argument replaces
        // a value inherited from the environment.
        setenv(ZV_QUERY_FIXTURE_ENV, (tmp / "answer").c_str(), 1);
    }
    void TearDown() override { unsetenv(ZV_QUERY_FIXTURE_ENV); }

    // The answer every query of the test reads: s's bytes as one record.
    void answer(MemoryStream &s) {
        // The body goes out as one XDR record: a four-byte big-endian mark whose top bit says last
        // fragment and whose other 31 bits hold the length. A body of 300 bytes gets the mark 80
        // 00 01 2c. The file is truncated first, so a second answer in a test replaces the first,
        // and it is closed on return, before a query reads it.
        std::vector<char> body = s.bytes();
        unsigned int mark = 0x80000000u | static_cast<unsigned int>(body.size());
        std::ofstream out(tmp / "answer", std::ios::binary | std::ios::trunc);
        for (int i = 0; i < 4; i++) out.put(static_cast<char>(mark >> (24 - 8 * i)));
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
    }
    static void ending(MemoryStream &s, int value) {
        Element *end = Element::allocate_int(value);
        Element::route(s, end);
        end->deallocate();
    }
    // Each entry becomes a job with one step numbered 0, so the answer for {"hostA", 12} holds the
    // step hostA.12.0 and no other.
    void answerJobs(const std::vector<Placed> &jobs) {
        MemoryStream s(1 << 20);
        for (const Placed &p : jobs) {
            Job *job = Job::createNew();
            job->get_ref("test");
            job->scheddHost(p.schedd);
            job->number(p.number);
            // The id is built from the host and number set just above, and the step's id below is
            // built from it in turn, so this order matters.
            job->createId();
            Step *step = Step::createNew();
            step->id((std::string(job->id()) + ".0").c_str());
            job->addStep(step);
            ASSERT_TRUE(Element::route(s, job));
            job->rel_ref("test");
        }
        ending(s, 0);
        answer(s);
    }
    // Machines, each with its job-queue daemon's state, as a machine query
    // is answered: a group of the first two, then the others.
    void answerMachines(const std::vector<std::pair<const char *, int> > &machines) {
        MemoryStream s(1 << 20);
        // The parameter is taken by value, which gives route a variable of its own even when a
        // constant is passed.
        auto put = [&s](int v) { s.route(v); };
        auto text = [&s](const char *t) {
            Element *e = Element::allocate_string(t);
            Element::route(s, e);
            e->deallocate();
        };
        // A machine is its type code, then pairs of a variable code and a value, closed by
        // ZV_SpecEnd. Codes go out as plain integers, values as elements.
        auto machine = [&](const char *name, int state) {
            put(ZV_MachineType);
            put(ZV_VarMachineName);
            text(name);
            put(ZV_VarScheddState);
            Element *e = Element::allocate_int(state);
            Element::route(s, e);
            e->deallocate();
            put(ZV_SpecEnd);
        };
        // Both loops share this index. With six machines the group takes 0 and 1 and the last loop
        // goes on from 2; with fewer than two there is no group, and an empty list leaves just the
        // ending.
        size_t first = 0;
        if (machines.size() >= 2) {
            put(ZV_MachineGroupType);
            put(ZV_VarMachineGroupName);
            text("rack");
            put(ZV_VarMachineGroupMachines);
            // The member count precedes the members and must match the bound of the loop below.
            put(2);
            for (; first < 2; first++) machine(machines[first].first, machines[first].second);
            put(ZV_SpecEnd);
        }
        for (; first < machines.size(); first++)
            machine(machines[first].first, machines[first].second);
        ending(s, 2);
        answer(s);
    }

    TempDir tmp;
    LogCapture log;
};

// "host: jobs ...; steps ..." per record, joined by " | ".
std::string shown(ZVQ_SCHEDD_RECORD **records) {
    std::string out;
    // A null array and one without records both give an empty text, so a caller that must tell
    // them apart checks the pointer itself.
    for (int i = 0; records != nullptr && records[i] != nullptr; i++) {
        if (i > 0) out += " | ";
        out += std::string(records[i]->schedd_host) + ":";
        out += " jobs";
        for (char **j = records[i]->job_list; j != nullptr && *j != nullptr; j++)
            out += std::string(" ") + *j;
        out += "; steps";
        for (char **st = records[i]->step_list; st != nullptr && *st != nullptr; st++)
            out += std::string(" ") + *st;
        if (records[i]->user_list != nullptr) out += " (users)";
    }
    return out;
}

// The pointers lead into the strings' own buffers, so words must outlive the list and stay
// unchanged while it is in use. The closing null marks the end, as in an argument vector.
std::vector<char *> listOf(std::vector<std::string> &words) {
    std::vector<char *> list;
    for (std::string &w : words) list.push_back(w.data());
    list.push_back(nullptr);
    return list;
}

TEST_F(ScheddTest, EachIdentifierGoesToTheDaemonHoldingItsJob) {
    // One answer serves all the cases. hostC is absent from it, so hostC.9 drops out, while
    // hostA.12.3 is placed by its job although the answer holds just step 0 of that job.
    answerJobs({{"hostA", 1}, {"hostB", 5}, {"hostA", 2}, {"hostA", 12}});
    struct Case {
        const char *name;
        std::vector<std::string> jobs, steps;
        bool no_jobs, no_steps;
        std::string records;
    } cases[] = {
        {"two jobs of one daemon",
         {"hostA.1", "hostB.5", "hostA.2", "hostC.9"},
         {},
         false,
         true,
         "hostA: jobs hostA.1 hostA.2; steps | hostB: jobs hostB.5; steps"},
        {"a step with its job", {}, {"hostA.12.3"}, true, false, "hostA: jobs; steps hostA.12.3"},
        {"jobs, then steps, in the order their hosts were met",
         {"hostB.5"},
         {"hostA.12.3", "hostB.5.0"},
         false,
         false,
         "hostB: jobs hostB.5; steps hostB.5.0 | hostA: jobs; steps hostA.12.3"},
        {"no job the central manager knows", {"hostC.9"}, {}, false, true, ""},
    };
    for (Case &c : cases) {
        std::vector<char *> jobs = listOf(c.jobs), steps = listOf(c.steps);
        // A null list means that no identifiers of that kind were given, unlike a list holding
        // only its end mark. Identifiers that match nothing still yield an array, one with no
        // records.
        ZVQ_SCHEDD_RECORD **records =
            CreateScheddRecords(c.no_jobs ? nullptr : jobs.data(),
                                c.no_steps ? nullptr : steps.data(), nullptr, nullptr);
        ASSERT_NE(records, nullptr) << c.name;
        EXPECT_EQ(shown(records), c.records) << c.name;
        FreeScheddRecords(records);
    }
}

// No answer is written here: the records come from the host list, or from OfficialHostname when
// that list is null too.
TEST_F(ScheddTest, WithoutIdentifiersEachHostOrTheLocalMachineIsAsked) {
    std::snprintf(OfficialHostname, sizeof OfficialHostname, "%s", "here.example.org");
    std::vector<std::string> hosts = {"h1", "h2"};
    std::vector<char *> list = listOf(hosts);
    ZVQ_SCHEDD_RECORD **records = CreateScheddRecords(nullptr, nullptr, list.data(), nullptr);
    EXPECT_EQ(shown(records), "h1: jobs; steps | h2: jobs; steps");
    FreeScheddRecords(records);
    records = CreateScheddRecords(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(shown(records), "here.example.org: jobs; steps");
    FreeScheddRecords(records);
}

TEST_F(ScheddTest, EveryDaemonButADownOneIsActive) {
    // State 7 is the down one. m2 has it inside the group and m5 outside, so both places are
    // filtered, leaving four of six in the order answered.
    answerMachines({{"m1", 0}, {"m2", 7}, {"m3", 1}, {"m4", 2}, {"m5", 7}, {"m6", 4}});
    SimpleVector<string> active(0, 5);
    EXPECT_EQ(getActiveScheddList(active), 4);
    std::string names;
    for (int i = 0; i < active.size(); i++) names += std::string(active[i].c_str()) + " ";
    EXPECT_EQ(names, "m1 m3 m4 m6 ");

    // An answer without machines is reported as -1, not as a count of 0, and adds nothing to the
    // list.
    answerMachines({});
    SimpleVector<string> none(0, 5);
    EXPECT_EQ(getActiveScheddList(none), -1);
    EXPECT_EQ(none.size(), 0);
}

}  // namespace
