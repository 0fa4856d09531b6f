// The job queue summary: which counter a step goes to, how summaries are
// named and grouped, and the ending integer alone for a request it cannot
// serve.
#include "cm/request/QueryJobQueueSummary.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cm/step/cmJob.h"
#include "lib/config/CmdParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/job/JobSummary.h"
#include "lib/sdo/Element.h"
#include "tests/cm/cmAdmissionFixture.h"
#include "tests/peers/InboundPair.h"
#include "tests/support/LogCapture.h"

namespace {

// A summary as the tool reads it: name, running, pending, waiting, held,
// preempted.
struct Counts {
    std::string name;
    int running, pending, waiting, held, preempted;
    // Compares member by member, so a whole vector of summaries can be set against the expected
    // one, order included.
    bool operator==(const Counts &) const = default;
};

// Gives a failed comparison readable output: a summary of ann with one running and one waiting
// step prints as "ann" 1 0 1 0 0.
std::ostream &operator<<(std::ostream &o, const Counts &c) {
    return o << '"' << c.name << "\" " << c.running << ' ' << c.pending << ' ' << c.waiting << ' '
             << c.held << ' ' << c.preempted;
}

struct Reply {
    std::vector<Counts> summaries;
    // Stays -1 when the stream ends before an integer record comes, a value none of the tests
    // expects.
    int ending = -1;
};

class QueryJobQueueSummaryTest : public AdmissionFixture {
protected:
    // Undoes indexedStep and newJob: the steps leave the index and let go of their jobs before the
    // jobs' references are given back and the base fixture is torn down.
    void TearDown() override {
        // A step's cm_job is no reference of the step's here.
        for (cmStep *s : indexed) {
            s->cm_job = nullptr;
            string id(s->id());
            process->global_steppath.dequeue(&id);
        }
        for (cmJob *j : jobs) j->rel_ref("test");
        AdmissionFixture::TearDown();
    }

    cmJob *newJob(const char *owner) {
        cmJob *j = dynamic_cast<cmJob *>(Job::createNew());
        // Held until TearDown, whose rel_ref gives the same "test" reference back.
        j->get_ref("test");
        j->scheddHost("node1");
        // Numbers run from 1 in the order of creation. Host and number are set before createId,
        // which makes the identifier.
        j->number(static_cast<int>(jobs.size()) + 1);
        j->createId();
        j->credentialUser(owner);
        jobs.push_back(j);
        return j;
    }
    // A step of the job in the index, in the state, class and group given.
    cmStep *indexedStep(cmJob *j, Step::state_code state, const char *cls = "small",
                        const char *group = "staff") {
        cmStep *s = step(j->credentialUser().c_str(), cls, 0, 0, 0, group);
        // The count is read before addStep, so a job's first step ends in .0 and its next in .1.
        s->id((std::string(j->id()) + "." + std::to_string(j->stepCount())).c_str());
        s->insertState(state);
        s->stepVars().jobClass(cls);
        s->stepVars().insert(ZV_VarStepVarsGroup, Element::allocate_string(group));
        j->addStep(s);
        s->cm_job = j;
        string id(s->id());
        EXPECT_EQ(process->global_steppath.enqueue(s, &id), 1);
        indexed.push_back(s);
        return s;
    }

