// The fair-share orders: a reset is one int; a restore carries its table,
// which is merged only when the daemon answers 0.
#include "cm/daemon/FairShareOrder.h"

#include <mutex>
#include <string>
#include <vector>

#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"
#include "tests/cm/daemon/ScheddOrderPeer.h"

namespace {

// Sends fair-share orders to a peer and checks what it read, how many attempts were made and what
// reached the process's fair-share table. reader() runs on the peer's side and adds one text per
// attempt to bodies, while mergedCpu() looks into the shared table under its lock. The second
// argument of send() is the peer's answer, and its result is compared with the expected number of
// attempts.
class FairShareOrderTest : public ScheddOrderPeerTest {
protected:
    // Builds a table with one record for user ann with 30.0 of CPU. The test hands it to the
    // transaction and keeps no pointer, so each order needs a fresh one.
    FairShareHashtable *restored() {
        auto *t = new FairShareHashtable("FairShareHashtableWithDataRestoredFrom/tmp/fs.save");
        auto *rec = new FairShareData(string("ann"), FairShareData::FS_USER, 30.0, 2.0, 1700000000);
        t->insert(rec, "test");
        return t;
    }
    // What the daemon read of each attempt: the order, the table's name and
    // its records, and whether anything else followed.
    BodyPeer::Reader reader() {
        // Returns false, and records nothing, when the order or its table cannot be read. A reset
        // gives "0"; a restore gives "1", the table's name and the record count.
        return [this](ZvStream &s) {
            int order = -1;
            if (s.route(order) <= 0) return false;
            std::string seen = std::to_string(order);
            if (order == 1) {
                string name;
                FairShareHashtable t("read");
                if (s.route(name) <= 0 || !t.routeFastPath(s, "test")) return false;
                seen += std::string(" ") + name.c_str() + " " + std::to_string(t.recordCount());
            }
            // Probes for one more int. At the end of the order this route fails, as it should;
            // leftover data would add a suffix and break the comparison.
            int more = 0;
            if (s.route(more) > 0) seen += " and more";
            std::lock_guard<std::mutex> hold(mtx);
            bodies.push_back(seen);
            return true;
        };
    }
    // Gives -1 when the table has no record for the user, which cannot be mistaken for the 30.0 of
    // a merge. The value is copied before the lock is released.
    double mergedCpu() {
        cmFairShareHashtable *t = process->globalCMFairShareHashtable;
        ZV_LOCK_READ(t->lock, "test");
        FairShareData *rec = t->do_find(string("USER_ann"));
        double cpu = rec != nullptr ? rec->fsCpu : -1;
        ZV_LOCK_RELEASE(t->lock, "test");
        return cpu;
    }

    std::mutex mtx;
    std::vector<std::string> bodies;
};

TEST_F(FairShareOrderTest, AResetIsOneInt) {
    LogCapture fs(DBG_FAIRSHARE);
    EXPECT_EQ(send(new FairShareOrderOutboundTransaction(FairShare::FAIR_SHARE_RESET, nullptr), 0,
                   reader()),
              1);
    EXPECT_EQ(bodies, std::vector<std::string>{"0"});
    EXPECT_TRUE(fs->contains("Send Fair Share order FAIR_SHARE_RESET to Schedd jq1.\n"))
        << fs->text();
    EXPECT_TRUE(fs->contains("FAIR_SHARE_RESET order received by Schedd jq1.\n"));
    EXPECT_EQ(mergedCpu(), -1);
}

// The refused order comes first because a merge would stay in the shared table and hide a wrong
// one. The nonzero answer still counts as an answer, so it is not retried.
TEST_F(FairShareOrderTest, ARestoreIsMergedOnlyOnAnAnswerOfZero) {
    const std::string body = "1 FairShareHashtableWithDataRestoredFrom/tmp/fs.save 1";
    // The order passed as FAIR_SHARE_SAVE travels as 1 and is logged as FAIR_SHARE_RESTORE.
    EXPECT_EQ(send(new FairShareOrderOutboundTransaction(FairShare::FAIR_SHARE_SAVE, restored()), 1,
                   reader()),
              1);
    EXPECT_EQ(bodies, std::vector<std::string>{body});
    EXPECT_TRUE(
        log->contains("FAIRSHARE_WARNING: virtual void "
                      "FairShareOrderOutboundTransaction::do_command(): Schedd jq1 "
                      "answered 1 to order FAIR_SHARE_RESTORE; the data in "
                      "FairShareHashtableWithDataRestoredFrom/tmp/fs.save is not merged.\n"))
        << log->text();
    EXPECT_EQ(mergedCpu(), -1);
    EXPECT_EQ(process->globalCMFairShareHashtable->contributedAt(string("jq1")), 0);

    EXPECT_EQ(send(new FairShareOrderOutboundTransaction(FairShare::FAIR_SHARE_SAVE, restored()), 0,
                   reader()),
              1);
    EXPECT_DOUBLE_EQ(mergedCpu(), 30.0);
    EXPECT_NE(process->globalCMFairShareHashtable->contributedAt(string("jq1")), 0);
}

// Expects the first attempt plus the full number of retries, since a refused connection gives no
// answer at all.
TEST_F(FairShareOrderTest, AnOrderWithoutAnAnswerIsSentAgain) {
    EXPECT_EQ(send(new FairShareOrderOutboundTransaction(FairShare::FAIR_SHARE_RESET, nullptr),
                   BodyPeer::REFUSE_CONNECTION, reader()),
              1 + OutboundTransAction::DEFAULT_RETRY_LIMIT);
    EXPECT_TRUE(log->contains("Error receiving ack from Schedd jq1.\n")) << log->text();
}

}  // namespace
