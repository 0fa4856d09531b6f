// Job modification on the local cluster: the real central manager and the
// two stand-ins, the requests sent as a tool sends them, over TCP with a
// credential. An unknown step is named back, an operation out of range
// gets no answer; on a running step the owner changes the trace flag,
// which reaches the job-queue stand-in, but neither the system priority
// nor the wall-clock limit; an administrator lengthens the limit, which
// re-keys the step on the wall-clock queue and reaches the stand-in, and
// changes another user's idle step's class; a removed step takes no change.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "cm/request/ModifyJobCommand.h"
#include "lib/config/CmdParms.h"
#include "lib/config/ZvModifyParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ElementKinds.h"
#include "standins/JobListing.h"
#include "tests/e2e/StandinCluster.h"
#include "tests/support/RunGate.h"
#include "tests/support/TestMunged.h"

namespace {

const char *const RUNNING = "127.0.0.1.1.0";
// Of a class no machine serves: it stays idle.
const char *const IDLE = "127.0.0.1.2.0";

// The reply: its status, and for a refusal the codes; status -100 when
// none came.
struct Reply {
    int ack = -100;
    std::vector<int> codes;
};

// Sends a request of the code as requester and decodes its reply with
// answer; false when it could not be sent.
bool sendRequest(int port, const std::string &requester, int code, CmdParms &p,
                 const std::function<void(ZvStream &)> &answer) {
    const int word = zv_route_word(ZV_XactCommand, ZV_XactCM, code);
    if (!TestMunged::credentialAs(requester.c_str(), word, p.encryption_data)) return false;
    ZvStream s(ZvSocket::connectInet("127.0.0.1", port, 10000));
    s.encode();
    int version = ZV_PROTOCOL_VERSION;
    int w = word;
    if (s.route(version) <= 0 || s.route(w) <= 0 || !Element::route(s, &p) || !s.endofrecord(TRUE))
        return false;
    s.decode();
    answer(s);
    return true;
}

// One operation on one step; a text value when text is set, else value.
Reply modifyRequest(int port, const std::string &requester, int op, const char *step, int value,
                    const char *text = nullptr) {
    Reply r;
    ZvModifyParms p(CmdParms::CMD_FROM_USER);
    p.operation_list.insert(op);
    Element *e = text != nullptr ? Element::allocate_string(text) : Element::allocate_int(value);
    p.addValue(e);
    e->deallocate();
    p.step_list.insert(string(step));
    sendRequest(port, requester, JobModifyCmd, p, [&](ZvStream &s) {
        if (s.route(r.ack) <= 0 || r.ack != -1 || !s.skiprecord()) return;
        Element *codes = nullptr;
        if (Element::route_decode(s, codes) && codes != nullptr && codes->type() == ZV_ArrayType) {
            auto *a = static_cast<ArrayElement *>(codes);
            for (int i = 0; i < a->count(); i++) r.codes.push_back(a->item(i)->to_int());
        }
        if (codes != nullptr) codes->deallocate();
    });
    return r;
}

// The step cancelled as requester; its reply is not read here.
bool cancelRequest(int port, const std::string &requester, const char *step) {
    ZvCancelParms p(CmdParms::CMD_FROM_USER);
    p.step_list.insert(string(step));
    return sendRequest(port, requester, RemoveCmd, p, [](ZvStream &) {});
}

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// The end times the log gave the running step on the hard wall-clock
// queue, in order: by the scheduler (false) or by a lengthened limit (true).
std::vector<std::pair<bool, long>> hardEndTimes(const std::string &log) {
    const std::regex line(
        "(manage_wallclockqueue::|extend_hard_wall_clock_limit: )added Step "
        "127\\.0\\.0\\.1\\.1\\.0 with end_time of (-?[0-9]+) to wallclockhardqueue\n");
    std::vector<std::pair<bool, long>> times;
    for (std::sregex_iterator i(log.begin(), log.end(), line), end; i != end; ++i)
        times.emplace_back((*i)[1].str() != "manage_wallclockqueue::", std::stol((*i)[2].str()));
    return times;
}

// The job listing's line of the step: empty when it lists none, the
// failure in its state when the query failed.
JobListing::Line listed(const StandinCluster &c, const std::string &step) {
    JobListing listing;
    listing.port = c.negotiator_port;
    listing.munge_socket = TestMunged::socket();
    std::vector<JobListing::Line> lines;
    int ending = 0;
    JobListing::Line found;
    if (!listing.query(lines, ending, found.state)) return found;
    for (const JobListing::Line &l : lines)
        if (l.step == step) found = l;
    return found;
}

TEST(ModifyJob, TheOwnerAndAnAdministratorChangeStepsUntilRemoved) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    if (getuid() != 0) GTEST_SKIP() << "the jobs' owner's credential needs root";
    StandinCluster c(TestMunged::configLine() + "ZORVA_ADMIN = root\n" +
                     "CM_DEBUG = D_ALWAYS D_DETAIL D_JOBQUEUE D_SCHEDULE\n");
    RunGate gate(c.tmp / "gate");
    ASSERT_TRUE(gate.ok());
    std::string jobs = "small wall_clock_limit=600";
    for (const std::string &a : gate.behind({"/bin/true"})) jobs += " \"" + a + "\"";
    jobs += "\nbig /bin/true\n";
    ASSERT_TRUE(c.startMachine()) << c.report();
    ASSERT_TRUE(c.startSchedd(jobs));
    ASSERT_TRUE(c.scheddShows("step 127.0.0.1.1.0 runs as pid")) << c.report();
    ASSERT_TRUE(c.logShows("ZV: Step 127.0.0.1.1.0: state change")) << c.report();
    ASSERT_EQ(listed(c, IDLE).job_class, "big") << c.report();