    // Served over a Unix socket pair: the requester is this process's user.
    Reply summary(const std::function<bool(ZvStream &)> &body) {
        // One thread plays both ends in turn: the request is written whole, then served, then the
        // reply is read. Both must therefore fit in the socket's buffers, or the writing side
        // would block with nobody reading.
        Reply r;
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ZvStream tool(new FileDesc(fds[1]));
        tool.encode();
        int version = ZV_PROTOCOL_VERSION;
        int word = zv_route_word(ZV_XactAPI, ZV_XactCM, QueryJobQueueSummaryCmd);
        EXPECT_TRUE(tool.route(version) && tool.route(word) && body(tool) &&
                    tool.endofrecord(TRUE));
        {
            // This stream lives for the block alone, so the daemon's end is gone when the tool
            // starts to read, and a reply without an ending integer ends the loop below instead of
            // stalling it.
            ZvStream s(new FileDesc(fds[0]));
            s.decode();
            int v = 0, w = 0;
            EXPECT_TRUE(s.route(v) && s.route(w));
            s.routeFlag(w);
            CommandDriver<QueryJobQueueSummary>::run(s, node1, nullptr);
        }
        tool.decode();
        for (;;) {
            // Each record opens with its type. The end of the stream or an unexpected type leaves
            // the loop with the ending still -1.
            int type = 0;
            if (!tool.route(type)) break;
            if (type == ZV_IntegerType) {
                tool.route(r.ending);
                break;
            }
            JobSummary got;
            EXPECT_EQ(type, ZV_JobSummaryType);
            if (type != ZV_JobSummaryType || !got.route(tool)) break;
            r.summaries.push_back(
                {got.name.c_str(), got.running, got.pending, got.waiting, got.held, got.preempted});
        }
        return r;
    }
    static std::function<bool(ZvStream &)> request(int flags, const char *name = nullptr) {
        // The record is built when summary calls this, after version and word have been written.
        // The name is kept as a pointer, so the caller's text must live until then, as a literal
        // does.
        return [flags, name](ZvStream &s) {
            QueryParms p(CmdParms::CMD_FROM_USER);
            p.flag = flags;
            if (name != nullptr) p.name = name;
            return Element::route(s, &p) != 0;
        };
    }

