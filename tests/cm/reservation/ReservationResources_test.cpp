// One floating-resource request of a reservation moved between the cluster
// and the reservation, in both directions.
#include "cm/reservation/ReservationResources.h"

#include <gtest/gtest.h>

#include "cm/reservation/cmReservation.h"
#include "lib/config/ZvCluster.h"
#include "lib/job/ZvResourceReq.h"

namespace {

// Each case asks for 10 Licenses, against a cluster pool of 16 where there is one. With 10 in use
// only 6 are free, so 6 move: cluster use rises to 16, and the requirement and the reservation's
// initial to 6. On the way back the reservation holds 6 with 2 handed out, so 6 - 2 = 4 return:
// cluster use falls from 16 to 12 and the requirement from 6 to 2.
TEST(ReservationResources, ARequestMovesBetweenTheClusterAndTheReservation) {
    const struct {
        const char *name;
        int flag;
        bool cluster_has_it;
        ZvResourceReq::_req_state state;
        uint64_t cluster_used, cluster_required;  // before
        int64_t held;                             // the reservation's initial
        uint64_t held_used;
        // after
        int64_t held_after;
        // Giving back leaves the reservation's initial at 6 and takes its used count to 0. The two
        // cases after it move nothing, so their amounts end as they began.
        uint64_t held_used_after, cluster_used_after, cluster_required_after;
    } cases[] = {
        {"taking less than asked", INCREASE_RESOURCE, true, ZvResourceReq::unknown, 10, 0, 0, 0, 6,
         0, 16, 6},
        {"taking what was asked", INCREASE_RESOURCE, true, ZvResourceReq::unknown, 2, 0, 0, 0, 10,
         0, 12, 10},
        {"giving back what is not handed out", DECREASE_RESOURCE, true, ZvResourceReq::unknown, 16,
         6, 6, 2, 6, 0, 12, 2},
        {"handed out more than held", DECREASE_RESOURCE, true, ZvResourceReq::unknown, 16, 6, 6, 8,
         6, 8, 16, 6},
        {"not scheduled by", DECREASE_RESOURCE, true, ZvResourceReq::notSchedulingBy, 16, 6, 6, 2,
         6, 2, 16, 6},
        {"unknown to the cluster", INCREASE_RESOURCE, false, ZvResourceReq::unknown, 0, 0, 6, 0, 0,
         0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZvCluster cluster;
        if (c.cluster_has_it) cluster.getResourceList().addResource(string("Licenses"), 16);
        cmReservation res(string("node1.1.r"));
        res.get_ref("test");
        res.addResource(string("Licenses"), static_cast<int>(c.held));
        // The pointer is taken before the move and read after it, so the move has to change this
        // same object, also when the cluster lacks the resource and initial falls from 6 to 0.
        ZvResource *held = res.getResource(string("Licenses"), 0);
        held->consume(c.held_used);
        ZvResource *pool = cluster.getResource(string("Licenses"), 0);
        // Null in the last case, where the cluster was given no Licenses; the cluster's amounts
        // are then neither set here nor compared below.
        if (pool != nullptr) {
            pool->consume(c.cluster_used);
            pool->increaseRequirementsOnResources(c.cluster_required);
        }
        auto *req = new ZvResourceReq("Licenses", 10);
        res.getResourceRequirements().add(req);
        req->set_mpl_id(0);
        req->setState(c.state);

        ReservationResources move("test", c.flag, &cluster, &res);
        int visited = 0;
        res.forAllResourceRequirements([&](ZvResourceReq *r) {
            ++visited;
            return move(r);
        });
        EXPECT_EQ(visited, 1);
        EXPECT_EQ(held->initial, c.held_after);
        EXPECT_EQ(held->get_used(), c.held_used_after);
        if (pool != nullptr) {
            EXPECT_EQ(pool->get_used(), c.cluster_used_after);
            EXPECT_EQ(pool->usage().amount.getAmountRequirement(), c.cluster_required_after);
        }
    }
}

}  // namespace
