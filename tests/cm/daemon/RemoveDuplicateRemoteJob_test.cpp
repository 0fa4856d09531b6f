// The removal of a duplicate remote job: done only when its job-queue
// daemon answers 1, else tried again, six times in all, then given up.
#include "cm/daemon/RemoveDuplicateRemoteJob.h"

#include <mutex>
#include <vector>

#include "lib/fwork/ZvStream.h"
#include "tests/cm/daemon/ScheddOrderPeer.h"

namespace {

using RemoveDuplicateTest = ScheddOrderPeerTest;

TEST_F(RemoveDuplicateTest, OnlyAnAnswerOfOneEndsTheRemoval) {
    const std::string gave_up = ": Could not send cancel order for job east1.7 to schedd on jq1.";
    struct Case {
        const char *what;
        int answer;
        int attempts;
        const char *line;  // logged for every failed attempt, or null
    } cases[] = {
        {"done", 1, 1, nullptr},
        {"refused", 0, 6, nullptr},
        {"not answered", BodyPeer::REFUSE_CONNECTION, 6, ": Error receiving ack from jq1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        log->clear();
        std::mutex mtx;
        std::vector<std::string> ids;
        int served = send(new RemoveDuplicateRemoteJobOutboundTransaction("east1.7"), c.answer,
                          [&](ZvStream &s) {
                              string id;
                              if (s.route(id) <= 0) return false;
                              std::lock_guard<std::mutex> hold(mtx);
                              ids.push_back(id.c_str());
                              return true;
                          });
        EXPECT_EQ(served, c.attempts);
        EXPECT_EQ(ids, std::vector<std::string>(c.attempts, "east1.7"));
        EXPECT_EQ(log->contains(gave_up), c.attempts > 1) << log->text();
        if (c.line != nullptr) {
            EXPECT_TRUE(log->contains(c.line)) << log->text();
        }
    }
}

}  // namespace