    std::vector<cmJob *> jobs;
    std::vector<cmStep *> indexed;
};

using Summaries = std::vector<Counts>;

TEST_F(QueryJobQueueSummaryTest, TheWholeQueueIsOneSummaryNamedEmptyCountingEachStepOnce) {
    // Nine of the steps below are counted, and 1 + 2 + 1 + 4 + 1 is nine. The four held are the
    // two with a hold set on them, the one in STATE_HOLD and the one in STATE_NOTQUEUED.
    cmJob *j = newJob("ann");
    indexedStep(j, STATE_IDLE);
    indexedStep(j, STATE_IDLE)->setUserHold(1);
    indexedStep(j, STATE_UNEXPANDED)->setSystemHold();
    indexedStep(j, STATE_PENDING);
    indexedStep(j, STATE_PREEMPT_PENDING);
    indexedStep(j, STATE_RUNNING);
    indexedStep(j, STATE_HOLD);
    indexedStep(j, STATE_NOTQUEUED);
    indexedStep(j, STATE_PREEMPTED);
    // Ending or ended: not counted.
    for (Step::state_code gone :
         {STATE_COMPLETE_PENDING, STATE_REMOVE_PENDING, STATE_COMPLETED, STATE_REMOVED})
        indexedStep(j, gone);
    // A step whose job has gone is not counted either.
    indexedStep(newJob("bob"), STATE_RUNNING)->cm_job = nullptr;
    // The step leaves bob's job but stays in the index, so the query still meets it there, with no
    // job to go by.
    jobs.back()->removeStep(indexed.back());

    Reply r = summary(request(QUERY_ALL));
    EXPECT_EQ(r.summaries, (Summaries{{"", 1, 2, 1, 4, 1}}));
    // The requester is verified and no administrator.
    EXPECT_EQ(r.ending, 0);
}

TEST_F(QueryJobQueueSummaryTest, TheFirstGroupingBitNamesTheSummaries) {
    cmJob *ann = newJob("ann");
    cmJob *bob = newJob("bob");
    // By class, small gets ann's running step and bob's idle one, hence 1 running and 1 waiting,
    // and batch gets ann's idle one. Small is expected before batch, so the summaries are not in
    // alphabetical order.
    indexedStep(ann, STATE_RUNNING, "small", "staff");
    indexedStep(ann, STATE_IDLE, "batch", "guests");
    indexedStep(bob, STATE_IDLE, "small", "staff");
    struct {
        int flags;
        Summaries summaries;
    } cases[] = {
        {QUERY_USER | QUERY_CLASS | QUERY_GROUP, {{"ann", 1, 0, 1, 0, 0}, {"bob", 0, 0, 1, 0, 0}}},
        {QUERY_CLASS | QUERY_GROUP, {{"small", 1, 0, 1, 0, 0}, {"batch", 0, 0, 1, 0, 0}}},
        {QUERY_GROUP, {{"staff", 1, 0, 1, 0, 0}, {"guests", 0, 0, 1, 0, 0}}},
        // No grouping bit: no summary.
        {QUERY_HOST, {}},
    };
    for (auto &c : cases) {
        Reply r = summary(request(c.flags));
        EXPECT_EQ(r.summaries, c.summaries) << c.flags;
        EXPECT_EQ(r.ending, 0) << c.flags;
    }
}

TEST_F(QueryJobQueueSummaryTest, TheRecordsAttributeListLimitsWhatEachSummaryCarries) {
    cmJob *ann = newJob("ann");
    // One step running, one held, one preempted: an empty attribute list brings the counts 1 0 0 1
    // 1, and a list brings back just the members it names.
    indexedStep(ann, STATE_RUNNING);
    indexedStep(ann, STATE_IDLE)->setUserHold(1);
    indexedStep(ann, STATE_PREEMPTED);
    auto asking = [](int flags, std::vector<int> attributes) {
        return [flags, attributes](ZvStream &s) {
            QueryParms p(CmdParms::CMD_FROM_USER);
            p.flag = flags;
            for (int a : attributes) p.enum_vector.insert(a);
            return Element::route(s, &p) != 0;
        };
    };
    // What is not sent reads as the reader's 0 (and "" for the name).
    struct {
        int flags;
        std::vector<int> attributes;
        Summaries summaries;
    } cases[] = {
        {QUERY_ALL, {}, {{"", 1, 0, 0, 1, 1}}},
        {QUERY_ALL, {ZV_VarJobSummaryHeld}, {{"", 0, 0, 0, 1, 0}}},
        {QUERY_USER, {ZV_VarJobSummaryPreempted, ZV_VarJobSummaryName}, {{"ann", 0, 0, 0, 0, 1}}},
        {QUERY_USER, {ZV_VarJobSummaryRunning}, {{"", 1, 0, 0, 0, 0}}},
    };
    for (auto &c : cases) {
        // The last case still groups by user, but its list leaves the name out, so ann's summary
        // arrives with an empty one.
        Reply r = summary(asking(c.flags, c.attributes));
        EXPECT_EQ(r.summaries, c.summaries) << c.flags << " " << c.attributes.size();
        EXPECT_EQ(r.ending, 0);
    }
}

TEST_F(QueryJobQueueSummaryTest, ARequestItCannotServeGetsTheEndingIntegerAlone) {
    indexedStep(newJob("ann"), STATE_IDLE);
    LogCapture log;
    // The record names a user other than the one at the socket's end, which is refused with 2
    // although a step is there to count.
    Reply other = summary(request(QUERY_ALL, "somebody-else"));
    EXPECT_TRUE(other.summaries.empty());
    EXPECT_EQ(other.ending, 2);
    EXPECT_TRUE(log->contains("Error found processing Query command\n"));
    // A record of another type is not read into the query's.
    Reply broken = summary([](ZvStream &s) {
        ZvCancelParms p(CmdParms::CMD_FROM_USER);
        return Element::route(s, &p) != 0;
    });
    EXPECT_TRUE(broken.summaries.empty());
    EXPECT_EQ(broken.ending, 2);
    EXPECT_TRUE(log->contains("QueryJobQueueSummary cannot receive QueryParms.\n"));
}

}  // namespace
