// ClusterInfo: where a job that travels between clusters comes from and is
// going. Its stream form comes with the transactions that carry jobs.
#pragma once

#include "lib/sdo/Context.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class ClusterInfo : public Context {
public:
    ClusterInfo()
        : metric_request(0),
          transfer_request(0),
          local_outbound_schedds(0, 5),
          schedd_history(0, 5),
          requested_cluster_list(0, 5),
          scale_across_cluster_list(0, 5) {}

    const char *type_name() const override { return "ClusterInfo"; }

    string scheduling_cluster;
    string submitting_cluster;
    string sending_cluster;
    string requested_cluster;
    string cmd_cluster;
    string cmd_host;
    string sending_schedd;
    string jobid_schedd;
    string submitting_user;
    int metric_request;
    int transfer_request;
    Vector<string> local_outbound_schedds;
    Vector<string> schedd_history;
    Vector<string> requested_cluster_list;
    Vector<string> scale_across_cluster_list;
};
