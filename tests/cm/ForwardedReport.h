// A resource manager's forwarded report of machines (228), served over
// loopback from the given machine and applied as the worker threads apply
// it: the reports' work items, then the server-path updates.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "cm/core/cm.h"
#include "cm/daemon/ForwardStartdInfo.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "tests/peers/FakeResourceManager.h"
#include "tests/peers/InboundLoopback.h"

inline void serveForwardedReport(Machine *from, const std::vector<StartdReport> &reports) {
    std::vector<char> bytes = forwardedReport({{"rack", reports}});
    InboundResult r = serveOneInbound<ForwardStartdInfoInboundTransaction>(
        from, ZV_XactResd, ForwardStartdInfoTransaction, [&](NetStream &s) {
            datum d;
            d.dptr = bytes.data();
            d.dsize = static_cast<int>(bytes.size());
            return s.route(d) > 0;
        });
    ASSERT_TRUE(r.served);
    ASSERT_TRUE(cm::apply_forward_startd_info_work_items());
    cm::apply_update_serverpath_list();
}
