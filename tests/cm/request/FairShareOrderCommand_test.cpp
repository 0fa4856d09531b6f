// The fair-share orders: an administrator's save writes the central
// manager's table to a new file in FAIR_SHARE_DIRECTORY; a restore or reset
// with every known job-queue daemon up empties the table and orders them
// (the restored table to the first, resets to the others). Refusals answer
// their code and touch nothing: no file outside the directory, through a
// link or over an existing file is written, no link is read.
#include "cm/request/FairShareOrderCommand.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/daemon/FairShareOrder.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/sched/Scheduler.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/InboundPair.h"
#include "tests/support/LogCapture.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

namespace fs = std::filesystem;

// Name of the account running the test, used as ZORVA_ADMIN so that orders served over the pair
// come from an administrator.
std::string me() {
    return getpwuid(getuid())->pw_name;
}

// One order as a send queue got it: the daemon, the order and the number
// of records of a restored table (-1 for none).
struct SentFsOrder {
    std::string peer;
    int order;
    int records;
    bool operator==(const SentFsOrder &o) const {
        return peer == o.peer && order == o.order && records == o.records;
    }
};

// Starts each test from a state in which an order is accepted: the requester is an administrator,
// shares are 100, three daemons are up and the table holds one user and one group record. A test
// then spoils just what it is about. Orders to the daemons end in the capture sink and are read
// back through orders().
class FairShareOrderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        process->the_scheduler = new HoldandDefer;
        // The refusal by scheduler kind follows this field, not the class of the object: the same
        // HoldandDefer passes with HARD_ALGO and is refused with -39 when a test sets
        // HOLD_AND_DEFER_ALGO.
        process->the_scheduler->internal_scheduler = HARD_ALGO;
        dir = cfg.folder() + "/fairshare";
        outside = cfg.folder() + "/elsewhere";
        fs::create_directory(dir);
        fs::create_directory(outside);
        configure(me(), 100);
        // The sink is called from the daemons' send queues, which work independently of the test,
        // so sent is only touched under mtx. Transactions of other types get the same return value
        // but are not recorded, which keeps them out of the comparisons.
        MachineQueue::setDefaultCaptureSink([this](OutboundTransAction &tx) {
            auto *o = dynamic_cast<FairShareOrderOutboundTransaction *>(&tx);
            if (o == nullptr) return 1;
            std::lock_guard<std::mutex> hold(mtx);
            sent.push_back(SentFsOrder{std::string(o->destinationHost().c_str()),
                                       o->fairShareOrder(), o->restoredRecords()});
            return 1;
        });
        table()->insert(
            new FairShareData(string("ann"), FairShareData::FS_USER, 30.0, 2.0, 1700000000),
            "test");
        table()->insert(
            new FairShareData(string("staff"), FairShareData::FS_GROUP, 0.5, 0.0, 1700000001),
            "test");
    }
    void TearDown() override {
        // The sink holds this fixture's address, so it is taken away before the queues and the
        // fixture go.
        MachineQueue::setDefaultCaptureSink(nullptr);
        process->verify_queues.clear();
        for (cmMachine *m : daemons) m->rel_ref("test");
        delete process->globalCMFairShareHashtable;
        process.reset();
    }
    void configure(const std::string &admin, int shares) {
        // Each find_machine below leaves a reference, so those of an earlier call are returned
        // first. Clearing the vector at once means that a failed read leaves no released pointer
        // for TearDown to release again.
        for (cmMachine *m : daemons) m->rel_ref("test");
        daemons.clear();
        ASSERT_EQ(cfg.read("ZORVA_ADMIN = " + admin + "\nFAIR_SHARE_TOTAL_SHARES = " +
                           std::to_string(shares) + "\nFAIR_SHARE_DIRECTORY = " + dir +
                           "\nmachine fs_q1 {\n}\nmachine fs_q2 {\n}\nmachine fs_q3 {\n}\n"),
                  0);
        for (const char *n : {"fs_q1", "fs_q2", "fs_q3"}) {
            auto *m = dynamic_cast<cmMachine *>(Machine::find_machine(n));
            ASSERT_NE(m, nullptr);
            // Two bits, three cases, as the reset test shows: with SCHEDD_UP a daemon is up, with
            // DAEMON_REPORTED alone it is known but down, and with neither it is not counted as
            // known.
            m->machine_flags = SCHEDD_UP | DAEMON_REPORTED;
            daemons.push_back(m);
        }
    }
    cmFairShareHashtable *table() { return process->globalCMFairShareHashtable; }
    // Sends one order and returns the answer's code. Operation 1 saves; operation 0 restores from
    // the file, or only resets when the file name is empty. The default savedir merely has to be
    // non-empty: with "x" the save still goes to the path in savefile, while an empty one is
    // refused with -43.
    int order(int operation, const std::string &file, const std::string &savedir = "x") {
        ZvFairShareParms p;
        p.operation = operation;
        p.savedir = savedir.c_str();
        p.savefile = file.c_str();
        PairReply r = serveOverPair<FairShareOrderInboundTransaction>(
            daemons[0], ZV_XactAPI, FairShareOrderCmd,
            [&](ZvStream &s) { return Element::route(s, &p); });
        EXPECT_TRUE(r.replied);
        return r.ack;
    }
    // By daemon: each daemon's queue sends on its own.
    std::vector<SentFsOrder> orders() {
        // An order's answer can arrive before the queues have sent anything, so they are drained
        // first. Without the wait a check for no orders could pass too early.
        for (auto &q : process->verify_queues) EXPECT_EQ(q->waitIdle(10000), 0);
        std::lock_guard<std::mutex> hold(mtx);
        std::vector<SentFsOrder> by_peer = sent;
        // The order of arrival between daemons is not fixed, so a copy is sorted by name. The
        // member itself is never emptied: a later call in the same test also returns the earlier
        // orders.
        std::sort(by_peer.begin(), by_peer.end(),
                  [](const SentFsOrder &a, const SentFsOrder &b) { return a.peer < b.peer; });
        return by_peer;
    }
    // A file that cannot be opened gives an empty string, so a comparison with "kept" fails for a
    // missing file as well as for a changed one.
    static std::string contents(const std::string &path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::string dir;
    std::string outside;
    std::vector<cmMachine *> daemons;
    std::mutex mtx;
    std::vector<SentFsOrder> sent;  // guarded by mtx
};