    const std::string owner = c.user;
    struct Refused {
        int op, value;
        const char *step;
        std::vector<int> codes;
    } refused[] = {
        {JOB_TRACE, 1, "127.0.0.1.99.0", {-15}},
        {SYSPRIO, 90, RUNNING, {-13}},
        {WCLIMIT_ADD_MIN, 10, RUNNING, {-13}},
    };
    for (const Refused &r : refused) {
        Reply got = modifyRequest(c.negotiator_port, owner, r.op, r.step, r.value);
        EXPECT_EQ(got.ack, -1) << r.op << "\n" << c.report();
        EXPECT_EQ(got.codes, r.codes) << r.op << "\n" << c.report();
    }
    // An operation out of range is not answered.
    EXPECT_EQ(modifyRequest(c.negotiator_port, owner, HX_PARTITION_TYPE, RUNNING, 1).ack, -100);
    ASSERT_TRUE(c.logShows("Unknown modify command type\n")) << c.report();

    // Each change goes on to the job-queue stand-in, which logs the order.
    const std::string order = "order JobModifyCmd (35) taken; it has no answer.";
    size_t forwarded = occurrences(c.scheddText(), order);
    EXPECT_EQ(forwarded, 0u) << c.report();
    auto forwardedOnce = [&] {
        const size_t want = ++forwarded;
        return waitUntil([&] { return occurrences(c.scheddText(), order) >= want; },
                         StandinCluster::DEADLINE);
    };
    EXPECT_EQ(modifyRequest(c.negotiator_port, owner, JOB_TRACE, RUNNING, 1).ack, 0) << c.report();
    ASSERT_TRUE(forwardedOnce()) << c.report();

    ASSERT_TRUE(
        waitUntil([&] { return !hardEndTimes(c.logText()).empty(); }, StandinCluster::DEADLINE))
        << c.report();
    EXPECT_EQ(modifyRequest(c.negotiator_port, "root", WCLIMIT_ADD_MIN, RUNNING, 10).ack, 0)
        << c.report();
    ASSERT_TRUE(
        c.logShows("User root requested to modify WCLIMIT_ADD_MIN of step " + std::string(RUNNING)))
        << c.report();
    ASSERT_TRUE(c.logShows("Current Hard Wall Clock Limit: old:  600 sec. new: 1200 sec.\n"))
        << c.report();
    ASSERT_TRUE(c.logShows("extend_hard_wall_clock_limit: added Step 127.0.0.1.1.0")) << c.report();
    const std::vector<std::pair<bool, long>> times = hardEndTimes(c.logText());
    size_t lengthened = 0;
    while (lengthened < times.size() && !times[lengthened].first) lengthened++;
    ASSERT_TRUE(lengthened > 0 && lengthened < times.size()) << c.report();
    EXPECT_EQ(times[lengthened].second - times[lengthened - 1].second, 600) << c.report();
    ASSERT_TRUE(forwardedOnce()) << c.report();

    // An administrator who is not the owner may change an idle step's class.
    EXPECT_EQ(modifyRequest(c.negotiator_port, "root", JOB_CLASS, IDLE, 0, "default").ack, 0)
        << c.report();
    ASSERT_TRUE(forwardedOnce()) << c.report();
    EXPECT_EQ(listed(c, IDLE).job_class, "default") << c.report();

    // Once cancelled and reported removed, the step takes no change.
    ASSERT_TRUE(cancelRequest(c.negotiator_port, owner, RUNNING));
    ASSERT_TRUE(c.scheddShows("reported JobRemovedCmd (8) for step 127.0.0.1.1.0: answered 1."))
        << c.report();
    // Removed, it is cancelled at once: either state is one it ends in.
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string state = listed(c, RUNNING).state;
            return state == "REMOVED" || state == "CANCELED";
        },
        StandinCluster::DEADLINE))
        << listed(c, RUNNING).state << "\n"
        << c.report();
    struct Change {
        int op, value;
        const char *text;
    } changes[] = {
        {JOB_TRACE, 1, nullptr},        {SYSPRIO, 90, nullptr},  {WCLIMIT_ADD_MIN, 10, nullptr},
        {STEP_PREEMPTABLE, 1, nullptr}, {JOB_CLASS, 0, "small"}, {ACCOUNT_NO, 0, "a1"},
    };
    for (const Change &ch : changes) {
        Reply got = modifyRequest(c.negotiator_port, "root", ch.op, RUNNING, ch.value, ch.text);
        EXPECT_EQ(got.ack, -1) << ch.op << "\n" << c.report();
        EXPECT_EQ(got.codes, std::vector<int>{-20}) << ch.op << "\n" << c.report();
    }
    EXPECT_EQ(occurrences(c.scheddText(), order), forwarded) << c.report();
    EXPECT_EQ(c.scheddText().find("reported JobCompletedCmd (10) for step 127.0.0.1.1.0"),
              std::string::npos)
        << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.startd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
}

}  // namespace
