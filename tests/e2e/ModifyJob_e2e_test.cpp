// Job modification on the local cluster: the real central manager and the
// two stand-ins, the requests sent as a tool sends them, over TCP with a
// credential. An unknown step is named back, an operation out of range
// gets no answer; on a running step the owner changes the trace flag,
// which reaches the job-queue stand-in, but not the system priority; an
// administrator lengthens the limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/request/ModifyJobCommand.h"
#include "lib/config/ZvModifyParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ElementKinds.h"
#include "tests/e2e/StandinCluster.h"
#include "tests/support/RunGate.h"
#include "tests/support/TestMunged.h"

namespace {

// The reply: its status, and for a refusal the codes; status -100 when
// none came.
struct Reply {
    int ack = -100;
    std::vector<int> codes;
};

Reply modifyRequest(int port, const char *requester, int op, int value, const char *step) {
    Reply r;
    ZvModifyParms p(CmdParms::CMD_FROM_USER);
    p.operation_list.insert(op);
    Element *e = Element::allocate_int(value);
    p.addValue(e);
    e->deallocate();
    p.step_list.insert(string(step));
    const int word = zv_route_word(ZV_XactCommand, ZV_XactCM, JobModifyCmd);
    if (!TestMunged::credentialAs(requester, word, p.encryption_data)) return r;
    ZvStream s(ZvSocket::connectInet("127.0.0.1", port, 10000));
    s.encode();
    int version = ZV_PROTOCOL_VERSION;
    int w = word;
    if (s.route(version) <= 0 || s.route(w) <= 0 || !Element::route(s, &p) || !s.endofrecord(TRUE))
        return r;
    s.decode();
    if (s.route(r.ack) <= 0 || r.ack != -1 || !s.skiprecord()) return r;
    Element *codes = nullptr;
    if (Element::route_decode(s, codes) && codes != nullptr && codes->type() == ZV_ArrayType) {
        auto *a = static_cast<ArrayElement *>(codes);
        for (int i = 0; i < a->count(); i++) r.codes.push_back(a->item(i)->to_int());
    }
    if (codes != nullptr) codes->deallocate();
    return r;
}

TEST(ModifyJob, TheOwnerAndAnAdministratorChangeARunningStep) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    if (getuid() != 0) GTEST_SKIP() << "the jobs' owner's credential needs root";
    StandinCluster c(TestMunged::configLine() + "ZORVA_ADMIN = root\n");
    RunGate gate(c.tmp / "gate");
    ASSERT_TRUE(gate.ok());
    std::string jobs = "small";
    for (const std::string &a : gate.behind({"/bin/true"})) jobs += " \"" + a + "\"";
    jobs += "\n";
    ASSERT_TRUE(c.startNegotiator()) << c.report();
    ASSERT_TRUE(c.startStartd());
    ASSERT_TRUE(c.logShows("Marking startd available in machine object for 127.0.0.1\n"))
        << c.report();
    ASSERT_TRUE(c.startSchedd(jobs));
    const char *step = "127.0.0.1.1.0";
    ASSERT_TRUE(c.scheddShows("step 127.0.0.1.1.0 runs as pid")) << c.report();
    ASSERT_TRUE(c.logShows("ZV: Step 127.0.0.1.1.0: state change")) << c.report();

    const char *owner = c.user.c_str();
    Reply unknown = modifyRequest(c.negotiator_port, owner, JOB_TRACE, 1, "127.0.0.1.99.0");
    EXPECT_EQ(unknown.ack, -1) << c.report();
    EXPECT_EQ(unknown.codes, std::vector<int>{-15}) << c.report();
    // An operation out of range is not answered.
    EXPECT_EQ(modifyRequest(c.negotiator_port, owner, HX_PARTITION_TYPE, 1, step).ack, -100);
    ASSERT_TRUE(c.logShows("Unknown modify command type\n")) << c.report();
    Reply prio = modifyRequest(c.negotiator_port, owner, SYSPRIO, 90, step);
    EXPECT_EQ(prio.ack, -1) << c.report();
    EXPECT_EQ(prio.codes, std::vector<int>{-13}) << c.report();
    Reply trace = modifyRequest(c.negotiator_port, owner, JOB_TRACE, 1, step);
    EXPECT_EQ(trace.ack, 0) << c.report();
    ASSERT_TRUE(c.scheddShows("order JobModifyCmd (35) taken; it has no answer.")) << c.report();
    Reply longer = modifyRequest(c.negotiator_port, "root", WCLIMIT_ADD_MIN, 10, step);
    EXPECT_EQ(longer.ack, 0) << c.report();
    ASSERT_TRUE(
        c.logShows("User root requested to modify WCLIMIT_ADD_MIN of step " + std::string(step)))
        << c.report();

    gate.openUp();
    ASSERT_TRUE(c.scheddShows("reported JobCompletedCmd (10) for step 127.0.0.1.1.0"))
        << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.startd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
}

}  // namespace