TEST_F(FairShareOrderTest, ASavedTableIsRestoredToTheFirstDaemonAndTheOthersReset) {
    const std::string file = dir + "/fs.save";
    EXPECT_EQ(order(1, file), 0);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Readable and writable by the owner alone, with no access for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A save is local: no daemon hears of it and both records stay in the table.
    EXPECT_TRUE(orders().empty());
    EXPECT_EQ(table()->recordCount(), 2);

    LogCapture log(DBG_FAIRSHARE);
    EXPECT_EQ(order(0, file), 0);
    // The restored table travels under the order named FAIR_SHARE_SAVE, here with both records,
    // and goes to fs_q1 alone. The other two get a plain reset, whose -1 says that no table came
    // with it; a 0 would mean an empty table.
    EXPECT_EQ(orders(), (std::vector<SentFsOrder>{{"fs_q1", FairShare::FAIR_SHARE_SAVE, 2},
                                                  {"fs_q2", FairShare::FAIR_SHARE_RESET, -1},
                                                  {"fs_q3", FairShare::FAIR_SHARE_RESET, -1}}));
    EXPECT_EQ(table()->recordCount(), 0);
    EXPECT_TRUE(log->contains("RESTORE order has been sent to Schedd fs_q1\n")) << log->text();
}

TEST_F(FairShareOrderTest, ARestoredTableKeepsEveryRecord) {
    const std::string file = dir + "/fs.save";
    ASSERT_EQ(order(1, file), 0);
    // Reads the file back directly, not through an order, because the sink notes only the number
    // of records and not their values.
    FILE *in = fopen(file.c_str(), "r");
    ASSERT_NE(in, nullptr);
    std::unique_ptr<FairShareHashtable> back(cmFairShareHashtable::restoreFromFile(in, "back"));
    fclose(in);
    ASSERT_NE(back, nullptr);
    // The lock is held until the last field is read, since do_find returns pointers to records
    // that belong to the table. The keys carry the record's kind as a prefix: user ann is found as
    // USER_ann, group staff as GROUP_staff.
    ZV_LOCK_READ(back->lock, "test");
    FairShareData *ann = back->do_find(string("USER_ann"));
    FairShareData *staff = back->do_find(string("GROUP_staff"));
    ASSERT_NE(ann, nullptr);
    ASSERT_NE(staff, nullptr);
    // Exact comparison works because 30.0, 2.0 and 0.5 have exact binary forms; a value such as
    // 0.1 could differ after a trip through a file.
    EXPECT_EQ(ann->fsCpu, 30.0);
    EXPECT_EQ(ann->fsHxUsage, 2.0);
    EXPECT_EQ(ann->fsTimeStamp, 1700000000);
    EXPECT_EQ(staff->fsCpu, 0.5);
    ZV_LOCK_RELEASE(back->lock, "test");
}

TEST_F(FairShareOrderTest, AResetNeedsEveryKnownDaemonUp) {
    // One down: -38, nothing sent, the table kept.
    daemons[1]->machine_flags = DAEMON_REPORTED;
    // The empty file name makes this a reset without a restore. One daemon of three being down is
    // enough to refuse it, and the check comes before the table is emptied.
    EXPECT_EQ(order(0, ""), -38);
    EXPECT_EQ(table()->recordCount(), 2);
    // None known at all: -38 too.
    for (cmMachine *m : daemons) m->machine_flags = 0;
    EXPECT_EQ(order(0, ""), -38);
    EXPECT_EQ(table()->recordCount(), 2);
    EXPECT_TRUE(orders().empty());
    // All up: every daemon reset.
    for (cmMachine *m : daemons) m->machine_flags = SCHEDD_UP;
    // SCHEDD_UP without DAEMON_REPORTED is enough here. With no file there is no first daemon to
    // treat differently, so all three get the reset with -1.
    EXPECT_EQ(order(0, ""), 0);
    EXPECT_EQ(orders(), (std::vector<SentFsOrder>{{"fs_q1", FairShare::FAIR_SHARE_RESET, -1},
                                                  {"fs_q2", FairShare::FAIR_SHARE_RESET, -1},
                                                  {"fs_q3", FairShare::FAIR_SHARE_RESET, -1}}));
    EXPECT_EQ(table()->recordCount(), 0);
}

