// One slice of a starting step's machines completed: the resource-set
// check where processors are missing, the adapter check where adapters
// are asked for, the first failure ending the slice.
#include "cm/timed/CompleteUsageWorkItem.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/job/AdapterReq.h"
#include "tests/cm/place/PlacementFixture_nodes.h"
#include "tests/support/LogCapture.h"

namespace {

// The process gets only a raw pointer to the scheduler that hard owns, so TearDown takes it back
// before the base fixture tears down what lies behind it.
class CompleteUsageWorkItemTest : public NodesPlacementFixture {
protected:
    void SetUp() override {
        NodesPlacementFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only. Without this check
        // the next line would run on a fixture that is only partly built.
        if (HasFatalFailure()) return;
        process->the_scheduler = hard.get();
    }
    void TearDown() override {
        process->the_scheduler = nullptr;
        NodesPlacementFixture::TearDown();
    }

    // The answer of one item over allocations of pn01 and pn02.
    int run(cmStep *s, const std::vector<Machine_Allocation *> &allocs, bool go = true) {
        // The item is run on the calling thread, without a pool. It is handed the address of
        // allocs, so the caller's vector has to outlive the item.
        WorkItem *item = new CompleteUsageWorkItem(s, &allocs, nodeOf(s, 0), go);
        item->get_ref("test");
        ResultItem *r = item->do_work();
        // The result gets a reference of its own before the item's is dropped, and its code is
        // read before that reference goes in turn.
        r->get_ref("test");
        item->rel_ref("test");
        auto *answer = dynamic_cast<CompleteUsageResultItem *>(r);
        EXPECT_NE(answer, nullptr);
        // A result of another type yields 1, a code that no case expects, so the comparison in the
        // caller fails as well.
        int code = answer != nullptr ? answer->getReturnCode() : 1;
        r->rel_ref("test");
        return code;
    }
};

TEST_F(CompleteUsageWorkItemTest, TheFirstFailingMachineEndsTheSliceWithItsCode) {
    enum Kind { PLAIN, RSET, RSET_PREFERRED, RSET_HELD, ADAPTER, ADAPTER_SNI };
    struct Case {
        const char *what;
        Kind kind;
        bool go;
        int code;
        // A machine missing here was not reached. For a refusal on pn01 the list ends with pn01,
        // which shows that pn02 was left out.
        std::vector<std::string> looked;  // machines in the order looked at
        // These are printf formats: %d takes the case's number, the last part of the step id. They
        // are searched for in the log, so further lines do not fail a case.
        std::vector<const char *> lines;  // lines logged
    };
    // Neighbouring kinds differ in one setting, which must then be what changes the answer. RSET
    // gives -2 and RSET_PREFERRED 0 over both machines; ADAPTER gives -3, but 0 with no machine
    // looked at once go is false.
    const Case cases[] = {
        {"nothing to check", PLAIN, true, 0, {"pn01", "pn02"}, {}},
        {"stopped before the first", ADAPTER, false, 0, {}, {}},
        {"resource set refused",
         RSET,
         true,
         -2,
         {"pn01"},
         {"AFNT : RSET check fails on machine pn01 for step pn01.1.%d, rc = -2.\n"}},
        {"refused, but affinity is only preferred",
         RSET_PREFERRED,
         true,
         0,
         {"pn01", "pn02"},
         {"AFNT : RSET check fails on machine pn01 for step pn01.1.%d, rc = -2.\n",
          "AFNT : RSET check fails on machine pn02 for step pn01.1.%d, rc = -2.\n",
          "AFNT : still returning success since affinity is requested as preference.\n"}},
        {"processors held already: no resource-set check",
         RSET_HELD,
         true,
         0,
         {"pn01", "pn02"},
         {}},
        {"no free adapter",
         ADAPTER,
         true,
         -3,
         {"pn01"},
         {"Machine pn01 does not have free adapter to run the job step pn01.1.%d.\n"}},
        {"adapters bound by SNI affinity are not checked here",
         ADAPTER_SNI,
         true,
         0,
         {"pn01", "pn02"},
         {}},
    };
    // Counts the cases, so that each gets a step id of its own, from pn01.1.0 on, and fills the %d
    // of the expected lines.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "pn01.1." + std::to_string(n);
        cmStep *s = step(id.c_str(), {{2, 2, 1}});
        s->insertState(STATE_IDLE);
        Accumulator *a = solution(s);
        std::vector<Machine_Allocation *> allocs = {allocate(a->run_list[0], machine(1)),
                                                    allocate(a->run_list[0], machine(2))};
        if (c.kind == RSET || c.kind == RSET_PREFERRED || c.kind == RSET_HELD)
            s->rsetReq().type = RSET_MCM_AFFINITY;
        if (c.kind == RSET_PREFERRED) s->rsetReq().mcmReq.memAffinity = MCM_MEM_PREF;
        // Both allocations are given the same usage, CPU 0 of 4. The step asks for MCM affinity
        // just as in the RSET case, so the held processor alone keeps the check from refusing it.
        if (c.kind == RSET_HELD) {
            BitArray cpus(4);
            cpus.set(0);
            const std::shared_ptr<CpuUsage> held = std::make_shared<CpuUsage>(cpus);
            for (Machine_Allocation *m : allocs)
                m->addUsages(std::span<const std::shared_ptr<CpuUsage>>(&held, 1), 1, 0);
        }
        if (c.kind == ADAPTER || c.kind == ADAPTER_SNI) {
            auto *req = new AdapterReq;
            req->name = "sn_single";
            s->addAdapterReq(req);
        }
        // The adapter asked for is the same as in the ADAPTER case, which fails with -3. Only the
        // SNI requirement turns that into 0.
        if (c.kind == ADAPTER_SNI) s->rsetReq().mcmReq.sniAffinity = MCM_SNI_REQ;

        // The capture starts after the step and its allocations are made, and anew for each case,
        // so the lines found below come from this run of the item.
        LogCapture log(DBG_SCHEDULE);
        EXPECT_EQ(run(s, allocs, c.go), c.code);
        std::vector<std::string> looked;
        const std::string head = "completeUsageDataForJobStart is looking at mach ";
        // Takes the four characters after the head of the line as the machine's name, which fits
        // pn01 and pn02; a longer name would be cut.
        for (const std::string &line : log->lines())
            if (size_t at = line.find(head); at != std::string::npos)
                looked.push_back(line.substr(at + head.size(), 4));
        EXPECT_EQ(looked, c.looked) << log->text();
        for (const char *line : c.lines) {
            // The line about preference has no %d; snprintf then ignores the extra argument. The
            // buffer must hold the longest line, since a cut text would still be found as a part
            // of it.
            char text[200];
            snprintf(text, sizeof text, line, n);
            EXPECT_TRUE(log->contains(text)) << log->text();
        }
        n++;
    }
}

TEST_F(CompleteUsageWorkItemTest, ANullStepOrListEndsTheProcess) {
    cmStep *s = step("pn01.2.0", {{1, 1, 1}});
    const std::vector<Machine_Allocation *> none;
    const bool go = true;
    // The constructor alone has to end the process, as do_work is not called. Each statement
    // passes one null pointer and keeps the other argument valid, so the message shows which check
    // fired. The pattern is a regular expression, hence the escaped dot.
    EXPECT_DEATH(CompleteUsageWorkItem(nullptr, &none, nullptr, go),
                 "CompleteUsageWorkItem received a NULL cmStep pointer\\.");
    EXPECT_DEATH(CompleteUsageWorkItem(s, nullptr, nullptr, go),
                 "CompleteUsageWorkItem received a NULL mlist pointer\\.");
}

}  // namespace
