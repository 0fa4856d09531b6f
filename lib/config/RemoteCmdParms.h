// Who to answer for a request another cluster's central manager forwarded:
// that cluster, as the connection it came on shows it, never as the
// request's words name it. Made by the handler that takes the request; it
// does not travel.
#pragma once

#include "lib/sdo/Context.h"
#include "lib/util/String.h"

class RemoteCmdParms : public Context {
public:
    explicit RemoteCmdParms(const string &cluster) : origin_cluster(cluster) {}

    const char *type_name() const override { return "RemoteCmdParms"; }

    // The name of the cluster whose central manager sent the request.
    const string origin_cluster;
};