// Files outside the directory, links and existing files are neither written
// nor read; the table and the files stay as they were.
TEST_F(FairShareOrderTest, OnlyNewOrRegularFilesInTheDirectoryAreUsed) {
    const std::string target = outside + "/target";
    // The temporary stream closes at the end of the statement, so the text is on disk before any
    // order runs.
    std::ofstream(target) << "kept";
    std::ofstream(dir + "/existing") << "kept";
    fs::create_symlink(target, dir + "/link");
    fs::create_symlink(outside, dir + "/sub");
    // A regular file in the right place, so only its content can get it refused.
    std::ofstream(dir + "/junk") << "not a save file\n";
    // No one writes to this fifo, and an ordinary blocking open for reading would wait forever.
    // The row therefore also shows that the order answers without waiting.
    mkfifo((dir + "/fifo").c_str(), 0600);
    // A refused save answers -43, a refused restore -42. The path with ".." begins with the
    // directory's own name yet resolves outside it, so a comparison of the leading text would let
    // it through; "sub" does the same by a linked directory. The path ending in a slash names no
    // file at all.
    const struct {
        int operation;
        std::string file;
        int code;
    } cases[] = {
        {1, outside + "/new", -43},
        {1, dir + "/../elsewhere/new", -43},
        {1, dir + "/sub/new", -43},
        {1, dir + "/link", -43},
        {1, dir + "/existing", -43},
        {1, dir + "/", -43},
        {0, target, -42},
        {0, dir + "/link", -42},
        {0, dir + "/sub/target", -42},
        {0, dir + "/junk", -42},
        {0, dir + "/fifo", -42},
        {0, dir + "/absent", -42},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(order(c.operation, c.file), c.code);
    }
    // One check serves three rows: the direct path, the one through ".." and the one through "sub"
    // all lead to this same file.
    EXPECT_FALSE(fs::exists(outside + "/new"));
    EXPECT_EQ(contents(target), "kept");
    EXPECT_EQ(contents(dir + "/existing"), "kept");
    // The link must still be a link: a save that replaced it with a regular file would leave the
    // target intact and go unnoticed by the check on the target.
    EXPECT_TRUE(fs::is_symlink(dir + "/link"));
    EXPECT_EQ(table()->recordCount(), 2);
    EXPECT_TRUE(orders().empty());
}

// A save that cannot be written removes the file it made.
TEST_F(FairShareOrderTest, AnUnwritableSaveRemovesItsFile) {
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit tiny = old;
    // With a limit of 4 bytes the file can be created but the table does not fit, so the failure
    // comes after the file exists. Only the soft limit is lowered, which lets an unprivileged
    // process raise it again.
    tiny.rlim_cur = 4;
    // Exceeding the limit raises SIGXFSZ, which by default ends the process. Ignored, it turns
    // into a failed write that the save can handle, so this must come before the limit is set.
    auto *previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    LogCapture log(DBG_ALWAYS);
    int code = order(1, dir + "/fs.save");
    // The limit holds for the whole process, so it is lifted before any check can write a message,
    // and before the signal gets its old handling back. For that reason the code is kept in a
    // variable and compared afterwards.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(code, -43);
    EXPECT_FALSE(fs::exists(dir + "/fs.save"));
    EXPECT_TRUE(log->contains("API_CANT_WRITE_FILE: Failed to save data to")) << log->text();
}

TEST_F(FairShareOrderTest, RefusalsAnswerTheirCodeAndChangeNothing) {
    const std::string file = dir + "/fs.save";
    struct Case {
        const char *what;
        std::string admin;
        int shares;
        algo_type kind;
        int operation;
        std::string savedir;
        int code;
    };
    // Each row departs from an acceptable save in one respect, so its code can only come from
    // that. Zero total shares is what turns fair share off.
    const Case cases[] = {
        {"not an administrator", "fs_nobody", 100, HARD_ALGO, 1, "x", -41},
        {"hold and defer", me(), 100, HOLD_AND_DEFER_ALGO, 1, "x", -39},
        {"fair share off", me(), 0, HARD_ALGO, 1, "x", -40},
        {"no save directory", me(), 100, HARD_ALGO, 1, "", -43},
        {"an unknown operation", me(), 100, HARD_ALGO, 7, "x", -6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        configure(c.admin, c.shares);
        // Set anew for each row, together with the configuration, so that the hold-and-defer row
        // does not spoil the ones after it.
        process->the_scheduler->internal_scheduler = c.kind;
        EXPECT_EQ(order(c.operation, file, c.savedir), c.code);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(table()->recordCount(), 2);
    }
    // Asked once at the end, because the recorded orders add up over the rows.
    EXPECT_TRUE(orders().empty());
}

}  // namespace
