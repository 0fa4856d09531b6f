// Forwarded execution-daemon information: the transaction stores each
// report and wakes the worker once; a work item decodes the report's groups
// into known machines, skips machines and groups it does not know without
// making any, and stops at the first broken group.
#include "cm/daemon/ForwardStartdInfo.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "lib/config/ZvMachineGroup.h"
#include "lib/fwork/FileDesc.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/ThreadPool.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/FakeResourceManager.h"
#include "tests/support/LogCapture.h"

namespace {

// Follows a forwarded report from the socket to the machines it describes. The inbound transaction
// puts the bytes on a list in the process object and posts an event; the work items taken from
// that list decode the bytes and set STARTD_UP on the machines they know. Some tests stop at the
// list, one runs the whole batch through the pool, and run() applies a single report directly. The
// list is touched only under its lock, and configure() must come before anything that uses
// held.front().
class ForwardStartdInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
    }
    void TearDown() override {
        for (cmMachine *m : held) m->rel_ref("test");
        delete process->cm_thread_pool;
        delete process->globalCMFairShareHashtable;
    }

    // Machines of one configuration, referenced for the test.
    void configure(const std::vector<std::string> &names) {
        std::string text;
        // Each name gets its own stanza, because reports are applied only to machines the
        // configuration knows.
        for (const std::string &n : names) text += "machine " + n + " {\n  CPUS = 2\n}\n";
        ASSERT_EQ(cfg.read(text), 0);
        for (const std::string &n : names) {
            cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(n.c_str()));
            ASSERT_NE(m, nullptr);
            held.push_back(m);
        }
    }

    // Applies one report on the calling thread, with neither list nor pool. The reference taken
    // before do_work keeps the item alive until the rel_ref at the end, and the result it returns
    // is deleted here.
    void run(const std::vector<char> &bytes) {
        ForwardStartdInfoWorkItem *item =
            new ForwardStartdInfoWorkItem(held.front(), forwardedDatum(bytes));
        item->get_ref("test");
        ResultItem *r = item->do_work();
        EXPECT_NE(r, nullptr);
        delete r;
        item->rel_ref("test");
    }

    // The list's items, taken out with their references.
    std::vector<ForwardStartdInfoWorkItem *> takeItems() {
        std::vector<ForwardStartdInfoWorkItem *> items;
        ZV_LOCK_WRITE(process->forward_startd_info_work_item_lock, "test");
        // Stops at the null that an empty list returns. The static_cast relies on this list
        // holding no other kind of work item.
        while (WorkItem *w = process->forward_startd_info_work_item_list.delete_first())
            items.push_back(static_cast<ForwardStartdInfoWorkItem *>(w));
        ZV_LOCK_RELEASE(process->forward_startd_info_work_item_lock, "test");
        return items;
    }

    std::unique_ptr<cm> process;
    std::vector<cmMachine *> held;
    cmTestConfig cfg;
};

TEST_F(ForwardStartdInfoTest, TransactionStoresEachReportInArrivalOrderAndPostsOnce) {
    configure({"fw_sender"});
    // The two reports differ in length and content, so a swapped order would show in the
    // comparison below.
    std::vector<std::vector<char>> reports = {forwardedReport({}),
                                              forwardedReport({{"g", {{"fw_sender"}}}})};
    for (const std::vector<char> &bytes : reports) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ASSERT_TRUE(sendForwardedReport(new FileDesc(fds[1]), 234, bytes));
        ZvStream s(new FileDesc(fds[0]));
        s.decode();
        // The version and the word with the transaction code come before the body. They must be
        // read here, because do_command is called directly and starts at the report itself.
        int version = 0, word = 0;
        ASSERT_TRUE(s.route(version) && s.route(word));
        EXPECT_EQ(zv_route_code(word), ForwardStartdInfoTransaction);
        LogCapture log(DBG_TRANSACTION);
        ForwardStartdInfoInboundTransaction tx(s, held.front());
        tx.do_command();
        EXPECT_EQ(log->count("@@@ Forward startdInfo from machine fw_sender\n"), 1u);
        // Holds after both reports: the second finds the event already posted and leaves it so.
        EXPECT_EQ(process->forward_startd_info_event.isPosted(), 1);
    }
    std::vector<ForwardStartdInfoWorkItem *> items = takeItems();
    ASSERT_EQ(items.size(), 2u);
    for (size_t i = 0; i < items.size(); i++) {
        EXPECT_EQ(items[i]->cm_machine, held.front());
        ASSERT_EQ(items[i]->data->dsize, static_cast<int>(reports[i].size()));
        EXPECT_EQ(
            std::vector<char>(items[i]->data->dptr, items[i]->data->dptr + items[i]->data->dsize),
            reports[i]);
        // The one reference left is the one that came with the list entry, and the next line gives
        // it back.
        EXPECT_EQ(items[i]->display_ref(), 1);
        items[i]->rel_ref("test");
    }
    // Posted once, then cleared by the worker's reset.
    EXPECT_EQ(process->forward_startd_info_event.postedCode(), 0);
    process->forward_startd_info_event.reset();
    EXPECT_EQ(process->forward_startd_info_event.isPosted(), 0);
}

