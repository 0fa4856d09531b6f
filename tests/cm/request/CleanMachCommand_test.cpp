// The clean machine request: every step running on the named machines is
// reported once to its job-queue daemon, naming all of them, when that
// daemon is up; the machines' startds go down. Only an administrator's
// request counts, only a string array of names is taken, and none is
// answered.
#include "cm/request/CleanMachCommand.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lib/fwork/AllCommands.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/util/SimpleVector.h"
#include "tests/cm/RunningStepsFixture.h"
#include "tests/peers/InboundPair.h"
#include "tests/support/LogCapture.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

std::string me() {
    return getpwuid(getuid())->pw_name;
}

class CleanMachTest : public RunningStepsTest {
protected:
    void SetUp() override { configure(me()); }
    void configure(const std::string &admin) {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(cfg.read("ZORVA_ADMIN = " + admin +
                           "\nmachine cl_w1 {\n}\nmachine cl_w2 {\n}\nmachine cl_w3 {\n}\n"
                           "machine cl_q1 {\n}\nmachine cl_q2 {\n}\n"),
                  0);
        for (const char *n : {"cl_w1", "cl_w2", "cl_w3", "cl_q1", "cl_q2"}) {
            cmMachine *m = hold(n);
            ASSERT_NE(m, nullptr);
            m->machine_flags = 0;
        }
        for (const char *n : {"cl_w1", "cl_w2", "cl_w3"}) machine(n)->machine_flags = STARTD_UP;
        machine("cl_q1")->machine_flags = SCHEDD_UP;
        captureOrders();
    }
    // Serves a request from cl_q1 whose body after the credential is e.
    PairReply clean(Element *e) {
        PairReply r = serveOverPair<CleanMachCommand>(
            machine("cl_q1"), ZV_XactCommand, CleanMachCmd, [e](ZvStream &s) {
                string credential("");
                return s.route(credential) > 0 && Element::route(s, e);
            });
        e->deallocate();
        return r;
    }
    static Element *names(std::initializer_list<const char *> list) {
        SimpleVector<string> v(0, 5);
        for (const char *n : list) v.insert(string(n));
        return Element::allocate_array(ZV_StringType, v);
    }
    bool startdUp(const char *name) { return (machine(name)->machine_flags & STARTD_UP) != 0; }
};

TEST_F(CleanMachTest, EachStepIsReportedOnceWithEveryNamedMachineItRunsOn) {
    cmStep *parallel = running("cl_q1.1.0", machine("cl_q1"), {machine("cl_w1"), machine("cl_w2")});
    // Its job-queue daemon is down: no report, its names dropped.
    cmStep *orphan = running("cl_q2.1.0", machine("cl_q2"), {machine("cl_w1")});
    cmStep *elsewhere = running("cl_q1.2.0", machine("cl_q1"), {machine("cl_w3")});
    LogCapture log(DBG_ALWAYS | DBG_DETAIL);
    PairReply r = clean(names({"cl_w1", "cl_nosuch", "cl_w2"}));
    EXPECT_FALSE(r.replied);
    EXPECT_EQ(sentOrders(),
              (std::vector<SentOrder>{{"cl_q1", MachFailureCmd, "cl_q1.1.0", {"cl_w1", "cl_w2"}}}))
        << log->text();
    EXPECT_EQ(log->count("Queued MachineDownCommand for step cl_q1.1.0 to cl_q1\n"), 1u);
    EXPECT_TRUE(log->contains("Machine cl_nosuch not found\n"));
    for (cmStep *s : {parallel, orphan, elsewhere}) EXPECT_EQ(s->machine_down.size(), 0) << s->id();
    EXPECT_FALSE(startdUp("cl_w1"));
    EXPECT_FALSE(startdUp("cl_w2"));
    EXPECT_TRUE(startdUp("cl_w3"));
    // A step whose daemon is up marks the machine for verification.
    EXPECT_NE(machine("cl_w1")->machine_flags & STARTD_VERIFY_NEEDED, 0u);
    EXPECT_EQ(machine("cl_w3")->machine_flags & STARTD_VERIFY_NEEDED, 0u);
}

// A machine whose startd is already down reports nothing and goes down
// again.
TEST_F(CleanMachTest, AMachineAlreadyDownReportsNoStep) {
    running("cl_q1.1.0", machine("cl_q1"), {machine("cl_w1")});
    machine("cl_w1")->machine_flags = 0;
    EXPECT_FALSE(clean(names({"cl_w1"})).replied);
    EXPECT_TRUE(sentOrders().empty());
    EXPECT_FALSE(startdUp("cl_w1"));
}

// Refused unanswered, nothing changed: another requester than an
// administrator, and a body that is no string array.
TEST_F(CleanMachTest, OnlyAnAdministratorsListOfNamesCounts) {
    struct Case {
        const char *what;
        bool admin;
        Element *body;
        const char *logged;
    };
    const Case cases[] = {
        {"not an administrator", false, names({"cl_w1"}),
         "the requester is not verified as a Zorvane administrator"},
        {"a single name", true, Element::allocate_string("cl_w1"),
         "CleanMachCommand: routing error\n"},
        {"an array of integers", true, nullptr, "CleanMachCommand: routing error\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        held.clear();
        steps.clear();
        configure(c.admin ? me() : "cl_nobody");
        running("cl_q1.1.0", machine("cl_q1"), {machine("cl_w1")});
        Element *body = c.body;
        if (body == nullptr) {
            auto *numbers = new ArrayElement(ZV_IntegerType);
            numbers->append(Element::allocate_int(7));
            body = numbers;
        }
        LogCapture log(DBG_ALWAYS);
        EXPECT_FALSE(clean(body).replied);
        EXPECT_TRUE(log->contains(c.logged)) << log->text();
        EXPECT_TRUE(sentOrders().empty());
        EXPECT_TRUE(startdUp("cl_w1"));
    }
}

}  // namespace
