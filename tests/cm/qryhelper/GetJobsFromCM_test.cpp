// One fetch of the job mirror against an answer waiting in a socket pair,
// the test playing the central manager: only an answer read to its ending
// integer and end of record is whole; the jobs decoded before a failure are
// handed over, each step pointing at its job; a refusal is logged as one.
#include "cm/qryhelper/GetJobsFromCM.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cm/qryhelper/DecodingThread.h"
#include "cm/qryhelper/FetchedJobs.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ElementKinds.h"
#include "tests/cm/cmAdmissionFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// What the refresh thread gets back from one fetch.
struct Fetched {
    bool complete = false;
    std::vector<std::string> jobs;  // "job: step step ..." in the order decoded
    bool steps_point_at_their_job = true;
};

class GetJobsFromCMTest : public AdmissionFixture {
protected:
    void SetUp() override {
        log = std::make_unique<LogCapture>(DBG_ALWAYS);
        AdmissionFixture::SetUp();
    }
    void TearDown() override {
        AdmissionFixture::TearDown();
        log.reset();
    }

    // Job node1.number with the steps as the central manager sends it.
    static bool sendJob(ZvStream &s, int number, int steps) {
        cmJob *job = dynamic_cast<cmJob *>(Job::createNew());
        job->get_ref("test");
        job->scheddHost("node1");
        job->number(number);
        job->createId();
        job->credentialUser("nobody");
        for (int k = 0; k < steps; k++) {
            auto *step = new cmStep;
            step->id((std::string(job->id()) + "." + std::to_string(k)).c_str());
            job->addStep(step);
        }
        bool sent = Element::route(s, job) != 0;
        job->rel_ref("test");
        return sent;
    }
    static bool sendInt(ZvStream &s, int value) {
        IntElement ending(value);
        return Element::route(s, &ending) != 0;
    }

    // The answer's record as the central manager sends it.
    static std::vector<char> record(const std::function<bool(ZvStream &)> &answer) {
        std::vector<char> bytes;
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return bytes;
        FileDesc reader(fds[0]);
        {
            ZvStream s(new FileDesc(fds[1]));
            s.encode();
            if (!answer(s) || !s.endofrecord(TRUE)) return bytes;
        }
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            bytes.insert(bytes.end(), buf, buf + n);
        return bytes;
    }

    // The answer waits in the socket before the request goes, without its
    // last cut bytes when the central manager's end closes early.
    Fetched fetch(const std::function<bool(ZvStream &)> &answer, size_t cut) {
        Fetched f;
        std::vector<char> bytes = record(answer);
        int fds[2];
        if (bytes.size() <= cut || socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            ADD_FAILURE() << "no answer to send";
            return f;
        }
        ZvStream helper_end(new FileDesc(fds[0]));
        // Open for the request to arrive; shut for writing after the answer.
        FileDesc cm_end(fds[1]);
        EXPECT_EQ(write(fds[1], bytes.data(), bytes.size() - cut),
                  static_cast<ssize_t>(bytes.size() - cut));
        shutdown(fds[1], SHUT_WR);
        QueryParms request(CmdParms::CMD_FROM_USER);
        request.flag = QUERY_ALL;
        request.user_list.insert(string("qryhelper"));
        FetchedJobs jobs;
        Semaphore sem(0, 1);
        auto *tx = new GetJobsFromCM(&request, decoder, jobs, &sem, f.complete);
        tx->get_ref("test");
        tx->executeCommand(helper_end);
        tx->rel_ref("test");
        std::vector<Job *> handed;
        while (jobs.take(handed)) {
        }
        for (Job *job : handed) {
            std::string line = job->id();
            line += ':';
            Job::step_cursor_t link = nullptr;
            for (JobStep *js = job->getFirstJobStep(link); js != nullptr;
                 js = job->getNextJobStep(link)) {
                auto *step = dynamic_cast<cmStep *>(js);
                if (step == nullptr || step->cm_job != job) {
                    f.steps_point_at_their_job = false;
                    continue;
                }
                line += ' ';
                line += step->id();
                step->cm_job = nullptr;
                job->rel_ref("test");
            }
            f.jobs.push_back(line);
            job->rel_ref("test");
        }
        return f;
    }

    std::unique_ptr<LogCapture> log;
    DecodingThread decoder;
};

TEST_F(GetJobsFromCMTest, OnlyAnAnswerReadToItsEndIsWhole) {
    const char *const error = "GetJobsFromCM error receiving data from CM.\n";
    const char *const refused =
        "GetJobsFromCM: the central manager refused the job query; its log says why.\n";
    const struct {
        const char *name;
        std::function<bool(ZvStream &)> answer;
        size_t cut;  // bytes the answer lacks at its end
        bool complete;
        std::vector<std::string> jobs;
        const char *line;  // logged, or null for neither line
    } cases[] = {
        {"no job", [](ZvStream &s) { return sendInt(s, 0); }, 0, true, {}, nullptr},
        {"two jobs",
         [](ZvStream &s) { return sendJob(s, 1, 2) && sendJob(s, 2, 1) && sendInt(s, 1); },
         0,
         true,
         {"node1.1: node1.1.0 node1.1.1", "node1.2: node1.2.0"},
         nullptr},
        // The ending integer's type and value missing.
        {"cut off after a job",
         [](ZvStream &s) { return sendJob(s, 1, 1) && sendInt(s, 1); },
         8,
         false,
         {"node1.1: node1.1.0"},
         error},
        {"cut off inside the ending integer",
         [](ZvStream &s) { return sendInt(s, 0); },
         4,
         false,
         {},
         error},
        {"an element that is no job",
         [](ZvStream &s) {
             StringElement text("node1.1");
             return Element::route(s, &text) != 0;
         },
         0,
         false,
         {},
         error},
        {"the central manager's refusal",
         [](ZvStream &s) {
             int ack = -1;
             return s.route(ack) > 0;
         },
         0,
         false,
         {},
         refused},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        (*log)->clear();
        Fetched f = fetch(k.answer, k.cut);
        EXPECT_EQ(f.complete, k.complete);
        EXPECT_EQ(f.jobs, k.jobs);
        EXPECT_TRUE(f.steps_point_at_their_job);
        const std::string text = (*log)->text().c_str();
        for (const char *line : {error, refused})
            EXPECT_EQ(text.find(line) != std::string::npos, line == k.line) << line << text;
        EXPECT_EQ(text.find("Cannot create an element"), std::string::npos) << text;
    }
}

}  // namespace
