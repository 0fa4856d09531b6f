// The job map order: this cluster's name and the job id, then each map as a
// flag and, when it is there, its bytes; tried four times at most. The
// credential map never reaches the log.
#include "cm/daemon/SendJobMap.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "cm/step/cmJob.h"
#include "lib/fwork/NetStream.h"
#include "lib/fwork/ZvStream.h"
#include "tests/cm/daemon/ScheddOrderPeer.h"

namespace {

// What the daemon read of one order: the texts, the flags and the bytes of
// each map in order.
struct Heard {
    std::vector<std::string> texts;
    std::vector<int> flags;
    // A map that is absent leaves no entry, so the flags are needed to tell which map an entry
    // belongs to.
    std::vector<std::string> maps;
};

// The bytes come from malloc and have no closing zero, so dsize is the only record of their
// length: 9 for JOB-BYTES. The tests hand the result to the transaction and do not free it.
datum *buffer(const char *bytes) {
    datum *d = new datum;
    d->dsize = static_cast<int>(std::strlen(bytes));
    d->dptr = static_cast<char *>(std::malloc(d->dsize));
    std::memcpy(d->dptr, bytes, d->dsize);
    return d;
}

class SendJobMapTest : public ScheddOrderPeerTest {
protected:
    // The local cluster's name, east, is what the order must carry as its first text.
    std::string configuration() override {
        return "machine jq1 {\n}\ncluster east {\n  LOCAL = true\n"
               "  ALLOW_SCALE_ACROSS_JOBS = true\n}\ncluster main {\n"
               "  MAIN_SCALE_ACROSS_CLUSTER = true\n}\n";
    }
    void SetUp() override {
        ScheddOrderPeerTest::SetUp();
        job = new cmJob;
        job->get_ref("test");
        job->scheddHost("jq1");
        job->number(4);
        // The id is made from the host and the number, so both must be set first; here it becomes
        // jq1.4.
        job->createId();
    }
    void TearDown() override {
        // Released before the base class takes down the environment the job was made in.
        job->rel_ref("test");
        ScheddOrderPeerTest::TearDown();
    }
    // Returns the number of tries the order took and adds one Heard for each order read to its
    // end; a read that fails midway adds nothing.
    int sendMaps(datum *job_map, datum *cred_map, int answer, std::vector<Heard> &heard) {
        std::mutex mtx;
        return send(new SendJobMapOutboundTransaction(job, job_map, cred_map), answer,
                    [&](ZvStream &s) {
                        Heard h;
                        for (int i = 0; i < 2; i++) {
                            string text;
                            if (s.route(text) <= 0) return false;
                            h.texts.push_back(text.c_str());
                        }
                        for (int i = 0; i < 2; i++) {
                            // Only a flag of 1 is followed by bytes. Reading a block after a 0
                            // would swallow the next flag and put the rest of the order out of
                            // step.
                            int flag = -1;
                            if (s.route(flag) <= 0) return false;
                            h.flags.push_back(flag);
                            if (flag != 1) continue;
                            datum d;
                            if (s.route(d) <= 0) return false;
                            // The bytes are copied by length, since they have no closing zero, and
                            // the block that route allocated is then freed here.
                            h.maps.push_back(std::string(d.dptr, d.dsize));
                            std::free(d.dptr);
                        }
                        std::lock_guard<std::mutex> hold(mtx);
                        heard.push_back(h);
                        return true;
                    });
    }

    cmJob *job = nullptr;
};

TEST_F(SendJobMapTest, EachMapIsAFlagAndItsBytesWhenItIsThere) {
    struct Case {
        const char *what;
        const char *job_map, *cred_map;  // null: none
        std::vector<int> flags;
        std::vector<std::string> maps;
    } cases[] = {
        {"no maps", nullptr, nullptr, {0, 0}, {}},
        {"only a credential map", nullptr, "CRED-BYTES", {0, 1}, {"CRED-BYTES"}},
        {"both maps", "JOB-BYTES", "CRED-BYTES", {1, 1}, {"JOB-BYTES", "CRED-BYTES"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Heard> heard;
        // One try is enough, so an answer of 0 counts as received and does not cause a resend.
        EXPECT_EQ(sendMaps(c.job_map != nullptr ? buffer(c.job_map) : nullptr,
                           c.cred_map != nullptr ? buffer(c.cred_map) : nullptr, 0, heard),
                  1);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].texts, (std::vector<std::string>{"east", "jq1.4"}));
        // The job map's flag comes first: {0, 1} means that only the credential map is there.
        EXPECT_EQ(heard[0].flags, c.flags);
        EXPECT_EQ(heard[0].maps, c.maps);
    }
}

TEST_F(SendJobMapTest, AnUnansweredOrderIsTriedFourTimesAndNeverLogsItsMaps) {
    // Captures all log categories, so that the final check on the credential bytes covers detailed
    // output as well.
    LogCapture all(~0ull);
    std::vector<Heard> heard;
    // With each try refused the order stops after the fourth. The first three log that they will
    // retry, hence the count of 3 below, and the last logs that it gives up.
    EXPECT_EQ(
        sendMaps(buffer("JOB-BYTES"), buffer("CRED-BYTES"), BodyPeer::REFUSE_CONNECTION, heard), 4);
    EXPECT_EQ(all->count("Failed to send SendJobMap transaction to Schedd on jq1 for job jq1.4, "
                         "will retry."),
              3u);
    EXPECT_TRUE(
        all->contains("Failed to send SendJobMap transaction to Schedd on jq1 for job "
                      "jq1.4, 4 times, Giving up."));
    EXPECT_TRUE(all->contains("SA: Failed to receive ack from Schedd on jq1 for job jq1.4."));
    EXPECT_FALSE(all->contains("CRED-BYTES"));
}

}  // namespace