// Only a machine whose stanza runs an execution daemon, or a manager
// machine, may report machines; any other is refused before it is read.
TEST_F(ForwardStartdInfoTest, OnlyAnExecutionOrManagerMachineMayReport) {
    // Read directly because the stanzas differ. fw_exec is accepted by its own stanza, fw_rm only
    // because the manager list names it, and fw_other has neither reason.
    ASSERT_EQ(cfg.read("RESOURCE_MANAGER_LIST = fw_rm\n"
                       "machine fw_exec {\n}\n"
                       "machine fw_rm {\n  STARTD_RUNS_HERE = false\n}\n"
                       "machine fw_other {\n  STARTD_RUNS_HERE = false\n}\n"),
              0);
    const struct {
        const char *from;
        int refused;
    } cases[] = {{"fw_exec", 0}, {"fw_rm", 0}, {"fw_other", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.from);
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(c.from));
        ASSERT_NE(m, nullptr);
        // Added to held so that TearDown gives the reference back.
        held.push_back(m);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ZvStream s(new FileDesc(fds[0]));
        // With the other end closed there is no request to read, so the verdict can rest on the
        // machine alone.
        close(fds[1]);
        LogCapture log(DBG_ALWAYS);
        ForwardStartdInfoInboundTransaction tx(s, m);
        EXPECT_EQ(tx.commandFilter(), c.refused);
        EXPECT_EQ(log->contains(std::string("Transaction 228 from ") + c.from + " refused"),
                  c.refused == 1)
            << log->text();
    }
}

TEST_F(ForwardStartdInfoTest, ACutOffBufferIsLoggedAndNothingIsStored) {
    configure({"fw_cut"});
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    {
        // The inner scope ends the sending stream before reading starts. Its record holds just the
        // count, so the receiver finds 100 bytes announced and none there.
        ZvStream out(new FileDesc(fds[1]));
        out.encode();
        int n = 100;  // announces more bytes than follow
        ASSERT_TRUE(out.route(n) && out.endofrecord(TRUE));
    }
    ZvStream s(new FileDesc(fds[0]));
    s.decode();
    LogCapture log(DBG_ALWAYS);
    ForwardStartdInfoInboundTransaction tx(s, held.front());
    tx.do_command();
    EXPECT_EQ(log->count("Cannot receive context buffer from startd at fw_cut\n"), 1u);
    EXPECT_TRUE(takeItems().empty());
}

