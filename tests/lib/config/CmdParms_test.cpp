/*
 * Checks what newly built command parameter records hold, and that a CmdParms disposes of the
 * record hung on it. Every test builds its own object, so no state passes between them.
 */
#include "lib/config/CmdParms.h"

#include <gtest/gtest.h>

#include "lib/config/ClusterInfo.h"

namespace {

TEST(QueryParms, NewRecordHasItsDefaults) {
    QueryParms q(CmdParms::CMD_FROM_USER);
    EXPECT_EQ(q.cmd_type, CmdParms::CMD_FROM_USER);
    EXPECT_EQ(q.flag, 0);
    for (int v : q.query_values) EXPECT_EQ(v, -1);
    EXPECT_EQ(q.options, 0);
    // Pointers to the members let one loop check all twelve lists without copying them. A list
    // added to QueryParms is checked only once it is named here too.
    const Vector<string> *lists[] = {&q.class_list,    &q.group_list,       &q.host_list,
                                     &q.job_list,      &q.step_list,        &q.user_list,
                                     &q.process_list,  &q.reservation_list, &q.block_list,
                                     &q.midplane_list, &q.energy_tag_list,  &q.cluster_list};
    for (const Vector<string> *l : lists) EXPECT_EQ(l->size(), 0);
    EXPECT_EQ(q.enum_vector.size(), 0);
    EXPECT_EQ(q.sub_type(), ZV_QueryParmsType);
}

TEST(StartParms, NewRecordHasItsDefaults) {
    StartParms s(CmdParms::CMD_FROM_SCHEDD);
    EXPECT_TRUE(s.step_id.empty());
    EXPECT_EQ(s.node_list.size(), 0);
    EXPECT_EQ(s.network_id_list.size(), 0);
    EXPECT_EQ(s.exclusive_list.size(), 0);
    EXPECT_EQ(s.sub_type(), ZV_StartParmsType);
}

TEST(CmdParms, OwnsItsRemoteParameters) {
    auto *p = new CmdParms(CmdParms::CMD_FROM_STARTD);
    // The outer record takes over this heap object, so the test deletes only the outer one;
    // deleting both would free the inner record twice.
    p->remote_cmd_parms = new CmdParms(CmdParms::CMD_FROM_USER);
    delete p;  // the sanitizer build sees a leak or a double delete
}

TEST(ClusterInfo, StartsEmpty) {
    ClusterInfo c;
    EXPECT_TRUE(c.scheduling_cluster.empty());
    EXPECT_TRUE(c.submitting_user.empty());
    EXPECT_EQ(c.metric_request, 0);
    EXPECT_EQ(c.transfer_request, 0);
    EXPECT_EQ(c.schedd_history.size(), 0);
    EXPECT_EQ(c.requested_cluster_list.size(), 0);
}

}  // namespace
