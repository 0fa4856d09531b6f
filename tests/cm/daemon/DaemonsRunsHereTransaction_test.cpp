// The master's report of the daemons on its machine (169), sent over
// loopback as the master would.
#include "cm/daemon/DaemonsRunsHereTransaction.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "lib/thread/ThreadPool.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/InboundLoopback.h"
#include "tests/support/LogCapture.h"

namespace {

// Reports are played in as if from a configured machine, and the tests then read that machine's
// two flags, its change bits and the log.
class DaemonsRunsHereTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
    }
    void TearDown() override {
        // One reference is given back for each machine that configure() kept.
        for (cmMachine *m : held) m->rel_ref("test");
        delete process->cm_thread_pool;
        delete process->globalCMFairShareHashtable;
    }
    cmMachine *configure(const char *name) {
        // Each call reads a whole new configuration that names a single machine, so a second call
        // leaves the first machine out of the current one. The last test relies on this.
        EXPECT_EQ(cfg.read(std::string("machine ") + name + " {\n}\n"), 0);
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(name));
        EXPECT_NE(m, nullptr);
        if (m != nullptr) held.push_back(m);
        return m;
    }
    // ints are the values the sender writes, in order: first startd, then schedd. Fewer than two
    // make a report that ends early, while cut_off withholds the end of the record.
    static InboundResult report(Machine *peer, std::vector<int> ints, bool cut_off = false) {
        return serveOneInbound<SendCMDaemonsRunsHereInboundTransaction>(
            peer, ZV_XactMaster, SendDaemonsRunsHereCmd,
            [ints](NetStream &s) {
                for (int v : ints)
                    if (!s.route(v)) return false;
                return true;
            },
            cut_off);
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::vector<cmMachine *> held;
};

// The rows build on each other, since m keeps its values from one to the next. Row one stores 1
// and 0 and marks only startd, as schedd was 0 already. Row two repeats them and marks nothing.
// Row three sends a lone 0, so startd falls from 1 to 0 and is marked although the schedd value
// never came.
TEST_F(DaemonsRunsHereTest, TheReportedValuesAreStoredAndOnlyChangesMarked) {
    cmMachine *m = configure("d_master");
    ASSERT_NE(m, nullptr);
    const struct {
        const char *name;
        std::vector<int> ints;
        bool cut_off;
        int startd, schedd;
        bool startd_marked, schedd_marked;
        const char *logged;
    } cases[] = {
        {"both", {1, 0}, false, 1, 0, true, false, "@@@ SendDaemonsRunsHere\n"},
        {"the same again", {1, 0}, false, 1, 0, false, false, "@@@ SendDaemonsRunsHere\n"},
        {"the job-queue daemon's value missing",
         {0},
         false,
         0,
         0,
         true,
         false,
         "Could not receive schedd_runs_here from d_master\n"},
        {"both missing",
         {},
         false,
         0,
         0,
         false,
         false,
         "Could not receive startd_runs_here from d_master\n"},
        {"cut off", {1, 1}, true, 0, 0, false, false, "@@@ SendDaemonsRunsHere\n"},
        {"job-queue daemon only", {0, 1}, false, 0, 1, false, true, "@@@ SendDaemonsRunsHere\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the marks are cleared, not the values, so a mark seen below was made by this row's
        // report.
        m->changeBits().resetAllChangeBits();
        // A new capture for each row, because several rows expect the same text and an earlier
        // line would otherwise satisfy a later check.
        LogCapture log(DBG_ALWAYS | DBG_TRANSACTION);
        InboundResult r = report(m, c.ints, c.cut_off);
        ASSERT_TRUE(r.served);
        // In the cut-off row both values are 1 and both were written, yet the flags stay 0:
        // nothing is stored before the record is known to be complete.
        EXPECT_EQ(m->get_startd_runs_here(), c.startd);
        EXPECT_EQ(m->get_schedd_runs_here(), c.schedd);
        EXPECT_EQ(m->changeBits().isChanged(ZV_VarStartdRunning) != 0, c.startd_marked);
        EXPECT_EQ(m->changeBits().isChanged(ZV_VarScheddRunning) != 0, c.schedd_marked);
        EXPECT_TRUE(log->contains(c.logged)) << log->text();
    }
}

// A machine of an earlier configuration is not the configuration's: the
// report is not stored on it.
TEST_F(DaemonsRunsHereTest, AMachineNoLongerConfiguredIsNotChanged) {
    cmMachine *gone = configure("d_gone");
    ASSERT_NE(gone, nullptr);
    // This second configuration does not name d_gone. The pointer remains usable through the
    // reference in held, but the machine is no longer current.
    configure("d_other");
    ASSERT_FALSE(gone->isCurrent());
    LogCapture log(DBG_ALWAYS | DBG_TRANSACTION);
    // The report is still served. It carries 1 and 1, so a value stored by mistake would differ
    // from the 0 expected below.
    ASSERT_TRUE(report(gone, {1, 1}).served);
    EXPECT_EQ(gone->get_startd_runs_here(), 0);
    EXPECT_EQ(gone->get_schedd_runs_here(), 0);
    EXPECT_TRUE(log->contains("Cannot find machine d_gone to set startd/schedd runs here!\n"))
        << log->text();
}

}  // namespace