TEST_F(ForwardStartdInfoTest, ReportsReachKnownMachinesAndMakeNothingNew) {
    configure({"fw_a", "fw_b"});
    // Registered without members, so the count of 0 at the end shows that a report naming fw_a in
    // this group does not add it.
    ZvMachineGroup *known = new ZvMachineGroup("fw_known");
    ASSERT_EQ(ZvMachineGroup::add_machine_group(known), 1);

    struct Case {
        const char *what;
        std::vector<char> bytes;
        std::vector<const char *> lines;
        std::vector<const char *> updated;  // machines whose startd came up
    };
    StartdReport stranger{"fw_stranger"};
    const Case cases[] = {
        {"only END", forwardedReport({}), {}, {}},
        {"registered group",
         forwardedReport({{"fw_known", {{"fw_a"}}}}),
         {"Receiving machine group fw_known.\n"},
         {"fw_a"}},
        {"unknown group and an unknown machine",
         forwardedReport({{"fw_new", {stranger, {"fw_b"}}}}),
         {"ForwardStartdInfo: machine group fw_new not found.\n",
          "No machine stanza names fw_stranger; its report is skipped.\n"},
         {"fw_b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each row, so a set flag can only come from that row's report.
        for (cmMachine *m : held) m->machine_flags &= ~STARTD_UP;
        LogCapture log(DBG_ALWAYS | DBG_MACHINE | DBG_DETAIL | DBG_TRANSACTION);
        run(c.bytes);
        for (const char *line : c.lines) EXPECT_EQ(log->count(line), 1u) << line;
        for (cmMachine *m : held) {
            bool expected = false;
            // True once the machine's name is among the updated ones; std::string makes this
            // compare characters and not pointers.
            for (const char *n : c.updated) expected = expected || std::string(n) == m->name();
            EXPECT_EQ((m->machine_flags & STARTD_UP) != 0, expected) << m->name();
        }
        // The last row reports two machines but expects one update line, so the skipped stranger
        // must not be logged as updated.
        EXPECT_EQ(log->count("STARTD update for"), c.updated.size());
    }
    EXPECT_EQ(Machine::find_machine("fw_stranger"), nullptr);
    EXPECT_EQ(ZvMachineGroup::find_machine_group("fw_new"), nullptr);
    EXPECT_EQ(known->memberCount(), 0);
}

TEST_F(ForwardStartdInfoTest, ABrokenGroupEndsTheReportAndKeepsTheGroupsBefore) {
    configure({"fw_first", "fw_second"});
    std::vector<char> whole = forwardedReport({{"g1", {{"fw_first"}}}, {"g2", {{"fw_second"}}}});
    // Both reports finish with the same END, so the difference in length is exactly the size of
    // g1.
    std::vector<char> second_only = forwardedReport({{"g2", {{"fw_second"}}}});
    // The first group, then the second one's name and a cut-off object.
    size_t first_group = whole.size() - second_only.size();
    struct Case {
        const char *what;
        std::vector<char> bytes;
        const char *line;
        bool second_applied;
    };
    // Sixteen bytes into the second group its name is complete but its object is not, which is why
    // the message can name g2.
    std::vector<char> cut_object(whole.begin(), whole.begin() + first_group + 16);
    // The last 8 bytes are the END name: in XDR, a 4-byte length and three letters padded to 4.
    // Both groups stay whole, so both are applied before the missing name is noticed.
    std::vector<char> no_end(whole.begin(), whole.end() - 8);
    const Case cases[] = {
        {"cut inside the second group", cut_object, "Unable to decode machine group g2.\n", false},
        {"no END", no_end, "Unable to decode machine group name.\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (cmMachine *m : held) m->machine_flags &= ~STARTD_UP;
        LogCapture log(DBG_ALWAYS);
        run(c.bytes);
        EXPECT_EQ(log->count(c.line), 1u);
        // Groups are applied as they are decoded and not undone, so the first machine is up in
        // both rows.
        EXPECT_NE(held[0]->machine_flags & STARTD_UP, 0u);
        EXPECT_EQ((held[1]->machine_flags & STARTD_UP) != 0, c.second_applied);
    }
}

TEST_F(ForwardStartdInfoTest, WorkerHandsABatchToThePoolAndEveryItemIsApplied) {
    configure({"fw_p1", "fw_p2", "fw_p3"});
    process->cm_thread_pool = new ThreadPool(3);
    for (cmMachine *m : held) {
        // Each item reports its own sender, so three items must update three different machines.
        ForwardStartdInfoWorkItem *item = new ForwardStartdInfoWorkItem(
            m, forwardedDatum(forwardedReport({{"g", {{m->name()}}}})));
        // This reference goes with the item onto the list; the test does not release it
        // afterwards.
        item->get_ref("test");
        ZV_LOCK_WRITE(process->forward_startd_info_work_item_lock, "test");
        process->forward_startd_info_work_item_list.insert_last(item);
        ZV_LOCK_RELEASE(process->forward_startd_info_work_item_lock, "test");
    }
    LogCapture log(DBG_DETAIL | DBG_TRANSACTION);
    // True means there was work. The flags are checked straight after, so the call must not return
    // before the pool has finished the batch.
    EXPECT_TRUE(cm::apply_forward_startd_info_work_items());
    for (cmMachine *m : held) {
        EXPECT_NE(m->machine_flags & STARTD_UP, 0u) << m->name();
        EXPECT_EQ(log->count("STARTD update for \"" + std::string(m->name()) + "\"\n"), 1u);
    }
    // The first call emptied the list, so a second one finds nothing and returns false.
    EXPECT_FALSE(cm::apply_forward_startd_info_work_items());
}

}  // namespace
